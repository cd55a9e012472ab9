#include "agent/server/Registrar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "agent/server/AtomicFile.h"
#include "agent/server/IOException.h"
#include "json/Reader.h"
#include "json/Writer.h"

namespace zarvent::agent::server {

namespace fs = std::filesystem;

namespace {

IOException systemError(const std::string& what) {
  return IOException(what + " (" + std::strerror(errno) + ")");
}

std::string readWhole(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw systemError(file.string());
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      IOException error = systemError(file.string());
      ::close(fd);
      throw error;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Registrar::Registrar(ReplaceFile replace) : replace_(std::move(replace)) {}

std::string Registrar::storeFileName(std::string_view section, std::string_view sincedb) {
  std::string name = "sincedb/";
  if (!section.empty()) {
    name += '.';
    name += section;
  }
  name += sincedb;
  return name;
}

std::vector<FileStatePtr> Registrar::readStateFromJson(const fs::path& file,
                                                       std::vector<std::string>* skipped) const {
  const std::string& native = file.native();
  if (native.empty() || native.find('\0') != std::string::npos) return {};
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};

  json::Value root = json::parseDocument(readWhole(file), json::ReadMode::STRICT);
  if (!root.isArray()) throw IOException("The position store " + native + " holds no array");
  std::vector<FileStatePtr> states;
  states.reserve(root.asArray().size());
  size_t index = 0;
  for (const json::Value& element : root.asArray()) {
    if (!skipped) {
      states.push_back(FileState::fromJson(element));
      continue;
    }
    try {
      states.push_back(FileState::fromJson(element));
    } catch (const std::exception& e) {
      skipped->push_back("element " + std::to_string(index) + ": " + e.what());
    }
    ++index;
  }
  return states;
}

std::vector<FileStatePtr> Registrar::readStatesBeforeDamage(
    const fs::path& file, std::vector<std::string>* skipped) const {
  const std::string text = json::decodeToUtf8(readWhole(file));
  size_t damage = 0;
  try {
    json::parse(text, json::ReadMode::STRICT);
    return {};  // valid JSON of another shape: nothing in it is a damaged array
  } catch (const json::ParseError& e) {
    damage = std::min(e.offset() + 1, text.size());
  }
  // The last complete state ends at a closing brace before the damage; a brace inside a text
  // of the cut state gives a prefix that does not parse, so the search goes on from there.
  constexpr int kTries = 256;
  int tries = 0;
  for (size_t end = damage; end > 0 && tries < kTries; --end) {
    if (text[end - 1] != '}') continue;
    ++tries;
    json::Value root;
    try {
      root = json::parse(text.substr(0, end) + "]", json::ReadMode::STRICT);
    } catch (const json::ParseError&) {
      continue;
    }
    if (!root.isArray()) return {};
    std::vector<FileStatePtr> states;
    size_t index = 0;
    for (const json::Value& element : root.asArray()) {
      try {
        states.push_back(FileState::fromJson(element));
      } catch (const std::exception& e) {
        if (skipped) skipped->push_back("element " + std::to_string(index) + ": " + e.what());
      }
      ++index;
    }
    return states;
  }
  return {};
}

std::string Registrar::keepDamagedStore(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  const std::string base = file.string() + ".corrupt-" + stamp;
  for (int k = 0;; ++k) {
    const std::string target = k == 0 ? base : base + "-" + std::to_string(k);
    // link + unlink never replaces a file already at the target's name.
    if (::link(file.c_str(), target.c_str()) == 0) {
      ::unlink(file.c_str());
      return target;
    }
    if (errno == EEXIST && k < 1000) continue;
    // A file system without hard links: a rename, once nothing is at the name.
    struct stat st {};
    if (errno != EEXIST && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT &&
        ::rename(file.c_str(), target.c_str()) == 0)
      return target;
    throw systemError(target);
  }
}

size_t Registrar::writeJsonText(std::string& buffer, const std::vector<const FileState*>& states) {
  size_t at = json::writeRawAt(buffer, 0, "[");
  bool first = true;
  for (const FileState* state : states) {
    if (!first) at = json::writeRawAt(buffer, at, ",");
    first = false;
    at = state->writeJsonAt(buffer, at);
  }
  return json::writeRawAt(buffer, at, "]");
}

std::string Registrar::toJsonText(const std::vector<const FileState*>& states) {
  std::string text;
  text.resize(writeJsonText(text, states));
  return text;
}

void Registrar::writeStateToJson(const fs::path& file,
                                 const std::vector<FileStatePtr>& states) const {
  std::vector<const FileState*> plain;
  plain.reserve(states.size());
  for (const auto& s : states) plain.push_back(s.get());
  writeStateToJson(file, plain);
}

void Registrar::writeStateToJson(const fs::path& file,
                                 const std::vector<const FileState*>& states) const {
  std::string text;
  writeTextToJson(file, std::string_view(text.data(), writeJsonText(text, states)));
}

Registrar::Written& Registrar::writtenOf(const fs::path& file) const {
  std::lock_guard hold(files_->mutex);
  return files_->files[file.native()];
}

void Registrar::dropSpares() const {
  std::lock_guard hold(files_->mutex);
  for (auto& [file, written] : files_->files) written.spare.drop();
}

void Registrar::writeTextToJson(const fs::path& file, std::string_view text) const {
  writePiecesToJson(file, {text});
}

void Registrar::writePiecesToJson(const fs::path& file,
                                  const std::vector<std::string_view>& pieces) const {
  Written& written = writtenOf(file);
  // Only a process that died leaves temporary files behind: one look per store file suffices.
  const auto leftovers =
      written.once ? AtomicFile::Leftovers::LEAVE : AtomicFile::Leftovers::REMOVE;
  if (replace_)
    AtomicFile::write(file, pieces, AtomicFile::Attributes::OWNER_ONLY, replace_, leftovers);
  else
    AtomicFile::write(file, pieces, written.spare, leftovers);
  written.once = true;
}

}  // namespace zarvent::agent::server
