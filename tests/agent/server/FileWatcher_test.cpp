#include "agent/server/FileWatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/server/IOException.h"
#include "agent/server/WatcherHarness.h"

namespace zarvent::agent::server {
namespace {

using testing::Positions;
using testing::tj;
using testing::WatcherHarness;
using V = std::vector<std::string>;
using P = std::map<std::string, Positions>;

int64_t L(const std::string& text) { return int64_t(tj(text).size()); }

TEST(FileWatcherScenario, GrowthServesUnacknowledgedRecordsAgainThenOnlyNewOnes) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one") + tj("two"));
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:one", "a.log:two"}));
  EXPECT_EQ(h.positions(), (P{{"a.log", {0, L("one") + L("two")}}}));
  EXPECT_EQ(h.read(), (V{"a.log:one", "a.log:two"})) << "not acknowledged: served again";
  h.dir.append("a.log", tj("three"));
  EXPECT_EQ(h.read(1024, false, true), (V{"a.log:three"}));
  int64_t all = L("one") + L("two") + L("three");
  EXPECT_EQ(h.positions(), (P{{"a.log", {all - L("three"), all}}}));
}

TEST(FileWatcherScenario, HalfWrittenLastRecordWaitsForItsEnd) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one") + "00:01.000000-1,tw");
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:one"}));
  EXPECT_EQ(h.positions(), (P{{"a.log", {0, L("one")}}}));
  h.dir.append("a.log", "o\n");
  EXPECT_EQ(h.read(1024, false, true), (V{"a.log:two"}));
  EXPECT_EQ(h.positions(), (P{{"a.log", {L("one"), L("one") + L("two")}}}));
}

TEST(FileWatcherScenario, RewrittenOrTruncatedFileIsReadFromItsStart) {
  struct Case {
    const char* name;
    std::string before, after;
    V expected;
  } cases[] = {
      {"rewrite", tj("one") + tj("two"), tj("ONE") + tj("TWO") + tj("THREE"),
       V{"a.log:ONE", "a.log:TWO", "a.log:THREE"}},
      {"truncation", tj("one") + tj("two") + tj("three"), tj("one"), V{"a.log:one"}},
  };
  for (const auto& c : cases) {
    WatcherHarness h;
    h.dir.write("a.log", c.before);
    h.start({h.dir / "*.log"});
    h.read();
    h.ack();
    h.dir.write("a.log", c.after);
    EXPECT_EQ(h.read(), c.expected) << c.name;
    EXPECT_EQ(h.positions(), (P{{"a.log", {0, int64_t(c.after.size())}}})) << c.name;
  }
}

TEST(FileWatcherScenario, RenameKeepsThePosition) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one") + tj("two"));
  h.start({h.dir / "*.log"});
  h.read();
  h.ack();
  h.dir.rename("a.log", "b.log");
  h.dir.append("b.log", tj("three"));
  EXPECT_EQ(h.read(), (V{"b.log:three"}));
  int64_t acked = L("one") + L("two");
  EXPECT_EQ(h.positions(), (P{{"b.log", {acked, acked + L("three")}}}));
}

TEST(FileWatcherScenario, RotationReadsTheRestOfTheOldFileAndTheNewOneFromItsStart) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.start({h.dir / "*.log"});
  h.read();
  h.ack();
  h.dir.append("a.log", tj("unread"));
  h.dir.rename("a.log", "a-1.log");
  h.dir.write("a.log", tj("fresh"));
  EXPECT_EQ(h.read(), (V{"a-1.log:unread", "a.log:fresh"}));
  EXPECT_EQ(h.positions(),
            (P{{"a-1.log", {L("one"), L("one") + L("unread")}}, {"a.log", {0, L("fresh")}}}));
}

TEST(FileWatcherScenario, RotationToAnUnwatchedNameStartsTheNewFileAtZero) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.start({h.dir / "a.log"});
  h.read();
  h.ack();
  h.dir.rename("a.log", "a.log.1");
  h.dir.write("a.log", tj("fresh") + tj("more"));
  EXPECT_EQ(h.read(), (V{"a.log:fresh", "a.log:more"}));
  EXPECT_EQ(h.positions(), (P{{"a.log", {0, L("fresh") + L("more")}}}));
}

TEST(FileWatcherScenario, TwoRotationsBetweenTwoCycles) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.start({h.dir / "a.log*"});
  h.read();
  h.ack();
  h.dir.append("a.log", tj("two"));
  h.dir.rename("a.log", "a.log.1");
  h.dir.write("a.log", tj("second"));
  h.dir.rename("a.log.1", "a.log.2");
  h.dir.rename("a.log", "a.log.1");
  h.dir.write("a.log", tj("third"));
  EXPECT_EQ(h.read(), (V{"a.log:third", "a.log.1:second", "a.log.2:two"}));
  EXPECT_EQ(h.positions(), (P{{"a.log", {0, L("third")}},
                              {"a.log.1", {0, L("second")}},
                              {"a.log.2", {L("one"), L("one") + L("two")}}}));
}

