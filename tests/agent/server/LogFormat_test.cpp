/*
 * Pins how a log file's format is told from its first bytes, what happens when the file cannot be
 * read, and the names and numbers of the formats. Each content case is written to a temporary file
 * and passed to determine(), which gives a format, UNKNOWN, or no value at all.
 */
#include "agent/server/LogFormat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/server/StateTestSupport.h"

namespace zarvent::agent::server {
namespace {

using testing::TempDir;

// Byte order mark FF FE, then each character followed by a zero byte, which is right for ASCII
// only: "Ab" becomes FF FE 41 00 62 00.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(LogFormatTest, RecognisesTheFormatFromTheFirstBytes) {
  const std::string tjHead6 = "45:07.123456-0,CALL,1,process=rphost,Usr=DefUser\n";
  const std::string tjHead4 =
      "\xEF\xBB\xBF"
      "03:59.0126-15,EXCP,0,Descr='x'\n";
  const std::string pdh = "\"(PDH-CSV 4.0) (Russian Standard Time)(-180)\",\"\\\\host\\cpu\"\r\n";
  struct Case {
    const char* name;
    std::string content;
    std::optional<LogFormat> expected;
  };
  // Unmatched text gives no value up to 128 bytes and UNKNOWN from 129 on, so the negative cases
  // are padded past that length to get a definite answer. A journal head may start later than byte
  // 0, but a line feed inside it breaks the match, and it wins over a PDH mark in the same text.
  const std::vector<Case> cases = {
      {"tj six digits", tjHead6, LogFormat::ONE_C_TECH_JOURNAL},
      {"tj four digits", tjHead4, LogFormat::ONE_C_TECH_JOURNAL},
      {"tj head after other text", std::string(60, 'x') + tjHead6, LogFormat::ONE_C_TECH_JOURNAL},
      {"tj head with a non-ASCII separator",
       "45:07\xC3\xA9"
       "1234-0,",
       LogFormat::ONE_C_TECH_JOURNAL},
      {"tj head broken by a line feed", "45:07\n1234-0," + std::string(200, 'x'),
       LogFormat::UNKNOWN},
      {"pdh csv", pdh, LogFormat::PERFOMANCE_MONITOR},
      {"pdh tsv", "\"(PDH-TSV 4.0) (x)(-180)\"\t\"c\"\n", LogFormat::PERFOMANCE_MONITOR},
      {"tj before pdh", tjHead6 + "PDH-CSV ", LogFormat::ONE_C_TECH_JOURNAL},
      {"pdh header beyond byte 128", std::string(128, ' ') + pdh, LogFormat::UNKNOWN},
      {"pdh header in utf-16", utf16le(pdh + std::string(100, ' ')), LogFormat::UNKNOWN},
      {"empty", "", std::nullopt},
      {"128 bytes of other text", std::string(128, 'z'), std::nullopt},
      {"129 bytes of other text", std::string(129, 'z'), LogFormat::UNKNOWN},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto path = dir / "f.log";
    testing::writeFile(path, c.content);
    EXPECT_EQ(logformat::determine(path), c.expected) << c.name;
  }
}

TEST(LogFormatTest, MissingFileGivesNoneAndIsLoggedForBothAttempts) {
  TempDir dir;
  auto node = std::make_shared<testing::CapturingNode>();
  logging::Logger log(node);
  EXPECT_EQ(logformat::determine(dir / "missing.log", log), std::nullopt);
  // Must hold before entries[0] is read; one entry is expected for each of the two attempts.
  ASSERT_EQ(node->entries.size(), 2u);
  EXPECT_EQ(node->entries[0].first, logging::Level::ERROR);
  EXPECT_EQ(logformat::determine(dir.path()), std::nullopt);  // a directory cannot be read either
}

// valueOf() takes the exact name, case included. The position in values() and the numeric value
// are fixed too, so reordering the enumerators fails here.
TEST(LogFormatTest, NamesAndValues) {
  EXPECT_EQ(logformat::name(LogFormat::ONE_C_TECH_JOURNAL), "ONE_C_TECH_JOURNAL");
  EXPECT_EQ(logformat::name(LogFormat::PERFOMANCE_MONITOR), "PERFOMANCE_MONITOR");
  EXPECT_EQ(logformat::name(LogFormat::UNKNOWN), "UNKNOWN");
  EXPECT_EQ(logformat::valueOf("PERFOMANCE_MONITOR"), LogFormat::PERFOMANCE_MONITOR);
  EXPECT_EQ(logformat::valueOf("perfomance_monitor"), std::nullopt);
  EXPECT_EQ(logformat::values()[2], LogFormat::UNKNOWN);
  EXPECT_EQ(static_cast<int>(LogFormat::PERFOMANCE_MONITOR), 1);
}

}  // namespace
}  // namespace zarvent::agent::server
