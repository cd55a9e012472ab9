#include "agent/server/PollingFileObserver.h"

#include <algorithm>
#include <chrono>

namespace zarvent::agent::server {

PollingFileObserver::PollingFileObserver(std::string directory, FileFilterPtr filter,
                                         FileSystemPtr fs)
    : directory_(std::move(directory)),
      filter_(std::move(filter)),
      fs_(std::move(fs)),
      subtree_(!filter_ || !filter_->regularFilesOnly()) {}

PollingFileObserver::~PollingFileObserver() { unsubscribe(); }

void PollingFileObserver::useChangeFeed(ChangeFeed* feed) {
  unsubscribe();
  feed_ = subtree_ ? nullptr : feed;
}

void PollingFileObserver::subscribe(const FileInfo& root) {
  unsubscribe();
  if (!feed_ || !root.exists || !root.directory) return;
  subscription_ = feed_->subscribe(directory_);
  subscribedTo_ = Identity{root.device, root.inode};
}

void PollingFileObserver::unsubscribe() {
  if (feed_ && subscription_ >= 0) feed_->unsubscribe(subscription_);
  subscription_ = -1;
}

void PollingFileObserver::noteWholeListing() {
  if (!feed_) return;
  wholeListingDue_ = std::chrono::steady_clock::now() + FULL_LOOK_INTERVAL;
  filterAnswersUntil_ = INT64_MAX;
  links_.clear();
  for (const Node& n : snapshot_) {
    filterAnswersUntil_ = std::min(filterAnswersUntil_, filter_->acceptedUntil(n.info));
    if (n.info.symlink) links_.push_back(n.name);
  }
}

bool PollingFileObserver::checkChanges(const FileSystem& fs, const FileInfo& root) {
  if (!root.exists || !root.directory) {
    unsubscribe();
    return false;
  }
  const Identity id{root.device, root.inode};
  if (subscription_ < 0 || subscribedTo_ != id) {
    // Subscribed before the listing that follows, so nothing between the two is missed.
    subscribe(root);
    return false;
  }
  ChangeFeed::Changes changes = feed_->take(subscription_);
  if (!feed_->alive(subscription_)) {
    // The directory went away (and one took its place under the same identity).
    subscribe(root);
    return false;
  }
  const int64_t wallNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  if (changes.whole || std::chrono::steady_clock::now() >= wholeListingDue_ ||
      wallNow >= filterAnswersUntil_)
    return false;
  identity_ = id;
  for (const auto& link : links_) changes.names.insert(link);
  for (const std::string& name : changes.names) {
    if (!filter_->acceptName(name)) continue;
    const FileInfo info = fs.stat(join(directory_, name));
    const bool present = info.exists && filter_->accept(name, info);
    auto it = std::lower_bound(snapshot_.begin(), snapshot_.end(), name,
                               [](const Node& n, const std::string& v) { return n.name < v; });
    const bool was = it != snapshot_.end() && it->name == name;
    if (present) {
      filterAnswersUntil_ = std::min(filterAnswersUntil_, filter_->acceptedUntil(info));
      if (info.symlink && std::find(links_.begin(), links_.end(), name) == links_.end())
        links_.push_back(name);
    }
    if (!was && present) {
      it = snapshot_.insert(it, Node{name, info, {}});
      notifyCreated(directory_, *it);
    } else if (was && !present) {
      const Node gone = std::move(*it);
      snapshot_.erase(it);
      notifyDeleted(directory_, gone);
    } else if (was) {
      const FileInfo before = it->info;
      it->info = info;
      if (before.exists != info.exists || before.modifiedNanos != info.modifiedNanos ||
          before.length != info.length || before.directory != info.directory) {
        const std::string p = join(directory_, name);
        each([&](FileChangeListener& l) { l.onFileChange(p); });
      }
    }
  }
  return true;
}

void PollingFileObserver::addListener(FileChangeListenerPtr listener) {
  if (listener) listeners_.push_back(std::move(listener));
}

void PollingFileObserver::removeListener(const FileChangeListener* listener) {
  std::erase_if(listeners_, [&](const FileChangeListenerPtr& l) { return l.get() == listener; });
}

std::string PollingFileObserver::join(const std::string& base, const std::string& name) {
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

std::optional<std::vector<PollingFileObserver::Node>> PollingFileObserver::listLevel(
    const FileSystem& fs, const std::string& dir, std::vector<Identity>& path) {
  FileSystem::NameFilter names;
  if (filter_) names = [this](std::string_view n) { return filter_->acceptName(n); };
  auto entries = fs.list(dir, filter_ ? &names : nullptr);
  if (!entries) return std::nullopt;
  std::vector<Node> nodes;
  nodes.reserve(entries->size());
  for (auto& e : *entries) {
    if (filter_ && !filter_->accept(e.name, e.info)) continue;
    Node node{std::move(e.name), e.info, {}};
    if (subtree_ && node.info.directory) {
      Identity id{node.info.device, node.info.inode};
      // A directory already on the way down is a link cycle: it is left out entirely.
      if (std::find(path.begin(), path.end(), id) != path.end()) continue;
      path.push_back(id);
      if (auto children = listLevel(fs, join(dir, node.name), path))
        node.children = std::move(*children);
      path.pop_back();
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void PollingFileObserver::initialize() {
  FileInfo root = fs_->stat(directory_);
  subscribe(root);
  std::vector<Identity> path;
  if (root.exists) {
    identity_ = Identity{root.device, root.inode};
    path.push_back(*identity_);
  }
  auto nodes = root.directory ? listLevel(*fs_, directory_, path) : std::nullopt;
  snapshot_ = nodes ? std::move(*nodes) : std::vector<Node>{};
  noteWholeListing();
}

void PollingFileObserver::checkAndNotify(const FileSystem* fs) {
  const FileSystem& files = fs ? *fs : *fs_;
  FileInfo root = files.stat(directory_);
  if (feed_ && checkChanges(files, root)) return;
  std::optional<std::vector<Node>> nodes;
  std::vector<Identity> path;
  if (root.exists && root.directory) {
    identity_ = Identity{root.device, root.inode};
    path.push_back(*identity_);
    nodes = listLevel(files, directory_, path);
  }
  if (!nodes) {
    // A subtree observer never reports its own directory's disappearance: the observers above
    // it do. A file observer sees an empty listing.
    if (subtree_) return;
    nodes.emplace();
  }
  std::vector<Node> before = std::move(snapshot_);
  snapshot_ = std::move(*nodes);
  noteWholeListing();
  compare(directory_, before, snapshot_);
}

const FileInfo* PollingFileObserver::listedRegularFile(std::string_view name) const {
  if (subtree_) return nullptr;
  // Listings are sorted by name.
  auto it = std::lower_bound(snapshot_.begin(), snapshot_.end(), name,
                             [](const Node& n, std::string_view v) { return n.name < v; });
  if (it != snapshot_.end() && it->name == name && it->info.regular) return &it->info;
  return nullptr;
}

const FileInfo* PollingFileObserver::listedRegularFile(std::string_view name,
                                                       size_t& cursor) const {
  if (subtree_) return nullptr;
  auto less = [](const Node& n, std::string_view v) { return n.name < v; };
  auto from = snapshot_.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, snapshot_.size()));
  // A name before the cursor: asked out of order, so the whole listing is searched.
  if (from != snapshot_.begin() && !((from - 1)->name < name)) from = snapshot_.begin();
  // Mostly the next entry or one close by.
  auto it = from;
  for (int step = 0; step < 8 && it != snapshot_.end() && it->name < name; ++step) ++it;
  if (it != snapshot_.end() && it->name < name)
    it = std::lower_bound(it, snapshot_.end(), name, less);
  cursor = static_cast<size_t>(it - snapshot_.begin());
  if (it != snapshot_.end() && it->name == name && it->info.regular) return &it->info;
  return nullptr;
}

template <typename F>
void PollingFileObserver::each(F&& f) {
  // Listeners may detach themselves (or others) while being notified.
  auto copy = listeners_;
  for (auto& l : copy) f(*l);
}

void PollingFileObserver::compare(const std::string& base, const std::vector<Node>& before,
                                  const std::vector<Node>& after) {
  size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    if (j == after.size() || (i < before.size() && before[i].name < after[j].name)) {
      notifyDeleted(base, before[i++]);
    } else if (i == before.size() || after[j].name < before[i].name) {
      notifyCreated(base, after[j++]);
    } else {
      const Node& a = before[i++];
      const Node& b = after[j++];
      std::string p = join(base, b.name);
      if (a.info.exists != b.info.exists || a.info.modifiedNanos != b.info.modifiedNanos ||
          a.info.length != b.info.length || a.info.directory != b.info.directory) {
        if (b.info.directory)
          each([&](FileChangeListener& l) { l.onDirectoryChange(p); });
        else
          each([&](FileChangeListener& l) { l.onFileChange(p); });
      }
      if (subtree_) compare(p, a.children, b.children);
    }
  }
}

void PollingFileObserver::notifyCreated(const std::string& base, const Node& node) {
  std::string p = join(base, node.name);
  if (node.info.directory) {
    each([&](FileChangeListener& l) { l.onDirectoryCreate(p); });
    for (const auto& c : node.children) notifyCreated(p, c);
  } else {
    each([&](FileChangeListener& l) { l.onFileCreate(p); });
  }
}

void PollingFileObserver::notifyDeleted(const std::string& base, const Node& node) {
  std::string p = join(base, node.name);
  if (node.info.directory) {
    for (const auto& c : node.children) notifyDeleted(p, c);
    each([&](FileChangeListener& l) { l.onDirectoryDelete(p); });
  } else {
    each([&](FileChangeListener& l) { l.onFileDelete(p); });
  }
}

}  // namespace zarvent::agent::server
