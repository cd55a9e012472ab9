#include "agent/server/FileWatcher.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "agent/server/FileSigner.h"
#include "agent/server/IOException.h"
#include "agent/server/LogFormat.h"
#include "agent/server/Registrar.h"
#include "parser/reader/ParserFileReader.h"

namespace zarvent::agent::server {
namespace {

std::string message(const std::exception& e) {
  const char* m = e.what();
  return m && *m ? m : "null";
}

std::string pathOf(const FileState& s) { return s.getFile() ? *s.getFile() : "null"; }

// The listener of one file observer: hands its events, with the files entry's values, to the
// watcher.
class FileModificationListener final : public FileChangeListener {
 public:
  FileModificationListener(PredefinedFieldsPtr fields, FileWatcher* watcher,
                           filter::FilterPtr filter, Encoding encoding)
      : fields_(std::move(fields)),
        watcher_(watcher),
        filter_(std::move(filter)),
        encoding_(std::move(encoding)) {}
  // Called by the observer within the watcher's cycle, so the watcher is held.
  void onFileCreate(const std::string& file) override ZARVENT_REQUIRES(watcher_) {
    watcher_->onFileCreate(file, fields_, filter_, encoding_);
  }
  void onFileChange(const std::string& file) override ZARVENT_REQUIRES(watcher_) {
    watcher_->onFileChange(file, fields_, filter_, encoding_);
  }
  void onFileDelete(const std::string& file) override ZARVENT_REQUIRES(watcher_) {
    watcher_->onFileDelete(file);
  }

 private:
  PredefinedFieldsPtr fields_;
  FileWatcher* watcher_;
  filter::FilterPtr filter_;
  Encoding encoding_;
};

// Splits at the last "/" or "\": the directory part keeps its separator.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  size_t i = path.find_last_of("/\\");
  if (i == std::string::npos) return {"", path};
  return {path.substr(0, i + 1), path.substr(i + 1)};
}

}  // namespace

FileWatcher::FileWatcher(logging::Logger logger, logging::Logger directoryLogger, FileSystemPtr fs,
                         bool caseInsensitive)
    : logger_(std::move(logger)),
      fs_(std::move(fs)),
      caseInsensitive_(caseInsensitive),
      directoryWatcher_(this, std::move(directoryLogger), fs_, caseInsensitive) {}

FileWatcher::~FileWatcher() = default;

std::string FileWatcher::canonicalOrSelf(const std::string& path) const {
  return fs_->canonical(path);
}

void FileWatcher::setSincedb(const std::string& path) {
  sincedbFile_ = path;
  logger_.debug("Loading saved states");
  std::vector<std::string> skipped;
  try {
    savedStates_ = registrar_.readStateFromJson(path, &skipped);
  } catch (const std::exception& e) {
    // The store is kept for a look, since the first save would overwrite it.
    logger_.error("Could not load saved states : " + message(e));
    // The states complete before the damage keep their positions; only the rest is read again.
    std::string salvageFailure;
    try {
      std::vector<FileStatePtr> complete = registrar_.readStatesBeforeDamage(path, &skipped);
      if (!complete.empty()) savedStates_ = std::move(complete);
    } catch (const std::exception& d) {
      salvageFailure = message(d);
    }
    try {
      const std::string kept = Registrar::keepDamagedStore(path);
      logger_.error("The position store " + path + " was renamed to " + kept +
                    "; its files without a complete saved state are read as new files");
    } catch (const std::exception& k) {
      logger_.error("Could not keep the damaged position store " + path + " : " + message(k));
    }
    if (!salvageFailure.empty())
      logger_.error("Could not read the damaged position store " + path + " : " + salvageFailure);
    else if (savedStates_)
      logger_.warn("Kept the " + std::to_string(savedStates_->size()) +
                   " saved states complete before the damage in " + path);
  }
  for (const auto& entry : skipped)
    logger_.warn("Skipped a saved state of " + path + " : " + entry);
}

void FileWatcher::addFilesToWatch(const std::string& path, PredefinedFieldsPtr fields,
                                  int64_t deadTimeMillis, filter::FilterPtr filter,
                                  const Encoding& encoding) {
  try {
    if (path.find('*') != std::string::npos)
      addWildCardFiles(path, fields, deadTimeMillis, filter, encoding);
    else
      addSingleFile(path, fields, deadTimeMillis, filter, encoding);
  } catch (const IOException& e) {
    throw std::runtime_error("IOException: " + message(e));
  } catch (const std::exception& e) {
    throw std::runtime_error("Exception: " + message(e));
  }
}

