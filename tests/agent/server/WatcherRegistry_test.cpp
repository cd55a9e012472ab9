/*
 * Tests the registry that turns agent.json into one watcher per section, with a factory that hands
 * it fakes. The factory and the fakes write their calls to one shared journal, so comparing its
 * text checks both what was called and in which order. A typical test loads a configuration,
 * changes the file or a failure switch, reloads, and then looks at the watchers, the configuration
 * manager and the journal. The locking tests hold a watcher's lock on one thread while a reload
 * runs on another.
 */
#include "agent/server/WatcherRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "agent/server/PredefinedFields.h"
#include "support/TempDir.h"

namespace zarvent::agent::server {
namespace {

namespace fs = std::filesystem;
using zarvent::testing::readFile;
using zarvent::testing::TempDir;

// Records what the registry asks of its watchers.
struct Journal {
  std::vector<std::string> events;
  // Some tests run the reload on a second thread, so events can be added from there while the test
  // thread uses the journal.
  std::mutex mutex;
  void add(std::string e) {
    std::lock_guard<std::mutex> l(mutex);
    events.push_back(std::move(e));
  }
  // Each event ends in a line feed, so an empty journal gives an empty string and expected texts
  // end in "\n".
  std::string joined() {
    std::lock_guard<std::mutex> l(mutex);
    std::string s;
    for (const auto& e : events) s += e + "\n";
    return s;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mutex);
    events.clear();
  }
};

// Replaces adding paths, initializing and closing with journal entries. Locking is not overridden,
// so the tests exercise the lock inherited from FileWatcher.
class FakeWatcher : public FileWatcher {
 public:
  FakeWatcher(std::string name, Journal& journal, std::string failOnPath = {})
      : name_(std::move(name)), journal_(journal), failOnPath_(std::move(failOnPath)) {}

  void addFilesToWatch(const std::string& path, PredefinedFieldsPtr fields, int64_t deadTimeMillis,
                       filter::FilterPtr filter,
                       const std::optional<std::string>& encoding) override {
    // Throws before anything is recorded, so a failing path leaves no "add" line. An empty
    // failOnPath_ switches this off.
    if (!failOnPath_.empty() && path == failOnPath_) throw std::runtime_error("bad path " + path);
    fieldObjects.push_back(fields);
    journal_.add(name_ + " add " + path + " fields=" + fields->toString() +
                 " dead=" + std::to_string(deadTimeMillis) + " filter=" + (filter ? "yes" : "no") +
                 " enc=" + encoding.value_or("<none>"));
  }
  void initialize() override { journal_.add(name_ + " initialize"); }
  void close() override {
    // Closed while the registry holds this watcher's lock.
    bool free = std::async(std::launch::async, [this] {
                  // The probe needs its own thread, because a thread trying a lock it already
                  // holds learns nothing about whether others are shut out. If the probe succeeds
                  // it gives the lock back, and the journal line gains the UNLOCKED mark.
                  bool got = try_lock();
                  if (got) unlock();
                  return got;
                }).get();
    closed = true;
    journal_.add(name_ + " close" + (free ? " UNLOCKED" : ""));
  }

  std::vector<PredefinedFieldsPtr> fieldObjects;
  // Atomic because a test reads it while a reload on another thread may be closing the watcher.
  std::atomic<bool> closed{false};

 private:
  std::string name_;
  Journal& journal_;
  std::string failOnPath_;
};

class WatcherRegistryTest : public ::testing::Test {
 protected:
  WatcherRegistryTest()
      : registry_(
            dir_ / "agent.json", ".zarvent-remote-agent",
            [this](const SectionPtr& section, const std::string& sincedb) {
              // The number counts factory calls over the whole test, not per section or per load.
              // If the first load makes a#1, a reload with section b makes b#2, so old and new
              // watchers stay distinct in the journal.
              std::string name = section->getName() + "#" + std::to_string(++made_);
              journal_.add("new " + name + " " + sincedb);
              auto w = std::make_shared<FakeWatcher>(name, journal_, failOnPath_);
              if (failInitialize_) {
                struct Failing : FakeWatcher {
                  using FakeWatcher::FakeWatcher;
                  // Throws without a journal entry, while adding paths and closing still record as
                  // in the base fake.
                  void initialize() override { throw std::runtime_error("init failed"); }
                };
                // No failing path is passed on, so the paths are added normally and the failure
                // comes from initialize.
                return FileWatcherPtr(std::make_shared<Failing>(name, journal_));
              }
              return FileWatcherPtr(w);
            },
            sections_) {}

