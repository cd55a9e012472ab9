// The buffered reader through which the parsers see a log file: byte reads that cost an index
// compare, a block read, string reads and an absolute seek that only moves a cursor while the
// target lies in the buffered window. Made for one parse; it owns (shares and closes) the file it
// is given. Used by one thread at a time.
//
// Parsers read bytes with read(): 0..255 for a byte, END_OF_DATA (-1) when no byte is left, so a
// byte 0xFF is told apart from the end. bread() gives the byte sign-extended (-128..127) and
// cannot tell 0xFF from the end; it is kept for callers that want signed bytes and know their data
// holds no 0xFF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/server/RandomAccessFile.h"
#include "base/Charset.h"

namespace zarvent::agent::server {

class BufferedRandomAccessFileStream {
 public:
  static constexpr int END_OF_DATA = -1;
  static constexpr int32_t DIRECT_READ = 64 * 1024;

  // Starts at the file's current position. Throws std::invalid_argument for a negative size.
  BufferedRandomAccessFileStream(RandomAccessFilePtr file, int32_t bufferSize);
  ~BufferedRandomAccessFileStream();
  BufferedRandomAccessFileStream(const BufferedRandomAccessFileStream&) = delete;
  BufferedRandomAccessFileStream& operator=(const BufferedRandomAccessFileStream&) = delete;

  // The next byte, 0..255, or END_OF_DATA.
  int read() {
    if (position_ < count_) return static_cast<unsigned char>(buffer_[position_++]);
    return readSlow();
  }

  // The next byte sign-extended, -128..127, or -1 at the end (0xFF also reads as -1).
  int bread() {
    if (position_ < count_) return static_cast<signed char>(buffer_[position_++]);
    int b = readSlow();
    return b < 0 ? -1 : static_cast<signed char>(b);
  }

  // Copies up to `len` bytes to dst[off..]; refills as needed and stops early only at the end of
  // the file. Returns the count, or -1 when the file ended before the first byte. What the buffer
  // does not hold is read straight into `dst` when it is at least DIRECT_READ bytes (or the
  // buffer's size, if smaller); the buffer is empty afterwards.
  int32_t read(char* dst, int32_t off, int32_t len);
  // Copies up to `len` bytes to dst: what the buffer holds when it holds any, otherwise what one
  // read of the file gives, straight into `dst` whatever its size. Returns the count, or -1 at
  // the end of the file. For a caller with a buffer of its own, which wants no more than it asks.
  int32_t readSome(char* dst, int32_t len);

  // The next `length` bytes (fewer at the end of the file) decoded with `charset`.
  std::string readString(int32_t length, base::Charset charset = base::Charset::UTF_8);
  // Like readString, then drops CR and LF bytes at both ends before decoding.
  std::string readStripNewLine(int32_t length, base::Charset charset = base::Charset::UTF_8);

  // Moves to absolute offset `target`; inside [fileOffset - count, fileOffset] only the cursor
  // moves. Throws IOException("Negative seek offset") for a negative target.
  void seek(int64_t target);

  // File offset of the next byte handed out.
  int64_t getPosition() const { return fileOffset_ - count_ + position_; }
  int32_t getBufferSize() const { return bufferSize_; }

  // Closes the file and drops the buffer; a second call does nothing. Later reads throw.
  void close();

 private:
  int readSlow();
  int64_t fillBuffer();
  void checkOpen() const;
  // The next `length` bytes as a view into the buffer or, when they straddle its end, `scratch`.
  std::string_view take(int32_t length, std::string& scratch);

  RandomAccessFilePtr file_;
  std::unique_ptr<char[]> buffer_;
  int32_t bufferSize_;
  int32_t count_ = 0;
  int32_t position_ = 0;
  int64_t fileOffset_ = 0;
};

}  // namespace zarvent::agent::server
