/*
 * Writes file states to a JSON store and reads them back, checking the exact text, the file mode,
 * the input that is tolerated and the failures. A write fills a temporary file in the store's own
 * directory and then runs a replace step, which some tests swap for a function that throws. A
 * failed write must therefore leave the previous store readable. Leftover temporary files are
 * tracked per store file, and copies of a registrar share that bookkeeping. Reading is all or
 * nothing: one bad element fails the call, while a missing store just yields no states.
 */
#include "agent/server/Registrar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <string>

#include "agent/server/IOException.h"
#include "agent/server/StateTestSupport.h"
#include "json/Writer.h"
#include "support/TempDir.h"

namespace zarvent::agent::server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RegistrarTest, StoreFileNamePerSectionAndOption) {
  EXPECT_EQ(Registrar::storeFileName("common", ".zarvent-remote-agent"),
            "sincedb/.common.zarvent-remote-agent");
  // The leading dot comes with the section, so an empty section leaves the option's own dot alone
  // and the name has one dot, not two. Nothing is put between section and option, hence
  // ".commonstate.json" below.
  EXPECT_EQ(Registrar::storeFileName("", ".zarvent-remote-agent"), "sincedb/.zarvent-remote-agent");
  EXPECT_EQ(Registrar::storeFileName("common", "state.json"), "sincedb/.commonstate.json");
}

TEST(RegistrarTest, RoundTripKeepsPositionsAndWritesOneCompactLine) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "abc");
  auto a = std::make_shared<FileState>(dir / "a.log");
  // 4294967295 is the largest unsigned 32-bit value, and the pointers below hold the largest
  // int64_t. A reader that went through int or double would change them, as a double is exact for
  // whole numbers just up to 2^53.
  a->setSignature(4294967295LL);
  a->setSignatureLength(3);
  a->setPointer(9223372036854775807LL);
  a->setNewPointer(9223372036854775807LL);
  a->setLogFormat(LogFormat::PERFOMANCE_MONITOR);
  auto b = std::make_shared<FileState>();
  // The quotes must be escaped in the text, and the directory does not exist, which is why this
  // state reads back as deleted.
  b->setDirectory("/no/such \"dir\"");
  b->setFileName("ж.log");
  b->setLogFormat(LogFormat::UNKNOWN);
  b->setEncoding(std::nullopt);

  Registrar registrar;
  fs::path store = dir / "store";
  registrar.writeStateToJson(store, std::vector<FileStatePtr>{a, b});
  EXPECT_EQ(testing::readFile(store),
            "[{\"directory\":\"" + dir.path().string() +
                "\",\"fileName\":\"a.log\",\"signature\":4294967295,\"signatureLength\":3,"
                "\"pointer\":9223372036854775807,\"newPointer\":9223372036854775807,"
                "\"encoding\":\"UTF-8\",\"log format\":\"PERFOMANCE_MONITOR\"},"
                "{\"directory\":\"/no/such \\\"dir\\\"\",\"fileName\":\"ж.log\",\"signature\":0,"
                "\"signatureLength\":0,\"pointer\":0,\"newPointer\":0,\"encoding\":null,"
                "\"log format\":\"UNKNOWN\"}]");
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  // The mode is part of what a write promises: the owner may read and write the store, and nobody
  // else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto states = registrar.readStateFromJson(store);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]->getFile(), dir / "a.log");
  EXPECT_FALSE(states[0]->isDeleted());
  // The size is not in the stored text; it comes from the file on disk, whose content "abc" has 3
  // bytes.
  EXPECT_EQ(states[0]->getSize(), 3);
  EXPECT_EQ(states[0]->getSignature(), 4294967295LL);
  EXPECT_EQ(states[0]->getSignatureLength(), 3);
  EXPECT_EQ(states[0]->getPointer(), 9223372036854775807LL);
  EXPECT_EQ(states[0]->getNewPointer(), 9223372036854775807LL);
  EXPECT_EQ(states[0]->getEncoding(), "UTF-8");
  EXPECT_EQ(states[0]->getLogFormat(), LogFormat::PERFOMANCE_MONITOR);
  EXPECT_EQ(states[1]->getFileName(), "ж.log");
  EXPECT_TRUE(states[1]->isDeleted());
  EXPECT_EQ(states[1]->getLogFormat(), std::nullopt);  // "UNKNOWN" reads back as none
  EXPECT_FALSE(states[1]->getEncoding());

  // A much shorter text over a long store shows that nothing of the old content stays behind it.
  registrar.writeStateToJson(store, std::vector<FileStatePtr>{});
  EXPECT_EQ(testing::readFile(store), "[]");
  EXPECT_TRUE(registrar.readStateFromJson(store).empty());
}