void FileWatcher::addSingleFile(const std::string& path, const PredefinedFieldsPtr& fields,
                                int64_t deadTimeMillis, const filter::FilterPtr& filter,
                                const Encoding& encoding) {
  if (path.find('\0') != std::string::npos) throw IOException("Invalid file path");
  logger_.info("Watching file : " + fs_->canonical(path));
  auto [directory, name] = splitPath(path);
  auto fileFilter = std::make_shared<AndFileFilter>(std::vector<FileFilterPtr>{
      std::make_shared<RegularFileFilter>(), std::make_shared<NameFileFilter>(name),
      std::make_shared<LastModifiedFileFilter>(deadTimeMillis)});
  initializeWatchMap(directory, fileFilter, fields, filter, encoding);
}

std::string FileWatcher::canonicalPattern(const std::string& directoryPart) const {
  // The literal start (the components before the first wildcard) is resolved, so that keys,
  // restored states and the paths of reported directories all agree on one spelling.
  if (directoryPart.empty()) return directoryPart;
  size_t star = directoryPart.find('*');
  size_t cut =
      star == std::string::npos ? directoryPart.size() : directoryPart.find_last_of("/\\", star);
  std::string prefix = cut == std::string::npos ? "." : directoryPart.substr(0, cut);
  std::string rest = cut == std::string::npos ? directoryPart : directoryPart.substr(cut);
  if (prefix.empty()) prefix = "/";
  std::string start = fs_->canonical(prefix);
  if (rest.empty()) return start + "/";
  if (rest[0] == '/' || rest[0] == '\\') return start + rest;
  return start + "/" + rest;
}

void FileWatcher::addWildCardFiles(const std::string& path, const PredefinedFieldsPtr& fields,
                                   int64_t deadTimeMillis, const filter::FilterPtr& filter,
                                   const Encoding& encoding) {
  logger_.info("Watching wildcard files : " + path);
  auto [directory, name] = splitPath(path);
  auto fileFilter = std::make_shared<AndFileFilter>(
      std::vector<FileFilterPtr>{std::make_shared<RegularFileFilter>(),
                                 std::make_shared<WildcardFileFilter>(name, caseInsensitive_),
                                 std::make_shared<LastModifiedFileFilter>(deadTimeMillis)});
  const auto* directories = directoryWatcher_.addWildCardDirectories(
      canonicalPattern(directory), fileFilter, fields, filter, encoding);
  if (!directories) return;
  std::vector<std::string> list(directories->begin(), directories->end());
  for (const auto& d : list) {
    if (logger_.isTraceEnabled())
      logger_.trace("Directory : " + canonicalOrSelf(d) + ", wildcard : " + name);
    initializeWatchMap(d, fileFilter, fields, filter, encoding);
  }
}

void FileWatcher::initializeWatchMap(const std::string& directory, const FileFilterPtr& fileFilter,
                                     const PredefinedFieldsPtr& fields,
                                     const filter::FilterPtr& filter, const Encoding& encoding) {
  FileInfo info = fs_->stat(directory);
  if (info.exists && !info.directory) {
    logger_.warn("Directory " + directory + " does not exist");
    return;
  }
  // Keys are built from the canonical directory, the same spelling a restored state rebuilds.
  std::string dir = directory.empty() ? directory : fs_->canonical(directory);
  if (observed_.insert({dir, fileFilter.get()}).second) {
    auto observer = std::make_shared<PollingFileObserver>(dir, fileFilter, fs_);
    // Only the host's own file system has a feed that matches what it lists.
    if (!feedTried_ && fs_ == FileSystem::native()) {
      feedTried_ = true;
      feed_ = ChangeFeed::open();
    }
    if (feed_ && fs_ == FileSystem::native()) observer->useChangeFeed(feed_.get());
    observer->addListener(
        std::make_shared<FileModificationListener>(fields, this, filter, encoding));
    observerList_.push_back(observer);
    observer->initialize();
  }
  if (!info.exists) return;
  FileSystem::NameFilter names = [&](std::string_view n) { return fileFilter->acceptName(n); };
  auto entries = fs_->list(dir, &names);
  if (!entries) return;
  for (const auto& e : *entries)
    if (fileFilter->accept(e.name, e.info))
      addFileToNewWatchMap(dir + (dir.back() == '/' ? "" : "/") + e.name, fields, filter, encoding);
}

