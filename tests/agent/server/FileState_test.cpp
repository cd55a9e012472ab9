/*
 * Exercises the saved reading state of one log file: its path, size, positions, signature,
 * encoding and format, together with the file handle it opens on demand. A state is built either
 * from a path or from a directory and a name set separately, as happens when it is restored from
 * JSON. Most tests change real files in a temporary directory between calls, to separate values
 * captured once from values asked of the disk each time. Others check that the revision counter
 * follows the saved form, and that handles are closed, replaced and released correctly.
 */
#include "agent/server/FileState.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "agent/server/IOException.h"
#include "agent/server/StateTestSupport.h"
#include "json/Writer.h"

namespace zarvent::agent::server {
namespace {

namespace fs = std::filesystem;
using testing::MemoryFile;
using testing::TempDir;

TEST(FileStateTest, StateOfAnExistingFile) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "12345");
  FileState state(dir / "a.log");
  EXPECT_EQ(state.getFile(), dir / "a.log");
  EXPECT_EQ(state.getDirectory(), dir.path().string());
  EXPECT_EQ(state.getFileName(), "a.log");
  EXPECT_EQ(state.getSize(), 5);
  // The bound is in milliseconds since the epoch; a time given in seconds would be about a
  // thousand times too small to pass.
  EXPECT_GT(state.getLastModified(), 1'500'000'000'000);
  EXPECT_EQ(state.getEncoding(), "UTF-8");
  EXPECT_EQ(state.getLogFormat(), std::nullopt);
  EXPECT_EQ(state.getPointer(), 0);
  EXPECT_FALSE(state.isDeleted());
  testing::writeFile(dir / "a.log", "1234567");
  EXPECT_EQ(state.length(), 7);
  // The size is what was found when the state was built, while length() asks the disk, so after
  // the file grows the two differ: 5 against 7.
  EXPECT_EQ(state.getSize(), 5);
}

TEST(FileStateTest, StateOfAMissingFile) {
  TempDir dir;
  // The directory "sub" does not exist, so the ".." has to be resolved without its help.
  FileState state(dir / "sub" / ".." / "missing.log");
  EXPECT_EQ(state.getSize(), 0);
  EXPECT_EQ(state.getLastModified(), 0);
  EXPECT_TRUE(state.isDeleted());
  EXPECT_EQ(state.getDirectory(), dir.path().string());
  EXPECT_EQ(state.getOpenedRandomAccessFile(), nullptr);
  EXPECT_EQ(state.length(), 0);
}

// Only the directory is resolved through the link, and the name stays that of the link.
TEST(FileStateTest, SymbolicLinkKeepsItsNameAndTakesTheTargetsDirectory) {
  TempDir dir;
  fs::create_directory(dir / "real");
  testing::writeFile(dir / "real" / "target.log", "x");
  fs::create_symlink(dir / "real" / "target.log", dir / "link.log");
  FileState state(dir / "link.log");
  EXPECT_EQ(state.getFileName(), "link.log");
  EXPECT_EQ(state.getDirectory(), (dir / "real").string());
}

TEST(FileStateTest, EmptyStateHasNothing) {
  FileState state;
  EXPECT_FALSE(state.getFile());
  EXPECT_FALSE(state.getEncoding());
  EXPECT_TRUE(state.isDeleted());
  EXPECT_EQ(state.getOpenedRandomAccessFile(), nullptr);
}

// The path can be built only once both halves are known, so whichever setter comes second must
// look the file up. JSON members may arrive in either order, which makes both orders matter.
TEST(FileStateTest, RestoringDirectoryAndNameInEitherOrder) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "abc");
  FileState first, second;
  first.setDirectory(dir.path().string());
  first.setFileName("a.log");
  second.setFileName("a.log");
  second.setDirectory(dir.path().string());
  for (const FileState* s : {&first, &second}) {
    EXPECT_EQ(s->getFile(), dir / "a.log");
    EXPECT_EQ(s->getSize(), 3);
    EXPECT_FALSE(s->isDeleted());
  }

  // Directory and name are kept as given although nothing exists there, so a restored state still
  // tells which file it belonged to.
  FileState missing;
  missing.setDirectory("/no/such/dir");
  missing.setFileName("gone.log");
  EXPECT_TRUE(missing.isDeleted());
  EXPECT_EQ(missing.getDirectory(), "/no/such/dir");
  EXPECT_EQ(missing.getFileName(), "gone.log");

  FileState nameOnly;
  nameOnly.setFileName("a.log");
  EXPECT_FALSE(nameOnly.getFile());
  EXPECT_TRUE(nameOnly.isDeleted());
}