TEST(FileWatcherScenario, ExchangedNamesKeepTheirPositionsCrosswise) {
  WatcherHarness h;
  h.dir.write("a.log", tj("a1"));
  h.dir.write("b.log", tj("b1"));
  h.start({h.dir / "*.log"});
  h.read();
  h.ack();
  h.dir.append("a.log", tj("a2"));
  h.dir.append("b.log", tj("b2"));
  h.dir.rename("a.log", "tmp");
  h.dir.rename("b.log", "a.log");
  h.dir.rename("tmp", "b.log");
  EXPECT_EQ(h.read(), (V{"a.log:b2", "b.log:a2"}));
}

TEST(FileWatcherScenario, DeadTimeIgnoresOldFilesUntilTheyChange) {
  WatcherHarness h;
  h.dir.write("old.log", tj("old"));
  h.dir.age("old.log", 7200);
  h.dir.write("fresh.log", tj("fresh"));
  h.start({h.dir / "*.log"}, false, 3'600'000);
  EXPECT_EQ(h.read(), (V{"fresh.log:fresh"}));
  h.ack();
  h.dir.append("old.log", tj("again"));
  h.dir.age("fresh.log", 7200);
  EXPECT_EQ(h.read(), (V{"old.log:old", "old.log:again"}));
  EXPECT_EQ(h.positions(), (P{{"old.log", {0, L("old") + L("again")}}}))
      << "a file older than the dead time leaves the watch map";
}

TEST(FileWatcherScenario, DeletedFileLeavesTheWatchMapAndTheStore) {
  WatcherHarness h;
  h.dir.write("a.log", tj("a"));
  h.dir.write("b.log", tj("b"));
  h.start({h.dir / "*.log"});
  h.read();
  h.ack();
  h.dir.remove("a.log");
  EXPECT_EQ(h.read(), V{});
  EXPECT_EQ(h.positions(), (P{{"b.log", {L("b"), L("b")}}}));
  std::ifstream in(h.store());
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().find("a.log"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("b.log"), std::string::npos) << ss.str();
}

// Every write of the store puts a new file in place; a read or an acknowledgement that changes
// no position leaves the one on disk alone, and a change is written as before.
TEST(FileWatcherScenario, StoreIsWrittenOnlyWhenItsTextChanges) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.dir.write("b.log", tj("two"));
  h.start({h.dir / "*.log"});
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(h.store().c_str(), &st), 0);
    return st.st_ino;
  };
  h.read();
  const auto afterRead = inode();
  EXPECT_EQ(h.storedText(), h.memoryText());
  h.read();
  EXPECT_EQ(inode(), afterRead) << "the same pending positions again";
  h.ack();
  const auto afterAck = inode();
  EXPECT_NE(afterAck, afterRead);
  EXPECT_EQ(h.storedText(), h.memoryText());
  h.ack();
  EXPECT_EQ(h.read(), V{});
  EXPECT_EQ(inode(), afterAck) << "nothing new, nothing acknowledged";
  h.dir.append("b.log", tj("three"));
  EXPECT_EQ(h.read(), V{"b.log:three"});
  EXPECT_NE(inode(), afterAck);
  EXPECT_EQ(h.storedText(), h.memoryText());
  // A new watcher on the same store writes it at its first save, changed or not.
  h.start({h.dir / "*.log"});
  const auto beforeRestart = inode();
  EXPECT_EQ(h.read(), V{"b.log:three"});
  EXPECT_NE(inode(), beforeRestart);
  EXPECT_EQ(h.storedText(), h.memoryText());
  // Any saved member counts, not only positions; a value set again to what it was does not.
  const FileStatePtr a = h.watcher->getStates().front();
  const auto beforeEncoding = inode();
  a->setEncoding(a->getEncoding());
  a->setPointer(a->getPointer());
  h.read();
  EXPECT_EQ(inode(), beforeEncoding);
  a->setEncoding("windows-1251");
  h.read();
  EXPECT_NE(inode(), beforeEncoding);
  EXPECT_NE(h.storedText().find("windows-1251"), std::string::npos);
  EXPECT_EQ(h.storedText(), h.memoryText());
  // A file that goes away and one that comes are saved too.
  const auto beforeFiles = inode();
  h.dir.remove("a.log");
  h.read();
  const auto afterRemove = inode();
  EXPECT_NE(afterRemove, beforeFiles);
  EXPECT_EQ(h.storedText().find("a.log"), std::string::npos);
  EXPECT_EQ(h.storedText(), h.memoryText());
  h.dir.write("c.log", tj("four"));
  EXPECT_EQ(h.read(1024, false, true), V{"c.log:four"}) << "b.log:three acknowledged";
  EXPECT_NE(h.storedText().find("c.log"), std::string::npos);
  EXPECT_EQ(h.storedText(), h.memoryText());
}

