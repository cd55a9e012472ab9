// Arbitrary bytes into the technological-journal parser along every way a record can take: its
// JSON written straight from the scan, through the record map, and only counted. The first byte
// picks the record limit, the value length limit, the predefined fields and the filter (tested on
// the scan or on the map); the rest is the journal. All ways must give the same bytes, consumed
// positions, counts and errors.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../parser/onecf/TJSameBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr int32_t kLimits[] = {INT_MAX, 1, 2, 5};
  static constexpr int32_t kLengths[] = {-1, 0, 3, 40};
  static constexpr std::string_view kFields[] = {"", R"({"host":"srv"})", R"({"Usr":"x","n":1})",
                                                 R"({"event":"e"})"};
  static constexpr std::string_view kFilters[] = {
      "", R"({"property":"event","operation":"filled","pattern":""})",
      R"({"or":[{"property":"Usr","pattern":"^И"},{"property":"Rows","operation":"l>","pattern":"0"}]})",
      R"({"and":[{"property":"process","operation":"s<","pattern":"s"},)"
      R"({"property":"Context","operation":"contains","pattern":"e"}]})"};
  const uint8_t options = data[0];
  const std::string_view journal(reinterpret_cast<const char*>(data + 1), size - 1);
  zarvent::parser::onecf::testing::SameBytesRun run;
  const std::string failures = zarvent::parser::onecf::testing::compareWays(
      journal, kLimits[options & 3], kLengths[(options >> 2) & 3], kFields[(options >> 4) & 3],
      false, run, kFilters[(options >> 6) & 3]);
  if (!failures.empty()) {
    std::fprintf(stderr, "%s", failures.c_str());
    std::abort();
  }
  return 0;
}
