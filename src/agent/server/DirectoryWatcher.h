// Expands the directory part of a configured wildcard path (such as /logs/**/rphost_*/) into the
// directories whose files are watched, keeps subtree observers where matching directories can
// appear, and tells its file watcher, during each detection cycle, about directories that were
// selected or went away. No lock and no thread: the owner (a FileWatcher, under its own lock, or
// one request of the accessibility route) drives it. The file system and the target given to the
// constructor must outlive it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/server/FileFilter.h"
#include "agent/server/FileSystem.h"
#include "agent/server/PollingFileObserver.h"
#include "agent/server/PredefinedFields.h"
#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"

namespace zarvent::agent::server {

using PredefinedFieldsPtr = std::shared_ptr<const PredefinedFields>;
// The text encoding of a files entry; absent when the entry gives none.
using Encoding = std::optional<std::string>;

class DirectoryWatcher;
class DirectoryRegex;

// The file watcher's side of the directory events.
class DirectoryEventTarget {
 public:
  virtual ~DirectoryEventTarget() = default;
  virtual void onDirectoryCreate(const std::string& directory, const FileFilterPtr& fileFilter,
                                 const PredefinedFieldsPtr& fields, const filter::FilterPtr& filter,
                                 const Encoding& encoding) = 0;
  virtual void onDirectoryChange(const std::string& directory, const FileFilterPtr& fileFilter,
                                 const PredefinedFieldsPtr& fields, const filter::FilterPtr& filter,
                                 const Encoding& encoding) = 0;
  virtual void onDirectoryDelete(const std::string& directory, const FileFilterPtr& fileFilter,
                                 const PredefinedFieldsPtr& fields,
                                 const filter::FilterPtr& filter) = 0;
};

// The directory observers' listener for one watch request; it also holds the request's set of
// selected directories.
class DirectoryChangeListener final : public FileChangeListener {
 public:
  DirectoryChangeListener(DirectoryWatcher* watcher, std::string wildCard, FileFilterPtr fileFilter,
                          PredefinedFieldsPtr fields, filter::FilterPtr filter, Encoding encoding);
  ~DirectoryChangeListener() override;

  const std::string& getWildCard() const { return wildCard_; }
  const FileFilterPtr& getFileFilter() const { return fileFilter_; }
  const PredefinedFieldsPtr& getFields() const { return fields_; }
  const filter::FilterPtr& getFilter() const { return filter_; }
  const Encoding& getEncoding() const { return encoding_; }

  void onDirectoryCreate(const std::string& directory) override;
  void onDirectoryChange(const std::string& directory) override;
  void onDirectoryDelete(const std::string& directory) override;

 private:
  friend class DirectoryWatcher;
  DirectoryWatcher* watcher_;
  std::string wildCard_;
  FileFilterPtr fileFilter_;
  PredefinedFieldsPtr fields_;
  filter::FilterPtr filter_;
  Encoding encoding_;
  std::set<std::string> selected_;
  std::unique_ptr<DirectoryRegex> regex_;  // built on first use from wildCard_
};

class DirectoryWatcher {
 public:
  // Identifies one watch request: requests with equal keys share one listener.
  struct WatchKey {
    std::string wildCard;
    FileFilterPtr fileFilter;
    PredefinedFieldsPtr fields;
    filter::FilterPtr filter;
    Encoding encoding;

    bool operator==(const WatchKey& other) const;
    std::string toString() const;
  };

  // `fileWatcher` may be null (the accessibility route's own watcher).
  DirectoryWatcher(DirectoryEventTarget* fileWatcher, logging::Logger logger,
                   FileSystemPtr fs = FileSystem::native(), bool caseInsensitive = false);
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // The directories that the part before the last "/" of `wildCard` selects: the request's own
  // set, which later events keep up to date. Null when the pattern has no directory part, or its
  // literal start exists and is not a directory.
  const std::set<std::string>* addWildCardDirectories(const std::string& wildCard,
                                                      const FileFilterPtr& fileFilter,
                                                      const PredefinedFieldsPtr& fields,
                                                      const filter::FilterPtr& filter,
                                                      const Encoding& encoding);
  // The literal start, wildcard components and "**" of the standardised pattern.
  std::vector<std::string> getWildCardParts(const std::string& wildCard) const;
  // One comparison pass of every directory observer; `fs` (the cycle's cache) lists for them.
  void checkAndNotify(const FileSystem* fs = nullptr);

  void onDirectoryCreate(const std::string& directory, DirectoryChangeListener& listener);
  void onDirectoryChange(const std::string& directory, DirectoryChangeListener& listener);
  void onDirectoryDelete(const std::string& directory, DirectoryChangeListener& listener);

  // Normalised pattern cut at its last separator; nullopt when ".." climbs above its start.
  static std::optional<std::string> standardWildCard(const std::string& wildCard,
                                                     bool caseInsensitive);
  static std::vector<std::string> getScanParts(const std::string& standardWildCard);

  // The observed directories, for diagnostics and tests.
  std::vector<std::string> observedDirectories() const;

 private:
  using Identity = PollingFileObserver::Identity;
  struct WalkStep;

  DirectoryChangeListener& getCreateListener(const WatchKey& key);
  void walkDirectories(const std::string& dir, const std::vector<std::string>& parts, size_t index,
                       bool recursive, DirectoryChangeListener& listener,
                       std::set<std::tuple<Identity, size_t, bool>>& visited);
  bool canMatch(const std::string& directory, DirectoryChangeListener& listener);
  bool matches(const std::string& directory, DirectoryChangeListener& listener);
  std::string testedText(const std::string& directory) const;
  PollingFileObserverPtr getCreateObserver(const std::string& dir,
                                           const std::shared_ptr<DirectoryChangeListener>& l);
  void deleteObserver(const std::string& dir, const DirectoryChangeListener& listener);
  std::shared_ptr<DirectoryChangeListener> shared(DirectoryChangeListener& listener) const;
  void handleCreateOrChange(const std::string& directory, DirectoryChangeListener& listener,
                            bool change);
  void handleDelete(const std::string& directory, DirectoryChangeListener& listener);

  DirectoryEventTarget* fileWatcher_;
  logging::Logger logger_;
  FileSystemPtr fs_;
  bool caseInsensitive_;
  std::map<std::string, PollingFileObserverPtr> observersMap_;
  // Which observed path holds each directory, so that a link never gets the same directory a
  // second observer under a longer path (link cycles would otherwise grow without end).
  std::map<Identity, std::string> observedIdentities_;
  std::vector<std::pair<WatchKey, std::shared_ptr<DirectoryChangeListener>>> listeners_;
};

}  // namespace zarvent::agent::server
