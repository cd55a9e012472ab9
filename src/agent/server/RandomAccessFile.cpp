#include "agent/server/RandomAccessFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/server/IOException.h"

namespace zarvent::agent::server {

namespace {

IOException systemError(const std::string& what) {
  return IOException(what + " (" + std::strerror(errno) + ")");
}

}  // namespace

RandomAccessFilePtr RandomAccessFile::open(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.empty() || name.find('\0') != std::string::npos) throw IOException("Invalid file path");
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw systemError(name);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    bool isDir = S_ISDIR(st.st_mode);
    ::close(fd);
    if (isDir) throw IOException(name + " (Is a directory)");
    throw systemError(name);
  }
  return RandomAccessFilePtr(new RandomAccessFile(fd));
}

RandomAccessFile::~RandomAccessFile() {
  if (!closed_ && fd_ >= 0) ::close(fd_);
}

void RandomAccessFile::checkOpen() const {
  if (closed_) throw IOException("Stream Closed");
}

int64_t RandomAccessFile::read(char* dst, int64_t len) {
  checkOpen();
  if (len <= 0) return 0;
  ssize_t n;
  do {
    n = ::pread(fd_, dst, static_cast<size_t>(len), offset_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw systemError("Read error");
  if (n == 0) return -1;
  offset_ += n;
  return n;
}

void RandomAccessFile::seek(int64_t offset) {
  checkOpen();
  if (offset < 0) throw IOException("Negative seek offset");
  offset_ = offset;
}

int64_t RandomAccessFile::position() const {
  checkOpen();
  return offset_;
}

int64_t RandomAccessFile::size() const {
  checkOpen();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw systemError("Cannot get file size");
  return st.st_size;
}

void RandomAccessFile::close() {
  if (closed_) return;
  closed_ = true;
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is released even when close reports an error, so never retry.
  if (::close(fd) != 0 && errno != EINTR) throw systemError("Close error");
}

int64_t readFully(RandomAccessFile& file, char* dst, int64_t len) {
  int64_t total = 0;
  while (total < len) {
    int64_t n = file.read(dst + total, len - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

}  // namespace zarvent::agent::server
