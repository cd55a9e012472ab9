/*
 * Checks a log appender that writes entries to a file and, once the file's size reaches a limit,
 * renames it to a numbered copy and goes on with an empty one. The rolling tests use limits of a
 * few bytes, write through writeEntry and compare the file and its copies ".1" and ".2" byte for
 * byte, so the line feed of the layout counts toward the sizes. Problems the appender survives go
 * to the errors stream, while a file it cannot open at all makes the constructor throw.
 */
#include "agent/server/logging/RollingFileAppender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "support/TempDir.h"

namespace zarvent::agent::server::logging {
namespace {

namespace fs = std::filesystem;
using zarvent::testing::readFile;
using zarvent::testing::TempDir;

// One INFO entry; with the layout "%m%n" it takes the text plus a line feed.
void writeEntry(Appender& appender, const std::string& text) {
  appender.append(LogEvent{std::chrono::system_clock::now(), Level::INFO, "x", text});
}

TEST(RollingFileAppenderTest, ParsesSizeNotation) {
  // Rejected text gives 10485761, one more than the 10485760 of "10MB", so the fallback cannot
  // pass for a parsed value. Spaces around the text and characters after a complete unit are
  // accepted, but a space before the unit or a bare "M" is not. 99999999999 times 2^30 does not
  // fit in 64 bits and is rejected too.
  struct Case {
    const char* text;
    std::int64_t bytes;
    bool reported;
  } cases[] = {
      {"10MB", 10485760, false},         {"512kb", 524288, false}, {"2000000", 2000000, false},
      {" 1gb ", 1073741824, false},      {"1KBx", 1024, false},    {"10M", 10485761, true},
      {"10 MB", 10485761, true},         {"", 10485761, true},     {"abc", 10485761, true},
      {"99999999999GB", 10485761, true},
  };
  for (const auto& c : cases) {
    std::ostringstream errors;
    EXPECT_EQ(RollingFileAppender::parseFileSize(c.text, errors), c.bytes) << c.text;
    EXPECT_EQ(!errors.str().empty(), c.reported) << c.text;
  }
}

TEST(RollingFileAppenderTest, CreatesParentsAndAppendsToAnExistingFile) {
  TempDir dir;
  std::ostringstream errors;
  fs::path path = dir / "logs/process/process.log";
  {
    // The inner scope destroys this appender before the next one opens the same path, so the
    // second must keep "one" and add to it. Neither parent directory exists yet.
    RollingFileAppender appender(path.string(), PatternLayout("%m%n"), 1000, 2, errors);
    writeEntry(appender, "one");
  }
  RollingFileAppender appender(path.string(), PatternLayout("%m%n"), 1000, 2, errors);
  writeEntry(appender, "two");
  EXPECT_EQ(readFile(path), "one\ntwo\n");  // each entry is on disk at once
  EXPECT_EQ(errors.str(), "");
}

TEST(RollingFileAppenderTest, RollsAfterTheEntryThatReachesTheLimitAndKeepsNCopies) {
  TempDir dir;
  std::ostringstream errors;
  fs::path path = dir / "p.log";
  RollingFileAppender appender(path.string(), PatternLayout("%m%n"), 10, 2, errors);
  writeEntry(appender, "aaaa");  // 5 bytes
  writeEntry(appender, "bbbb");  // 10: reaches the limit, rolled after this write
  // The file is there and empty right after the rollover, before another entry arrives.
  EXPECT_EQ(readFile(path), "");
  EXPECT_EQ(readFile(path.string() + ".1"), "aaaa\nbbbb\n");
  writeEntry(appender, "cccccccccccc");  // one entry over the limit rolls alone
  writeEntry(appender, "dd");
  EXPECT_EQ(readFile(path.string() + ".1"), "cccccccccccc\n");
  EXPECT_EQ(readFile(path.string() + ".2"), "aaaa\nbbbb\n");
  // 3 + 10 = 13 bytes reach the limit again. The copies shift up by one, and "aaaa\nbbbb\n", which
  // was in ".2", is dropped because two copies are kept.
  writeEntry(appender, "eeeeeeeee");
  EXPECT_EQ(readFile(path.string() + ".1"), "dd\neeeeeeeee\n");
  EXPECT_EQ(readFile(path.string() + ".2"), "cccccccccccc\n");
  EXPECT_FALSE(fs::exists(path.string() + ".3"));
  EXPECT_EQ(readFile(path), "");
}

TEST(RollingFileAppenderTest, SizeCountsFromTheFileAtOpening) {
  TempDir dir;
  std::ostringstream errors;
  fs::path path = dir.write("p.log", "12345678");
  RollingFileAppender appender(path.string(), PatternLayout("%m%n"), 10, 1, errors);
  writeEntry(appender, "x");  // 8 + 2 reaches 10
  // Had the count started at zero, the 2 new bytes would have stayed below 10 and there would be
  // no copy.
  EXPECT_EQ(readFile(path.string() + ".1"), "12345678x\n");
  EXPECT_EQ(readFile(path), "");
}

TEST(RollingFileAppenderTest, NoCopiesEmptiesTheFile) {
  // A negative number of copies behaves like zero.
  for (int copies : {0, -3}) {
    TempDir dir;
    std::ostringstream errors;
    fs::path path = dir / "p.log";
    RollingFileAppender appender(path.string(), PatternLayout("%m%n"), 6, copies, errors);
    writeEntry(appender, "abc");
    // 4 + 4 = 8 bytes pass the limit of 6, so both entries are discarded and the next one starts
    // an empty file.
    writeEntry(appender, "def");
    writeEntry(appender, "g");
    EXPECT_EQ(readFile(path), "g\n");
    EXPECT_FALSE(fs::exists(path.string() + ".1"));
  }
}

TEST(RollingFileAppenderTest, FailedRenameKeepsWritingAndRetriesAfterAnotherLimit) {
  TempDir dir;
  std::ostringstream errors;
  fs::path path = dir / "p.log";
  // A non-empty directory where the copy should go makes every rename onto it fail.
  dir.write("p.log.1/blocker", "");
  RollingFileAppender appender(path.string(), PatternLayout("%m%n"), 4, 1, errors);
  writeEntry(appender, "abcd");  // 5 bytes: rollover fails, next try at 10
  writeEntry(appender, "ef");    // 8
  // Clears the way for the rename. The entries written since the failure are still in p.log and
  // must all turn up in the copy.
  fs::remove_all(dir / "p.log.1");
  writeEntry(appender, "g");  // 10: rollover now succeeds
  EXPECT_EQ(readFile(path.string() + ".1"), "abcd\nef\ng\n");
  EXPECT_EQ(readFile(path), "");
  // 5 bytes pass the limit of 4. Were the raised threshold of 10 still in force, this entry would
  // stay in p.log. The single copy is replaced.
  writeEntry(appender, "hijk");  // back to the plain limit
  EXPECT_EQ(readFile(path.string() + ".1"), "hijk\n");
}

TEST(RollingFileAppenderTest, UnopenableFileFails) {
  TempDir dir;
  std::ostringstream errors;
  dir.write("file", "");
  // "file" is a regular file, so no directory can be made beneath it.
  EXPECT_THROW(
      RollingFileAppender((dir / "file/sub/p.log").string(), PatternLayout(), 10, 1, errors),
      std::runtime_error);
}

TEST(RollingFileAppenderTest, ConcurrentEntriesNeverInterleave) {
  TempDir dir;
  std::ostringstream errors;
  fs::path path = dir / "p.log";
  // The entries come to 8 * 200 * 201 = 321600 bytes, far below this limit, so no rollover splits
  // them between files.
  RollingFileAppender appender(path.string(), PatternLayout("%m%n"), 1 << 30, 1, errors);
  const std::string line(200, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) writeEntry(appender, line);
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream in(readFile(path));
  std::string got;
  int count = 0;
  while (std::getline(in, got)) {
    // All threads write the same text, so a torn or merged entry shows as a line of the wrong
    // length, and a lost one in the count below.
    ASSERT_EQ(got, line);
    ++count;
  }
  EXPECT_EQ(count, 8 * 200);
}

TEST(RollingFileAppenderTest, FindsAppendersByPathIgnoringCaseAndSlashes) {
  TempDir dir;
  std::ostringstream errors;
  auto a = std::make_shared<RollingFileAppender>((dir / "Logs/A.log").string(), PatternLayout(), 10,
                                                 1, errors);
  std::vector<std::shared_ptr<Appender>> list{a};
  // Differs from the appender's path in the case of both names and in one separator.
  std::string windowsForm = (dir / "logs\\a.LOG").string();
  EXPECT_EQ(findRollingFileAppender(windowsForm, list), a);
  EXPECT_EQ(findRollingFileAppender((dir / "logs/b.log").string(), list), nullptr);
}

}  // namespace
}  // namespace zarvent::agent::server::logging