void FileWatcher::addFileToNewWatchMap(const std::string& file, const PredefinedFieldsPtr& fields,
                                       const filter::FilterPtr& filter, const Encoding& encoding) {
  if (probes_ && probes_->contains(file)) return;
  try {
    auto state = std::make_shared<FileState>(file);
    // The entry's fields and filter are never changed once built: its files share them.
    state->setFields(fields);
    state->setFilter(filter);
    state->setLogFormat(logformat::determine(file));
    state->setEncoding(encoding);
    int32_t length = int32_t(std::min<int64_t>(state->getSize(), maxSignatureLength_));
    state->setSignatureLength(length);
    state->setSignature(FileSigner::computeSignature(*state, length));
    if (logger_.isTraceEnabled())
      logger_.trace("Setting signature of size : " + std::to_string(length) + " on file : " + file +
                    " : " + std::to_string(state->getSignature()));
    newWatchMap_[file] = state;
    if (unreadable_.erase(file) != 0) logger_.info("File can be read again : " + file);
  } catch (const std::exception& e) {
    // Logged when first met and when the failure changes, not at every cycle's retry.
    const std::string text = message(e);
    auto [it, fresh] = unreadable_.try_emplace(file);
    Unreadable& u = it->second;
    u.fields = fields;
    u.filter = filter;
    u.encoding = encoding;
    if (fresh || u.message != text) {
      logger_.error("Caught IOException in addFileToWatchMap : " + text + "; file " + file +
                    " is tried again at every cycle");
      u.message = text;
    }
  }
}

void FileWatcher::retryUnreadableFiles() {
  std::vector<std::string> files;
  for (const auto& [file, u] : unreadable_) files.push_back(file);
  for (const auto& file : files) {
    if (newWatchMap_.count(file)) continue;  // reported by its observer in this cycle
    FileInfo info = fs_->stat(file);
    if (!info.exists || info.directory) {
      unreadable_.erase(file);
      continue;
    }
    const Unreadable u = unreadable_[file];
    addFileToNewWatchMap(file, u.fields, u.filter, u.encoding);
  }
}

void FileWatcher::onFileCreate(const std::string& file, const PredefinedFieldsPtr& fields,
                               const filter::FilterPtr& filter, const Encoding& encoding) {
  onFileCreateOrChange(file, fields, filter, encoding, false);
}

void FileWatcher::onFileChange(const std::string& file, const PredefinedFieldsPtr& fields,
                               const filter::FilterPtr& filter, const Encoding& encoding) {
  onFileCreateOrChange(file, fields, filter, encoding, true);
}

void FileWatcher::onFileCreateOrChange(const std::string& file, const PredefinedFieldsPtr& fields,
                                       const filter::FilterPtr& filter, const Encoding& encoding,
                                       bool change) {
  touched(file);
  try {
    if (logger_.isDebugEnabled())
      logger_.debug(
          std::string(change ? "Change detected on file : " : "Create detected on file : ") +
          fs_->canonical(file));
  } catch (const std::exception& e) {
    logger_.error(std::string(change ? "Caught IOException in onFileChange : "
                                     : "Caught IOException in onFileCreate : ") +
                  message(e));
    return;
  }
  addFileToNewWatchMap(file, fields, filter, encoding);
}

void FileWatcher::onFileDelete(const std::string& file) {
  touched(file);
  try {
    if (logger_.isDebugEnabled())
      logger_.debug("Delete detected on file : " + fs_->canonical(file));
  } catch (const std::exception& e) {
    logger_.error("Caught IOException in onFileDelete: " + message(e));
    return;
  }
  unreadable_.erase(file);
  auto it = curWatchMap_.find(file);
  if (it != curWatchMap_.end()) markedDeleted_.insert(it->second.get());
}

void FileWatcher::onDirectoryCreate(const std::string& directory, const FileFilterPtr& fileFilter,
                                    const PredefinedFieldsPtr& fields,
                                    const filter::FilterPtr& filter, const Encoding& encoding) {
  onDirectoryCreateOrChange(directory, fileFilter, fields, filter, encoding, false);
}

void FileWatcher::onDirectoryChange(const std::string& directory, const FileFilterPtr& fileFilter,
                                    const PredefinedFieldsPtr& fields,
                                    const filter::FilterPtr& filter, const Encoding& encoding) {
  onDirectoryCreateOrChange(directory, fileFilter, fields, filter, encoding, true);
}

void FileWatcher::onDirectoryCreateOrChange(const std::string& directory,
                                            const FileFilterPtr& fileFilter,
                                            const PredefinedFieldsPtr& fields,
                                            const filter::FilterPtr& filter,
                                            const Encoding& encoding, bool change) {
  try {
    if (logger_.isTraceEnabled())
      logger_.trace(std::string(change ? "Directory changed : " : "Directory created : ") +
                    fs_->canonical(directory) + "; files will be watched");
    initializeWatchMap(directory, fileFilter, fields, filter, encoding);
  } catch (const std::exception& e) {
    logger_.error(std::string(change ? "Caught Exception in onDirectoryChange: "
                                     : "Caught Exception in onDirectoryCreate: ") +
                  message(e));
  }
}