// The store's text is written into a buffer kept across saves: whatever the buffer held before,
// the text is the one of the states' own JSON forms joined as one compact array.
TEST(RegistrarTest, StoreTextInAReusedBufferIsTheCompactArrayOfTheStates) {
  std::vector<FileStatePtr> owned;
  for (int i = 0; i < 300; ++i) {
    auto s = std::make_shared<FileState>();
    s->setDirectory(i % 3 == 0 ? std::optional<std::string>()
                               : "/var/log/1c/rphost_" + std::to_string(i));
    // Every fifth name has a quote, a backslash, a control character and a byte that is not valid
    // UTF-8, so both writers have to escape and repair alike.
    s->setFileName(i % 5 == 0 ? "\"ж\\\x01\xFF\".log"
                              : "2401011" + std::to_string(i % 10) + ".log");
    s->setSignature(i % 2 ? -int64_t(i) * 1000003 : int64_t(i) << 40);
    s->setSignatureLength(i % 4097);
    s->setPointer(int64_t(i) * 7919);
    // INT64_MIN has the longest decimal form of an int64_t, 20 characters with its sign, which
    // tests the room kept for a number.
    s->setNewPointer(i % 7 ? int64_t(i) * 7919 + 13 : INT64_MIN);
    if (i % 4 == 0) s->setEncoding(std::nullopt);
    if (i % 3 == 1) s->setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
    owned.push_back(s);
  }
  auto expected = [&](size_t n) {
    json::Array array;
    for (size_t i = 0; i < n; ++i) array.emplace_back(owned[i]->toJson());
    return json::toCompact(json::Value(std::move(array)));
  };
  std::string buffer(1 << 16, '#');  // leftovers longer than some texts, shorter than others
  // The counts jump up and down so that a text follows a longer one as well as a shorter one: 0
  // after 300 leaves old bytes behind the end, and 299 after 1 has to overwrite them again.
  for (size_t n : {size_t(300), size_t(0), size_t(1), size_t(299), size_t(2), size_t(300)}) {
    std::vector<const FileState*> states;
    // These pointers are borrowed; `owned` keeps the states alive until the test ends.
    for (size_t i = 0; i < n; ++i) states.push_back(owned[i].get());
    const size_t length = Registrar::writeJsonText(buffer, states);
    // The buffer may stay larger than the text. The returned length is what tells where the text
    // ends, so a caller must not write out the whole buffer.
    ASSERT_LE(length, buffer.size());
    EXPECT_EQ(buffer.substr(0, length), expected(n)) << n;
    EXPECT_EQ(Registrar::toJsonText(states), expected(n)) << n;
  }
}

TEST(RegistrarTest, NothingToReadGivesNoStates) {
  TempDir dir;
  Registrar registrar;
  EXPECT_TRUE(registrar.readStateFromJson(dir / "missing").empty());
  EXPECT_TRUE(registrar.readStateFromJson(dir.path()).empty());
  // The length 3 is needed to get the zero byte into the path; without it the string would end
  // after "a". Such a path cannot name a file and is treated like a missing one.
  EXPECT_TRUE(registrar.readStateFromJson(fs::path(std::string("a\0b", 3))).empty());
}

TEST(RegistrarTest, LenientMembers) {
  TempDir dir;
  testing::writeFile(dir / "store",
                     R"([{"size":12,"fileName":"x.log","lastModified":1,"directory":"/nowhere",)"
                     R"("pointer":"42","newPointer":null,"log format":"one_c_tech_journal",)"
                     R"("deleted":true,"changed":false,"fields":{"a":"b"},"filter":null,)"
                     R"("file":"/x","oldFileState":null,"matchedToNewFile":false}])");
  // The text "42" is taken as a number, null leaves the pointer at 0, and the log format matches
  // in lower case. Members such as "size" are accepted without effect: 12 is given, yet the size
  // is 0. An absent encoding reads as none, not as the UTF-8 that a state made from a path starts
  // with.
  auto states = Registrar().readStateFromJson(dir / "store");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]->getPointer(), 42);
  EXPECT_EQ(states[0]->getNewPointer(), 0);
  EXPECT_EQ(states[0]->getLogFormat(), LogFormat::ONE_C_TECH_JOURNAL);
  EXPECT_FALSE(states[0]->getEncoding());
  EXPECT_EQ(states[0]->getSize(), 0);
}

TEST(RegistrarTest, ReadsUtf16Stores) {
  TempDir dir;
  std::string text = R"([{"fileName":"u.log","pointer":7}])";
  // FF FE is the little-endian byte order mark, so each ASCII character below is followed by its
  // zero high byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  testing::writeFile(dir / "store", utf16);
  auto states = Registrar().readStateFromJson(dir / "store");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]->getPointer(), 7);
}