// The store holds what memory holds after every round, whatever happened to the files in
// between: growth, rotation by rename, replacement, truncation, removal, new files, small
// batches that leave files half read, failed saves, acknowledgements by the round or alone.
TEST(FileWatcherScenario, TheStoreFollowsEveryChangeOfAnyState) {
  WatcherHarness h;
  const std::vector<std::string> names{"a.log", "b.log", "c.log", "d.log", "e.log"};
  h.dir.write("a.log", tj("a0"));
  h.dir.write("b.log", tj("b0"));
  h.start({h.dir / "*.log"});
  bool failing = false;
  h.watcher->setStoreReplace(
      [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (failing) throw IOException("disk full");
        std::filesystem::rename(from, to);
      });
  uint32_t seed = 25;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 300; ++step) {
    const std::string& x = names[next(names.size())];
    const std::string& y = names[next(names.size())];
    const bool exists = std::filesystem::exists(h.dir / x);
    switch (next(8)) {
      case 0:
      case 1:
        if (exists)
          h.dir.append(x, tj(x + std::to_string(step)));
        else
          h.dir.write(x, tj(x + std::to_string(step)));
        break;
      case 2:
        if (exists && x != y) h.dir.rename(x, y);
        break;
      case 3:
        h.dir.write(x, tj("new" + std::to_string(step)) + tj("more"));
        break;
      case 4:
        if (exists) h.dir.remove(x);
        break;
      default:
        break;
    }
    failing = next(10) == 0;
    try {
      switch (next(4)) {
        case 0:
          h.read(1 + static_cast<int32_t>(next(3)));
          break;
        case 1:
          h.read(1024, false, true);
          break;
        case 2:
          h.ack();
          break;
        default:
          h.read(2, false, true);
          break;
      }
    } catch (const std::exception&) {
      EXPECT_TRUE(failing) << "step " << step;
    }
    failing = false;
    if (!std::filesystem::exists(h.store())) continue;
    // A failed save leaves the last good store; the next round writes what memory holds.
    if (h.storedText() != h.memoryText()) h.read(0);
    ASSERT_EQ(h.storedText(), h.memoryText()) << "step " << step;
  }
}

// Cycles that no save follows (watch-map requests while no collector pulls) keep no more notes
// than there are files, however long they go on, and the save after them still writes what
// memory holds.
TEST(FileWatcherScenario, CyclesWithoutSavesKeepTheirNotesBounded) {
  WatcherHarness h;
  h.dir.write("a.log", tj("a0"));
  h.dir.write("b.log", tj("b0"));
  h.start({h.dir / "*.log"});
  ASSERT_EQ(h.read(1024, false, true).size(), 2u);
  size_t most = 0;
  for (int i = 1; i <= 40; ++i) {
    h.dir.append("a.log", tj("a" + std::to_string(i)));
    h.dir.append("b.log", tj("b" + std::to_string(i)));
    std::lock_guard lock(*h.watcher);
    h.watcher->checkFiles();
    most = std::max(most, h.watcher->noteCount());
  }
  EXPECT_LE(most, 2u);
  EXPECT_EQ(h.read(1024, false, true).size(), 80u);
  EXPECT_EQ(h.storedText(), h.memoryText());
}

// A state made anew for a file that grew, which no later change touches, is saved as it is, not
// as the state it replaced: after a restart the store must say what memory said, or records are
// lost. The restart's first round acknowledges the batch served before it.
TEST(FileWatcherScenario, AStateThatReplacedAnotherIsSavedAsItIs) {
  struct Case {
    const char* name;
    std::string paths;
    std::function<void(WatcherHarness&)> run, whileStopped;
    V afterRestart;
  } cases[] = {
      {"grown by half a record, then rotated while stopped to a file with the same first record",
       "a.log*",
       [](WatcherHarness& h) {
         h.dir.write("a.log", tj("one"));
         h.start({h.dir / "a.log*"});
         h.read();
         h.ack();
         h.dir.append("a.log", "00:01.000000-1,tw");
         EXPECT_EQ(h.read(), V{});
       },
       [](WatcherHarness& h) {
         h.dir.rename("a.log", "a.log.1");
         h.dir.append("a.log.1", "o\n" + tj("three"));
         h.dir.write("a.log", tj("one") + tj("fresh"));
       },
       V{"a.log:one", "a.log:fresh", "a.log.1:two", "a.log.1:three"}},
      {"left behind by a read whose reply broke, then by a read the spool did not let reach it",
       "*.log",
       [](WatcherHarness& h) {
         h.dir.write("a.log", tj("a1"));
         h.dir.write("b.log", tj("b1"));
         h.start({h.dir / "*.log"});
         EXPECT_EQ(h.read(), (V{"a.log:a1", "b.log:b1"}));
         h.dir.append("b.log", tj("b2"));
         h.storageFailsAfter = 0;
         EXPECT_THROW(h.read(), IOException);
         h.storageFailsAfter = -1;
         h.dir.append("a.log", tj("a2"));
         h.dir.append("b.log", tj("b3"));
         EXPECT_EQ(h.read(1), V{"a.log:a1"});
       },
       [](WatcherHarness&) {}, V{"a.log:a2", "b.log:b1", "b.log:b2", "b.log:b3"}},
  };
  for (const auto& c : cases) {
    WatcherHarness h;
    c.run(h);
    EXPECT_EQ(h.storedText(), h.memoryText()) << c.name;
    c.whileStopped(h);
    h.start({h.dir / c.paths});
    EXPECT_EQ(h.read(1024, false, true), c.afterRestart) << c.name;
  }
}