void FileWatcher::onDirectoryDelete(const std::string& directory, const FileFilterPtr&,
                                    const PredefinedFieldsPtr&, const filter::FilterPtr&) {
  try {
    if (logger_.isTraceEnabled())
      logger_.trace("Directory deleted : " + fs_->canonical(directory) + "; can't do anything");
  } catch (const std::exception& e) {
    logger_.error("Caught IOException in onDirectoryDelete: " + message(e));
  }
}

void FileWatcher::initialize() {
  logger_.debug("Initializing FileWatcher");
  if (savedStates_) {
    for (auto& saved : *savedStates_) {
      std::string path = pathOf(*saved);
      if (saved->getFile() && newWatchMap_.count(path)) {
        logger_.info("    Loading file state: " + path +
                     ": pointer = " + std::to_string(saved->getPointer()));
        curWatchMap_[path] = saved;
        saved->noteChangesIn(notes_);
        membershipChanged();
      } else {
        logger_.info("    Dropping file state: " + path + " - not matches any wildcard");
      }
    }
    // Merged once: what the watch map took lives on there, the rest is of no further use.
    savedStates_.reset();
  }
  processModifications();
  if (tail_) {
    for (auto& [path, state] : curWatchMap_) {
      if (state->getPointer() == 0) {
        // The pending position moves too, so that an acknowledgement keeps the jump.
        state->setPointer(state->getSize());
        state->setNewPointer(state->getSize());
      }
    }
  }
  printWatchMap();
}

void FileWatcher::checkFiles() {
  if (closed_) return;
  // While every state noted is still alive.
  forgetListedLengths();
  // Left by a cycle that failed before its deletion pass: what it touched was not looked at.
  if (!cycleTouched_.empty()) {
    cycleTouched_.clear();
    passCurrent_ = false;
  }
  logger_.trace("Checking files");
  logger_.trace("==============");
  // Nested observers of one tree share the cycle's listings: each directory is listed once.
  CycleFileSystem cycle(*fs_);
  directoryWatcher_.checkAndNotify(&cycle);
  // Observers added by the directory pass take part; their first snapshot was just taken.
  for (size_t i = 0; i < observerList_.size(); ++i) {
    auto observer = observerList_[i];
    observer->checkAndNotify(&cycle);
  }
  retryUnreadableFiles();
  listingsFresh_ = true;
  try {
    processModifications();
  } catch (...) {
    listingsFresh_ = false;
    cycleTouched_.clear();
    passCurrent_ = false;
    throw;
  }
  listingsFresh_ = false;
  listedLengthsFresh_ = true;
  boundNotes();
  printWatchMap();
}

void FileWatcher::boundNotes() {
  // Cycles without saves (watch-map requests while no collector pulls) must not let the notes
  // of replaced states grow without bound: past the map's size they are dropped, and the next
  // save compares every state instead.
  if (notes_->size() <= curWatchMap_.size()) return;
  takeNotes();
  savedMembership_ = UINT64_MAX;
}

