#include "json/Value.h"

#include <gtest/gtest.h>

namespace zarvent::json {
namespace {

TEST(ValueTest, ObjectKeepsInsertionOrderAndReplacesInPlace) {
  Object o{{"b", 1}, {"a", "x"}};
  o.set("b", 2);
  o.set("c", true);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.members()[0].first, "b");
  EXPECT_EQ(o.members()[0].second.asInt(), 2);
  EXPECT_EQ(o.members()[2].first, "c");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_EQ(o.find("a"), nullptr);
}

}  // namespace
}  // namespace zarvent::json
