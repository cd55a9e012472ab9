#include "agent/server/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/server/IOException.h"

namespace zarvent::agent::server {

namespace fs = std::filesystem;

namespace {

IOException systemError(const std::string& what, int err) {
  return IOException(what + ": " + std::strerror(err), err);
}

IOException replaceFailure(const std::string& name, int err) {
  return IOException("Cannot replace " + name + ": " + std::strerror(err), err);
}

bool isRefusal(int err) { return err == EACCES || err == EPERM || err == EROFS; }

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempRandom = 6;  // the XXXXXX that mkostemp fills

// Removes the temporary files of `name` in `dir` that no writer holds: every writer keeps a lock
// on its temporary file until it is renamed or removed, so an unlocked one was left by a process
// that died. Only names of exactly the writer's pattern are looked at.
void removeStaleTemporaries(const fs::path& dir, const std::string& name) {
  const std::string prefix = "." + name + std::string(kTempMark);
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return;
  const int dirFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entryName = entry->d_name;
    if (entryName.size() != prefix.size() + kTempRandom || !entryName.starts_with(prefix)) continue;
    const std::string_view random = entryName.substr(prefix.size());
    if (!std::all_of(random.begin(), random.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dirFd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(listing);
}

// A new temporary file for `file`, locked for as long as it is open.
int createTemporary(const fs::path& file, std::string& temp) {
  for (;;) {
    temp = (file.parent_path() / ("." + file.filename().native() + std::string(kTempMark) +
                                  std::string(kTempRandom, 'X')))
               .native();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600, never an existing file
    if (fd < 0) {
      const int err = errno;
      const std::string why =
          "Cannot create a temporary file beside " + file.native() + ": " + std::strerror(err);
      if (isRefusal(err)) throw AtomicFile::ReplaceRefused(why, err);
      throw IOException(why, err);
    }
    struct stat st {};
    // A writer cleaning up may have taken it for stale before the lock was on it.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
}

void writeAll(int fd, std::string_view bytes, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError(name, errno);
    done += static_cast<size_t>(n);
  }
}

// Writes the pieces in order. Small ones are gathered into a bounded buffer first: the system
// copies one long run much faster than as many short vector entries (a store is one piece a
// watched file, a few hundred bytes each).
void writeAll(int fd, const std::vector<std::string_view>& pieces, const std::string& name) {
  constexpr size_t kGather = 256 * 1024;
  size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  std::string gathered;
  gathered.reserve(std::min(total, kGather));
  for (std::string_view piece : pieces) {
    const bool large = piece.size() >= kGather / 4;
    if (large || gathered.size() + piece.size() > kGather) {
      writeAll(fd, gathered, name);
      gathered.clear();
    }
    if (large)
      writeAll(fd, piece, name);
    else
      gathered.append(piece);
  }
  writeAll(fd, gathered, name);
}

// What the new file must carry.
struct Target {
  mode_t mode = 0600;
  bool keepOwner = false;
  uid_t owner = 0;
  gid_t group = 0;
};

Target targetOf(const std::string& file, AtomicFile::Attributes attributes) {
  Target target;
  if (attributes == AtomicFile::Attributes::OWNER_ONLY) return target;
  target.mode = 0644;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return target;  // a new file
    throw systemError(file, errno);
  }
  if (S_ISLNK(st.st_mode)) throw IOException(file + ": is a symbolic link");
  if (!S_ISREG(st.st_mode)) throw IOException(file + ": not a regular file");
  target.mode = st.st_mode & 07777;
  target.keepOwner = true;
  target.owner = st.st_uid;
  target.group = st.st_gid;
  return target;
}

// Gives the open temporary file the target's owner, group and mode; the owner first, since a
// change of owner clears the set-user and set-group bits.
void applyAttributes(int fd, const Target& target, const std::string& temp) {
  if (target.keepOwner) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw systemError(temp, errno);
    if ((st.st_uid != target.owner || st.st_gid != target.group) &&
        ::fchown(fd, target.owner, target.group) != 0) {
      const int err = errno;
      throw AtomicFile::ReplaceRefused("Cannot give the temporary file " + temp +
                                           " the owner of the file: " + std::strerror(err),
                                       err);
    }
  }
  if (::fchmod(fd, target.mode) != 0) throw systemError(temp, errno);
}

void checkName(const fs::path& file) {
  // The system calls take C strings: a name with NUL would name another, shorter file.
  if (file.native().find('\0') != std::string::npos)
    throw IOException("The file name holds a NUL character");
  if (!file.has_filename()) throw IOException(file.native() + ": not a file name");
}

// Makes a rename or exchange in `dir` durable; the new file is in place even when this fails.
void syncDirectory(const fs::path& dir) {
  int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

template <typename Bytes>
void replaceWith(const fs::path& file, const Bytes& bytes, AtomicFile::Attributes attributes,
                 const AtomicFile::Replace& replace, AtomicFile::Leftovers leftovers) {
  const std::string& name = file.native();
  checkName(file);
  const Target target = targetOf(name, attributes);

  const fs::path dir = file.parent_path();
  if (leftovers == AtomicFile::Leftovers::REMOVE)
    removeStaleTemporaries(dir, file.filename().native());
  std::string temp;
  int fd = createTemporary(file, temp);
  try {
    applyAttributes(fd, target, temp);
    writeAll(fd, bytes, temp);
    if (::fsync(fd) != 0) throw systemError(temp, errno);
    // The lock stays on until the name is gone, so no cleaner takes the file for stale.
    if (replace) {
      try {
        replace(temp, file);
      } catch (const std::exception& e) {
        throw IOException("Cannot replace " + name + ": " + e.what());
      }
    } else if (::rename(temp.c_str(), name.c_str()) != 0) {
      throw replaceFailure(name, errno);
    }
  } catch (...) {
    ::unlink(temp.c_str());
    ::close(fd);
    throw;
  }
  // The bytes are on disk already (fsync), so a late close failure loses nothing.
  ::close(fd);
  syncDirectory(dir);
}

struct stat statOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) st.st_nlink = 0;
  return st;
}

bool isOwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

}  // namespace