const FileInfo* FileWatcher::listedThisCycle(ListingLookup& lookup, const std::string& path) {
  // Split in place: this runs for every watched file at every cycle.
  const size_t cut = path.find_last_of("/\\");
  const std::string_view whole(path);
  std::string_view dir = cut == std::string::npos ? std::string_view() : whole.substr(0, cut + 1);
  const std::string_view name = cut == std::string::npos ? whole : whole.substr(cut + 1);
  if (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // Neighbours in the watch map mostly share their directory.
  if (lookup.last == lookup.index.end() || dir != lookup.lastDirectory) {
    lookup.last = lookup.index.find(dir);
    lookup.lastDirectory = dir;
  }
  if (lookup.last == lookup.index.end()) return nullptr;
  for (auto& [observer, cursor] : lookup.last->second)
    if (const FileInfo* info = observer->listedRegularFile(name, cursor)) return info;
  return nullptr;
}

bool FileWatcher::isDeleted(const FileStatePtr& state) const {
  return markedDeleted_.count(state.get()) || state->isDeleted();
}

void FileWatcher::processModifications() {
  const bool trace = logger_.isTraceEnabled();
  auto link = [](const FileStatePtr& n, const FileStatePtr& o) {
    n->setOldFileState(o);
    o->setMatchedToNewFile(true);
  };
  // Phase A: match every new state with the state it continues, if any. The same-path test
  // comes first for every path: an old state whose path now holds another file (a rotation
  // that reused the name) may have moved to a new name just like a deleted one.
  std::map<std::string, bool> samePath;
  for (auto& [path, n] : newWatchMap_) {
    auto old = curWatchMap_.find(path);
    if (old != curWatchMap_.end()) samePath[path] = sameState(*n, *old->second);
  }
  auto replaced = [&](const std::string& oldPath) {
    auto it = samePath.find(oldPath);
    return it != samePath.end() && !it->second;
  };
  for (auto& [path, n] : newWatchMap_) {
    if (trace) {
      logger_.trace("Checking file : " + canonicalOrSelf(path));
      logger_.trace("-- Last modified : " + std::to_string(n->getLastModified()));
      logger_.trace("-- Size : " + std::to_string(n->getSize()));
      logger_.trace("-- Directory : " + n->getDirectory().value_or("null"));
      logger_.trace("-- Filename : " + n->getFileName().value_or("null"));
      logger_.trace("-- Pointer : " + std::to_string(n->getPointer()));
      logger_.trace("-- New pointer : " + std::to_string(n->getNewPointer()));
    }
    logger_.trace("Determine if file has just been written to");
    auto same = curWatchMap_.find(path);
    if (same != curWatchMap_.end() && samePath[path]) {
      link(n, same->second);
      continue;
    }
    logger_.trace("Determine if file has been renamed and/or written to");
    bool renamed = false;
    for (auto& [oldPath, o] : curWatchMap_) {
      if (oldPath != path && !o->isMatchedToNewFile() && (isDeleted(o) || replaced(oldPath)) &&
          o->getDirectory() == n->getDirectory() && sameState(*n, *o)) {
        link(n, o);
        renamed = true;
        break;
      }
    }
    if (renamed || n->getOldFileState()) continue;
    if (same == curWatchMap_.end()) continue;
    // Two names that exchanged their contents.
    const FileStatePtr& x = same->second;
    for (auto& [otherPath, m] : newWatchMap_) {
      auto y = curWatchMap_.find(otherPath);
      if (y == curWatchMap_.end() || y->second->isMatchedToNewFile() || otherPath == path ||
          x->getDirectory() != y->second->getDirectory())
        continue;
      if (sameState(*m, *x) && sameState(*n, *y->second)) {
        link(n, y->second);
        link(m, x);
        break;
      }
    }
  }
  // Phase B: linked states take over positions and format.
  const bool debug = logger_.isDebugEnabled();
  for (auto& [path, n] : newWatchMap_) {
    if (trace) logger_.trace("Refreshing file state: " + path);
    FileStatePtr o = n->getOldFileState();
    if (!o) {
      auto x = curWatchMap_.find(path);
      if (x != curWatchMap_.end()) {
        if (debug)
          logger_.debug("File " + path +
                        " has been replaced and not renamed; not retrieving pointer");
        x->second->closeRandomAccessFile();
      } else if (debug) {
        logger_.debug("File " + path + " has been created; not retrieving pointer");
      }
      continue;
    }
    if (n->getFileName() == o->getFileName()) {
      if (debug) logger_.debug("New data was added into the file " + path + "; keep pointer");
    } else if (logger_.isEnabled(logging::Level::INFO) && (n->length() >= 4 || o->length() >= 4)) {
      logger_.info("File rename was detected: " + pathOf(*o) + " -> " + path + "; keep pointer");
    }
    n->setPointer(o->getPointer());
    n->setNewPointer(o->getNewPointer());
    n->setLogFormat(o->getLogFormat());
    n->deleteOldFileState();
  }
  // Phase C: the new states replace the old ones.
  logger_.trace("Replacing old state");
  for (auto& [path, n] : newWatchMap_) {
    touched(path);
    auto it = curWatchMap_.find(path);
    if (it == curWatchMap_.end()) {
      it = curWatchMap_.emplace(path, n).first;
      membershipChanged();
    } else {
      it->second->noteChangesIn(nullptr);
      it->second = n;
      if (orderedMembership_ == membership_) {
        if (auto place = placeOf(it->first))
          ordered_[*place] = n;
        else
          orderedMembership_ = UINT64_MAX;  // made again when next needed
      }
    }
    n->noteChangesIn(notes_);
    // Its positions were taken over from the state it continues, pending one included.
    noteChanged(n);
  }
  // Phase D: formats that could not be told yet. Only states made in this cycle can have
  // changed since their format was last looked for.
  for (auto& [path, n] : newWatchMap_) {
    if (!n->getLogFormat() && !isDeleted(n) && n->getFile())
      n->setLogFormat(logformat::determine(*n->getFile()));
  }
  // Phase E.
  newWatchMap_.clear();
  // Phase F.
  removeMarkedFilesFromWatchMap();
  markedDeleted_.clear();
}

bool FileWatcher::sameState(FileState& c, FileState& r) {
  const bool trace = logger_.isTraceEnabled();
  if (trace && c.getFile() != r.getFile()) logger_.trace("Compare to " + pathOf(r));
  if (c.getSize() < r.getSize()) {
    logger_.trace("File is shorter : file can't be the same");
    return false;
  }
  if (c.getSignatureLength() == r.getSignatureLength()) {
    if (c.getSignature() == r.getSignature()) {
      logger_.trace("Checking result : same signature size and value - file is the same");
      return true;
    }
    logger_.trace("Signature is different : file can't be the same");
    return false;
  }
  if (c.getSignatureLength() > r.getSignatureLength()) {
    bool same = false;
    try {
      same = FileSigner::computeSignature(c, r.getSignatureLength()) == r.getSignature();
    } catch (const std::exception&) {
      // The candidate vanished or cannot be read: it is not the same file.
      same = false;
    }
    if (same) {
      logger_.trace(
          "Checking result : signature is larger, but file has same previous signature - file is "
          "the same");
      return true;
    }
    logger_.trace("Signature is different : file can't be the same");
    return false;
  }
  logger_.trace("Signature is shorter : file can't be the same");
  return false;
}

void FileWatcher::touched(const std::string& path) {
  // Kept only for a pass that may look at what the cycle touched; past the size of the watch
  // map, a pass over every state costs no more.
  if (!passCurrent_ || passObservers_ != observerList_.size()) return;
  if (cycleTouched_.size() >= curWatchMap_.size()) {
    passCurrent_ = false;
    std::vector<std::string>().swap(cycleTouched_);
    return;
  }
  cycleTouched_.push_back(path);
}

FileWatcher::Listing FileWatcher::lookAt(const std::string& path, FileState& s,
                                         ListingLookup& lookup) {
  if (markedDeleted_.count(&s)) {
    s.setListedLength(std::nullopt);
    return Listing::GONE;
  }
  if (const FileInfo* listed = listingsFresh_ && s.getFile() && !s.isMarkedDeleted()
                                   ? listedThisCycle(lookup, path)
                                   : nullptr) {
    s.setListedLength(listed->length);
    return Listing::LISTED;
  }
  s.setListedLength(std::nullopt);
  return s.isDeleted() ? Listing::GONE : Listing::UNLISTED;
}

void FileWatcher::removeMarkedFilesFromWatchMap() {
  logger_.trace("Removing deleted files from watchMap");
  std::vector<std::pair<std::string, FileStatePtr>> gone;
  // A file the cycle's listings just found as a regular file is there: only the others are
  // looked up again, which spares a backlog of thousands of files a second look at each.
  ListingLookup lookup;
  if (listingsFresh_)
    for (const auto& observer : observerList_)
      lookup.index[observer->getDirectory()].emplace_back(observer.get(), 0);
  lookup.last = lookup.index.end();
  // Kept only for a pass that may be followed by one looking at what its cycle touched.
  std::vector<const std::string*> unlisted;
  // `path` is the watch map's own key: the unlisted keep pointers to it.
  auto visit = [&](const std::string& path, const FileStatePtr& s) ZARVENT_REQUIRES(this) {
    const Listing found = lookAt(path, *s, lookup);
    if (found == Listing::GONE) gone.emplace_back(path, s);
    if (found == Listing::UNLISTED && listingsFresh_) unlisted.push_back(&path);
  };
  const bool whole = !listingsFresh_ || !passCurrent_ || passObservers_ != observerList_.size();
  if (whole) {
    for (const auto& [path, s] : curWatchMap_) visit(path, s);
  } else {
    // Every change of a listing is reported for its path, so the states of the other paths
    // would be found as the last pass found them: their listed lengths still hold.
    std::vector<std::string> paths = std::move(cycleTouched_);
    for (const std::string* path : unlisted_) paths.push_back(*path);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const std::string& path : paths) {
      auto it = curWatchMap_.find(path);
      if (it != curWatchMap_.end()) visit(it->first, it->second);
    }
  }
  unlisted_ = std::move(unlisted);
  cycleTouched_.clear();
  passCurrent_ = listingsFresh_;
  passObservers_ = observerList_.size();
  if (!gone.empty()) membershipChanged();
  for (auto& [path, s] : gone) {
    s->closeRandomAccessFile();
    s->noteChangesIn(nullptr);
    curWatchMap_.erase(path);
    if (logger_.isDebugEnabled() && !s->isMatchedToNewFile())
      logger_.debug("File " + path + " removed from watchMap");
  }
}

