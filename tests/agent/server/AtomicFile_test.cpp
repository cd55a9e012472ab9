#include "agent/server/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/server/IOException.h"
#include "support/TempDir.h"

namespace zarvent::agent::server {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::readFile;
using testing::TempDir;
using Attributes = AtomicFile::Attributes;

struct stat lstatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(AtomicFileTest, AFailureBetweenWriteAndRenameLeavesTheOldFileWholeAndNoTemporary) {
  TempDir dir;
  fs::path file = dir.write("logcfg.xml", "<old/>");
  const ino_t inode = lstatOf(file).st_ino;
  for (Attributes attributes : {Attributes::OWNER_ONLY, Attributes::KEEP}) {
    std::string written;
    fs::path temp;
    auto crash = [&](const fs::path& from, const fs::path& to) {
      EXPECT_EQ(to, file);
      temp = from;
      written = readFile(from);
      throw std::runtime_error("killed");
    };
    try {
      AtomicFile::write(file, "<new/>", attributes, crash);
      FAIL();
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find("killed"), std::string::npos);
    }
    EXPECT_EQ(written, "<new/>");  // the bytes were all there, only the rename was missing
    EXPECT_EQ(temp.parent_path(), file.parent_path());
    EXPECT_EQ(temp.filename().string().rfind(".logcfg.xml.tmp-", 0), 0u) << temp;
    EXPECT_EQ(readFile(file), "<old/>");
    EXPECT_EQ(lstatOf(file).st_ino, inode);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"logcfg.xml"});
  }
}

// Content given as pieces, many small ones, some empty and some of every size around the
// writer's gathering bound between them, is written whole and in order, with a spare too.
TEST(AtomicFileTest, ManyPiecesAreWrittenInOrder) {
  TempDir dir;
  const fs::path file = dir.path() / "store";
  std::vector<std::string> texts;
  const size_t large[] = {1 << 16, (1 << 16) - 1, 200000, 1 << 18, (1 << 18) + 1, 1 << 20};
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
    if (i % 800 == 1)
      texts.push_back(std::string(large[(i / 800) % 6], static_cast<char>('a' + i % 26)));
  }
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string whole;
  for (const auto& t : texts) whole += t;
  AtomicFile::write(file, pieces, Attributes::OWNER_ONLY);
  EXPECT_EQ(readFile(file), whole);
  AtomicFile::write(file, std::vector<std::string_view>{}, Attributes::OWNER_ONLY);
  EXPECT_EQ(readFile(file), "");
  AtomicFile::Spare spare;
  for (int round = 0; round < 3; ++round) {
    AtomicFile::write(file, pieces, spare);
    EXPECT_EQ(readFile(file), whole) << round;
  }
}

TEST(AtomicFileTest, KeepsModeOwnerAndGroupAndOpenReadersKeepTheOldBytes) {
  TempDir dir;
  fs::path file = dir.write("logcfg.xml", "<old/>");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
  }
  const struct stat before = lstatOf(file);
  int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  AtomicFile::write(file, "<new>ж</new>", Attributes::KEEP);

  const struct stat after = lstatOf(file);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (root) {
    EXPECT_EQ(after.st_uid, 4321u);
  }
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
  EXPECT_EQ(readFile(file), "<new>ж</new>");
  char buffer[16] = {};
  EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 0), 6);
  EXPECT_EQ(std::string(buffer), "<old/>");
  ::close(reader);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"logcfg.xml"});
}

TEST(AtomicFileTest, NewFilesGetTheirFixedMode) {
  TempDir dir;
  const mode_t old = ::umask(0077);
  AtomicFile::write(dir / "a.xml", "a", Attributes::KEEP);
  ::umask(old);
  EXPECT_EQ(lstatOf(dir / "a.xml").st_mode & 07777, 0644u);

  fs::path shared = dir.write("b.json", "{}");
  ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
  AtomicFile::write(shared, "[]", Attributes::OWNER_ONLY);
  EXPECT_EQ(lstatOf(shared).st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(shared), "[]");
}

