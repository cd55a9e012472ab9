// Whole PDH files read the way a collector reads them: pulls, acknowledgements, filters and
// files that grow between pulls.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "parser/perfmon/PdhTestSupport.h"

namespace zarvent::parser::perfmon {
namespace {

using agent::server::logging::Level;
using zarvent::testing::PdhHarness;

// File F: the header ends at byte 32, the samples at 71, 111 and 151; R4 is 39 bytes long.
const std::string H = "\"PDH-TSV 4.0 time\"\t\"mem\"\t\"cpu\"\r\n";
// 25 bytes of quoted time, two tabs, two quoted values of 5 and CR LF make 39; 32 + 39 gives the
// end of the first sample, 71.
const std::string R1 = "\"04/13/2021 10:15:30.123\"\t\"512\"\t\"7.5\"\r\n";
const std::string R2 = "\"04/13/2021 10:15:31.123\"\t\"498\"\t\"8.25\"\r\n";
const std::string R3 = "\"04/13/2021 10:15:32.123\"\t\"505\"\t\"9.25\"\r\n";
const std::string R4 = "\"04/13/2021 10:15:33.123\"\t\"600\"\t\"1.5\"\r\n";
const std::string F = H + R1 + R2 + R3;

const std::string JH = R"({"0":"PDH-TSV 4.0 time","1":"mem","2":"cpu","header":"true"})";
// The time is delivered as year, month, day, hour, minute and second without separators, and the
// milliseconds are dropped.
const std::string J1 = R"({"0":"20210413101530","1":"512","2":"7.5"})";
const std::string J2 = R"({"0":"20210413101531","1":"498","2":"8.25"})";
const std::string J3 = R"({"0":"20210413101532","1":"505","2":"9.25"})";
const std::string J4 = R"({"0":"20210413101533","1":"600","2":"1.5"})";

// Goes on after the inserted text, so a replacement is not searched again. The text in from must
// not be empty: find would then match at each position and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size())
    s.replace(i, from.size(), to);
  return s;
}

// One pull and what it must return. In the cases an acknowledged pull starts at the previous
// newPointer, and a later one without the acknowledgement starts again at the previous pointer, as
// in NotAcknowledged.
struct Step {
  std::string append;  // written to the file before the pull
  int32_t max = 1024;
  bool ack = false;
  std::string filter;  // the request's
  std::vector<std::string> records;
  int64_t pointer, newPointer;
};

struct Case {
  std::string name;
  std::string content;
  std::vector<Step> steps;
  std::string fields = "";
  std::string stateFilter = "";
  // The total over all steps: in BadSampleRow three pulls meet the same bad row and one line is
  // expected.
  size_t errorLines = 0;
};

const std::string S505 = R"({"property":"1","operation":"s=","pattern":"505"})";
const std::string S999 = R"({"property":"1","operation":"s=","pattern":"999"})";
// Names a constant field, not a column, so it matches no row: the filter sees rows before such
// fields are added, and the pull gives the header alone.
const std::string HOST = R"({"property":"host","operation":"s=","pattern":"h1"})";

std::vector<Case> cases() {
  // The unquoted x is one character, too short for a value. Reading goes on with R3, so the new
  // position is 32 + 39 + 36 + 40 = 147.
  const std::string badR2 = "\"04/13/2021 10:15:31.123\"\tx\t\"8.25\"\r\n";
  const int64_t badEnd = int64_t(H.size() + R1.size() + badR2.size() + R3.size());
  // Each of the four line ends loses a byte, so the samples of lf end at 147 and not 151.
  const std::string lf = replaceAll(F, "\r\n", "\n");
  // Each row is one byte shorter: the header ends at 31, the first sample at 31 + 38 = 69, the
  // second at 108.
  const std::string cr = replaceAll(F, "\r\n", "\r");
  const std::string csv =
      "\"(PDH-CSV 4.0) (UTC)(0)\",\"mem\"\r\n\"04/13/2021 10:15:30.123\",\"512\"\r\n";
  // Positions move over finished rows only. BomAndBlankLine ends at 3 + 2 + 151 = 156. In
  // BlankLinesAtTheEndWait the position stays at 151, before the four trailing bytes, until R4
  // arrives and gives 151 + 4 + 39 = 194. In CrLfCutBetweenItsBytes a CR alone ends the row at
  // 150; the late LF then gives the header and no progress, and is passed with R4 at 190.
  // FilterMaxOne reaches 151 because max counts delivered samples, not rows read or the header.
  return {
      {"FirstPull", F, {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 151}}},
      {"NotAcknowledged",
       F,
       {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 151},
        {"", 1024, false, "", {JH, J1, J2, J3}, 0, 151}}},
      {"AfterAck",
       F,
       {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 151}, {"", 1024, true, "", {}, 151, 151}}},
      {"RowAppended",
       F,
       {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 151}, {R4, 1024, true, "", {JH, J4}, 151, 190}}},
      {"MaxOneWalk",
       F,
       {{"", 1, false, "", {JH, J1}, 0, 71},
        {"", 1, true, "", {JH, J2}, 71, 111},
        {"", 1, true, "", {JH, J3}, 111, 151},
        {"", 1, true, "", {}, 151, 151}}},
      {"FilterMaxOne", F, {{"", 1, false, S505, {JH, J3}, 0, 151}}},
      {"AllRejected", F, {{"", 1024, false, S999, {JH}, 0, 151}}},
      {"AllRejectedLater",
       F,
       {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 151},
        {R4, 1024, true, S999, {JH}, 151, 190},
        {"", 1024, true, S999, {}, 190, 190}}},
      {"ConstantFieldComesAfterTheFilter",
       F,
       {{"",
         1024,
         false,
         HOST,
         {R"({"0":"PDH-TSV 4.0 time","1":"mem","2":"cpu","header":"true","host":"h1"})"},
         0,
         151}},
       R"({"host":"h1"})"},
      {"StateFilter", F, {{"", 1024, false, "", {JH, J3}, 0, 151}}, "", S505},
      {"LineFeedEnds", lf, {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 147}}},
      {"BomAndBlankLine",
       "\xEF\xBB\xBF\r\n" + F,
       {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 156}}},
      {"UnterminatedRow",
       H + R1 + R2 + R3.substr(0, R3.size() - 2),
       {{"", 1024, false, "", {JH, J1, J2}, 0, 111}, {"\r\n", 1024, true, "", {JH, J3}, 111, 151}}},
      {"RowCutInsideAValue",
       H + R1 + R2 + R3.substr(0, 30),
       {{"", 1024, false, "", {JH, J1, J2}, 0, 111},
        {R3.substr(30), 1024, true, "", {JH, J3}, 111, 151}}},
      {"CrLfCutBetweenItsBytes",
       H + R1 + R2 + R3.substr(0, R3.size() - 1),
       {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 150},
        {"\n", 1024, true, "", {JH}, 150, 150},
        {R4, 1024, true, "", {JH, J4}, 150, 190}}},
      {"LoneCarriageReturns",
       cr,
       {{"", 1, false, "", {JH, J1}, 0, 69}, {"", 1, true, "", {JH, J2}, 69, 108}}},
      {"BlankLinesAtTheEndWait",
       F + "\r\n\r\n",
       {{"", 1024, false, "", {JH, J1, J2, J3}, 0, 151}, {R4, 1024, true, "", {JH, J4}, 151, 194}}},
      {"CommaSeparated",
       csv,
       {{"", 1024, false, "", {}, 0, 0},
        {"", 1024, false, "", {}, 0, 0},
        {"", 1024, true, "", {}, 0, 0}},
       "",
       "",
       1},
      {"BadSampleRow",
       H + R1 + badR2 + R3,
       {{"", 1024, false, "", {JH, J1, J3}, 0, badEnd},
        {"", 1024, false, "", {JH, J1, J3}, 0, badEnd},
        {"", 1024, false, "", {JH, J1, J3}, 0, badEnd}},
       "",
       "",
       1},
      {"BadSampleRowAfterAck",
       H + R1 + badR2 + R3,
       {{"", 1, false, "", {JH, J1}, 0, 71},
        {"", 1, true, "", {JH, J3}, 71, badEnd},
        {"", 1, false, "", {JH, J3}, 71, badEnd}},
       "",
       "",
       1},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise a failure
// would show the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PdhFiles : public ::testing::TestWithParam<Case> {};

TEST_P(PdhFiles, PullsServeEverySampleOnceFromPositionsAtRowEnds) {
  const Case& c = GetParam();
  PdhHarness pdh("UTF-8", c.fields, c.stateFilter);
  pdh.write(c.content);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (!s.append.empty()) pdh.append(s.append);
    auto pull = pdh.pull(s.max, s.ack, s.filter);
    EXPECT_EQ(pull.records, s.records) << "pull " << i + 1;
    EXPECT_EQ(pull.pointer, s.pointer) << "pull " << i + 1;
    EXPECT_EQ(pull.newPointer, s.newPointer) << "pull " << i + 1;
  }
  // Checked after the last pull. Bad rows are reported to the reader's log; the parser's log must
  // stay free of errors in every case.
  EXPECT_EQ(pdh.readerLog->count(Level::ERROR), c.errorLines);
  EXPECT_EQ(pdh.parserLog->count(Level::ERROR), 0u);
}

INSTANTIATE_TEST_SUITE_P(PMParser, PdhFiles, ::testing::ValuesIn(cases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace zarvent::parser::perfmon