// A round that acknowledges and reads saves both in one store write, none when nothing moved;
// a save that fails undoes the acknowledgement and leaves nothing of the failed read pending.
TEST(FileWatcherScenario, ARoundWritesTheStoreOnceAndAFailedSaveCommitsNothing) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.start({h.dir / "*.log"});
  int writes = 0;
  bool failing = false;
  h.watcher->setStoreReplace(
      [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (failing) throw IOException("disk full");
        ++writes;
        std::filesystem::rename(from, to);
      });
  auto has = [&](const char* member, int64_t value) {
    return h.storedText().find(std::string("\"") + member + "\":" + std::to_string(value) + ",") !=
           std::string::npos;
  };
  const int64_t one = L("one"), two = one + L("two"), three = two + L("three");
  EXPECT_EQ(h.read(), V{"a.log:one"});
  EXPECT_EQ(writes, 1);
  h.dir.append("a.log", tj("two"));
  EXPECT_EQ(h.read(1024, false, true), V{"a.log:two"});
  EXPECT_EQ(writes, 2) << "the acknowledgement and the read's positions together";
  EXPECT_TRUE(has("pointer", one) && has("newPointer", two)) << h.storedText();
  EXPECT_EQ(h.read(1024, false, true), V{});
  EXPECT_EQ(writes, 3);
  EXPECT_TRUE(has("pointer", two) && has("newPointer", two)) << h.storedText();
  EXPECT_EQ(h.read(1024, false, true), V{});
  EXPECT_EQ(h.read(), V{});
  EXPECT_EQ(writes, 3) << "nothing moved, nothing written";

  h.dir.append("a.log", tj("three"));
  EXPECT_EQ(h.read(), V{"a.log:three"});
  EXPECT_EQ(writes, 4);
  h.dir.append("a.log", tj("four"));
  failing = true;
  EXPECT_THROW(h.read(1024, false, true), IOException);
  EXPECT_EQ(h.positions(), (P{{"a.log", {two, three}}})) << "as the store holds them";
  EXPECT_TRUE(has("pointer", two) && has("newPointer", three)) << h.storedText();
  failing = false;
  EXPECT_EQ(h.read(1024, false, true), V{"a.log:four"}) << "the acknowledgement asked again";
  EXPECT_EQ(writes, 5);
  EXPECT_EQ(h.positions(), (P{{"a.log", {three, three + L("four")}}}));
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.positions(), (P{{"a.log", {three, three + L("four")}}}));
}

// A read right after the cycle takes what the cycle listed for a file at its position: read to
// its end, with no second look. Whatever happens to such a file after the listing is the next
// round's news, as if it had happened a moment later; every other file is looked at afresh.
TEST(FileWatcherScenario, FilesListedAtTheirPositionAreNotLookedAtAgainByTheReadAfterTheCycle) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.dir.write("b.log", tj("two"));
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:one", "b.log:two"}));
  // Acknowledged, listed at their positions, then changed before the read.
  auto later = [&](const std::function<void()>& change) {
    return h.read(1024, false, true, change);
  };
  EXPECT_EQ(later([&] { h.dir.append("a.log", tj("three")); }), V{});
  EXPECT_EQ(h.read(), V{"a.log:three"});
  const int64_t a = L("one") + L("three");
  EXPECT_EQ(h.positions(), (P{{"a.log", {L("one"), a}}, {"b.log", {L("two"), L("two")}}}));
  // Truncated or deleted after the listing: nothing read, no failure, positions kept; the
  // next round reads the shorter file from its start and drops the deleted one.
  EXPECT_EQ(later([&] { h.dir.write("a.log", tj("x")); }), V{});
  EXPECT_EQ(h.positions()["a.log"], (Positions{a, a}));
  EXPECT_EQ(later([&] { h.dir.remove("b.log"); }), V{"a.log:x"});
  EXPECT_EQ(h.positions()["b.log"], (Positions{L("two"), L("two")}));
  EXPECT_EQ(h.read(1024, false, true), V{});
  EXPECT_EQ(h.positions(), (P{{"a.log", {L("x"), L("x")}}}));
  // A file listed with more to read is looked at when read (all of it is read); a file the
  // listing did not find waits for the next cycle.
  h.dir.append("a.log", tj("four"));
  EXPECT_EQ(later([&] {
              h.dir.append("a.log", tj("five"));
              h.dir.write("c.log", tj("six"));
            }),
            (V{"a.log:four", "a.log:five"}));
  EXPECT_EQ(h.read(1024, false, true), V{"c.log:six"});
}

// A cycle looks again only at the files reported changed and the states no listing found: what
// an earlier cycle listed for a file no later cycle saw change is what this cycle would list,
// and the read right after it takes it so. Changes are seen by the next cycle as before.
TEST(FileWatcherScenario, WhatEarlierCyclesListedHoldsForFilesNoCycleSawChange) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.dir.write("b.log", tj("two"));
  h.dir.write("c.log", tj("three"));
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:one", "b.log:two", "c.log:three"}));
  EXPECT_EQ(h.read(1024, false, true), V{});
  h.dir.append("a.log", tj("four"));
  EXPECT_EQ(h.read(1024, false, true), V{"a.log:four"});
  EXPECT_EQ(h.read(1024, false, true), V{});
  // b and c were last listed two cycles ago; a was listed anew after its change.
  EXPECT_EQ(h.read(1024, false, true,
                   [&] {
                     h.dir.append("a.log", tj("five"));
                     h.dir.append("c.log", tj("six"));
                   }),
            V{});
  EXPECT_EQ(h.read(1024, false, true), (V{"a.log:five", "c.log:six"}));
  h.dir.remove("b.log");
  h.dir.write("d.log", tj("seven"));
  EXPECT_EQ(h.read(1024, false, true), V{"d.log:seven"});
  EXPECT_EQ(h.read(1024, false, true), V{});
  EXPECT_EQ(h.positions(),
            (P{{"a.log", {L("one") + L("four") + L("five"), L("one") + L("four") + L("five")}},
               {"c.log", {L("three") + L("six"), L("three") + L("six")}},
               {"d.log", {L("seven"), L("seven")}}}));
  EXPECT_EQ(h.memoryText(), h.storedText());
}

