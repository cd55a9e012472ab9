/*
 * Checks how directory patterns are normalised, cut into parts, walked and then followed by
 * polling passes. The pattern tests call static functions on plain strings, while the others build
 * a temporary tree, register a pattern with addWildCardDirectories and compare the resulting sets
 * with expected paths. Passes run only when a test calls checkAndNotify(), so changes to the tree
 * can be placed exactly between two of them. The pointer that registration returns is read again
 * after later passes, so the set behind it must stay in place and be updated there.
 */
#include "agent/server/DirectoryWatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent/server/TreeDir.h"

namespace zarvent::agent::server {
namespace {

using testing::TreeDir;
using Parts = std::vector<std::string>;

// Records each callback as a verb and a path, in the order they arrive, and drops the filters and
// the encoding.
struct Target : DirectoryEventTarget {
  std::vector<std::string> events;
  void onDirectoryCreate(const std::string& d, const FileFilterPtr&, const PredefinedFieldsPtr&,
                         const filter::FilterPtr&, const Encoding&) override {
    events.push_back("create " + d);
  }
  void onDirectoryChange(const std::string& d, const FileFilterPtr&, const PredefinedFieldsPtr&,
                         const filter::FilterPtr&, const Encoding&) override {
    events.push_back("change " + d);
  }
  void onDirectoryDelete(const std::string& d, const FileFilterPtr&, const PredefinedFieldsPtr&,
                         const filter::FilterPtr&) override {
    events.push_back("delete " + d);
  }
  // Leaves the list empty, so the next call returns only what was reported since this one.
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

TEST(DirectoryWatcher, StandardisesPatterns) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/var/log/1c/**/", "/var/log/1c/**"},
      {"/var/log/1c/**/x.log", "/var/log/1c/**"},
      {"/x.log", "/"},
      {"x.log", ""},
      {"", ""},
      {"C:\\logs\\\\1c\\*.log", "C:/logs/1c"},
      {"/a/./b/../c//d/", "/a/c/d"},
      {"rel/dir/", "rel/dir"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DirectoryWatcher::standardWildCard(c.in, false).value_or("<none>"), c.out) << c.in;
  // The ".." would climb above the root, so there is no result at all.
  EXPECT_FALSE(DirectoryWatcher::standardWildCard("/../x/", false));
  EXPECT_EQ(DirectoryWatcher::standardWildCard("/Var/LOG/", true).value(), "/var/log");
}

TEST(DirectoryWatcher, CutsPatternsIntoParts) {
  struct Case {
    const char* pattern;
    Parts parts;
  } cases[] = {
      {"/var/log/1c", {"/var/log/1c"}},
      {"/var/log/1c/**", {"/var/log/1c", "**"}},
      {"/var/log/1c/**/rphost_*/sub", {"/var/log/1c", "**", "rphost_*", "sub"}},
      {"/var/log/1c/*/lit/rphost_*", {"/var/log/1c", "*", "lit", "rphost_*"}},
      {"/*/logs", {"", "*", "logs"}},
      {"/var/log/1c/**/**", {"/var/log/1c", "**"}},
      {"/var/log/1c/a?b", {"/var/log/1c/a?b"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DirectoryWatcher::getScanParts(c.pattern), c.parts) << c.pattern;
}

// The directories a pattern selects at set-up, relative to the temp dir, and the observed ones.
struct WalkCase {
  const char* pattern;  // relative to the temp dir, with a trailing "/"
  // An empty string means the temp dir itself. The start directory belongs to the set even when
  // deeper segments do not match it, or when it does not exist yet, as with "missing".
  std::set<std::string> selected;
  std::set<std::string> observed;
};

TEST(DirectoryWatcher, WalkSelectsAndObservesAsThePatternSays) {
  TreeDir t;
  for (const char* d : {"a/b", "a/lit/rphost_1", "rphost_2/sub", "rphost_", "other/rphost_3/sub"})
    t.mkdir(d);
  WalkCase cases[] = {
      {"", {""}, {}},
      {"*/", {"", "a", "rphost_2", "rphost_", "other"}, {""}},
      {"rphost_*/", {"", "rphost_2", "rphost_"}, {""}},
      {"**/",
       {"", "a", "a/b", "a/lit", "a/lit/rphost_1", "rphost_2", "rphost_2/sub", "rphost_", "other",
        "other/rphost_3", "other/rphost_3/sub"},
       {"", "a", "a/b", "a/lit", "a/lit/rphost_1", "rphost_2", "rphost_2/sub", "rphost_", "other",
        "other/rphost_3", "other/rphost_3/sub"}},
      {"**/rphost_*/sub/",
       {"", "rphost_2/sub", "other/rphost_3/sub"},
       {"", "a", "a/b", "a/lit", "a/lit/rphost_1", "rphost_2", "rphost_2/sub", "rphost_", "other",
        "other/rphost_3", "other/rphost_3/sub"}},
      {"*/lit/rphost_*/", {"", "a/lit/rphost_1"}, {"", "a/lit"}},
      {"missing/*/", {"missing"}, {"missing"}},
  };
  auto abs = [&](const std::set<std::string>& rel) {
    std::set<std::string> out;
    for (const auto& r : rel) out.insert(r.empty() ? t.path() : t / r);
    return out;
  };
  for (const auto& c : cases) {
    // A new watcher for each pattern, because observedDirectories() answers for the whole watcher
    // and would mix the cases. No pass is run, so a null target is enough.
    DirectoryWatcher w(nullptr, {});
    const auto* selected = w.addWildCardDirectories(t / c.pattern, nullptr, nullptr, nullptr, "");
    ASSERT_TRUE(selected) << c.pattern;
    EXPECT_EQ(*selected, abs(c.selected)) << c.pattern;
    auto observed = w.observedDirectories();
    EXPECT_EQ(std::set<std::string>(observed.begin(), observed.end()), abs(c.observed))
        << c.pattern;
  }
}

TEST(DirectoryWatcher, RefusesPatternsWithoutDirectoryOrWithAFileStart) {
  TreeDir t;
  t.write("file", "x");
  DirectoryWatcher w(nullptr, {});
  EXPECT_EQ(w.addWildCardDirectories("x.log", nullptr, nullptr, nullptr, ""), nullptr);
  // A start that is a regular file is refused, unlike a missing start, which the walk test above
  // expects to be accepted.
  EXPECT_EQ(w.addWildCardDirectories(t / "file/*/", nullptr, nullptr, nullptr, ""), nullptr);
  EXPECT_TRUE(w.getWildCardParts("x.log").empty());
  // Cutting into parts works on the text alone, so the same refused path still yields its parts
  // here.
  EXPECT_EQ(w.getWildCardParts(t / "file/*/x.log"), (Parts{t / "file", "*"}));
}

// Pointers are compared, not contents: requests differing only in the letter case of the encoding
// must share one set, while a different file filter must get its own.
TEST(DirectoryWatcher, EqualRequestsShareOneListenerAndSet) {
  TreeDir t;
  DirectoryWatcher w(nullptr, {});
  auto filterA = std::make_shared<RegularFileFilter>();
  const auto* s1 = w.addWildCardDirectories(t / "*/", nullptr, nullptr, nullptr, "utf-8");
  const auto* s2 = w.addWildCardDirectories(t / "*/", nullptr, nullptr, nullptr, "UTF-8");
  const auto* s3 = w.addWildCardDirectories(t / "*/", filterA, nullptr, nullptr, "UTF-8");
  EXPECT_EQ(s1, s2);
  EXPECT_NE(s1, s3);
}

TEST(DirectoryWatcher, NewDirectoriesAreSelectedAtTheNextPass) {
  TreeDir t;
  t.mkdir("a");
  Target target;
  DirectoryWatcher w(&target, {});
  const auto* selected = w.addWildCardDirectories(t / "*/", nullptr, nullptr, nullptr, "");
  w.checkAndNotify();  // the first pass reports what exists; all of it is selected already
  EXPECT_TRUE(target.take().empty());
  t.mkdir("b");
  w.checkAndNotify();
  // The "/" binds tighter than "+", so the path is joined before the verb is put in front of it.
  EXPECT_EQ(target.take(), (Parts{"create " + t / "b"}));
  EXPECT_TRUE(selected->count(t / "b"));
  t.remove("b");
  w.checkAndNotify();
  EXPECT_EQ(target.take(), (Parts{"delete " + t / "b"}));
  EXPECT_FALSE(selected->count(t / "b"));
}

TEST(DirectoryWatcher, DoubleStarMatchesZeroOrMoreLevelsForNewDirectories) {
  TreeDir t;
  Target target;
  DirectoryWatcher w(&target, {});
  const auto* selected =
      w.addWildCardDirectories(t / "**/rphost_*/", nullptr, nullptr, nullptr, "");
  // A pass over the empty tree comes first, so that the directories made below are changes to it.
  w.checkAndNotify();
  t.mkdir("rphost_9");      // right below the start
  t.mkdir("x/y/rphost_7");  // two levels below
  t.mkdir("x/other");
  w.checkAndNotify();
  w.checkAndNotify();  // observers made by the last pass report their trees now
  auto events = target.take();
  // Compared as a set because the order of reports across levels is not what is tested here.
  std::set<std::string> created(events.begin(), events.end());
  EXPECT_TRUE(created.count("create " + t / "rphost_9"));
  EXPECT_TRUE(created.count("create " + t / "x/y/rphost_7"));
  EXPECT_FALSE(created.count("create " + t / "x/other"));
  EXPECT_TRUE(selected->count(t / "rphost_9"));
}

// Read as a regex, "[1]" would match the single character "1" and miss the real directory, and the
// dot in "a.b" would also accept "aXb". The exact list at the end rules out both, and a duplicate
// report as well.
TEST(DirectoryWatcher, LiteralCharactersAreNotRegexSyntax) {
  TreeDir t;
  t.mkdir("logs[1]");
  Target target;
  DirectoryWatcher w(&target, {});
  w.addWildCardDirectories(t / "logs[1]/**/a.b/", nullptr, nullptr, nullptr, "");
  w.checkAndNotify();
  t.mkdir("logs[1]/x/a.b");
  t.mkdir("logs[1]/x/aXb");
  w.checkAndNotify();
  w.checkAndNotify();
  EXPECT_EQ(target.take(), (Parts{"create " + t / "logs[1]/x/a.b"}));
}

TEST(DirectoryWatcher, LinkCyclesEndTheWalkAndThePasses) {
  TreeDir t;
  t.mkdir("a/b");
  t.symlink(t / "a", "a/b/up");  // a/b/up -> a
  t.symlink(t / "a", "a/loop");  // a/loop -> a
  Target target;
  DirectoryWatcher w(&target, {});
  const auto* selected = w.addWildCardDirectories(t / "a/**/", nullptr, nullptr, nullptr, "");
  ASSERT_TRUE(selected);
  // Several passes, because a walk that followed the links would go one level deeper with each of
  // them.
  for (int i = 0; i < 6; ++i) w.checkAndNotify();
  auto observed = w.observedDirectories();
  EXPECT_EQ(std::set<std::string>(observed.begin(), observed.end()),
            (std::set<std::string>{t / "a", t / "a/b"}));
  // An upper bound: the two real directories plus the two link paths at most.
  EXPECT_LE(selected->size(), 4u);
  // Ending the cycles must not cost the ability to find a real directory created later.
  t.mkdir("a/b/c");
  w.checkAndNotify();
  EXPECT_TRUE(selected->count(t / "a/b/c"));
}

}  // namespace
}  // namespace zarvent::agent::server
