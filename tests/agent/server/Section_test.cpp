/*
 * Checks how sections are found by name, how they compare and how their lock behaves. byName
 * registers a name and hands out one shared object for it, even when threads ask at once, whereas
 * find never registers. The sharing matters because the lock lives in the object: two objects of
 * one name would not exclude each other.
 */
#include "agent/server/Section.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zarvent::agent::server {
namespace {

TEST(SectionTest, OneObjectPerName) {
  SectionRegistry registry;
  SectionPtr a = registry.byName(std::string("a"));
  EXPECT_EQ(registry.byName(std::string("a")), a);
  EXPECT_EQ(&registry.byName(std::string("a"))->getLock(), &a->getLock());
  EXPECT_NE(registry.byName(std::string("A")), a);
  EXPECT_EQ(registry.byName(std::nullopt), nullptr);
  // The empty string is a name like others and gets a section; a missing name gives null.
  EXPECT_EQ(registry.byName(std::string(""))->getName(), "");
  EXPECT_EQ(Section::byName(std::string("common")), Section::byName(std::string("common")));
}

TEST(SectionTest, EqualityAndHash) {
  Section a("common"), b("common"), c("Common");
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  // 205 + the text hash of "common" (-1354814997)
  EXPECT_EQ(a.hashCode(), 205 - 1354814997);
  EXPECT_EQ(Section("").hashCode(), 205);
}

TEST(SectionTest, ConcurrentFirstRequestsShareTheSection) {
  SectionRegistry registry;
  std::vector<SectionPtr> got(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the results are read after the joins, so the vector
  // needs no lock.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = registry.byName(std::string("s")); });
  for (auto& t : threads) t.join();
  for (const auto& s : got) EXPECT_EQ(s, got[0]);
}

TEST(SectionTest, TheSectionLockIsReentrant) {
  Section s("x");
  std::unique_lock first(s.getLock(), std::try_to_lock);
  ASSERT_TRUE(first.owns_lock());
  std::unique_lock again(s.getLock(), std::try_to_lock);
  EXPECT_TRUE(again.owns_lock());
  // Starting with true means that the false below must come from the try_lock. It runs on a second
  // thread because the owner would succeed again.
  bool other = true;
  std::thread([&] { other = s.getLock().try_lock(); }).join();
  EXPECT_FALSE(other);
}

TEST(SectionTest, FindingANameNeverRegistersIt) {
  SectionRegistry registry;
  SectionPtr configured = registry.byName(std::string("a"));
  EXPECT_EQ(registry.find(std::string("a")), configured);
  EXPECT_EQ(registry.find(std::nullopt), nullptr);
  // The returned pointer dies at the end of this statement, so the weak one expires unless the
  // registry kept the section.
  std::weak_ptr<const Section> unknown = registry.find(std::string("zzz"));
  EXPECT_TRUE(unknown.expired());  // nothing keeps a name a client sent
  SectionPtr later = registry.find(std::string("zzz"));
  EXPECT_EQ(later->getName(), "zzz");
  EXPECT_NE(registry.byName(std::string("zzz")), later);  // a configured one is registered anew
}

}  // namespace
}  // namespace zarvent::agent::server