void FileWatcher::printWatchMap() {
  if (!logger_.isTraceEnabled()) return;
  logger_.trace("WatchMap contents :");
  for (auto& [path, s] : curWatchMap_)
    logger_.trace("\tFile : " + canonicalOrSelf(path) +
                  "; marked for deletion : " + (isDeleted(s) ? "true" : "false"));
}

int32_t FileWatcher::readFiles(parser::reader::ParserFileReader& reader) {
  if (closed_) return reader.recordsRead();
  logger_.trace("Reading files");
  logger_.trace("==============");
  const std::vector<FileStatePtr>& states = orderedStates();
  int32_t count = 0;
  const bool draft = reader.isDraft();
  if (!draft) resetPending();
  try {
    count = reader.readFiles(states, !draft, listedLengthsFresh_);
    for (size_t i : reader.changedStates()) noteChanged(states[i]);
  } catch (...) {
    forgetListedLengths();
    // The read left nothing pending; an acknowledgement it was to save still is saved.
    if (!unsavedAck_.empty()) {
      try {
        saveOrUndo(false);
      } catch (const std::exception&) {
        // Logged; the read's own failure is the one to report.
      }
    }
    throw;
  }
  // What the cycle listed is only the read's to use: a later read without a cycle looks again.
  forgetListedLengths();
  saveOrUndo(true);
  return count;
}