AtomicFile::Spare::~Spare() { drop(); }

bool AtomicFile::Spare::holds() const {
  if (fd_ < 0) return false;
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0) return false;
  const struct stat held = statOf(fd_);
  return isOwnPlainFile(held) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

void AtomicFile::Spare::drop() {
  if (fd_ < 0) return;
  if (holds()) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void AtomicFile::write(const fs::path& file, const std::vector<std::string_view>& pieces,
                       Spare& spare, Leftovers leftovers) {
  const std::string& name = file.native();
  checkName(file);
  const fs::path dir = file.parent_path();
  if (leftovers == Leftovers::REMOVE) removeStaleTemporaries(dir, file.filename().native());
  if (!spare.holds()) spare.drop();  // removed, replaced or linked elsewhere since
  std::string temp;
  int fd = spare.fd_;
  bool reused = fd >= 0;
  if (reused) {
    temp = std::move(spare.path_);
    spare.fd_ = -1;
    spare.path_.clear();
  } else {
    fd = createTemporary(file, temp);
  }
  bool exchanged = false;
  try {
    // The kept file is the target of two writes ago: mode 0600 unless someone changed it.
    const struct stat before = statOf(fd);
    const bool modeChanged = (before.st_mode & 07777) != 0600;
    if (modeChanged && ::fchmod(fd, 0600) != 0) throw systemError(temp, errno);
    size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    if (reused && ::lseek(fd, 0, SEEK_SET) != 0) throw systemError(temp, errno);
    writeAll(fd, pieces, temp);
    // Cut only what is left over: a truncation, even to the same length, makes the flush below
    // write the file's metadata too.
    if (static_cast<off_t>(length) < before.st_size &&
        ::ftruncate(fd, static_cast<off_t>(length)) != 0)
      throw systemError(temp, errno);
    // Rewritten in place, only the bytes and the length need the disk before the exchange.
    if ((reused && !modeChanged ? ::fdatasync(fd) : ::fsync(fd)) != 0)
      throw systemError(temp, errno);
    // Only a regular file is exchanged: anything else at the name is replaced, or refused, by
    // rename as every other write does.
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0)
        exchanged = true;
      else if (const int err = errno; err != EINVAL && err != ENOSYS && err != ENOENT)
        throw replaceFailure(name, err);
    }
    if (!exchanged && ::rename(temp.c_str(), name.c_str()) != 0) throw replaceFailure(name, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    ::close(fd);
    throw;
  }
  ::close(fd);  // now the target
  if (exchanged) {
    // The old target, under the temporary name, becomes the next write's file when it is
    // nobody else's; otherwise its name goes, as a rename would have taken it.
    int kept = ::open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (kept >= 0 && ::flock(kept, LOCK_EX | LOCK_NB) == 0 && isOwnPlainFile(statOf(kept))) {
      spare.fd_ = kept;
      spare.path_ = std::move(temp);
    } else {
      if (kept >= 0) ::close(kept);
      ::unlink(temp.c_str());
    }
  }
  syncDirectory(dir);
}

void AtomicFile::write(const fs::path& file, std::string_view bytes, Attributes attributes,
                       const Replace& replace, Leftovers leftovers) {
  replaceWith(file, bytes, attributes, replace, leftovers);
}

void AtomicFile::write(const fs::path& file, const std::vector<std::string_view>& pieces,
                       Attributes attributes, const Replace& replace, Leftovers leftovers) {
  replaceWith(file, pieces, attributes, replace, leftovers);
}

}  // namespace zarvent::agent::server
