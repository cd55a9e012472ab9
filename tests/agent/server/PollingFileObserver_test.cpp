/*
 * Checks an observer that compares a directory with its previous snapshot on each checkAndNotify()
 * and tells its listeners the differences. The tests change a temporary tree between calls and
 * compare the events, in order, as strings. With a file filter the observer watches the matching
 * files of one directory; with a null filter it watches the whole subtree. initialize() takes a
 * first snapshot silently, and without it the first check reports what is already there. One test
 * runs an observer fed by a change feed beside one that lists, and expects equal reports.
 */
#include "agent/server/PollingFileObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/server/ChangeFeed.h"
#include "agent/server/TreeDir.h"

namespace zarvent::agent::server {
namespace {

using testing::TreeDir;

// Keeps events in the order of arrival, marked "+" for created, "~" for changed and "-" for
// deleted, so one vector comparison checks kind, path and order together.
struct Recorder : FileChangeListener {
  std::vector<std::string> events;
  void onDirectoryCreate(const std::string& d) override { events.push_back("+D " + d); }
  void onDirectoryChange(const std::string& d) override { events.push_back("~D " + d); }
  void onDirectoryDelete(const std::string& d) override { events.push_back("-D " + d); }
  void onFileCreate(const std::string& f) override { events.push_back("+F " + f); }
  void onFileChange(const std::string& f) override { events.push_back("~F " + f); }
  void onFileDelete(const std::string& f) override { events.push_back("-F " + f); }
  // Empties the record as it returns it, so each check is compared only with the events since the
  // last take().
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

// A file must pass all three filters. The default age of 86,400,000 ms is one day, which files
// just written by a test easily meet.
FileFilterPtr logFiles(int64_t ageMillis = 86'400'000) {
  return std::make_shared<AndFileFilter>(std::vector<FileFilterPtr>{
      std::make_shared<RegularFileFilter>(), std::make_shared<WildcardFileFilter>("*.log", false),
      std::make_shared<LastModifiedFileFilter>(ageMillis)});
}

TEST(PollingFileObserver, FileObserverReportsOneLevelOfMatchingFiles) {
  TreeDir t;
  t.write("old.log", "a");
  t.write("notes.txt", "x");
  t.mkdir("sub");
  t.write("sub/deep.log", "x");
  PollingFileObserver o(t.path(), logFiles(), FileSystem::native());
  auto r = std::make_shared<Recorder>();
  o.addListener(r);
  o.initialize();
  o.checkAndNotify();
  EXPECT_TRUE(r->take().empty()) << "the first snapshot is not reported";

  t.write("new.log", "b");
  t.append("old.log", "more");
  t.write("other.txt", "y");
  t.write("sub/deeper.log", "y");
  o.checkAndNotify();
  // Events follow the names, not their kinds: "new.log" comes before "old.log". The .txt file
  // fails the filter and sub/deeper.log lies one level too deep.
  EXPECT_EQ(r->take(), (std::vector<std::string>{"+F " + t / "new.log", "~F " + t / "old.log"}));

  o.checkAndNotify();
  EXPECT_TRUE(r->take().empty()) << "nothing changed";

  t.remove("old.log");
  o.checkAndNotify();
  EXPECT_EQ(r->take(), (std::vector<std::string>{"-F " + t / "old.log"}));
}

TEST(PollingFileObserver, DirectoryThatAppearsLaterStartsReporting) {
  TreeDir t;
  // The directory does not exist yet. That counts as empty rather than as an error, and its later
  // arrival and removal show only through the file in it.
  PollingFileObserver o(t / "later", logFiles(), FileSystem::native());
  auto r = std::make_shared<Recorder>();
  o.addListener(r);
  o.initialize();
  o.checkAndNotify();
  t.write("later/a.log", "x");
  o.checkAndNotify();
  EXPECT_EQ(r->take(), (std::vector<std::string>{"+F " + t / "later/a.log"}));
  t.remove("later");
  o.checkAndNotify();
  EXPECT_EQ(r->take(), (std::vector<std::string>{"-F " + t / "later/a.log"}));
}

TEST(PollingFileObserver, DeadTimeHidesOldFilesAndAgesThemOut) {
  TreeDir t;
  t.write("stale.log", "x");
  t.age("stale.log", 3600);
  t.write("fresh.log", "x");
  // 60,000 ms is one minute of dead time. A file that grows older than that is reported as deleted
  // though it is still on disk, and one that is written again is reported as created.
  PollingFileObserver o(t.path(), logFiles(60'000), FileSystem::native());
  auto r = std::make_shared<Recorder>();
  o.addListener(r);
  o.initialize();
  t.append("stale.log", "y");  // written again: back within the dead time
  t.age("fresh.log", 3600);    // stops being written: leaves the view
  o.checkAndNotify();
  EXPECT_EQ(r->take(),
            (std::vector<std::string>{"-F " + t / "fresh.log", "+F " + t / "stale.log"}));
}

// The host's file system, counting whole listings.
class CountingFileSystem final : public FileSystem {
 public:
  std::optional<std::vector<DirEntry>> list(const std::string& dir,
                                            const NameFilter* names) const override {
    // Only listings are counted; stat() and canonical() pass through uncounted, as a fed observer
    // may still look at single files.
    ++lists;
    return FileSystem::native()->list(dir, names);
  }
  FileInfo stat(const std::string& path) const override { return FileSystem::native()->stat(path); }
  std::string canonical(const std::string& path) const override {
    return FileSystem::native()->canonical(path);
  }
  // Mutable because list() is const in the interface.
  mutable int lists = 0;
};

// An observer fed with the directory's changes reports what one that lists reports, and lists
// nothing while the feed can tell: appends, new, deleted and renamed files, a file changed
// through a link to it, an entry aged out by its time stamp, a directory replaced whole.
TEST(PollingFileObserver, AFedObserverReportsWhatListingsReportWithoutListing) {
  auto feed = ChangeFeed::open();
  if (!feed) GTEST_SKIP() << "no change feed on this system";
  TreeDir t;
  TreeDir elsewhere;
  t.mkdir("logs");
  t.write("logs/a.log", "a");
  t.write("logs/b.log", "b");
  t.write("logs/c.log", "c");
  elsewhere.write("target.log", "t");
  // The target lies outside the watched directory, so a write to it changes nothing in "logs"
  // itself.
  t.symlink(elsewhere / "target.log", "logs/link.log");
  PollingFileObserver listing(t / "logs", logFiles(60'000), FileSystem::native());
  PollingFileObserver fed(t / "logs", logFiles(60'000), FileSystem::native());
  // Attached before initialize(), so the feed covers changes from the first snapshot on.
  fed.useChangeFeed(feed.get());
  auto heard = std::make_shared<Recorder>(), fedHeard = std::make_shared<Recorder>();
  listing.addListener(heard);
  fed.addListener(fedHeard);
  listing.initialize();
  fed.initialize();
  // Handed only to the fed observer's checks, so the listing done by initialize() is not counted.
  CountingFileSystem counting;
  struct Step {
    const char* what;
    std::function<void()> act;
    // Listings the fed observer may make in this step. Only replacing the directory costs one, and
    // the step after it shows that the feed works again. The steps build on each other: d.log is
    // created in one and aged in a later one.
    int lists;
  } steps[] = {
      {"nothing", [] {}, 0},
      {"append", [&] { t.append("logs/b.log", "more"); }, 0},
      {"create, delete, rename",
       [&] {
         t.write("logs/d.log", "d");
         t.remove("logs/a.log");
         t.rename("logs/c.log", "logs/e.log");
         t.write("logs/notes.txt", "x");
       },
       0},
      {"through the link", [&] { elsewhere.append("target.log", "more"); }, 0},
      {"aged out", [&] { t.age("logs/d.log", 3600); }, 0},
      {"directory replaced",
       [&] {
         t.remove("logs");
         t.mkdir("logs");
         t.write("logs/b.log", "bb");
       },
       1},
      {"after the replacement", [&] { t.append("logs/b.log", "more"); }, 0},
  };
  for (const Step& step : steps) {
    step.act();
    // Both observers check after the same change with nothing altered in between, so their reports
    // must be equal.
    listing.checkAndNotify();
    counting.lists = 0;
    fed.checkAndNotify(&counting);
    const std::vector<std::string> expected = heard->take();
    // Keeps the comparison below from passing on two empty reports: every step but "nothing" has
    // to produce events.
    EXPECT_EQ(expected.empty(), std::string(step.what) == "nothing") << step.what;
    EXPECT_EQ(fedHeard->take(), expected) << step.what;
    EXPECT_EQ(counting.lists, step.lists) << step.what;
  }
}

TEST(PollingFileObserver, SubtreeObserverReportsEverythingAtFirstAndInOrder) {
  TreeDir t;
  t.write("a/x.log", "1");
  t.write("a/b/y.log", "2");
  PollingFileObserver o(t.path(), nullptr, FileSystem::native());
  auto r = std::make_shared<Recorder>();
  o.addListener(r);
  // No initialize() before this, so the existing tree is reported as new: a directory comes before
  // its contents, and siblings go by name, "b" before "x.log".
  o.checkAndNotify();
  EXPECT_EQ(r->take(), (std::vector<std::string>{"+D " + t / "a", "+D " + t / "a/b",
                                                 "+F " + t / "a/b/y.log", "+F " + t / "a/x.log"}));
  t.remove("a/b");
  o.checkAndNotify();
  // The directory's mtime changed; the entries of a deleted directory go before the directory.
  EXPECT_EQ(r->take(), (std::vector<std::string>{"~D " + t / "a", "-F " + t / "a/b/y.log",
                                                 "-D " + t / "a/b"}));
  // A subtree observer never reports its own directory, even when it disappears.
  PollingFileObserver inner(t / "a", nullptr, FileSystem::native());
  auto r2 = std::make_shared<Recorder>();
  inner.addListener(r2);
  inner.checkAndNotify();
  // Drops the first report, which names x.log as new, so that only the removal is judged.
  // Afterwards not even x.log, gone with its directory, is reported.
  r2->take();
  t.remove("a");
  inner.checkAndNotify();
  EXPECT_TRUE(r2->take().empty());
}

TEST(PollingFileObserver, LinkCycleEndsTheListing) {
  TreeDir t;
  t.write("a/x.log", "1");
  // Both links lead back to a directory already being walked. They are left out of the report
  // altogether, and the second check must stay silent too, so the cut is the same each time.
  t.symlink(t / "a", "a/loop");  // a/loop -> a
  t.symlink(t.path(), "a/up");   // a/up -> the root
  PollingFileObserver o(t.path(), nullptr, FileSystem::native());
  auto r = std::make_shared<Recorder>();
  o.addListener(r);
  o.checkAndNotify();
  EXPECT_EQ(r->take(), (std::vector<std::string>{"+D " + t / "a", "+F " + t / "a/x.log"}));
  o.checkAndNotify();
  EXPECT_TRUE(r->take().empty());
}

TEST(PollingFileObserver, ListenersCanBeRemoved) {
  TreeDir t;
  PollingFileObserver o(t.path(), nullptr, FileSystem::native());
  auto r = std::make_shared<Recorder>();
  o.addListener(r);
  o.removeListener(r.get());
  t.write("x.log", "1");
  // Without initialize() x.log would be reported as new, so silence here proves that the listener
  // is gone.
  o.checkAndNotify();
  EXPECT_TRUE(r->take().empty());
  EXPECT_TRUE(o.getListeners().empty());
}

// "*" also matches an empty run, as in ".log" and "rphost_", while "?" needs exactly one
// character, and the two UTF-8 bytes of an accented letter count as one. The whole text has to
// match: "a*b" fails on "aXbY" because of the final Y, and "a*b*c" on "aXbYbZc" needs a star that
// can run past a "b".
TEST(Wildcard, MatchesRunsAndSingleCharacters) {
  struct Case {
    const char* pattern;
    const char* text;
    bool ignoreCase;
    bool expected;
  } cases[] = {
      {"*.log", "a.log", false, true},        {"*.log", ".log", false, true},
      {"*.log", "a.log.1", false, false},     {"rphost_*", "rphost_", false, true},
      {"2?.log", "21.log", false, true},      {"2?.log", "2.log", false, false},
      {"?.log", "\xc3\xa9.log", false, true}, {"*.LOG", "a.log", false, false},
      {"*.LOG", "a.log", true, true},         {"a*b*c", "aXbYbZc", false, true},
      {"a*b", "aXbY", false, false},          {"", "", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.text, c.ignoreCase), c.expected)
        << c.pattern << " vs " << c.text;
}

}  // namespace
}  // namespace zarvent::agent::server