void FileWatcher::forgetListedLengths() {
  // The states keep theirs for the next cycle, which tells whether they hold again.
  listedLengthsFresh_ = false;
}

void FileWatcher::membershipChanged() { ++membership_; }

void FileWatcher::noteChanged(const FileStatePtr& state) {
  // Cycles without reads (a watch-map request) must not make the lists grow without bound.
  if (pending_.size() > curWatchMap_.size()) {
    pending_.clear();
    pendingKnown_ = false;
  }
  pending_.push_back(state);
}

const std::vector<FileStatePtr>& FileWatcher::orderedStates() {
  if (orderedMembership_ != membership_) {
    ordered_.clear();
    ordered_.reserve(curWatchMap_.size());
    for (const auto& [path, s] : curWatchMap_) ordered_.push_back(s);
    orderedMembership_ = membership_;
  }
  return ordered_;
}

std::optional<size_t> FileWatcher::placeOf(std::string_view path) const {
  // The watch map's key is its state's file, so the ordered states are sorted by their files.
  static const std::string none;
  auto fileOf = [](const FileStatePtr& s) -> std::string_view {
    return s->getFile() ? *s->getFile() : none;
  };
  auto at =
      std::lower_bound(ordered_.begin(), ordered_.end(), path,
                       [&](const FileStatePtr& s, std::string_view p) { return fileOf(s) < p; });
  if (at == ordered_.end() || fileOf(*at) != path) return std::nullopt;
  return static_cast<size_t>(at - ordered_.begin());
}

void FileWatcher::resetPending() {
  // Setting a position to the value it holds changes nothing, so no state is noted for it.
  if (!pendingKnown_) {
    for (auto& [path, s] : curWatchMap_) s->setNewPointer(s->getPointer());
  } else {
    for (auto& s : pending_) s->setNewPointer(s->getPointer());
  }
  pending_.clear();
  pendingKnown_ = true;
}

void FileWatcher::acknowledge() {
  if (closed_) return;
  auto commit = [&](const FileStatePtr& s) {
    if (s->getPointer() == s->getNewPointer()) return;
    unsavedAck_.push_back({s, s->getPointer(), s->getNewPointer()});
    s->setPointer(s->getNewPointer());
  };
  if (pendingKnown_) {
    for (auto& s : pending_) commit(s);
  } else {
    for (auto& [path, s] : curWatchMap_) commit(s);
  }
  pending_.clear();
  pendingKnown_ = true;
}

void FileWatcher::commitPositions() {
  if (closed_) return;
  // Not part of a request's round: the next read looks at every file again.
  forgetListedLengths();
  acknowledge();
  saveOrUndo(false);
}

void FileWatcher::saveOrUndo(bool afterRead) {
  try {
    saveStates();
  } catch (const std::exception& e) {
    // Positions count as committed only once the store holds them: when it cannot be written,
    // memory keeps the old ones too, so the agent and its store never disagree after a restart.
    // A batch whose save failed is not delivered either: nothing of it stays pending.
    if (afterRead) {
      for (auto& [path, s] : curWatchMap_) s->setNewPointer(s->getPointer());
      pending_.clear();
      pendingKnown_ = true;
    }
    for (auto& u : unsavedAck_) {
      u.state->setPointer(u.pointer);
      u.state->setNewPointer(u.newPointer);
      pending_.push_back(u.state);
    }
    const bool acknowledged = !unsavedAck_.empty();
    unsavedAck_.clear();
    if (acknowledged || !afterRead)
      logger_.error("Could not save the acknowledged positions to " + sincedbFile_ + " : " +
                    message(e) + "; the positions stay as they were");
    throw;
  }
  unsavedAck_.clear();
}

std::vector<FileStatePtr> FileWatcher::takeNotes() {
  std::vector<FileStatePtr> states;
  FileState::ChangeNotes notes;
  notes.swap(*notes_);
  states.reserve(notes.size());
  for (auto& note : notes) {
    if (FileStatePtr s = note.lock()) {
      s->clearNoted();
      states.push_back(std::move(s));
    }
  }
  return states;
}

