// Keeps track of the log files of one section: turns configured paths into observed directories,
// keeps the watch map (one FileState per watched file), restores saved positions at
// initialisation, runs the change-detection cycle on request and hands its states to the reading
// loop, saving them after every read. It has no thread and takes no lock itself: the watcher is
// its own lock (Lockable), which every caller holds for a cycle and the read after it, for an
// acknowledgement and for close(). The file system given to the constructor must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/server/ChangeFeed.h"
#include "agent/server/DirectoryWatcher.h"
#include "agent/server/FileFilter.h"
#include "agent/server/FileState.h"
#include "agent/server/FileSystem.h"
#include "agent/server/PollingFileObserver.h"
#include "agent/server/ProbeFiles.h"
#include "agent/server/Registrar.h"
#include "agent/server/Section.h"
#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"
#include "base/ThreadSafety.h"

namespace zarvent::parser::reader {
class ParserFileReader;
}

namespace zarvent::agent::server {

class ZARVENT_CAPABILITY("watcher") FileWatcher : public DirectoryEventTarget {
 public:
  // `logger` is "com.zarvent.agent.server.FileWatcher", `directoryLogger`
  // "com.zarvent.agent.server.DirectoryWatcher". `caseInsensitive`: file names compare without
  // regard to case on this host.
  explicit FileWatcher(logging::Logger logger = {}, logging::Logger directoryLogger = {},
                       FileSystemPtr fs = FileSystem::native(), bool caseInsensitive = false);
  ~FileWatcher() override;
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // The watcher is its own lock (recursive); what changes its watch map needs it held.
  void lock() ZARVENT_ACQUIRE() { mutex_.lock(); }
  void unlock() ZARVENT_RELEASE() { mutex_.unlock(); }
  bool try_lock() ZARVENT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  void setMaxSignatureLength(int32_t length) { maxSignatureLength_ = length; }
  int32_t getMaxSignatureLength() const { return maxSignatureLength_; }
  void setTail(bool tail) { tail_ = tail; }
  bool isTail() const { return tail_; }
  // The section whose files this watcher tracks (the watch-map route shows its name).
  void setSection(SectionPtr section) { section_ = std::move(section); }
  // The agent's own probe files, which are never taken up.
  void setProbeFiles(std::shared_ptr<const ProbeFiles> probes) { probes_ = std::move(probes); }
  const SectionPtr& getSection() const { return section_; }
  // Keeps the store path and loads the saved states from it; a store that cannot be read is
  // logged and the watcher goes on without saved positions.
  void setSincedb(const std::string& path);
  const std::string& getSincedb() const { return sincedbFile_; }
  // How a finished store file replaces the old one (a test counts or fails the writes).
  void setStoreReplace(Registrar::ReplaceFile replace) {
    registrar_ = Registrar(std::move(replace));
  }

  // Starts watching one configured path ("*" anywhere makes it a wildcard path). Throws
  // std::runtime_error describing the first failure.
  virtual void addFilesToWatch(const std::string& path, PredefinedFieldsPtr fields,
                               int64_t deadTimeMillis, filter::FilterPtr filter,
                               const Encoding& encoding) ZARVENT_REQUIRES(this);
  // Merges the saved states into the watch map; once, after every path was added.
  virtual void initialize() ZARVENT_REQUIRES(this);
  // One change-detection cycle.
  void checkFiles() ZARVENT_REQUIRES(this);
  // Reads new data of every watched file with the reader, then saves the states; returns the
  // reader's running record count. Failures of reading or saving reach the caller. Also worth
  // calling when the reader's spool is full: the states' pending positions are then set back to
  // the committed ones, so an acknowledgement of this batch commits nothing it did not serve.
  int32_t readFiles(parser::reader::ParserFileReader& reader) ZARVENT_REQUIRES(this);
  // Acknowledgement: every pending position becomes the committed one; then the states are saved.
  // When they cannot be, nothing is committed and the failure reaches the caller.
  void commitPositions() ZARVENT_REQUIRES(this);
  // The same acknowledgement, saved by the readFiles that must follow (under the same hold of
  // the lock) together with the positions it reaches: one store write for both. When that save
  // fails, the acknowledgement is undone as commitPositions() does and nothing stays pending.
  void acknowledge() ZARVENT_REQUIRES(this);
  // Closes every open file handle of the watch map and removes the store's kept temporary
  // file. A closed watcher has been replaced by a reload: cycles, reads and acknowledgements on
  // it do nothing, so that a request that still holds it never overwrites the store of the
  // watcher that replaced it.
  virtual void close() ZARVENT_REQUIRES(this);
  bool isClosed() const ZARVENT_REQUIRES(this) { return closed_; }