// The reading loop asks once per read; its answer must be the one isDeleted() and length()
// give together, also for a state marked deleted whose file came back.
TEST(FileStateTest, CurrentLengthIsNoneExactlyWhenTheStateCountsAsDeleted) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "12345");
  auto present = std::make_shared<FileState>(dir / "a.log");
  auto missing = std::make_shared<FileState>(dir / "missing.log");
  auto restored = std::make_shared<FileState>();
  restored->setDirectory(dir.path().string());
  restored->setFileName("late.log");  // missing when rebuilt: marked deleted
  testing::writeFile(dir / "late.log", "abc");
  auto nameOnly = std::make_shared<FileState>();
  nameOnly->setFileName("a.log");
  auto empty = std::make_shared<FileState>();
  auto check = [](const FileState& s, std::optional<int64_t> expected, const char* what) {
    EXPECT_EQ(s.currentLength(), expected) << what;
    EXPECT_EQ(s.isDeleted(), !expected.has_value()) << what;
    // With no expected value this compares length() with itself, so the length is constrained only
    // while the file counts as present.
    EXPECT_EQ(s.length(), expected.value_or(s.length())) << what;
  };
  check(*present, 5, "present");
  testing::writeFile(dir / "a.log", "1234567");
  check(*present, 7, "grown");
  testing::writeFile(dir / "a.log", "");
  // An empty file is present with length 0, which must not be confused with having no length.
  check(*present, 0, "truncated");
  check(*missing, std::nullopt, "missing");
  // The file is on disk by now, so it is the mark alone that makes this state count as deleted.
  check(*restored, std::nullopt, "marked deleted");
  check(*nameOnly, std::nullopt, "no file");
  check(*empty, std::nullopt, "empty state");
  fs::remove(dir / "a.log");
  check(*present, std::nullopt, "removed");
}

// The watcher skips making the store's text while no state's revision moved: every member of
// the saved form must move it when its value changes; setting a value it already has does not
// (a rebuilt path may move it all the same).
TEST(FileStateTest, RevisionMovesWithEverySavedMember) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "abc");
  testing::writeFile(dir / "b.log", "abc");
  fs::create_directory(dir / "sub");
  testing::writeFile(dir / "sub" / "b.log", "abc");
  FileState state(dir / "a.log");
  struct Change {
    const char* what;
    std::function<void()> apply;
    // False for the file name and the directory, since setting either rebuilds the path and may
    // raise the revision without a new value.
    bool sameAgainKeepsRevision;
  };
  // The entries run in order on one state, each starting from what the previous one left. "No
  // encoding" is a change only because an encoding was set just before it, and the last entry
  // finds a file because sub also holds a b.log.
  const std::vector<Change> changes = {
      {"pointer", [&] { state.setPointer(5); }, true},
      {"newPointer", [&] { state.setNewPointer(6); }, true},
      {"signature", [&] { state.setSignature(77); }, true},
      {"signatureLength", [&] { state.setSignatureLength(3); }, true},
      {"encoding", [&] { state.setEncoding("windows-1251"); }, true},
      {"no encoding", [&] { state.setEncoding(std::nullopt); }, true},
      {"format", [&] { state.setLogFormat(LogFormat::ONE_C_TECH_JOURNAL); }, true},
      {"format text", [&] { state.setLogFormat("perfomance_monitor"); }, true},
      {"file name", [&] { state.setFileName("b.log"); }, false},
      {"directory", [&] { state.setDirectory((dir / "sub").string()); }, false},
  };
  for (const Change& c : changes) {
    const uint64_t before = state.revision();
    const std::string saved = json::toCompact(state.toJson());
    c.apply();
    // Proves first that the step really alters the saved text; otherwise the revision check below
    // would say nothing.
    ASSERT_NE(json::toCompact(state.toJson()), saved) << c.what;
    const uint64_t after = state.revision();
    EXPECT_GT(after, before) << c.what;
    c.apply();
    if (c.sameAgainKeepsRevision) {
      EXPECT_EQ(state.revision(), after) << c.what << " set again";
    }
  }
  const uint64_t before = state.revision();
  // Unknown or absent format text leaves the format alone, and the matched flag and the fields are
  // not part of the saved form, so none of these four calls may cause a store write.
  state.setLogFormat("something else");
  state.setLogFormat(std::optional<std::string>());
  state.setMatchedToNewFile(true);
  state.setFields(nullptr);
  EXPECT_EQ(state.revision(), before) << "nothing saved changed";
}