  // Writes the file first, since the registry reads it from disk. An exception from the registry
  // passes through to the test.
  void load(const std::string& config) {
    dir_.write("agent.json", config);
    registry_.initializeFileWatchers();
  }

  TempDir dir_;
  SectionRegistry sections_;
  Journal journal_;
  int made_ = 0;
  std::string failOnPath_;
  bool failInitialize_ = false;
  // Declared last, so it is built after the directory, sections and journal that its constructor
  // or factory uses, and destroyed before them.
  WatcherRegistry registry_;
};

TEST_F(WatcherRegistryTest, OneWatcherPerSectionSharedAcrossEntries) {
  load(R"({
    "files": [
      {"section": "a", "paths": ["/a1", "/a2"], "fields": {"host": "h"}, "dead time": "1m",
       "filter": {"property": "x", "pattern": "y"}},
      {"section": "b", "paths": ["/b1"], "encoding": "windows-1251"},
      {"section": "a", "paths": ["/a3"], "encoding": null}
    ],
    "1c servers": [{"files": [{"section": "b", "paths": ["/b2"]}, {"paths": ["/c1"]}]}]
  })");
  // Section a occurs in two entries but is created once, and initialization starts only after
  // every entry has added its paths. "1m" becomes 60000 ms, and a missing dead time becomes
  // 86400000 ms, one day. A missing encoding means UTF-8 while an explicit null means none, and an
  // entry without a section goes to "common".
  EXPECT_EQ(journal_.joined(),
            "new a#1 sincedb/.a.zarvent-remote-agent\n"
            "a#1 add /a1 fields={host=h} dead=60000 filter=yes enc=UTF-8\n"
            "a#1 add /a2 fields={host=h} dead=60000 filter=yes enc=UTF-8\n"
            "new b#2 sincedb/.b.zarvent-remote-agent\n"
            "b#2 add /b1 fields={} dead=86400000 filter=no enc=windows-1251\n"
            "a#1 add /a3 fields={} dead=86400000 filter=no enc=<none>\n"
            "b#2 add /b2 fields={} dead=86400000 filter=no enc=UTF-8\n"
            "new common#3 sincedb/.common.zarvent-remote-agent\n"
            "common#3 add /c1 fields={} dead=86400000 filter=no enc=UTF-8\n"
            "a#1 initialize\nb#2 initialize\ncommon#3 initialize\n");
  EXPECT_EQ(registry_.getWatchers(nullptr).size(), 3u);
  auto a = registry_.getWatchers(sections_.byName(std::string("a")));
  ASSERT_EQ(a.size(), 1u);
  // A separate constant-fields object for every path.
  auto& fake = dynamic_cast<FakeWatcher&>(*a[0]);
  ASSERT_EQ(fake.fieldObjects.size(), 3u);
  EXPECT_NE(fake.fieldObjects[0], fake.fieldObjects[1]);
  // Asking for a section that no entry mentions gives an empty list, not an error.
  EXPECT_TRUE(registry_.getWatchers(sections_.byName(std::string("zzz"))).empty());
  ASSERT_TRUE(registry_.getConfigManager());
  // Only the three top-level entries count here; the two nested under "1c servers" are not merged
  // into this list.
  EXPECT_EQ(registry_.getConfigManager()->getConfig()->getFiles()->size(), 3u);
}

TEST_F(WatcherRegistryTest, SectionNamesAndStoreFiles) {
  // An empty section name is a section of its own, not "common", and its store name gets no extra
  // dot. App and app differ by case and stay separate. An entry with empty or missing paths still
  // gets a watcher.
  load(R"({"files": [{"section": "", "paths": []}, {"section": "App"}, {"section": "app"}]})");
  EXPECT_EQ(journal_.joined(),
            "new #1 sincedb/.zarvent-remote-agent\n"
            "new App#2 sincedb/.App.zarvent-remote-agent\n"
            "new app#3 sincedb/.app.zarvent-remote-agent\n"
            "#1 initialize\nApp#2 initialize\napp#3 initialize\n");
}