  // The watch map's states, ordered by path.
  std::vector<FileStatePtr> getStates() const ZARVENT_REQUIRES(this);
  size_t observerCount() const ZARVENT_REQUIRES(this) { return observerList_.size(); }
  // Saved-form changes noted since the last save; never more than the watched files after a
  // cycle.
  size_t noteCount() const ZARVENT_REQUIRES(this) { return notes_->size(); }

  // Observer callbacks.
  void onFileCreate(const std::string& file, const PredefinedFieldsPtr& fields,
                    const filter::FilterPtr& filter, const Encoding& encoding)
      ZARVENT_REQUIRES(this);
  void onFileChange(const std::string& file, const PredefinedFieldsPtr& fields,
                    const filter::FilterPtr& filter, const Encoding& encoding)
      ZARVENT_REQUIRES(this);
  void onFileDelete(const std::string& file) ZARVENT_REQUIRES(this);
  void onDirectoryCreate(const std::string& directory, const FileFilterPtr& fileFilter,
                         const PredefinedFieldsPtr& fields, const filter::FilterPtr& filter,
                         const Encoding& encoding) ZARVENT_REQUIRES(this) override;
  void onDirectoryChange(const std::string& directory, const FileFilterPtr& fileFilter,
                         const PredefinedFieldsPtr& fields, const filter::FilterPtr& filter,
                         const Encoding& encoding) ZARVENT_REQUIRES(this) override;
  void onDirectoryDelete(const std::string& directory, const FileFilterPtr& fileFilter,
                         const PredefinedFieldsPtr& fields, const filter::FilterPtr& filter)
      ZARVENT_REQUIRES(this) override;

  // Whether `candidate` is `reference`'s file, possibly grown.
  bool sameState(FileState& candidate, FileState& reference);

 private:
  using WatchMap = std::map<std::string, FileStatePtr>;

