#include "agent/server/FileState.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "agent/server/IOException.h"
#include "base/Ascii.h"
#include "json/Writer.h"

namespace zarvent::agent::server {

namespace fs = std::filesystem;

namespace {

bool validPath(const std::string& p) { return !p.empty() && p.find('\0') == std::string::npos; }

bool pathExists(const std::string& p) {
  struct stat st {};
  return validPath(p) && ::stat(p.c_str(), &st) == 0;
}

fs::path canonicalOf(const fs::path& p) {
  if (!validPath(p.native())) throw IOException("Invalid file path");
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (!ec) {
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (!ec) return canonical;
  }
  throw IOException(p.string() + " (" + ec.message() + ")");
}

std::optional<std::string> parentOf(const fs::path& canonical) {
  if (canonical == canonical.root_path() || !canonical.has_parent_path()) return std::nullopt;
  return canonical.parent_path().string();
}

// The last name of the path, as it was given; trailing separators do not count.
std::string lastName(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::optional<std::string> textMember(const std::string& name, const json::Value& v) {
  if (v.isNull()) return std::nullopt;
  if (v.isString()) return v.asString();
  throw IOException("Cannot read \"" + name + "\" as a string from a JSON " + json::typeName(v));
}

int64_t integerMember(const std::string& name, const json::Value& v, int64_t min, int64_t max) {
  auto outOfRange = [&]() { return IOException("Value of \"" + name + "\" is out of range"); };
  if (v.isNull()) return 0;
  if (v.isInt()) {
    int64_t i = v.asInt();
    if (i < min || i > max) throw outOfRange();
    return i;
  }
  if (v.isDouble()) {
    double t = std::trunc(v.asDouble());
    if (!std::isfinite(t) || t < static_cast<double>(min) || t >= static_cast<double>(max) + 1.0)
      throw outOfRange();
    return static_cast<int64_t>(t);
  }
  if (v.isString()) {
    const std::string& s = v.asString();
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    if (begin != end && *begin == '+') ++begin;
    int64_t i = 0;
    auto [ptr, ec] = std::from_chars(begin, end, i);
    if (ec == std::errc::result_out_of_range) throw outOfRange();
    if (ec != std::errc() || ptr != end || begin == end)
      throw IOException("Cannot read \"" + name + "\" as an integer from the string \"" + s + "\"");
    if (i < min || i > max) throw outOfRange();
    return i;
  }
  throw IOException("Cannot read \"" + name + "\" as an integer from a JSON " + json::typeName(v));
}

}  // namespace

FileState::FileState(RandomAccessFileOpener opener) : opener_(std::move(opener)) {}

FileState::FileState(fs::path file, RandomAccessFileOpener opener) : opener_(std::move(opener)) {
  fs::path canonical = canonicalOf(file);
  directory_ = parentOf(canonical);
  fileName_ = lastName(file.native());
  file_ = file.native();
  readAttributes();
  encoding_ = "UTF-8";
}

FileState::~FileState() { closeRandomAccessFile(); }

bool FileState::firstReportOfFailureAt(int64_t offset) {
  if (!reportedFailures_) reportedFailures_ = std::make_unique<std::set<int64_t>>();
  std::set<int64_t>& reported = *reportedFailures_;
  reported.erase(reported.begin(), reported.lower_bound(pointer_));
  // A file full of broken rows must not make the set grow without bound.
  constexpr size_t MAX_REMEMBERED = 4096;
  if (reported.size() >= MAX_REMEMBERED) reported.erase(reported.begin());
  return reported.insert(offset).second;
}

void FileState::readAttributes() {
  struct stat st {};
  if (file_ && validPath(*file_) && ::stat(file_->c_str(), &st) == 0) {
    lastModified_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    size_ = st.st_size;
  } else {
    lastModified_ = 0;
    size_ = 0;
  }
}

void FileState::rebuildFile() {
  if (!directory_ || !fileName_) return;
  file_ = *directory_ + "/" + *fileName_;
  if (!pathExists(*file_)) {
    deleted_ = true;
    return;
  }
  directory_ = parentOf(canonicalOf(*file_));
  closeRandomAccessFile();
  raFile_.reset();
  readAttributes();
}

void FileState::setDirectory(std::optional<std::string> directory) {
  directory_ = std::move(directory);
  changed();
  rebuildFile();
}

void FileState::setFileName(std::optional<std::string> fileName) {
  fileName_ = std::move(fileName);
  changed();
  rebuildFile();
}

RandomAccessFilePtr FileState::getOpenedRandomAccessFile() {
  if (isRandomAccessFileOpened()) return raFile_;
  if (raFile_) {
    // A handle whose position cannot be queried is of no use; release it before replacing it.
    try {
      raFile_->close();
    } catch (...) {
    }
    raFile_.reset();
  }
  if (!file_) return nullptr;
  try {
    raFile_ = opener_ ? opener_(*file_) : RandomAccessFile::open(*file_);
  } catch (...) {
    raFile_.reset();
  }
  return raFile_;
}

bool FileState::isRandomAccessFileOpened() const {
  // A closed handle is asked without the exception its position query would throw: the reader
  // finds one at nearly every file it comes back to.
  if (!raFile_ || !raFile_->isOpen()) return false;
  try {
    raFile_->position();
    return true;
  } catch (...) {
    return false;
  }
}

bool FileState::closeRandomAccessFile() {
  if (!isRandomAccessFileOpened()) return true;
  RandomAccessFilePtr file = std::move(raFile_);
  raFile_.reset();
  try {
    file->close();
    return true;
  } catch (...) {
    return false;
  }
}

void FileState::deleteOldFileState() {
  if (!oldFileState_) return;
  if (oldFileState_->closeRandomAccessFile()) oldFileState_.reset();
}

bool FileState::isDeleted() const { return deleted_ || !file_ || !pathExists(*file_); }

int64_t FileState::length() const {
  struct stat st {};
  if (file_ && validPath(*file_) && ::stat(file_->c_str(), &st) == 0) return st.st_size;
  return 0;
}

std::optional<int64_t> FileState::currentLength() const {
  struct stat st {};
  if (deleted_ || !file_ || !validPath(*file_) || ::stat(file_->c_str(), &st) != 0)
    return std::nullopt;
  return st.st_size;
}

void FileState::setLogFormat(const std::optional<std::string>& text) {
  if (!text) return;
  if (base::equalsIgnoreCaseAscii(*text, "one_c_tech_journal"))
    setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
  else if (base::equalsIgnoreCaseAscii(*text, "perfomance_monitor"))
    setLogFormat(LogFormat::PERFOMANCE_MONITOR);
}

json::Object FileState::toJson() const {
  auto text = [](const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
  };
  return json::Object{
      {"directory", text(directory_)},
      {"fileName", text(fileName_)},
      {"signature", json::Value(static_cast<long long>(signature_))},
      {"signatureLength", json::Value(signatureLength_)},
      {"pointer", json::Value(static_cast<long long>(pointer_))},
      {"newPointer", json::Value(static_cast<long long>(newPointer_))},
      {"encoding", text(encoding_)},
      {"log format", logFormat_ ? json::Value(logformat::name(*logFormat_)) : json::Value(nullptr)},
  };
}

size_t FileState::writeJsonAt(std::string& buffer, size_t at) const {
  auto text = [&](const std::optional<std::string>& v) {
    return v ? json::writeQuotedAt(buffer, at, *v) : json::writeRawAt(buffer, at, "null");
  };
  at = json::writeRawAt(buffer, at, "{\"directory\":");
  at = text(directory_);
  at = json::writeRawAt(buffer, at, ",\"fileName\":");
  at = text(fileName_);
  at = json::writeRawAt(buffer, at, ",\"signature\":");
  at = json::writeIntAt(buffer, at, signature_);
  at = json::writeRawAt(buffer, at, ",\"signatureLength\":");
  at = json::writeIntAt(buffer, at, signatureLength_);
  at = json::writeRawAt(buffer, at, ",\"pointer\":");
  at = json::writeIntAt(buffer, at, pointer_);
  at = json::writeRawAt(buffer, at, ",\"newPointer\":");
  at = json::writeIntAt(buffer, at, newPointer_);
  at = json::writeRawAt(buffer, at, ",\"encoding\":");
  at = text(encoding_);
  at = json::writeRawAt(buffer, at, ",\"log format\":");
  at = logFormat_ ? json::writeQuotedAt(buffer, at, logformat::name(*logFormat_))
                  : json::writeRawAt(buffer, at, "null");
  return json::writeRawAt(buffer, at, "}");
}

FileStatePtr FileState::fromJson(const json::Value& value, RandomAccessFileOpener opener) {
  if (!value.isObject())
    throw IOException(std::string("Cannot read a file state from a JSON ") + json::typeName(value));
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  auto state = std::make_shared<FileState>(std::move(opener));
  for (const auto& [name, v] : value.asObject()) {
    if (name == "directory") {
      state->setDirectory(textMember(name, v));
    } else if (name == "fileName") {
      state->setFileName(textMember(name, v));
    } else if (name == "signature") {
      state->setSignature(integerMember(name, v, kMin64, kMax64));
    } else if (name == "signatureLength") {
      state->setSignatureLength(static_cast<int32_t>(integerMember(name, v, kMin32, kMax32)));
    } else if (name == "pointer") {
      state->setPointer(integerMember(name, v, kMin64, kMax64));
    } else if (name == "newPointer") {
      state->setNewPointer(integerMember(name, v, kMin64, kMax64));
    } else if (name == "encoding") {
      state->setEncoding(textMember(name, v));
    } else if (name == "log format") {
      state->setLogFormat(textMember(name, v));
    } else if (name == "file" || name == "lastModified" || name == "size" || name == "deleted" ||
               name == "changed" || name == "oldFileState" || name == "fields" ||
               name == "filter" || name == "matchedToNewFile") {
      continue;
    } else {
      throw IOException("Unrecognized field \"" + name + "\"");
    }
  }
  return state;
}

std::string FileState::toString() const {
  auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("<null>"); };
  char id[32];
  std::snprintf(id, sizeof id, "%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
  return std::string("com.zarvent.agent.server.FileState@") + id + "[fileName=" + text(fileName_) +
         ",directory=" + text(directory_) + ",pointer=" + std::to_string(pointer_) +
         ",newPointer=" + std::to_string(newPointer_) + ",signature=" + std::to_string(signature_) +
         ",signatureLength=" + std::to_string(signatureLength_) + ",encoding=" + text(encoding_) +
         "]";
}

}  // namespace zarvent::agent::server