TEST(FileStateTest, LogFormatFromText) {
  struct Case {
    std::optional<std::string> text;
    std::optional<LogFormat> expected;
  };
  // Matching ignores letter case but needs the constant's exact spelling, "PERFOMANCE_MONITOR".
  // The same name is written to the saved form, so respelling it would make formats already stored
  // unreadable.
  const std::vector<Case> cases = {
      {"ONE_C_TECH_JOURNAL", LogFormat::ONE_C_TECH_JOURNAL},
      {"one_c_tech_journal", LogFormat::ONE_C_TECH_JOURNAL},
      {"PERFOMANCE_MONITOR", LogFormat::PERFOMANCE_MONITOR},
      {"Perfomance_Monitor", LogFormat::PERFOMANCE_MONITOR},
      {"PERFORMANCE_MONITOR", std::nullopt},
      {"UNKNOWN", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FileState state;
    state.setLogFormat(c.text);
    EXPECT_EQ(state.getLogFormat(), c.expected) << c.text.value_or("<none>");
  }
  // Unrecognised text is ignored and does not clear a format that was already set.
  FileState kept;
  kept.setLogFormat(LogFormat::PERFOMANCE_MONITOR);
  kept.setLogFormat("UNKNOWN");
  EXPECT_EQ(kept.getLogFormat(), LogFormat::PERFOMANCE_MONITOR);
}

TEST(FileStateTest, HandleOpensOnDemandAndReopensAfterClose) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "abcdef");
  FileState state(dir / "a.log");
  EXPECT_FALSE(state.isRandomAccessFileOpened());
  // Closing with nothing open counts as success, so callers need not check first.
  EXPECT_TRUE(state.closeRandomAccessFile());
  RandomAccessFilePtr first = state.getOpenedRandomAccessFile();
  ASSERT_NE(first, nullptr);
  first->seek(3);
  EXPECT_EQ(state.getOpenedRandomAccessFile(), first);  // kept where the reader left it
  EXPECT_EQ(first->position(), 3);

  first->close();  // as a parse's stream does
  EXPECT_FALSE(state.isRandomAccessFileOpened());
  RandomAccessFilePtr second = state.getOpenedRandomAccessFile();
  ASSERT_NE(second, nullptr);
  // A handle closed by someone else is not revived but replaced by a new one at position 0.
  // Whoever continues reading has to seek to the saved pointer again.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->position(), 0);
  EXPECT_TRUE(state.closeRandomAccessFile());
  EXPECT_TRUE(state.closeRandomAccessFile());
  EXPECT_FALSE(second->isOpen());
}

TEST(FileStateTest, ClosedHandleNeverReadsThroughAReusedDescriptor) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "mine");
  testing::writeFile(dir / "b.log", "other file");
  FileState state(dir / "a.log");
  RandomAccessFilePtr handle = state.getOpenedRandomAccessFile();
  ASSERT_TRUE(state.closeRandomAccessFile());
  int fd = ::open((dir / "b.log").c_str(), O_RDONLY);  // likely takes the freed number
  char buf[16];
  // POSIX gives a new open the lowest free descriptor number. A closed handle that remembered its
  // old number would return bytes of b.log here, so it has to throw instead.
  EXPECT_THROW(handle->read(buf, sizeof buf), IOException);
  EXPECT_THROW(handle->position(), IOException);
  ::close(fd);
}

TEST(FileStateTest, FileRemovedWhileOpenStaysReadableUntilClosed) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "abc");
  FileState state(dir / "a.log");
  RandomAccessFilePtr handle = state.getOpenedRandomAccessFile();
  // Removing the name does not remove the data while a descriptor is open. The state counts as
  // deleted because its path is gone, yet the handle can still read the remaining bytes.
  fs::remove(dir / "a.log");
  EXPECT_TRUE(state.isDeleted());
  EXPECT_TRUE(state.isRandomAccessFileOpened());
  char buf[3];
  EXPECT_EQ(handle->read(buf, 3), 3);
  EXPECT_TRUE(state.closeRandomAccessFile());
  EXPECT_FALSE(handle->isOpen());
}

// On Linux a directory can be opened for reading and fails only at the read, so a successful open
// does not yet prove there is a file to parse.
TEST(FileStateTest, DirectoryCannotBeOpened) {
  TempDir dir;
  FileState state(dir.path());
  EXPECT_EQ(state.getOpenedRandomAccessFile(), nullptr);
}

TEST(FileStateTest, DeleteOldFileStateKeepsTheLinkWhenClosingFails) {
  TempDir dir;
  testing::writeFile(dir / "old.log", "x");
  std::shared_ptr<MemoryFile> handle;
  // Stands in for the real open, so that the state receives a handle whose close fails.
  auto opener = [&](const fs::path&) {
    handle = std::make_shared<MemoryFile>("x");
    handle->failClose = true;
    return handle;
  };
  auto old = std::make_shared<FileState>(dir / "old.log", opener);
  ASSERT_NE(old->getOpenedRandomAccessFile(), nullptr);
  FileState current(dir / "old.log");
  current.setOldFileState(old);

  // The failed close keeps the link to the old state, so the caller can try again. The handle
  // counts as closed all the same, and the second call has nothing left to close and drops the
  // link.
  current.deleteOldFileState();
  EXPECT_EQ(current.getOldFileState(), old);
  EXPECT_FALSE(old->isRandomAccessFileOpened());
  current.deleteOldFileState();
  EXPECT_EQ(current.getOldFileState(), nullptr);
}