// A read that does not follow its cycle directly (an acknowledgement came between) looks at
// every file.
TEST(FileWatcherScenario, AReadNotRightAfterItsCycleLooksAtEveryFile) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(), V{"a.log:one"});
  h.ack();
  EXPECT_EQ(h.read(1024, false, false,
                   [&] {
                     h.watcher->commitPositions();
                     h.dir.append("a.log", tj("two"));
                   }),
            V{"a.log:two"});
}

TEST(FileWatcherScenario, RestartResumesFromTheAcknowledgedPosition) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one") + tj("two"));
  h.start({h.dir / "*.log"});
  h.read();
  h.ack();
  h.dir.append("a.log", tj("three"));
  EXPECT_EQ(h.read(), (V{"a.log:three"}));
  // Restart without acknowledging the last batch: it is served again.
  h.start({h.dir / "*.log"});
  int64_t acked = L("one") + L("two");
  EXPECT_EQ(h.positions(), (P{{"a.log", {acked, acked + L("three")}}}));
  EXPECT_EQ(h.read(), (V{"a.log:three"}));
  // Restart, then the first request acknowledges the batch served before the restart.
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(1024, false, true), V{});
  EXPECT_EQ(h.positions(), (P{{"a.log", {acked + L("three"), acked + L("three")}}}));
}

TEST(FileWatcherScenario, RestartThroughALinkedOrRelativePathKeepsPositions) {
  WatcherHarness h;
  h.dir.write("real/a.log", tj("one"));
  h.dir.symlink(h.dir / "real", "link");
  h.start({h.dir / "link/*.log"});
  h.read();
  h.ack();
  h.start({h.dir / "link/*.log"});
  EXPECT_EQ(h.read(), V{});
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(h.dir.path());
  h.start({"link/a.log"});
  EXPECT_EQ(h.read(), V{});
  h.dir.append("real/a.log", tj("two"));
  EXPECT_EQ(h.read(), (V{"a.log:two"}));
  std::filesystem::current_path(cwd);
}

TEST(FileWatcherScenario, TailModeStartsExistingFilesAtTheirEnd) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one") + tj("two"));
  h.start({h.dir / "*.log"}, true);
  int64_t end = L("one") + L("two");
  EXPECT_EQ(h.positions(), (P{{"a.log", {end, end}}}));
  h.ack();  // an early acknowledgement keeps the jump
  EXPECT_EQ(h.positions(), (P{{"a.log", {end, end}}}));
  h.dir.append("a.log", tj("three"));
  h.dir.write("b.log", tj("new"));
  EXPECT_EQ(h.read(), (V{"a.log:three", "b.log:new"})) << "files that appear later start at 0";
}

TEST(FileWatcherScenario, WildcardDirectories) {
  WatcherHarness h;
  h.dir.write("logs/top.log", tj("top"));
  h.dir.write("logs/a/x.log", tj("x"));
  h.dir.write("logs/a/deep/y.log", tj("y"));
  h.dir.write("logs/a/x.txt", tj("no"));
  h.start({h.dir / "logs/*/*.log"});
  // The walk selects one level; the first cycle also selects deeper directories, because a
  // reported directory is matched with "*" spanning levels.
  EXPECT_EQ(h.read(), (V{"y.log:y", "x.log:x", "top.log:top"}));
  h.ack();
  h.dir.write("logs/b/z.log", tj("z"));
  EXPECT_EQ(h.read(), (V{"z.log:z"})) << "a directory created later";
}

TEST(FileWatcherScenario, DoubleStarReachesRphostDirectoriesAtAnyDepth) {
  WatcherHarness h;
  h.dir.write("1c/rphost_1/a.log", tj("a"));
  h.dir.write("1c/srv/rphost_2/b.log", tj("b"));
  h.start({h.dir / "1c/**/rphost_*/*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:a", "b.log:b"}));
  h.ack();
  h.dir.write("1c/rphost_3/c.log", tj("c"));
  h.dir.write("1c/srv/x/rphost_4/d.log", tj("d"));
  EXPECT_EQ(h.read(), (V{"c.log:c", "d.log:d"}));
}

TEST(FileWatcherScenario, NewDirectoriesBehindALinkedStartAreFound) {
  WatcherHarness h;
  h.dir.write("real/rphost_1/a.log", tj("a"));
  h.dir.symlink(h.dir / "real", "1c");
  h.start({h.dir / "1c/**/rphost_*/*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:a"}));
  h.dir.write("real/srv/rphost_2/b.log", tj("b"));
  EXPECT_EQ(h.read(1024, false, true), (V{"b.log:b"}));
}

