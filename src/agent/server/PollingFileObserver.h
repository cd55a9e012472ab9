// A polling file-change observer for one directory: it keeps a snapshot of the directory and, on
// each checkAndNotify() call, lists the directory again, compares and tells its listeners what
// was created, changed or deleted. It has no thread; notifications arrive synchronously on the
// caller's thread. With a filter that admits regular files only it sees one directory level;
// without a filter it sees the whole subtree (links to directories followed, each directory at
// most once per path so that link cycles end). The file system must outlive the observer.
#pragma once

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/server/ChangeFeed.h"
#include "agent/server/FileFilter.h"
#include "agent/server/FileSystem.h"

namespace zarvent::agent::server {

class FileChangeListener {
 public:
  virtual ~FileChangeListener() = default;
  virtual void onDirectoryCreate(const std::string& directory) { (void)directory; }
  virtual void onDirectoryChange(const std::string& directory) { (void)directory; }
  virtual void onDirectoryDelete(const std::string& directory) { (void)directory; }
  virtual void onFileCreate(const std::string& file) { (void)file; }
  virtual void onFileChange(const std::string& file) { (void)file; }
  virtual void onFileDelete(const std::string& file) { (void)file; }
};

using FileChangeListenerPtr = std::shared_ptr<FileChangeListener>;

class PollingFileObserver {
 public:
  using Identity = std::pair<dev_t, ino_t>;

  // How long a one-level observer with a change feed goes at most without listing its
  // directory whole: what the feed cannot see (writes through a link or a mapping, a clock set
  // back) is found within this time.
  static constexpr std::chrono::seconds FULL_LOOK_INTERVAL{5};

  // `filter` may be null (whole subtree, directories included). The snapshot starts empty.
  PollingFileObserver(std::string directory, FileFilterPtr filter, FileSystemPtr fs);
  ~PollingFileObserver();
  PollingFileObserver(const PollingFileObserver&) = delete;
  PollingFileObserver& operator=(const PollingFileObserver&) = delete;

  // A one-level observer then asks `feed` which entries changed and looks again at those
  // (and at entries that are links) alone, instead of listing its directory every time; it
  // lists it whole when the feed cannot tell, when an entry's filter answer may have changed
  // with the clock, and every FULL_LOOK_INTERVAL. Set before initialize(); `feed` must outlive
  // the observer. Notifications are the same either way.
  void useChangeFeed(ChangeFeed* feed);

  const std::string& getDirectory() const { return directory_; }
  const FileFilterPtr& getFileFilter() const { return filter_; }

  void addListener(FileChangeListenerPtr listener);
  void removeListener(const FileChangeListener* listener);
  const std::vector<FileChangeListenerPtr>& getListeners() const { return listeners_; }

  // Takes the first snapshot without notifying anyone.
  void initialize();
  // Lists the directory, notifies the differences to the snapshot and keeps the new listing.
  // `fs` (the cycle's cache, say) replaces the observer's own file system for this call.
  void checkAndNotify(const FileSystem* fs = nullptr);

  // The attributes the last listing of a one-level observer found for `name` when it was a
  // regular file (links followed); null otherwise and for a subtree observer. Valid until the
  // next listing.
  const FileInfo* listedRegularFile(std::string_view name) const;
  // The same, looking from `cursor` (an index into the listing, which it moves to where `name`
  // is or would be): names asked in increasing order cost one walk of the listing in all.
  const FileInfo* listedRegularFile(std::string_view name, size_t& cursor) const;

  // Device and inode of the directory as of the last listing that found it.
  std::optional<Identity> identity() const { return identity_; }

 private:
  struct Node {
    std::string name;
    FileInfo info;
    std::vector<Node> children;
  };

  std::optional<std::vector<Node>> listLevel(const FileSystem& fs, const std::string& dir,
                                             std::vector<Identity>& path);
  void compare(const std::string& base, const std::vector<Node>& before,
               const std::vector<Node>& after);
  void notifyCreated(const std::string& base, const Node& node);
  void notifyDeleted(const std::string& base, const Node& node);
  template <typename F>
  void each(F&& f);
  static std::string join(const std::string& base, const std::string& name);
  // Takes what the feed noted and applies it to the snapshot; false when the directory must be
  // listed whole instead.
  bool checkChanges(const FileSystem& fs, const FileInfo& root);
  void subscribe(const FileInfo& root);
  void unsubscribe();
  // After a whole listing: when the next one is due.
  void noteWholeListing();

  std::string directory_;
  FileFilterPtr filter_;
  FileSystemPtr fs_;
  bool subtree_;
  std::vector<FileChangeListenerPtr> listeners_;
  std::vector<Node> snapshot_;
  std::optional<Identity> identity_;
  ChangeFeed* feed_ = nullptr;
  int subscription_ = -1;
  Identity subscribedTo_{};
  std::chrono::steady_clock::time_point wholeListingDue_{};
  int64_t filterAnswersUntil_ = INT64_MAX;  // wall-clock milliseconds
  std::vector<std::string> links_;          // entries that are links: their targets change unseen
};

using PollingFileObserverPtr = std::shared_ptr<PollingFileObserver>;

}  // namespace zarvent::agent::server