TEST(FileStateTest, JsonFormHasTheSavedMembersInOrder) {
  FileState state;
  state.setDirectory("/var/log");
  state.setFileName("x.log");
  // The largest unsigned 32-bit value, and for the pointer the largest signed 64-bit one. Both
  // must come through unchanged, which a narrower integer or a double would not allow.
  state.setSignature(4294967295LL);
  state.setSignatureLength(4096);
  state.setPointer(9223372036854775807LL);
  state.setNewPointer(12);
  state.setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
  json::Object o = state.toJson();
  std::vector<std::string> names;
  // Collected in iteration order, so the check covers the order of the members as well as their
  // names.
  for (const auto& m : o) names.push_back(m.first);
  EXPECT_EQ(names,
            (std::vector<std::string>{"directory", "fileName", "signature", "signatureLength",
                                      "pointer", "newPointer", "encoding", "log format"}));
  EXPECT_EQ(o.find("signature")->asInt(), 4294967295LL);
  EXPECT_EQ(o.find("pointer")->asInt(), 9223372036854775807LL);
  EXPECT_TRUE(o.find("encoding")->isNull());
  EXPECT_EQ(o.find("log format")->asString(), "ONE_C_TECH_JOURNAL");

  FileState none;
  // Unset members are written as null and not left out.
  EXPECT_TRUE(none.toJson().find("log format")->isNull());
  EXPECT_TRUE(none.toJson().find("directory")->isNull());
}

TEST(FileStateTest, ReadingTheJsonForm) {
  // "size" and "filter" are accepted but not taken over: the size stays 0 because the file does
  // not exist. Integers may also come as text, with a leading plus, and null reads as 0.
  json::Value saved(json::Object{{"size", 77},
                                 {"fileName", "x.log"},
                                 {"directory", "/no/such"},
                                 {"signature", "123"},
                                 {"signatureLength", nullptr},
                                 {"pointer", 5},
                                 {"newPointer", "+9"},
                                 {"encoding", nullptr},
                                 {"log format", "perfomance_monitor"},
                                 {"filter", json::Object{{"x", 1}}}});
  FileStatePtr state = FileState::fromJson(saved);
  EXPECT_EQ(state->getFile(), fs::path("/no/such/x.log"));
  EXPECT_TRUE(state->isDeleted());
  EXPECT_EQ(state->getSignature(), 123);
  EXPECT_EQ(state->getSignatureLength(), 0);
  EXPECT_EQ(state->getPointer(), 5);
  EXPECT_EQ(state->getNewPointer(), 9);
  EXPECT_FALSE(state->getEncoding());
  EXPECT_EQ(state->getLogFormat(), LogFormat::PERFOMANCE_MONITOR);
  EXPECT_EQ(state->getSize(), 0);

  // Each of these is refused as a whole: an unknown member, trailing characters after a number, a
  // boolean or a number of the wrong kind, a signature length one past the unsigned 32-bit range,
  // and values that are not objects. All raise the same exception type, so a loader has one
  // failure to handle.
  const std::vector<json::Value> bad = {
      json::Value(json::Object{{"unknown", 1}}),
      json::Value(json::Object{{"pointer", "12a"}}),
      json::Value(json::Object{{"pointer", true}}),
      json::Value(json::Object{{"signatureLength", 4294967296LL}}),
      json::Value(json::Object{{"fileName", 12}}),
      json::Value(json::Array{}),
      json::Value(nullptr),
  };
  for (const auto& v : bad) EXPECT_THROW(FileState::fromJson(v), IOException);
}

TEST(FileStateTest, TextForm) {
  FileState state;
  state.setFileName("x.log");
  state.setPointer(3);
  std::string text = state.toString();
  // A regex is needed because the hexadecimal part after the "@" is not fixed. The member order
  // is, and unset text members print as "<null>" while numbers print as 0.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(com\.zarvent\.agent\.server\.FileState@[0-9a-f]+\[fileName=x\.log,)"
                       R"(directory=<null>,pointer=3,newPointer=0,signature=0,signatureLength=0,)"
                       R"(encoding=<null>\])")))
      << text;
}

}  // namespace
}  // namespace zarvent::agent::server