std::string FileWatcher::render(const FileState& state) {
  // Rendered in a buffer kept for it, then kept at its own size: a large section keeps
  // thousands of these.
  scratch_.resize(state.writeJsonAt(scratch_, 0));
  return std::string(scratch_);
}

bool FileWatcher::saveTouched(const std::vector<FileStatePtr>& touched, bool& changed) {
  if (!storeWrittenOnce_ || savedMembership_ != membership_ || orderedMembership_ != membership_ ||
      saved_.size() != ordered_.size())
    return false;
  for (const FileStatePtr& s : touched) {
    const auto place = s->getFile() ? placeOf(*s->getFile()) : std::nullopt;
    // No path came or went, so a state whose path is not in the map was never in it.
    if (!place) return false;
    if (ordered_[*place] != s) continue;  // replaced at its path since
    Saved& e = saved_[*place];
    if (e.state == s && e.revision == s->revision()) continue;
    std::string text = render(*s);
    changed = changed || text != e.text;
    e = Saved{s, s->revision(), std::move(text)};
  }
  return true;
}

void FileWatcher::saveStates() {
  // Every save takes the notes, so that the states note their next change again.
  const std::vector<FileStatePtr> touched = takeNotes();
  if (sincedbFile_.empty()) return;
  bool touchedChanged = false;
  if (saveTouched(touched, touchedChanged)) {
    if (touchedChanged) writeSaved(saved_);
    return;
  }
  if (storeWrittenOnce_ && saved_.size() == curWatchMap_.size()) {
    bool unchanged = true;
    auto it = saved_.begin();
    for (const auto& [path, s] : curWatchMap_) {
      if (it->state != s || it->revision != s->revision()) {
        unchanged = false;
        break;
      }
      ++it;
    }
    if (unchanged) {
      orderedStates();
      savedMembership_ = membership_;
      return;
    }
  }
  // The new list in the watch map's order, taking over the texts of states that kept their
  // revision. The old list is mostly in the same order, so a cursor finds them; a look-up built
  // on the first miss finds the others. A state made anew for its path (a grown file) whose
  // text is the one its path had changes nothing.
  std::vector<Saved> saving;
  saving.reserve(curWatchMap_.size());
  bool changed = !storeWrittenOnce_ || saved_.size() != curWatchMap_.size();
  std::unordered_map<const FileState*, size_t> where;
  size_t cursor = 0;
  for (const auto& [path, s] : curWatchMap_) {
    Saved* old = nullptr;
    if (cursor < saved_.size() && saved_[cursor].state == s) {
      old = &saved_[cursor++];
    } else {
      if (where.empty())
        for (size_t i = 0; i < saved_.size(); ++i) where.emplace(saved_[i].state.get(), i);
      auto found = where.find(s.get());
      if (found != where.end() && saved_[found->second].state) {
        old = &saved_[found->second];
        changed = true;  // the order moved, so something came or went
      }
    }
    Saved next{s, s->revision(), {}};
    if (old && old->revision == s->revision()) {
      next.text = std::move(old->text);
    } else {
      next.text = render(*s);
      if (old) {
        changed = changed || next.text != old->text;
      } else if (cursor < saved_.size() && saved_[cursor].state &&
                 saved_[cursor].text == next.text) {
        ++cursor;
      } else {
        changed = true;
      }
    }
    if (old) old->state.reset();  // taken
    saving.push_back(std::move(next));
  }
  if (changed) writeSaved(saving);
  saved_.swap(saving);
  // saved_ now stands in the watch map's order.
  orderedStates();
  savedMembership_ = membership_;
}

void FileWatcher::writeSaved(const std::vector<Saved>& list) {
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * list.size() + 1);
  pieces.emplace_back("[");
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) pieces.emplace_back(",");
    pieces.emplace_back(list[i].text);
  }
  pieces.emplace_back("]");
  try {
    registrar_.writePiecesToJson(sincedbFile_, pieces);
  } catch (...) {
    // Texts were taken from the old list or replaced in it: the next save renders every state
    // again.
    saved_.clear();
    storeWrittenOnce_ = false;
    savedMembership_ = UINT64_MAX;
    throw;
  }
  storeWrittenOnce_ = true;
}

void FileWatcher::close() {
  logger_.debug("Closing all files");
  closed_ = true;
  for (auto& [path, s] : curWatchMap_) s->closeRandomAccessFile();
  registrar_.dropSpares();  // a closed watcher writes no more
}

std::vector<FileStatePtr> FileWatcher::getStates() const {
  std::vector<FileStatePtr> out;
  out.reserve(curWatchMap_.size());
  for (const auto& [path, s] : curWatchMap_) out.push_back(s);
  return out;
}

}  // namespace zarvent::agent::server
