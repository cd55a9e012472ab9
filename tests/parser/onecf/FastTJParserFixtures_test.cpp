// Whole journal files under tests/fixtures/tj/<case>/ against the records listed in the case's
// expected.json, field by field.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/server/filter/Filter.h"
#include "json/Reader.h"
#include "parser/onecf/TJTestSupport.h"
#include "support/TempDir.h"

namespace zarvent::parser::onecf {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Adding a case takes only a new subdirectory with its own expected.json; plain files beside the
// subdirectories are skipped.
std::vector<std::string> fixtureCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(ZARVENT_FIXTURES_DIR) / "tj"))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so sorting keeps the test order the same on every
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

class TJFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(TJFixture, GivesTheExpectedRecords) {
  const fs::path dir = fs::path(ZARVENT_FIXTURES_DIR) / "tj" / GetParam();
  const json::Value expected = json::parse(zarvent::testing::readFile(dir / "expected.json"));
  // Each optional key overrides one option; an absent key leaves the ParseOptions default. "file"
  // and "records" are mandatory, since their lookups are dereferenced directly.
  ParseOptions options;
  if (const json::Value* v = expected.find("start")) options.start = v->asInt();
  if (const json::Value* v = expected.find("maxRecords"))
    options.maxRecords = static_cast<int32_t>(v->asInt());
  if (const json::Value* v = expected.find("maxTokenLength"))
    options.params =
        ParserParameters("", "logs/parser-errors", static_cast<int32_t>(v->asInt()), 0, true);
  if (const json::Value* v = expected.find("fields")) options.fields = v->asObject();
  if (const json::Value* v = expected.find("filter"))
    options.filter = agent::server::filter::Filter::fromMap(v);

  const fs::path file = dir / expected.find("file")->asString();
  zarvent::testing::TempDir cwd("tj-fixture");
  // A relative dump path such as logs/parser-errors lands in this fresh directory, which lets the
  // last check look for it.
  WorkingDirectory inside(cwd.path());
  const ParseRun run = parseFile(file, options);

  EXPECT_FALSE(run.error) << *run.error;
  EXPECT_FALSE(run.otherError) << *run.otherError;
  const json::Array& records = expected.find("records")->asArray();
  // A count mismatch must stop the test here, because the loop indexes both lists with the same i.
  ASSERT_EQ(run.records.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(recordDifference(records[i].asObject(), run.records[i]), "") << "record " << i;
  // A case that stops before the end of its file, say through maxRecords, has to state
  // bytesConsumed; otherwise the whole file size is expected.
  const json::Value* consumed = expected.find("bytesConsumed");
  EXPECT_EQ(run.bytesConsumed,
            consumed ? consumed->asInt() : static_cast<int64_t>(fs::file_size(file)));
  EXPECT_FALSE(fs::exists(cwd.path() / "logs")) << "no dump for a file without errors";
}

INSTANTIATE_TEST_SUITE_P(Files, TJFixture, ::testing::ValuesIn(fixtureCases()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "a-b.c" becomes "a_b_c". Names must stay unique, so directories "a-b"
                           // and "a_b" cannot coexist.
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace zarvent::parser::onecf
