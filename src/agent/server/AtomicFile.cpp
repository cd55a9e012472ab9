#include "agent/server/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/server/IOException.h"

namespace zarvent::agent::server {

namespace fs = std::filesystem;

namespace {

IOException systemError(const std::string& what, int err) {
  return IOException(what + ": " + std::strerror(err));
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

// Writes the pieces with as few calls as the system's vector limit allows.
void writeAll(int fd, const std::vector<std::string_view>& pieces, const std::string& name) {
  std::vector<iovec> vec;
  vec.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;  // the first piece not handed to a call yet
  size_t skip = 0;  // bytes of pieces[next] written already
  while (next < pieces.size()) {
    vec.clear();
    for (size_t i = next; i < pieces.size() && vec.size() < IOV_MAX; ++i) {
      const size_t from = i == next ? skip : 0;
      if (pieces[i].size() > from)
        vec.push_back({const_cast<char*>(pieces[i].data() + from), pieces[i].size() - from});
    }
    if (vec.empty()) break;
    ssize_t n = ::writev(fd, vec.data(), static_cast<int>(vec.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError(name, errno);
    auto left = static_cast<size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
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
        ::fchown(fd, target.owner, target.group) != 0)
      throw systemError(temp, errno);
  }
  if (::fchmod(fd, target.mode) != 0) throw systemError(temp, errno);
}

template <typename Bytes>
void replaceWith(const fs::path& file, const Bytes& bytes, AtomicFile::Attributes attributes,
                 const AtomicFile::Replace& replace) {
  const std::string& name = file.native();
  // The system calls take C strings: a name with NUL would name another, shorter file.
  if (name.find('\0') != std::string::npos)
    throw IOException("The file name holds a NUL character");
  if (!file.has_filename()) throw IOException(name + ": not a file name");
  const Target target = targetOf(name, attributes);

  const fs::path dir = file.parent_path();
  std::string temp = (dir / ("." + file.filename().native() + ".tmp-XXXXXX")).native();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600, never an existing file
  if (fd < 0) throw systemError(name, errno);
  try {
    applyAttributes(fd, target, temp);
    writeAll(fd, bytes, temp);
    if (::fsync(fd) != 0) throw systemError(temp, errno);
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) throw systemError(temp, errno);
    if (replace) {
      try {
        replace(temp, file);
      } catch (const std::exception& e) {
        throw IOException("Cannot replace " + name + ": " + e.what());
      }
    } else if (::rename(temp.c_str(), name.c_str()) != 0) {
      throw IOException("Cannot replace " + name + ": " + std::strerror(errno));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // Makes the rename itself durable; the new file is in place even when this fails.
  int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

void AtomicFile::write(const fs::path& file, std::string_view bytes, Attributes attributes,
                       const Replace& replace) {
  replaceWith(file, bytes, attributes, replace);
}

void AtomicFile::write(const fs::path& file, const std::vector<std::string_view>& pieces,
                       Attributes attributes, const Replace& replace) {
  replaceWith(file, pieces, attributes, replace);
}

}  // namespace zarvent::agent::server
