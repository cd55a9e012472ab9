#include "v8/ras/swp/SupportedVersions.h"

#include <gtest/gtest.h>

namespace zarvent::v8::ras::swp {
namespace {

TEST(SupportedVersionsTest, ReadsTheListAfterSupported) {
  using Set = std::set<std::string>;
  struct Case {
    const char* message;
    Set versions;
  } cases[] = {
      {"Unsupported version 10.0 supported=9.0, 8.0]", Set{"9.0", "8.0"}},
      {" supported=9.0,8.0 ,7.0]", Set{"9.0", "8.0", "7.0"}},
      {" supported= 8.0]", Set{" 8.0"}},  // the leading blank stays
      {" supported=8.0 ]", Set{"8.0 "}},  // so does a trailing one
      {" supported=]", Set{""}},          // one empty piece
      {" supported=8.0, ]", Set{"8.0"}},  // empty pieces at the end go
      {" supported=, ]", Set{}},
      {" supported=8.0", Set{}},             // no "]"
      {"supported=8.0]", Set{}},             // no blank before it
      {" Supported=8.0]", Set{}},            // letter case counts
      {"x] supported=9.0] y]", Set{"9.0"}},  // the first "]" after the marker
      {"", Set{}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detectSupportedVersions(c.message), c.versions) << c.message;
}

}  // namespace
}  // namespace zarvent::v8::ras::swp