TEST(FileWatcherScenario, ClosedWatcherNoLongerReadsOrSaves) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.start({h.dir / "*.log"});
  h.watcher->close();
  h.dir.append("a.log", tj("two"));
  EXPECT_EQ(h.read(), V{});
  EXPECT_FALSE(std::filesystem::exists(h.store()));
}

TEST(FileWatcherScenario, LinkCycleReadsEveryFileOnce) {
  WatcherHarness h;
  h.dir.write("logs/a/x.log", tj("x"));
  h.dir.symlink(h.dir / "logs", "logs/a/up");
  h.dir.symlink(h.dir / "logs/a", "logs/a/self");
  h.start({h.dir / "logs/**/*.log"});
  EXPECT_EQ(h.read(), (V{"x.log:x"}));
  h.ack();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.read(), V{});
  h.dir.append("logs/a/x.log", tj("more"));
  EXPECT_EQ(h.read(), (V{"x.log:more"}));
}

TEST(FileWatcherScenario, SingleFilePathWatchesExactlyThatName) {
  WatcherHarness h;
  h.dir.write("app.log", tj("app"));
  h.dir.write("app.log.1", tj("old"));
  h.dir.write("App.log", tj("other"));
  h.start({h.dir / "app.log"});
  EXPECT_EQ(h.read(), (V{"app.log:app"}));
}

TEST(FileWatcherScenario, PathsThatSelectNothing) {
  WatcherHarness h;
  h.dir.write("file", "x");
  h.dir.write("a.log", tj("a"));
  h.start({h.dir / "file/a.log", h.dir / "missing/a.log", h.dir / "file/*/*.log"});
  EXPECT_EQ(h.read(), V{});
  h.dir.write("missing/a.log", tj("later"));
  EXPECT_EQ(h.read(), (V{"a.log:later"})) << "a missing directory is watched once it exists";
  EXPECT_THROW(
      h.watcher->addFilesToWatch(std::string("bad\0path", 8), nullptr, 1000, nullptr, "UTF-8"),
      std::runtime_error);
}

TEST(FileWatcherScenario, EqualFirstBytesDoNotMergeTwoFiles) {
  WatcherHarness h;
  h.dir.write("a.log", tj("same"));
  h.dir.write("b.log", tj("same"));
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:same", "b.log:same"}));
  h.ack();
  h.dir.append("b.log", tj("b2"));
  EXPECT_EQ(h.read(), (V{"b.log:b2"}));
  h.ack();
  h.dir.remove("a.log");
  h.dir.append("b.log", tj("b3"));
  EXPECT_EQ(h.read(), (V{"b.log:b3"}));
  EXPECT_EQ(h.positions(), (P{{"b.log", {L("same") + L("b2"), L("same") + L("b2") + L("b3")}}}));
}

TEST(FileWatcherScenario, OfTwoCandidatesTheFirstByPathInheritsThePosition) {
  for (int round = 0; round < 3; ++round) {
    WatcherHarness h;
    h.dir.write("a.log", tj("one"));
    h.start({h.dir / "*.log"});
    h.read();
    h.ack();
    h.dir.remove("a.log");
    h.dir.write("c.log", tj("one") + tj("c"));
    h.dir.write("b.log", tj("one") + tj("b"));
    EXPECT_EQ(h.read(), (V{"b.log:b", "c.log:one", "c.log:c"}));
  }
}

TEST(FileWatcherScenario, SpoolLimitAcrossFilesWithAcknowledgement) {
  WatcherHarness h;
  for (const char* f : {"a", "b", "c"})
    h.dir.write(std::string(f) + ".log",
                tj(std::string(f) + "1") + tj(std::string(f) + "2") + tj(std::string(f) + "3"));
  h.start({h.dir / "*.log"});
  int64_t r = L("a1");
  EXPECT_EQ(h.read(4), (V{"a.log:a1", "a.log:a2", "a.log:a3", "b.log:b1"}));
  EXPECT_EQ(h.positions(), (P{{"a.log", {0, 3 * r}}, {"b.log", {0, r}}, {"c.log", {0, 0}}}));
  EXPECT_EQ(h.read(4, false, true), (V{"b.log:b2", "b.log:b3", "c.log:c1", "c.log:c2"}));
  // A big batch that is never acknowledged, then a small one that is.
  EXPECT_EQ(h.read(100).size(), 5u);
  EXPECT_EQ(h.read(1), (V{"b.log:b2"}));
  h.ack();
  EXPECT_EQ(h.positions(),
            (P{{"a.log", {3 * r, 3 * r}}, {"b.log", {2 * r, 2 * r}}, {"c.log", {0, 0}}}))
      << "only what the acknowledged batch reached is committed";
  EXPECT_EQ(h.read(), (V{"b.log:b3", "c.log:c1", "c.log:c2", "c.log:c3"}));
}

