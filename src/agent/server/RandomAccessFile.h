// A file opened read-only for reads at any offset: the seam between the readers and the operating
// system. Tests derive from it to inject short reads and failures. The object carries an explicit
// closed flag, so a closed handle never reads through a descriptor number that the system has since
// given to another file; whoever holds it (a file state, a stream) shares it through a shared_ptr.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace zarvent::agent::server {

class RandomAccessFile {
 public:
  // Opens `path` read-only at offset 0; throws IOException when it is missing, a directory or
  // not readable.
  static std::shared_ptr<RandomAccessFile> open(const std::filesystem::path& path);

  virtual ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Reads up to `len` bytes at the current position and advances it. Returns the count read
  // (0 only when `len` is 0), or -1 at the end of the file. Throws IOException.
  virtual int64_t read(char* dst, int64_t len);
  // Moves the position to `offset` (>= 0; beyond the end is allowed and reads -1).
  virtual void seek(int64_t offset);
  // The current position; throws IOException once closed.
  virtual int64_t position() const;
  // The file's current length in bytes.
  virtual int64_t size() const;
  // Releases the descriptor; later calls do nothing. Throws IOException when the system reports a
  // failure, the handle counts as closed all the same.
  virtual void close();
  virtual bool isOpen() const { return !closed_; }

 protected:
  // For test doubles that have no descriptor.
  RandomAccessFile() = default;
  void checkOpen() const;

 private:
  explicit RandomAccessFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  int64_t offset_ = 0;
  bool closed_ = false;
};

using RandomAccessFilePtr = std::shared_ptr<RandomAccessFile>;
// How a file state opens its file; RandomAccessFile::open unless a test gives another.
using RandomAccessFileOpener = std::function<RandomAccessFilePtr(const std::filesystem::path&)>;

// Reads until `len` bytes are in or the file ends; returns the count read (0 at the end).
int64_t readFully(RandomAccessFile& file, char* dst, int64_t len);

}  // namespace zarvent::agent::server