TEST_F(WatcherRegistryTest, AConfigurationWithoutEntriesLeavesTheRegistryEmpty) {
  load("{}");
  EXPECT_TRUE(registry_.getWatchers(nullptr).empty());
  SectionPtr s = sections_.byName(std::string("a"));
  EXPECT_TRUE(registry_.getWatchers(s).empty());
  // The lookup returns the same section object again, although no watcher was ever made for it.
  EXPECT_EQ(sections_.byName(std::string("a")), s);
}

TEST_F(WatcherRegistryTest, AReloadClosesTheOldWatchersUnderTheirLocks) {
  load(R"({"files": [{"section": "a", "paths": ["/a"]}]})");
  SectionPtr a = sections_.byName(std::string("a"));
  auto old = registry_.getWatchers(a);
  journal_.clear();
  load(R"({"files": [{"section": "b", "paths": ["/b"]}]})");
  // The new watcher is built and initialized before the old one is closed, so a failure while
  // building can still leave the old one running.
  EXPECT_EQ(journal_.joined(),
            "new b#2 sincedb/.b.zarvent-remote-agent\n"
            "b#2 add /b fields={} dead=86400000 filter=no enc=UTF-8\n"
            "b#2 initialize\n"
            "a#1 close\n");
  EXPECT_TRUE(registry_.getWatchers(a).empty());
  EXPECT_EQ(sections_.byName(std::string("a")), a);  // same section, same lock
  // A list handed out before the reload still holds the old, closed watcher.
  ASSERT_EQ(old.size(), 1u);
  EXPECT_TRUE(dynamic_cast<FakeWatcher&>(*old[0]).closed);
}

