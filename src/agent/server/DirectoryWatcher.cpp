/*
 * Finds the directories that a wildcard path selects and keeps that selection current as
 * directories come and go. addWildCardDirectories() normalizes the pattern, splits it into parts
 * and walks the tree, filling the listener's selected set and placing a polling observer where new
 * matches could appear. Later, checkAndNotify() polls the observers; their events pass through the
 * listener back into this class, which tests the path against the listener's expressions, updates
 * selection and observers, and tells the file watcher. Listeners are shared per watch key and
 * observers per directory, so one observer can serve several patterns.
 */
#include "agent/server/DirectoryWatcher.h"

#include <pcre2.h>

#include <cstdio>
#include <stdexcept>
#include <tuple>

#include "base/Ascii.h"

namespace zarvent::agent::server {
namespace {

// Two absent encodings are equal, and an absent one differs from any given one.
bool equalsIgnoreCase(const Encoding& a, const Encoding& b) {
  if (!a || !b) return !a && !b;
  return base::equalsIgnoreCaseAscii(*a, *b);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string message(const std::exception& e) {
  const char* m = e.what();
  return m && *m ? m : "null";
}

// A literal piece of a directory pattern as a regular expression: every character stands for
// itself except "*" (one or more non-blanks) and "?" (one non-blank).
std::string piece(const std::string& part) {
  // "log*.d" becomes "log\S+\.d". Bytes from 0x80 up go in unescaped, and other punctuation gets a
  // backslash so that it loses its special meaning in the expression.
  std::string out;
  for (char c : part) {
    if (c == '*') {
      out += "\\S+";
    } else if (c == '?') {
      out += "\\S";
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               static_cast<unsigned char>(c) >= 0x80 || c == '/' || c == '_' || c == '-') {
      out += c;
    } else if (c == '\0') {
      out += "\\x00";
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

// Owns one compiled pattern and the match data that goes with it. Both anchors are set at compile
// time, so a match has to cover the whole text.
class Regex {
 public:
  explicit Regex(const std::string& pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL, &err, &offset, nullptr);
    if (!code_) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(err, buf, sizeof buf);
      throw std::runtime_error(std::string(reinterpret_cast<char*>(buf)) + " in " + pattern);
    }
    // The result can be ignored: without JIT code pcre2_match falls back to the interpreter.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~Regex() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  // Although const, this writes to the shared data_, so one Regex must not be used by two threads
  // at once. No match and a matching error both come back negative and give false.
  bool fullMatch(const std::string& text) const {
    return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data_,
                       nullptr) >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

bool fieldsEqual(const PredefinedFieldsPtr& a, const PredefinedFieldsPtr& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool filtersEqual(const filter::FilterPtr& a, const filter::FilterPtr& b) {
  if (!a || !b) return !a && !b;
  return a->equals(b.get());
}

}  // namespace

// The compiled expressions of one listener's pattern: the prefixes that canMatch tries (up to
// the first "**") and the whole pattern that matches tests.
class DirectoryRegex {
 public:
  // The parts "/var", "log*", "**" give the prefixes "/var" and "/var/log\S+" and the whole
  // expression "/var/log\S+(?:/\S+)?". The separator sits inside the optional group, so the
  // directory itself matches too, as zero levels.
  explicit DirectoryRegex(const std::vector<std::string>& parts) {
    std::string expr;
    bool prefixes = true;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == "**") {
        // Zero or more directory levels.
        prefixes = false;
        anyBelow_ = true;
        expr += "(?:/\\S+)?";
        continue;
      }
      if (i > 0) expr += "/";
      expr += piece(parts[i]);
      if (prefixes) prefixes_.push_back(std::make_unique<Regex>(expr));
    }
    whole_ = std::make_unique<Regex>(expr);
  }
  // Tells whether a directory is worth observing because it, or something below it, may be
  // selected. Once the pattern holds "**" every text passes, and only matches() narrows the
  // choice.
  bool canMatch(const std::string& text) const {
    for (const auto& r : prefixes_)
      if (r->fullMatch(text)) return true;
    return anyBelow_;
  }
  bool matches(const std::string& text) const { return whole_->fullMatch(text); }

 private:
  std::vector<std::unique_ptr<Regex>> prefixes_;
  std::unique_ptr<Regex> whole_;
  bool anyBelow_ = false;
};

// The watcher is kept as a plain pointer and called on every event, so it must outlive the
// delivery of events to this listener.
DirectoryChangeListener::DirectoryChangeListener(DirectoryWatcher* watcher, std::string wildCard,
                                                 FileFilterPtr fileFilter,
                                                 PredefinedFieldsPtr fields,
                                                 filter::FilterPtr filter, Encoding encoding)
    : watcher_(watcher),
      wildCard_(std::move(wildCard)),
      fileFilter_(std::move(fileFilter)),
      fields_(std::move(fields)),
      filter_(std::move(filter)),
      encoding_(std::move(encoding)) {}

// Defined after DirectoryRegex, so that the type is complete where regex_ is destroyed.
DirectoryChangeListener::~DirectoryChangeListener() = default;

void DirectoryChangeListener::onDirectoryCreate(const std::string& directory) {
  watcher_->onDirectoryCreate(directory, *this);
}
void DirectoryChangeListener::onDirectoryChange(const std::string& directory) {
  watcher_->onDirectoryChange(directory, *this);
}
void DirectoryChangeListener::onDirectoryDelete(const std::string& directory) {
  watcher_->onDirectoryDelete(directory, *this);
}

// The file filter is compared by pointer, while fields and filter are compared by content and the
// encoding without regard to case. Two keys that are equal here share one listener and so one
// selected set.
bool DirectoryWatcher::WatchKey::operator==(const WatchKey& o) const {
  return wildCard == o.wildCard && fileFilter == o.fileFilter && fieldsEqual(fields, o.fields) &&
         filtersEqual(filter, o.filter) && equalsIgnoreCase(encoding, o.encoding);
}

std::string DirectoryWatcher::WatchKey::toString() const {
  auto addr = [](const void* p) {
    if (!p) return std::string("null");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return std::string(buf);
  };
  return "ListenerKey[ " + wildCard + ", " + addr(fileFilter.get()) + ", " +
         (fields ? fields->toString() : "null") + ", " + (filter ? filter->toString() : "null") +
         ", " + encoding.value_or("null") + " ]";
}

DirectoryWatcher::DirectoryWatcher(DirectoryEventTarget* fileWatcher, logging::Logger logger,
                                   FileSystemPtr fs, bool caseInsensitive)
    : fileWatcher_(fileWatcher),
      logger_(std::move(logger)),
      fs_(std::move(fs)),
      caseInsensitive_(caseInsensitive) {}

DirectoryWatcher::~DirectoryWatcher() = default;

std::optional<std::string> DirectoryWatcher::standardWildCard(const std::string& wildCard,
                                                              bool caseInsensitive) {
  std::string s = caseInsensitive ? base::toLowerAscii(wildCard) : wildCard;
  for (char& c : s)
    if (c == '\\') c = '/';
  bool leading = !s.empty() && s.front() == '/';
  bool trailing = !s.empty() && s.back() == '/';
  std::vector<std::string> comps;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string c = s.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (comps.empty()) return std::nullopt;
      comps.pop_back();
      continue;
    }
    comps.push_back(std::move(c));
  }
  std::string norm = leading ? "/" : "";
  for (size_t k = 0; k < comps.size(); ++k) {
    if (k) norm += "/";
    norm += comps[k];
  }
  // The trailing slash is put back so that the cut at the last "/" removes only the slash:
  // "/var/log/" gives "/var/log", not "/var".
  if (trailing && !comps.empty()) norm += "/";
  size_t last = norm.rfind('/');
  if (last == std::string::npos) return std::string();
  if (last == 0) return std::string("/");
  return norm.substr(0, last);
}

std::vector<std::string> DirectoryWatcher::getScanParts(const std::string& s) {
  // Occurrences of "/", non-separators, one or more "*", non-separators, found left to right.
  std::vector<std::string> parts;
  long last = -1;
  size_t pos = 0;
  auto plain = [&](size_t k) { return k < s.size() && s[k] != '/' && s[k] != '*'; };
  while (pos < s.size()) {
    size_t start = s.find('/', pos);
    if (start == std::string::npos) break;
    size_t k = start + 1;
    while (plain(k)) ++k;
    if (k >= s.size() || s[k] != '*') {
      // This component has no star; it is left for the literal run that is cut out at the next
      // star or at the end.
      pos = start + 1;
      continue;
    }
    while (k < s.size() && s[k] == '*') ++k;
    while (plain(k)) ++k;
    size_t end = k;
    // `last` is the index just past the previous star component, normally its "/", so the literal
    // run starts at last + 1. When two star components follow each other, start equals last and
    // there is no run between them.
    if (long(start) > last) parts.push_back(s.substr(size_t(last + 1), start - size_t(last + 1)));
    std::string comp = s.substr(start + 1, end - start - 1);
    if (comp == "**") {
      // Neighbouring "**" parts collapse into one, since each already stands for any number of
      // levels.
      if (!parts.empty() && parts.back() != "**") parts.push_back(comp);
    } else {
      parts.push_back(comp);
    }
    last = long(end);
    pos = end;
  }
  if (long(s.size()) - 1 > last) parts.push_back(s.substr(size_t(last + 1)));
  return parts;
}

std::vector<std::string> DirectoryWatcher::getWildCardParts(const std::string& wildCard) const {
  auto std = standardWildCard(wildCard, caseInsensitive_);
  if (!std) return {};
  return getScanParts(*std);
}

DirectoryChangeListener& DirectoryWatcher::getCreateListener(const WatchKey& key) {
  for (auto& [k, l] : listeners_)
    if (k == key) return *l;
  auto l = std::make_shared<DirectoryChangeListener>(this, key.wildCard, key.fileFilter, key.fields,
                                                     key.filter, key.encoding);
  listeners_.emplace_back(key, l);
  return *l;
}

std::shared_ptr<DirectoryChangeListener> DirectoryWatcher::shared(
    DirectoryChangeListener& listener) const {
  for (const auto& [k, l] : listeners_)
    if (l.get() == &listener) return l;
  return nullptr;
}

// Returns null when the pattern cannot be normalized, is empty, or starts at something that is not
// a directory. A start that does not exist yet is accepted. The returned set belongs to the
// listener and goes on changing with later events, so a caller that needs a fixed list must copy
// it.
const std::set<std::string>* DirectoryWatcher::addWildCardDirectories(
    const std::string& wildCard, const FileFilterPtr& fileFilter, const PredefinedFieldsPtr& fields,
    const filter::FilterPtr& filter, const Encoding& encoding) {
  auto standard = standardWildCard(wildCard, caseInsensitive_);
  if (!standard) return nullptr;
  auto parts = getScanParts(*standard);
  if (parts.empty()) return nullptr;
  FileInfo start = fs_->stat(parts[0]);
  if (start.exists && !start.directory) return nullptr;
  auto& listener = getCreateListener(WatchKey{*standard, fileFilter, fields, filter, encoding});
  std::set<std::tuple<Identity, size_t, bool>> visited;
  walkDirectories(parts[0], parts, 1, false, listener, visited);
  return &listener.selected_;
}

// `index` is the part to apply below `dir`. With `recursive` set, a "**" has just been passed:
// `index` already names the part after it, and that part is tried at `dir` and at each level
// below.
void DirectoryWatcher::walkDirectories(const std::string& dir,
                                       const std::vector<std::string>& parts, size_t index,
                                       bool recursive, DirectoryChangeListener& listener,
                                       std::set<std::tuple<Identity, size_t, bool>>& visited) {
  FileInfo info = fs_->stat(dir);
  if (info.exists) {
    // Every (directory, place in the pattern) is walked once, which ends link cycles.
    if (!visited.insert({Identity{info.device, info.inode}, index, recursive}).second) return;
  }
  auto subdirectories = [&](const std::string* wildcardName) {
    FileSystem::NameFilter names = [&](std::string_view n) {
      return !wildcardName || wildcardMatch(*wildcardName, n, caseInsensitive_);
    };
    auto entries = fs_->list(dir, &names);
    std::optional<std::vector<std::string>> out;
    // No value means that the listing failed, which ends this branch; an empty list means that no
    // subdirectory fits.
    if (!entries) return out;
    out.emplace();
    for (auto& e : *entries)
      if (e.info.directory) out->push_back(join(dir, e.name));
    return out;
  };
  auto self = shared(listener);
  if (recursive) {
    getCreateObserver(dir, self);
    walkDirectories(dir, parts, index, false, listener, visited);
    auto subs = subdirectories(nullptr);
    if (!subs) return;
    if (index + 1 >= parts.size())
      for (const auto& s : *subs) listener.selected_.insert(s);
    for (const auto& s : *subs) walkDirectories(s, parts, index, true, listener, visited);
    return;
  }
  // Index 1 occurs only in the first call, so this selects the literal start of the pattern,
  // whatever parts follow it.
  if (index == 1) listener.selected_.insert(dir);
  if (index >= parts.size()) return;
  const std::string& part = parts[index];
  if (part == "**") {
    walkDirectories(dir, parts, index + 1, true, listener, visited);
  } else if (part.find('*') != std::string::npos) {
    getCreateObserver(dir, self);
    auto subs = subdirectories(&part);
    if (!subs) return;
    for (const auto& s : *subs) {
      if (index == parts.size() - 1)
        listener.selected_.insert(s);
      else
        walkDirectories(s, parts, index + 1, false, listener, visited);
    }
  } else {
    std::string next = join(dir, part);
    if (fs_->stat(next).directory) {
      if (index == parts.size() - 1)
        listener.selected_.insert(next);
      else
        walkDirectories(next, parts, index + 1, false, listener, visited);
    }
  }
}

// The canonical path serves only for matching and log lines; the selected set and the observer map
// are keyed by the path as it was reported. The lookup may throw, so both event handlers call it
// inside a try block.
std::string DirectoryWatcher::testedText(const std::string& directory) const {
  std::string c = fs_->canonical(directory);
  return caseInsensitive_ ? base::toLowerAscii(c) : c;
}

bool DirectoryWatcher::canMatch(const std::string& text, DirectoryChangeListener& listener) {
  // Compiled at the first event, since the initial walk does not need the expressions.
  if (!listener.regex_)
    listener.regex_ = std::make_unique<DirectoryRegex>(getScanParts(listener.wildCard_));
  return listener.regex_->canMatch(text);
}

bool DirectoryWatcher::matches(const std::string& text, DirectoryChangeListener& listener) {
  if (!listener.regex_)
    listener.regex_ = std::make_unique<DirectoryRegex>(getScanParts(listener.wildCard_));
  return listener.regex_->matches(text);
}

// Returns the observer for `dir`, made on first use, with the listener attached once. The result
// is null when the same directory is already observed under another path, such as through a link,
// so that it is not polled twice.
PollingFileObserverPtr DirectoryWatcher::getCreateObserver(
    const std::string& dir, const std::shared_ptr<DirectoryChangeListener>& listener) {
  auto it = observersMap_.find(dir);
  if (it == observersMap_.end()) {
    FileInfo info = fs_->stat(dir);
    if (info.exists) {
      Identity id{info.device, info.inode};
      auto known = observedIdentities_.find(id);
      if (known != observedIdentities_.end() && known->second != dir) {
        FileInfo other = fs_->stat(known->second);
        // The other path counts only while it still leads to this device and inode; otherwise its
        // entry is stale and this path takes over.
        if (other.exists && Identity{other.device, other.inode} == id) return nullptr;
        observedIdentities_.erase(known);
      }
      observedIdentities_[id] = dir;
    }
    it = observersMap_.emplace(dir, std::make_shared<PollingFileObserver>(dir, nullptr, fs_)).first;
  }
  auto& observer = it->second;
  bool attached = false;
  for (const auto& l : observer->getListeners()) attached = attached || l.get() == listener.get();
  if (!attached && listener) observer->addListener(listener);
  return observer;
}

void DirectoryWatcher::deleteObserver(const std::string& dir,
                                      const DirectoryChangeListener& listener) {
  auto it = observersMap_.find(dir);
  if (it == observersMap_.end()) return;
  it->second->removeListener(&listener);
  // Other patterns may still use the observer, so it goes only with its last listener. Its
  // identity entry goes too, which leaves the directory free to be observed under another path.
  if (it->second->getListeners().empty()) {
    std::erase_if(observedIdentities_, [&](const auto& e) { return e.second == dir; });
    observersMap_.erase(it);
  }
}

void DirectoryWatcher::checkAndNotify(const FileSystem* fs) {
  // Events raised during the loop add and erase map entries, so it runs over a copy, whose shared
  // pointers also keep an observer alive if its own event removes it. Observers added meanwhile
  // are first polled in the next pass.
  std::vector<std::pair<std::string, PollingFileObserverPtr>> copy(observersMap_.begin(),
                                                                   observersMap_.end());
  for (auto& [dir, observer] : copy) {
    auto it = observersMap_.find(dir);
    // An earlier observer's event may have removed or replaced this one.
    if (it == observersMap_.end() || it->second != observer) continue;
    observer->checkAndNotify(fs);
    // A directory that was missing when its observer was made had no identity to record, so it is
    // added here once known. An entry held by another path is left alone.
    if (auto id = observer->identity(); id && !observedIdentities_.count(*id))
      observedIdentities_[*id] = dir;
  }
}

void DirectoryWatcher::onDirectoryCreate(const std::string& directory,
                                         DirectoryChangeListener& listener) {
  handleCreateOrChange(directory, listener, false);
}

void DirectoryWatcher::onDirectoryChange(const std::string& directory,
                                         DirectoryChangeListener& listener) {
  handleCreateOrChange(directory, listener, true);
}

void DirectoryWatcher::handleCreateOrChange(const std::string& directory,
                                            DirectoryChangeListener& listener, bool change) {
  std::string text;
  try {
    text = testedText(directory);
  } catch (const std::exception& e) {
    logger_.error(std::string(change ? "Caught IOException in onDirectoryChange : "
                                     : "Caught IOException in onDirectoryCreate : ") +
                  message(e));
    return;
  }
  logger_.debug(
      std::string(change ? "Change detected on directory : " : "Create detected on directory : ") +
      text);
  if (!canMatch(text, listener)) {
    // A change can mean that the path now leads elsewhere, such as a link with a new target; when
    // the pattern no longer fits, that counts as a deletion. A created directory that does not fit
    // was not taken up, so nothing needs undoing.
    if (change) handleDelete(directory, listener);
    return;
  }
  getCreateObserver(directory, shared(listener));
  // insert() reports whether the directory is new, so the file watcher hears of a selected
  // directory once and not at every later change.
  if (matches(text, listener) && listener.selected_.insert(directory).second && fileWatcher_) {
    if (change)
      fileWatcher_->onDirectoryChange(directory, listener.fileFilter_, listener.fields_,
                                      listener.filter_, listener.encoding_);
    else
      fileWatcher_->onDirectoryCreate(directory, listener.fileFilter_, listener.fields_,
                                      listener.filter_, listener.encoding_);
  }
}

void DirectoryWatcher::onDirectoryDelete(const std::string& directory,
                                         DirectoryChangeListener& listener) {
  handleDelete(directory, listener);
}

void DirectoryWatcher::handleDelete(const std::string& directory,
                                    DirectoryChangeListener& listener) {
  std::string text;
  try {
    text = testedText(directory);
  } catch (const std::exception& e) {
    logger_.error("Caught IOException in onDirectoryDelete : " + message(e));
    return;
  }
  logger_.debug("Deletion detected on directory : " + text);
  // Selection and observer are dropped before the file watcher is told, so a call back from there
  // sees the new state. It is told even if the directory was never selected.
  listener.selected_.erase(directory);
  deleteObserver(directory, listener);
  if (fileWatcher_)
    fileWatcher_->onDirectoryDelete(directory, listener.fileFilter_, listener.fields_,
                                    listener.filter_);
}

// Lists what is polled, not what is selected: it can hold directories that are only on the way to
// a match or do not exist yet.
std::vector<std::string> DirectoryWatcher::observedDirectories() const {
  std::vector<std::string> out;
  for (const auto& [d, o] : observersMap_) out.push_back(d);
  return out;
}

}  // namespace zarvent::agent::server