TEST(AtomicFileTest, KeepRefusesLinksAndOtherKindsAndLeavesThemAlone) {
  TempDir dir;
  fs::path target = dir.write("target.xml", "<secret/>");
  fs::create_symlink(target, dir / "link.xml");
  fs::create_symlink(dir / "nowhere.xml", dir / "dangling.xml");
  fs::create_directory(dir / "dir.xml");
  ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
  for (const char* name : {"link.xml", "dangling.xml", "dir.xml", "fifo.xml"}) {
    const struct stat before = lstatOf(dir / name);
    EXPECT_THROW(AtomicFile::write(dir / name, "<new/>", Attributes::KEEP), IOException) << name;
    const struct stat after = lstatOf(dir / name);
    EXPECT_EQ(after.st_ino, before.st_ino) << name;
    EXPECT_EQ(after.st_mode, before.st_mode) << name;
  }
  EXPECT_EQ(readFile(target), "<secret/>");
  EXPECT_FALSE(fs::exists(dir / "nowhere.xml"));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling.xml", "dir.xml", "fifo.xml",
                                                           "link.xml", "target.xml"}));
}

TEST(AtomicFileTest, NamesThatNameNoWritableFileFail) {
  TempDir dir;
  const std::string withNul = (dir / "logcfg.xml").string() + std::string("\0.bak", 5);
  EXPECT_THROW(AtomicFile::write(withNul, "<a/>", Attributes::KEEP), IOException);
  EXPECT_THROW(AtomicFile::write(dir / "missing" / "logcfg.xml", "<a/>", Attributes::KEEP),
               IOException);
  // The system resolves "..", so a missing directory before it names no place.
  EXPECT_THROW(AtomicFile::write(dir / "missing" / ".." / "logcfg.xml", "<a/>", Attributes::KEEP),
               IOException);
  EXPECT_THROW(AtomicFile::write(dir.path() / "", "<a/>", Attributes::KEEP), IOException);
  EXPECT_TRUE(entries(dir.path()).empty());
}

// Temporary files left by a killed writer go with the next write of the same file; a temporary
// file a live writer holds, and every other name, stay.
TEST(AtomicFileTest, StaleTemporaryFilesOfTheFileAreRemovedBeforeAWrite) {
  TempDir dir;
  fs::path file = dir.write("store", "[]");
  for (const char* name :
       {".store.tmp-Ab3xYz", ".store.tmp-000000", ".store.tmp-held00", ".store.tmp-short",
        ".store.tmp-toolong", ".other.tmp-Ab3xYz", "store.tmp-Ab3xYz", ".store.tmp-Ab-xYz"}) {
    dir.write(name, "x");
  }
  fs::create_directory(dir / ".store.tmp-dir000");
  int held = ::open((dir / ".store.tmp-held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  AtomicFile::write(file, "[1]", Attributes::OWNER_ONLY);
  ::close(held);

  EXPECT_EQ(readFile(file), "[1]");
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{".other.tmp-Ab3xYz", ".store.tmp-Ab-xYz", ".store.tmp-dir000",
                                      ".store.tmp-held00", ".store.tmp-short", ".store.tmp-toolong",
                                      "store", "store.tmp-Ab3xYz"}));
}

TEST(AtomicFileTest, AWriteToldToLeaveLeftoversAloneDoesNotLookForThem) {
  TempDir dir;
  fs::path file = dir.write("store", "[]");
  dir.write(".store.tmp-Ab3xYz", "x");
  AtomicFile::write(file, "[1]", Attributes::OWNER_ONLY, nullptr, AtomicFile::Leftovers::LEAVE);
  EXPECT_EQ(readFile(file), "[1]");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".store.tmp-Ab3xYz", "store"}));
}

// The names beside `file` in its directory that are its temporary files.
std::vector<std::string> temporariesOf(const fs::path& file) {
  std::vector<std::string> out;
  for (const std::string& name : entries(file.parent_path()))
    if (name.rfind("." + file.filename().string() + ".tmp-", 0) == 0) out.push_back(name);
  return out;
}