TEST_F(WatcherRegistryTest, AReloadWaitsBoundedForABusyWatcherAndThenChangesNothing) {
  load(R"({"files": [{"section": "a", "paths": ["/a"]}, {"section": "b", "paths": ["/b"]}]})");
  // The lock on a is held until the test releases it, so the reload can only end by running out of
  // this wait.
  registry_.setReloadWait(std::chrono::milliseconds(300));
  auto a = registry_.getWatchers(sections_.byName(std::string("a")));
  auto b = registry_.getWatchers(sections_.byName(std::string("b")));
  // The first promise tells the test that the lock is taken, so the reload cannot start too early.
  // The second keeps it taken until the checks are done.
  std::promise<void> holding, release;
  std::thread request([&] {
    std::lock_guard<FileWatcher> hold(*a[0]);
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  journal_.clear();
  std::atomic<bool> bFree{true};
  auto reload = std::async(std::launch::async, [&] {
    dir_.write("agent.json", R"({"files": [{"section": "c", "paths": ["/c"]}]})");
    registry_.initializeFileWatchers();
  });
  // Meanwhile the other section's watcher is free again and again, never held for the wait.
  for (int i = 0;
       i < 20 && reload.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout;
       ++i) {
    std::unique_lock<FileWatcher> tryB(*b[0], std::defer_lock);
    // Up to 50 tries, 1 ms apart, let the reload hold b for a moment. Only a hold that outlasts
    // them all, about 50 ms, counts as b being blocked.
    for (int k = 0; k < 50 && !tryB.try_lock(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!tryB.owns_lock()) bFree = false;
  }
  try {
    // get() rethrows here what the reload threw on its own thread.
    reload.get();
    // ADD_FAILURE records the failure and continues. Returning from the test here would skip the
    // release and join below, and destroying a thread that is still joinable ends the program.
    ADD_FAILURE() << "the reload did not wait for the busy watcher";
  } catch (const WatcherBusyError& e) {
    EXPECT_NE(std::string(e.what()).find("\"a\""), std::string::npos) << e.what();
  }
  EXPECT_TRUE(bFree);
  EXPECT_EQ(journal_.joined(), "");  // nothing built, nothing closed
  EXPECT_EQ(registry_.getWatchers(nullptr).size(), 2u);
  // The same configuration that was just refused loads once the lock is free, and its one watcher
  // replaces the two old ones.
  release.set_value();
  request.join();
  load(R"({"files": [{"section": "c", "paths": ["/c"]}]})");
  EXPECT_EQ(registry_.getWatchers(nullptr).size(), 1u);
}

// One way for a reload to fail. The message needs to be only a part of the exception's text.
struct BadReload {
  const char* name;
  const char* config;  // nullptr: the file is removed
  const char* message;
  const char* path;  // a path whose watching fails
  bool failInitialize;
};

class WatcherRegistryFailure : public WatcherRegistryTest,
                               public ::testing::WithParamInterface<BadReload> {};

TEST_P(WatcherRegistryFailure, LeavesTheRunningConfigurationUntouched) {
  const char* good = R"({"files": [{"section": "a", "paths": ["/a"]}]})";
  load(good);
  auto manager = registry_.getConfigManager();
  auto running = registry_.getWatchers(nullptr);
  journal_.clear();

  const auto& c = GetParam();
  // The switches are set after the good load, so they affect only the reload under test.
  failOnPath_ = c.path ? c.path : "";
  failInitialize_ = c.failInitialize;
  if (c.config)
    dir_.write("agent.json", c.config);
  else
    fs::remove(dir_ / "agent.json");
  try {
    registry_.initializeFileWatchers();
    FAIL() << c.name << ": reload succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << c.name << ": " << e.what();
  }
  EXPECT_EQ(registry_.getConfigManager(), manager) << c.name;
  // Shared pointers compare by address, so watchers rebuilt from the same configuration would not
  // pass as the running ones.
  EXPECT_EQ(registry_.getWatchers(nullptr), running) << c.name;
  EXPECT_FALSE(dynamic_cast<FakeWatcher&>(*running[0]).closed) << c.name;
  // New watchers made before the failure are closed again; the running one never is.
  EXPECT_EQ(journal_.joined().find("a#1 close"), std::string::npos) << journal_.joined();
}

// Failures come from reading the file, from checking its values and from building watchers. For
// "1.5h" the number part "1.5" is rejected, and an explicit null section is refused although a
// missing one means "common". The last two cases fail after the factory has made a new watcher:
// one when its second path is added, the other on initialize.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatcherRegistryFailure,
    ::testing::Values(
        BadReload{"missing file", nullptr, "No such file", nullptr, false},
        BadReload{"malformed", "{\"files\": [", "Unexpected end of input", nullptr, false},
        BadReload{"unknown key", R"({"files": [{"sections": "a"}]})", "Unrecognized field", nullptr,
                  false},
        BadReload{"dead time", R"({"files": [{"paths": ["/x"]}, {"dead time": "1.5h"}]})",
                  "For input string: \"1.5\"", nullptr, false},
        BadReload{"null section", R"({"files": [{"section": null, "paths": ["/x"]}]})",
                  "has no section", nullptr, false},
        BadReload{"slash in section", R"({"files": [{"section": "../up", "paths": ["/x"]}]})",
                  "must not contain", nullptr, false},
        BadReload{"filter", R"({"files": [{"paths": ["/x"], "filter": {"or": null}}]})",
                  "\"or\" must be an array", nullptr, false},
        BadReload{"watcher path", R"({"files": [{"section": "b", "paths": ["/ok", "/bad"]}]})",
                  "bad path /bad", "/bad", false},
        BadReload{"initialize", R"({"files": [{"section": "b", "paths": ["/ok"]}]})", "init failed",
                  nullptr, true}));

TEST_F(WatcherRegistryTest, AFailedBuildClosesTheWatchersItMade) {
  // An empty configuration makes no watcher, so the one built by the failing reload is b#1.
  load("{}");
  failOnPath_ = "/bad";
  dir_.write("agent.json", R"({"files": [{"section": "b", "paths": ["/ok", "/bad"]}]})");
  EXPECT_THROW(registry_.initializeFileWatchers(), std::runtime_error);
  EXPECT_NE(journal_.joined().find("b#1 close\n"), std::string::npos) << journal_.joined();
  // Watchers dropped after a failed build are also closed with their lock held.
  EXPECT_EQ(journal_.joined().find("UNLOCKED"), std::string::npos);
}

TEST_F(WatcherRegistryTest, InstallWritesTheFileAndSwapsOnlyWhenAllIsWell) {
  load(R"({"files": [{"section": "a", "paths": ["/a"]}]})");
  auto received = config::ConfigurationManager::parseConfiguration(
      R"({"files": [{"section": "b", "paths": ["/b"], "filter": {"property": "x", "operation": "=", "pattern": "5"}}]})",
      json::ReadMode::STRICT);
  registry_.installConfiguration(*received);
  std::string written = readFile(dir_ / "agent.json");
  // The file holds the configuration's serialized form, not the text that was received.
  EXPECT_EQ(written, config::ConfigurationManager::toText(*received));
  // The received operation "=" is written out as "l=".
  EXPECT_NE(written.find("\"operation\" : \"l=\""), std::string::npos);
  ASSERT_EQ(registry_.getWatchers(nullptr).size(), 1u);
  EXPECT_EQ(registry_.getWatchers(sections_.byName(std::string("b"))).size(), 1u);
  EXPECT_EQ(config::ConfigurationManager::toText(*registry_.getConfigManager()->getConfig()),
            written);

  // A received filter whose written form does not build again is refused before anything moves.
  auto running = registry_.getWatchers(nullptr);
  auto manager = registry_.getConfigManager();
  // Parsing accepts "abc" as the pattern of "n=". The number is only checked when the filter is
  // built, so the error has to come from installConfiguration, before the file is written.
  auto bad = config::ConfigurationManager::parseConfiguration(
      R"({"files": [{"section": "c", "paths": ["/c"], "filter": {"property": "x", "operation": "n=", "pattern": "abc"}}]})",
      json::ReadMode::STRICT);
  EXPECT_THROW(registry_.installConfiguration(*bad), filter::NumberFormatException);
  EXPECT_EQ(readFile(dir_ / "agent.json"), written);
  EXPECT_EQ(registry_.getWatchers(nullptr), running);
  EXPECT_EQ(registry_.getConfigManager(), manager);
}

TEST_F(WatcherRegistryTest, AFailedWriteKeepsTheRunningConfiguration) {
  load(R"({"files": [{"section": "a", "paths": ["/a"]}]})");
  auto running = registry_.getWatchers(nullptr);
  // The directory "missing" does not exist, so the configuration file cannot be written. This
  // second registry shares the sections and the journal with the fixture's own.
  WatcherRegistry elsewhere(
      dir_ / "missing/agent.json", ".x",
      [this](const SectionPtr& s, const std::string&) {
        return std::make_shared<FakeWatcher>(s->getName(), journal_);
      },
      sections_);
  auto received = config::ConfigurationManager::parseConfiguration(
      R"({"files": [{"paths": ["/p"]}]})", json::ReadMode::STRICT);
  EXPECT_THROW(elsewhere.installConfiguration(*received), std::exception);
  // This registry never loaded anything, so after the failed write it still has no watchers and no
  // manager.
  EXPECT_TRUE(elsewhere.getWatchers(nullptr).empty());
  EXPECT_FALSE(elsewhere.getConfigManager());
}

TEST_F(WatcherRegistryTest, AReloadWaitsForARequestThatHoldsAWatcher) {
  load(R"({"files": [{"section": "a", "paths": ["/a"]}]})");
  FileWatcherPtr w = registry_.getWatchers(nullptr)[0];
  std::atomic<bool> done{false};
  // The test thread plays the request here, so the reload must run on a thread of its own.
  std::unique_lock<FileWatcher> request(*w);
  dir_.write("agent.json", R"({"files": [{"section": "a", "paths": ["/a2"]}]})");
  std::thread reload([&] {
    registry_.initializeFileWatchers();
    done = true;
  });
  // Gives the reload time to reach the held lock before the test checks that it has neither
  // finished nor closed the watcher.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_FALSE(dynamic_cast<FakeWatcher&>(*w).closed);
  // Must come before the join, otherwise the test would wait for a reload that is itself waiting
  // for this lock.
  request.unlock();
  reload.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(dynamic_cast<FakeWatcher&>(*w).closed);
  // The section is the same, but the reload put a new watcher object in place of the old one.
  EXPECT_NE(registry_.getWatchers(nullptr)[0], w);
}

}  // namespace
}  // namespace zarvent::agent::server