TEST(FileWatcherScenario, DraftReadsFromTheStartAndStoresNoPosition) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one") + tj("two"));
  h.start({h.dir / "*.log"});
  h.read();
  h.ack();
  h.dir.append("a.log", tj("three"));
  EXPECT_EQ(h.read(1024, true), (V{"a.log:one", "a.log:two", "a.log:three"}));
  int64_t acked = L("one") + L("two");
  EXPECT_EQ(h.positions(), (P{{"a.log", {acked, acked}}}));
  EXPECT_EQ(h.read(), (V{"a.log:three"}));
}

TEST(FileWatcherScenario, UnreadableStoreStartsWithoutSavedPositions) {
  WatcherHarness h;
  h.dir.write("a.log", tj("one"));
  h.dir.write(".sincedb", "[{\"directory\":");
  h.start({h.dir / "*.log"});
  EXPECT_EQ(h.read(), (V{"a.log:one"}));
  h.start({h.dir / "*.log"});  // the read rewrote the store
  EXPECT_EQ(h.positions(), (P{{"a.log", {0, L("one")}}}));
}

TEST(FileWatcher, CandidateThatVanishedIsNotTheSameFile) {
  testing::TreeDir t;
  t.write("a.log", std::string(20, 'x'));
  FileState candidate(t / "a.log"), reference(t / "a.log");
  candidate.setSignatureLength(20);
  reference.setSignatureLength(10);
  reference.setSignature(12345);
  t.remove("a.log");
  FileWatcher w;
  EXPECT_FALSE(w.sameState(candidate, reference));
}

TEST(FileWatcherScenario, UnchangedCycleMakesNoNewState) {
  WatcherHarness h;
  for (int i = 0; i < 20; ++i) h.dir.write("f" + std::to_string(i) + ".log", tj("x"));
  h.start({h.dir / "*.log"});
  auto before = h.watcher->getStates();
  {
    std::lock_guard lock(*h.watcher);
    h.watcher->checkFiles();
    h.watcher->checkFiles();
  }
  // A state is only made (and its file only opened) for a file an observer reported.
  EXPECT_EQ(h.watcher->getStates(), before);
}

}  // namespace
}  // namespace zarvent::agent::server

namespace zarvent::agent::server {
namespace {

// The same rounds with the technological-journal parser: a record is finished by a line feed
// that no continuation line follows; a line that may still become part of it keeps it waiting.
TEST(FileWatcherJournal, RecordsAndPositionsFollowTheJournal) {
  WatcherHarness h;
  h.journalParser = true;
  auto rec = [](int sec, const std::string& a) {
    return "00:0" + std::to_string(sec) + ".000000-0,CALL,1,a=" + a + "\n";
  };
  const std::string first = rec(1, "1") + rec(2, "2");
  h.dir.write("rphost_1/23041512.log", first);
  h.start({h.dir / "**/rphost_*/*.log"});
  EXPECT_EQ(h.read(), (V{"CALL:1", "CALL:2"}));
  EXPECT_EQ(h.positions(), (P{{"23041512.log", {0, int64_t(first.size())}}}));
  h.dir.append("rphost_1/23041512.log", rec(3, "3") + "00:04.0000");
  EXPECT_EQ(h.read(1024, false, true), V{});
  EXPECT_EQ(h.positions(), (P{{"23041512.log", {int64_t(first.size()), int64_t(first.size())}}}));
  // A restart; the rest of the half-written record arrives.
  h.start({h.dir / "**/rphost_*/*.log"});
  h.dir.append("rphost_1/23041512.log", "00-0,CALL,1,a=4\n");
  EXPECT_EQ(h.read(1024, false, true), (V{"CALL:3", "CALL:4"}));
  // The next hour's file and a new process directory.
  h.dir.write("rphost_1/23041513.log", rec(1, "5"));
  h.dir.write("rphost_2/23041513.log", rec(1, "6"));
  EXPECT_EQ(h.read(1024, false, true), (V{"CALL:5", "CALL:6"}));
  EXPECT_EQ(h.read(1024, false, true), V{});
}

}  // namespace
}  // namespace zarvent::agent::server

