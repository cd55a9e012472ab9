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

TEST(ValueTest, NamesEachTypeBareAndWithItsArticle) {
  struct Case {
    Value value;
    const char* bare;
    const char* withArticle;
  };
  const Case cases[] = {{Value(), "null", "null"},
                        {Value(true), "boolean", "a boolean"},
                        {Value(int64_t{1}), "number", "a number"},
                        {Value(1.5), "number", "a number"},
                        {Value("x"), "string", "a text"},
                        {Value(Array{}), "array", "an array"},
                        {Value(Object{}), "object", "an object"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(typeName(c.value), c.bare);
    EXPECT_STREQ(typeName(c.value, TypeWording::WithArticle), c.withArticle);
  }
}

}  // namespace
}  // namespace zarvent::json