  void addSingleFile(const std::string& path, const PredefinedFieldsPtr& fields,
                     int64_t deadTimeMillis, const filter::FilterPtr& filter,
                     const Encoding& encoding) ZARVENT_REQUIRES(this);
  void addWildCardFiles(const std::string& path, const PredefinedFieldsPtr& fields,
                        int64_t deadTimeMillis, const filter::FilterPtr& filter,
                        const Encoding& encoding) ZARVENT_REQUIRES(this);
  void initializeWatchMap(const std::string& directory, const FileFilterPtr& fileFilter,
                          const PredefinedFieldsPtr& fields, const filter::FilterPtr& filter,
                          const Encoding& encoding) ZARVENT_REQUIRES(this);
  void addFileToNewWatchMap(const std::string& file, const PredefinedFieldsPtr& fields,
                            const filter::FilterPtr& filter, const Encoding& encoding)
      ZARVENT_REQUIRES(this);
  void onFileCreateOrChange(const std::string& file, const PredefinedFieldsPtr& fields,
                            const filter::FilterPtr& filter, const Encoding& encoding, bool change)
      ZARVENT_REQUIRES(this);
  void onDirectoryCreateOrChange(const std::string& directory, const FileFilterPtr& fileFilter,
                                 const PredefinedFieldsPtr& fields, const filter::FilterPtr& filter,
                                 const Encoding& encoding, bool change) ZARVENT_REQUIRES(this);
  void retryUnreadableFiles() ZARVENT_REQUIRES(this);
  void processModifications() ZARVENT_REQUIRES(this);
  void removeMarkedFilesFromWatchMap() ZARVENT_REQUIRES(this);
  void printWatchMap() ZARVENT_REQUIRES(this);
  void forgetListedLengths() ZARVENT_REQUIRES(this);
  // The watch map gained or lost a path: the ordered states and the saved list's places are
  // made again when next needed.
  void membershipChanged() ZARVENT_REQUIRES(this);
  // The states in the watch map's order, kept between cycles that add or remove no path.
  const std::vector<FileStatePtr>& orderedStates() ZARVENT_REQUIRES(this);
  // Where the ordered states (when current) hold `path`'s state.
  std::optional<size_t> placeOf(std::string_view path) const ZARVENT_REQUIRES(this);
  // Sets every pending position back to the committed one, walking only the states that may
  // hold one when those are known.
  void resetPending() ZARVENT_REQUIRES(this);
  // The states of the watch map that noted a change since the last save; their notes cleared.
  std::vector<FileStatePtr> takeNotes() ZARVENT_REQUIRES(this);
  void boundNotes() ZARVENT_REQUIRES(this);
  // The save when no path came or went since the last one: only the states that noted a change
  // are rendered again. False when it cannot tell (the whole list is then made again).
  bool saveTouched(const std::vector<FileStatePtr>& touched, bool& changed) ZARVENT_REQUIRES(this);
  // Notes a state whose pending position may differ from its committed one.
  void noteChanged(const FileStatePtr& state) ZARVENT_REQUIRES(this);
  // Writes the store when its text differs from the one last written by this watcher.
  void saveStates() ZARVENT_REQUIRES(this);
  // saveStates(); when it fails, an acknowledgement not saved yet is undone (and, after a read,
  // nothing read stays pending), so memory never holds what the store lacks.
  void saveOrUndo(bool afterRead) ZARVENT_REQUIRES(this);
  bool isDeleted(const FileStatePtr& state) const ZARVENT_REQUIRES(this);
  // The one-level file observers by directory, each with where the last look-up in its listing
  // ended: the watch map's paths come in order, so each listing is walked once.
  using ObserverIndex =
      std::unordered_map<std::string_view,
                         std::vector<std::pair<const PollingFileObserver*, size_t>>>;
  struct ListingLookup {
    ObserverIndex index;
    std::string_view lastDirectory;
    ObserverIndex::iterator last = index.end();
  };
  // What the running cycle's listings (of the observers in `lookup`) found for `path` as a
  // regular file; null when they did not find it so.
  static const FileInfo* listedThisCycle(ListingLookup& lookup, const std::string& path);
  // Notes a path an observer reported, or a state was made for, for the next deletion pass.
  void touched(const std::string& path) ZARVENT_REQUIRES(this);
  // What a deletion pass finds for one state of the watch map, its listed length set.
  enum class Listing { GONE, LISTED, UNLISTED };
  Listing lookAt(const std::string& path, FileState& state, ListingLookup& lookup)
      ZARVENT_REQUIRES(this);
  std::string canonicalOrSelf(const std::string& path) const;
  std::string canonicalPattern(const std::string& directoryPart) const;