namespace zarvent::agent::server {
namespace {

struct Captured : logging::LoggerNode {
  mutable std::vector<std::string> lines;
  bool isEnabled(logging::Level level) const override { return level >= logging::Level::INFO; }
  void write(logging::Level, std::string_view m) const override { lines.emplace_back(m); }
};

// A watcher of t/*.log with its positions in t/.sincedb, logging to `node`.
std::unique_ptr<FileWatcher> startOnStore(const testing::TreeDir& t,
                                          const std::shared_ptr<Captured>& node) {
  auto w = std::make_unique<FileWatcher>(logging::Logger(node));
  w->setSincedb(t / ".sincedb");
  w->addFilesToWatch(t / "*.log", nullptr, 86'400'000, nullptr, "UTF-8");
  w->initialize();
  return w;
}

TEST(FileWatcher, LogsWatchedPathsRestoredStatesAndRenames) {
  testing::TreeDir t;
  t.write("a.log", tj("one"));
  t.write(".sincedb", "not json");
  auto node = std::make_shared<Captured>();
  auto start = [&] { return startOnStore(t, node); };
  auto w = start();
  ASSERT_GE(node->lines.size(), 2u);
  EXPECT_EQ(node->lines[0].rfind("Could not load saved states : ", 0), 0u) << node->lines[0];
  EXPECT_EQ(
      node->lines[1].rfind(
          "The position store " + t / ".sincedb" + " was renamed to " + t / ".sincedb.corrupt-", 0),
      0u)
      << node->lines[1];
  EXPECT_EQ(node->lines[2], "Watching wildcard files : " + t / "*.log");
  {
    std::lock_guard lock(*w);
    w->commitPositions();  // writes the store
  }
  node->lines.clear();
  w = start();
  EXPECT_EQ(node->lines.back(), "    Loading file state: " + t / "a.log" + ": pointer = 0");
  node->lines.clear();
  t.rename("a.log", "b.log");
  std::lock_guard lock(*w);
  w->checkFiles();
  EXPECT_EQ(node->lines, (V{"File rename was detected: " + t / "a.log" + " -> " + t / "b.log" +
                            "; keep pointer"}));
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A store that does not load is kept under a name of its own before the first save replaces
// it; a store with one bad entry keeps every other entry's position.
TEST(FileWatcher, ADamagedStoreIsKeptAndABadEntryCostsOnlyItself) {
  testing::TreeDir t;
  t.write("a.log", tj("one") + tj("two"));
  t.write("b.log", tj("three") + tj("four"));
  auto node = std::make_shared<Captured>();
  auto start = [&] { return startOnStore(t, node); };
  {
    auto w = start();
    std::lock_guard lock(*w);
    for (auto& s : w->getStates()) s->setNewPointer(L("one"));
    w->commitPositions();
  }
  const std::string good = contentOf(t / ".sincedb");

  // The store cut inside its second entry, as a crash of an editor or a full disk may leave it:
  // the first entry, complete before the cut, keeps its position.
  const std::string cut = good.substr(0, good.find("},{") + 12);
  const bool aFirst = good.find("a.log") < good.find("b.log");
  t.write(".sincedb", cut);
  node->lines.clear();
  auto w = start();
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(t / "")))
    if (e.path().filename().string().rfind(".sincedb.corrupt-", 0) == 0)
      kept.push_back(e.path().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(contentOf(kept[0]), cut);
  EXPECT_EQ(kept[0].size(), (t / ".sincedb.corrupt-").size() + 14);
  ASSERT_EQ(w->getStates().size(), 2u);
  for (auto& s : w->getStates()) {
    const std::string name = s->getFileName().value_or("");
    const bool complete = (name == "a.log") == aFirst;
    EXPECT_EQ(s->getPointer(), complete ? L("one") : 0) << name;
  }
  EXPECT_NE(std::find(node->lines.begin(), node->lines.end(),
                      "Kept the 1 saved states complete before the damage in " + t / ".sincedb"),
            node->lines.end());
  w.reset();

  // Cut before any entry is complete: every file is read as new.
  t.write(".sincedb", good.substr(0, good.find("},{") - 5));
  w = start();
  for (auto& s : w->getStates()) EXPECT_EQ(s->getPointer(), 0) << "read as new files";
  w.reset();

  // One entry with a member the store does not know.
  std::string edited = good;
  const size_t second = edited.find("},{") + 2;
  edited.insert(second + 1, "\"colour\":\"red\",");
  t.write(".sincedb", edited);
  node->lines.clear();
  w = start();
  bool warned = false;
  for (const auto& l : node->lines)
    warned |= l.rfind("Skipped a saved state of " + t / ".sincedb" + " : element 1: ", 0) == 0;
  EXPECT_TRUE(warned);
  auto states = w->getStates();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]->getPointer(), L("one")) << "the good entry keeps its position";
  EXPECT_EQ(states[1]->getPointer(), 0);
}

}  // namespace
}  // namespace zarvent::agent::server

namespace zarvent::agent::server {
namespace {

using testing::tj;
using testing::WatcherHarness;

// A probe the agent's directory test makes in a watched directory is left alone by every cycle,
// while it is being made and for a while after it is gone (a cycle that listed it may come to
// it later); a probe that was not made after all leaves a real file of that name to be read.
TEST(FileWatcherScenario, TheAgentsOwnProbeFilesAreNeverTakenUp) {
  using V = std::vector<std::string>;
  WatcherHarness h;
  h.dir.write("a.log", tj("a"));
  h.start({h.dir / "*.log"});
  auto probes = std::make_shared<ProbeFiles>();
  h.watcher->setProbeFiles(probes);
  const std::string directory = std::filesystem::canonical(h.dir.path()).string();

  probes->add(directory + "/0.log");
  h.dir.write("0.log", "");
  EXPECT_EQ(h.read(), V{"a.log:a"});
  h.dir.write("0.log", tj("probe"));
  EXPECT_EQ(h.read(), V{"a.log:a"});
  probes->remove(directory + "/0.log");
  EXPECT_EQ(h.read(), V{"a.log:a"}) << "removed a moment ago: still a probe";

  probes->add(directory + "/1.log");
  probes->cancel(directory + "/1.log");
  h.dir.write("1.log", tj("real"));
  V read = h.read();
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (V{"1.log:real", "a.log:a"}));
  std::vector<std::string> names;
  for (const auto& s : h.watcher->getStates()) names.push_back(s->getFileName().value_or(""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (V{"1.log", "a.log"}));
}

}  // namespace
}  // namespace zarvent::agent::server
