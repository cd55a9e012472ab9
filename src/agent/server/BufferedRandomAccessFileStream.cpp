/*
 * Reads a random access file through one buffer that is a window onto it. fileOffset_ is the file
 * position just past the window, count_ the bytes in it and position_ the next one to hand out, so
 * the stream stands at fileOffset_ - (count_ - position_). Every read and seek keeps these three
 * in step with the file's own position; large reads bypass the buffer and leave the window empty.
 * A null file_ marks the stream as closed.
 */
#include "agent/server/BufferedRandomAccessFileStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "agent/server/IOException.h"

namespace zarvent::agent::server {

BufferedRandomAccessFileStream::BufferedRandomAccessFileStream(RandomAccessFilePtr file,
                                                               int32_t bufferSize)
    : file_(std::move(file)), bufferSize_(bufferSize) {
  if (bufferSize < 0) throw std::invalid_argument("Negative buffer size");
  if (!file_) throw std::invalid_argument("No file to read");
  // The buffer is made at the first refill: a reader that takes the file in large blocks never
  // needs it, and a backlog of thousands of files opens a stream for each.
  fileOffset_ = file_->position();
}

BufferedRandomAccessFileStream::~BufferedRandomAccessFileStream() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; the handle counts as closed anyway.
  }
}

void BufferedRandomAccessFileStream::checkOpen() const {
  if (!file_) throw IOException("Stream Closed");
}

// When the file reports a negative count the window stays as it was, so a later seek back into it
// still works; a count of zero empties it.
int64_t BufferedRandomAccessFileStream::fillBuffer() {
  // Not zero-filled: a parse of a small file touches only the pages it reads into.
  if (!buffer_) buffer_.reset(new char[static_cast<size_t>(bufferSize_)]);
  int64_t n = file_->read(buffer_.get(), bufferSize_);
  if (n >= 0) {
    count_ = static_cast<int32_t>(n);
    position_ = 0;
    fileOffset_ += n;
  }
  return n;
}

int BufferedRandomAccessFileStream::readSlow() {
  checkOpen();
  if (position_ >= count_) {
    if (fillBuffer() < 0) return END_OF_DATA;
    if (position_ >= count_) return END_OF_DATA;
  }
  // The cast keeps byte 0xFF at 255 instead of a negative number.
  return static_cast<unsigned char>(buffer_[position_++]);
}

// Keeps reading until len bytes are there or the file ends, so a short count means the end was
// reached; -1 comes back only when nothing was copied.
int32_t BufferedRandomAccessFileStream::read(char* dst, int32_t off, int32_t len) {
  checkOpen();
  if (len <= 0) return 0;
  dst += off;
  int32_t copied = 0;
  for (;;) {
    int32_t avail = count_ - position_;
    int32_t want = len - copied;
    if (avail >= want) {
      std::memcpy(dst + copied, buffer_.get() + position_, static_cast<size_t>(want));
      position_ += want;
      return len;
    }
    if (avail > 0) {
      std::memcpy(dst + copied, buffer_.get() + position_, static_cast<size_t>(avail));
      position_ = count_;
      copied += avail;
    }
    // want dates from before the copy above, so want - avail is what is still missing whether or
    // not the buffer held anything.
    if (want - avail >= std::min(bufferSize_, DIRECT_READ)) {
      // A large block goes from the file straight to the caller, saving a copy through the
      // buffer; the buffer is left empty, so the window is just the current position.
      const int64_t n = file_->read(dst + copied, want - avail);
      if (n <= 0) break;
      count_ = position_ = 0;
      fileOffset_ += n;
      copied += static_cast<int32_t>(n);
      if (copied == len) return len;
      continue;
    }
    if (fillBuffer() <= 0) break;
  }
  return copied == 0 ? -1 : copied;
}

// Returns what one step gives, either the buffered rest or a single file read, so fewer than len
// bytes does not mean the end; that is -1.
int32_t BufferedRandomAccessFileStream::readSome(char* dst, int32_t len) {
  checkOpen();
  if (len <= 0) return 0;
  if (const int32_t avail = count_ - position_; avail > 0) {
    const int32_t n = std::min(avail, len);
    std::memcpy(dst, buffer_.get() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  const int64_t n = file_->read(dst, len);
  if (n <= 0) return -1;
  count_ = position_ = 0;
  fileOffset_ += n;
  return static_cast<int32_t>(n);
}

// The view points into the buffer or into scratch, so use it before the next read, the close or
// any change to scratch. It is shorter than length only when the file ends first.
std::string_view BufferedRandomAccessFileStream::take(int32_t length, std::string& scratch) {
  checkOpen();
  if (length <= 0) return {};
  if (count_ - position_ >= length) {
    std::string_view view(buffer_.get() + position_, static_cast<size_t>(length));
    position_ += length;
    return view;
  }
  scratch.resize(static_cast<size_t>(length));
  int32_t n = read(scratch.data(), 0, length);
  scratch.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return scratch;
}

std::string BufferedRandomAccessFileStream::readString(int32_t length, base::Charset charset) {
  std::string scratch;
  return base::decode(take(length, scratch), charset);
}

// Strips whole runs of line ends on both sides, before decoding: the 7 bytes "\r\nabc\n\n" give
// begin 2 and end 5, so "abc". The stream still moves on by the full length.
std::string BufferedRandomAccessFileStream::readStripNewLine(int32_t length,
                                                             base::Charset charset) {
  std::string scratch;
  std::string_view bytes = take(length, scratch);
  size_t begin = 0, end = bytes.size();
  while (begin < end && (bytes[begin] == '\r' || bytes[begin] == '\n')) ++begin;
  while (end > begin && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n')) --end;
  return base::decode(bytes.substr(begin, end - begin), charset);
}

void BufferedRandomAccessFileStream::seek(int64_t target) {
  checkOpen();
  int64_t back = fileOffset_ - target;
  // With fileOffset_ 1000 and count_ 400 the window covers 600 to 1000: target 700 gives back 300
  // and position_ 100 without touching the file, while target 500 gives back 500 and needs a real
  // seek.
  if (back >= 0 && back <= count_) {
    position_ = count_ - static_cast<int32_t>(back);
    return;
  }
  if (target < 0) throw IOException("Negative seek offset");
  file_->seek(target);
  count_ = position_ = 0;
  fileOffset_ = file_->position();
}

void BufferedRandomAccessFileStream::close() {
  if (!file_) return;
  // The members are cleared before the file is closed, so if that throws, the stream already
  // counts as closed and a second call does nothing.
  RandomAccessFilePtr file = std::move(file_);
  file_.reset();
  buffer_.reset();
  count_ = position_ = 0;
  file->close();
}

}  // namespace zarvent::agent::server