  logging::Logger logger_;
  FileSystemPtr fs_;
  bool caseInsensitive_;
  std::recursive_mutex mutex_;
  // Tells the file observers which entries changed, so a cycle looks only at those; made with
  // the first observer (none where the system has no such service). Declared before the
  // observers, which it must outlive.
  std::unique_ptr<ChangeFeed> feed_ ZARVENT_GUARDED_BY(this);
  bool feedTried_ ZARVENT_GUARDED_BY(this) = false;
  std::vector<PollingFileObserverPtr> observerList_ ZARVENT_GUARDED_BY(this);
  // One file observer per (canonical directory, file filter): observing again lists the files
  // again but adds no second observer.
  std::set<std::pair<std::string, const FileFilter*>> observed_;
  WatchMap curWatchMap_ ZARVENT_GUARDED_BY(this);
  WatchMap newWatchMap_ ZARVENT_GUARDED_BY(this);
  // Files found whose state could not be built (no permission, an I/O error): tried again at
  // every cycle, because a file that never changes again would never be reported again.
  struct Unreadable {
    PredefinedFieldsPtr fields;
    filter::FilterPtr filter;
    Encoding encoding;
    std::string message;  // the failure last logged: the same one is not logged again
  };
  std::map<std::string, Unreadable> unreadable_ ZARVENT_GUARDED_BY(this);
  // Set before the watcher is shared, and never again.
  std::shared_ptr<const ProbeFiles> probes_;
  // Deletion marks set by observers during the running cycle.
  std::set<const FileState*> markedDeleted_ ZARVENT_GUARDED_BY(this);
  std::optional<std::vector<FileStatePtr>> savedStates_;
  std::string sincedbFile_;
  Registrar registrar_;
  // The store as last written (or found equal): each state with its revision and its text then,
  // in the watch map's order. A save renders only the states whose revision moved, and writes
  // nothing when no text changed.
  struct Saved {
    FileStatePtr state;
    uint64_t revision = 0;
    std::string text;
  };
  std::vector<Saved> saved_;
  std::string scratch_;
  // The saved text of one state.
  std::string render(const FileState& state);
  // Writes the store from the list's texts; on failure forgets every kept text.
  void writeSaved(const std::vector<Saved>& list) ZARVENT_REQUIRES(this);
  bool storeWrittenOnce_ = false;
  // Goes up whenever a path comes into or leaves the watch map; a state that replaces another
  // at its path keeps the places.
  uint64_t membership_ = 0;
  std::vector<FileStatePtr> ordered_;
  uint64_t orderedMembership_ = UINT64_MAX;
  uint64_t savedMembership_ = UINT64_MAX;  // saved_ is in ordered_'s places while equal
  // States whose pending position may differ from the committed one (every state while
  // !pendingKnown_). May repeat a state or name one that left the map.
  std::vector<FileStatePtr> pending_;
  bool pendingKnown_ = false;
  // Where the watch map's states note a change of their saved form.
  std::shared_ptr<FileState::ChangeNotes> notes_ = std::make_shared<FileState::ChangeNotes>();
  // Paths an observer reported, or a state was made for, since the last deletion pass.
  std::vector<std::string> cycleTouched_ ZARVENT_GUARDED_BY(this);
  // The watch map's keys whose state the last pass kept though no listing found its file: a
  // file can vanish from those without a report, so every pass looks at them again. Only passes
  // remove keys, and never these, so they stay valid until the next pass.
  std::vector<const std::string*> unlisted_ ZARVENT_GUARDED_BY(this);
  // Whether the last pass looked at every state against fresh listings, and with how many
  // observers: until one of those changes, a pass need look only at what the cycle touched.
  bool passCurrent_ ZARVENT_GUARDED_BY(this) = false;
  size_t passObservers_ ZARVENT_GUARDED_BY(this) = 0;
  // What an acknowledgement not saved yet changed: each state with its positions before it.
  struct Unsaved {
    FileStatePtr state;
    int64_t pointer = 0;
    int64_t newPointer = 0;
  };
  std::vector<Unsaved> unsavedAck_;
  SectionPtr section_;
  int32_t maxSignatureLength_ = 4096;
  bool tail_ = false;
  bool closed_ ZARVENT_GUARDED_BY(this) = false;
  // Set while a detection cycle's listings are fresh, for the deletion pass that follows them.
  bool listingsFresh_ ZARVENT_GUARDED_BY(this) = false;
  // Set by a cycle, cleared by whatever comes after it but its read: the states' listed
  // lengths are then the files' lengths of a moment ago.
  bool listedLengthsFresh_ ZARVENT_GUARDED_BY(this) = false;
  DirectoryWatcher directoryWatcher_;
};

using FileWatcherPtr = std::shared_ptr<FileWatcher>;

}  // namespace zarvent::agent::server