// Frequent writes through a spare take turns on two files, longer and shorter texts alike, with
// the target whole after each; the spare's file goes with the spare.
TEST(AtomicFileSpareTest, WritesTakeTurnsOnTwoFilesAndTheSpareGoesWithItsOwner) {
  TempDir dir;
  const fs::path file = dir / "store";
  std::set<ino_t> inodes;
  {
    AtomicFile::Spare spare;
    const std::vector<std::string> texts{
        "[]", std::string(70000, 'a'), "[1]", "", std::string(9000, 'b'), "[22]", "[333]"};
    for (size_t i = 0; i < texts.size(); ++i) {
      AtomicFile::write(
          file, {texts[i].substr(0, 5), texts[i].substr(std::min<size_t>(5, texts[i].size()))},
          spare);
      EXPECT_EQ(readFile(file), texts[i]) << i;
      EXPECT_EQ(lstatOf(file).st_mode & 07777, 0600u) << i;
      // The first write finds no file to exchange with: it renames, and keeps nothing.
      EXPECT_EQ(temporariesOf(file).size(), i == 0 ? 0u : 1u) << i;
      inodes.insert(lstatOf(file).st_ino);
    }
    EXPECT_EQ(inodes.size(), 2u);
  }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store"});
  EXPECT_EQ(readFile(file), "[333]");
}

// The old content under the spare's name is rewritten only while it is nothing but the
// spare: a name linked to it elsewhere, or another file put at the spare's name, keeps its
// bytes and stays.
TEST(AtomicFileSpareTest, AFileThatIsNoLongerOnlyTheSpareIsLeftAlone) {
  for (const bool linked : {true, false}) {
    TempDir dir;
    const fs::path file = dir.write("store", "[0]");
    AtomicFile::Spare spare;
    AtomicFile::write(file, {"[1]"}, spare);
    ASSERT_EQ(temporariesOf(file).size(), 1u);
    const fs::path kept = dir / temporariesOf(file).at(0);
    ASSERT_EQ(readFile(kept), "[0]");
    if (linked) {
      fs::create_hard_link(kept, dir / "backup");
    } else {
      fs::remove(kept);
      dir.write(kept.filename().string(), "someone else's");
    }
    // As a store's later writes do: a file of the temporary pattern is no leftover to them.
    AtomicFile::write(file, {"[2]"}, spare, AtomicFile::Leftovers::LEAVE);
    AtomicFile::write(file, {"[3]"}, spare, AtomicFile::Leftovers::LEAVE);
    EXPECT_EQ(readFile(file), "[3]");
    if (linked) {
      EXPECT_EQ(readFile(dir / "backup"), "[0]");
    } else {
      EXPECT_EQ(readFile(kept), "someone else's");
    }
  }
}

// A spare in use is held against the removal of leftovers by another writer of the same file;
// one left by a writer that died is removed like any leftover.
TEST(AtomicFileSpareTest, ASpareInUseSurvivesAnotherWritersCleanUp) {
  TempDir dir;
  const fs::path file = dir.write("store", "[0]");
  AtomicFile::Spare spare;
  AtomicFile::write(file, {"[1]"}, spare);
  const std::vector<std::string> held = temporariesOf(file);
  ASSERT_EQ(held.size(), 1u);
  dir.write(".store.tmp-Ab3xYz", "left by a killed writer");
  AtomicFile::write(file, "[2]", Attributes::OWNER_ONLY);
  EXPECT_EQ(temporariesOf(file), held);
  AtomicFile::write(file, {"[3]"}, spare);
  EXPECT_EQ(readFile(file), "[3]");
  EXPECT_EQ(temporariesOf(file).size(), 1u);
}

// A write through a spare that cannot replace its target fails, and leaves the target and
// nothing beside it.
TEST(AtomicFileSpareTest, AFailedWriteLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const fs::path file = dir / "store";
  AtomicFile::Spare spare;
  fs::create_directory(file);
  EXPECT_THROW(AtomicFile::write(file, {"[1]"}, spare), IOException);
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store"});
  EXPECT_THROW(AtomicFile::write(dir / "missing" / "store", {"[1]"}, spare), IOException);
  fs::remove(file);
  AtomicFile::write(file, {"[1]"}, spare);
  AtomicFile::write(file, {"[2]"}, spare);
  fs::remove(file);
  fs::create_directory(file);  // the target became a directory while a spare was kept
  EXPECT_THROW(AtomicFile::write(file, {"[3]"}, spare), IOException);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store"});
}

}  // namespace
}  // namespace zarvent::agent::server