TEST(RegistrarTest, CorruptStoresFailTheWholeRead) {
  // An empty file is corrupt, unlike a missing one. A valid first element does not rescue a list
  // with a bad second one, and comments or single quotes are refused although some JSON readers
  // allow them.
  const std::vector<std::string> corrupt = {
      "",
      "[{\"fileName\":\"a\",\"pointer\":1",  // truncated
      "{}",
      "null",
      "[null]",
      "[{\"pointer\":1},{\"bogus\":2}]",
      "[{\"pointer\":1.5e300}]",
      "[{\"pointer\":[1]}]",
      "// comment\n[]",
      "['single']",
  };
  TempDir dir;
  Registrar registrar;
  for (const auto& content : corrupt) {
    testing::writeFile(dir / "store", content);
    EXPECT_ANY_THROW(registrar.readStateFromJson(dir / "store")) << content;
  }
}

TEST(RegistrarTest, FailedReplaceLeavesTheOldStoreWhole) {
  TempDir dir;
  fs::path store = dir / "store";
  auto state = std::make_shared<FileState>();
  state->setFileName("a.log");
  state->setPointer(100);
  Registrar().writeStateToJson(store, std::vector<FileStatePtr>{state});
  const std::string before = testing::readFile(store);

  // The process "dies" after the new store was written in full but before the rename.
  std::string written;
  Registrar crashing([&](const fs::path& from, const fs::path& to) {
    // A rename replaces its target in one step just within one file system, so the temporary file
    // has to lie beside the store.
    EXPECT_EQ(from.parent_path(), to.parent_path());
    // The content is taken here because the temporary file is removed once the exception leaves
    // the write.
    written = testing::readFile(from);
    throw IOException("killed");
  });
  state->setPointer(200);
  EXPECT_THROW(crashing.writeStateToJson(store, std::vector<FileStatePtr>{state}), IOException);
  EXPECT_EQ(testing::readFile(store), before);
  EXPECT_NE(written.find("\"pointer\":200"), std::string::npos);
  EXPECT_EQ(Registrar().readStateFromJson(store).at(0)->getPointer(), 100);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // the temporary file is gone
}

// Only a process that died leaves temporary files behind: a registrar removes those of a store
// before its first successful write of it, not on every write.
TEST(RegistrarTest, LeftoverTemporaryFilesGoWithTheFirstWriteOfTheStore) {
  TempDir dir;
  const fs::path store = dir / "store";
  const fs::path other = dir / "other";
  testing::writeFile(dir / ".store.tmp-Ab3xYz", "x");
  testing::writeFile(dir / ".other.tmp-Ab3xYz", "x");
  Registrar registrar([](const fs::path&, const fs::path&) { throw IOException("killed"); });
  EXPECT_THROW(registrar.writeTextToJson(store, "[]"), IOException);
  // The sweep runs before the replace step, so the leftover is gone even though this write failed.
  EXPECT_FALSE(fs::exists(dir / ".store.tmp-Ab3xYz"));
  testing::writeFile(dir / ".store.tmp-Cd4xYz", "x");  // a failed write swept nothing for good

  Registrar fine;
  fine.writeTextToJson(store, "[]");
  EXPECT_FALSE(fs::exists(dir / ".store.tmp-Cd4xYz"));
  testing::writeFile(dir / ".store.tmp-Ef5xYz", "x");
  // Writing in pieces counts as a write of the same store, so the new leftover is not swept: the
  // first successful write has already happened.
  fine.writePiecesToJson(store, {"[", "]"});
  EXPECT_TRUE(fs::exists(dir / ".store.tmp-Ef5xYz"));
  EXPECT_TRUE(fs::exists(dir / ".other.tmp-Ab3xYz"));
  fine.writeTextToJson(other, "[]");  // each store file has its own first write
  EXPECT_FALSE(fs::exists(dir / ".other.tmp-Ab3xYz"));
  EXPECT_EQ(testing::readFile(store), "[]");
}

// Repeated writes of a store reuse one temporary file beside it, which goes with the last copy
// of the registrar that wrote it.
TEST(RegistrarTest, RepeatedWritesKeepOneTemporaryFileWhileTheRegistrarLives) {
  TempDir dir;
  const fs::path store = dir / "store";
  {
    Registrar registrar;
    Registrar copy = registrar;
    for (int i = 0; i < 4; ++i) {
      const std::string text = "[" + std::string(static_cast<size_t>(i), ' ') + "]";
      (i % 2 ? copy : registrar).writeTextToJson(store, text);
      EXPECT_EQ(testing::readFile(store), text);
      // After the first write the store is alone; from the second on, one temporary file stays
      // beside it. Original and copy take turns, so a count of 3 would mean that each keeps its
      // own.
      EXPECT_EQ(::zarvent::testing::entries(dir.path()).size(), i == 0 ? 1u : 2u) << i;
    }
  }
  EXPECT_EQ(::zarvent::testing::entries(dir.path()), std::vector<std::string>{"store"});
}

TEST(RegistrarTest, WriteFailuresReachTheCaller) {
  TempDir dir;
  // A missing parent directory is not created for the caller; the write fails instead.
  EXPECT_THROW(Registrar().writeStateToJson(dir / "no-dir" / "store", std::vector<FileStatePtr>{}),
               IOException);
}

}  // namespace
}  // namespace zarvent::agent::server
