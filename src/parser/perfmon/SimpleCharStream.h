// The line source under the PDH grammar: reads a file in blocks from an offset, cuts it at line
// ends (LF, CR LF, or a lone CR) and hands out each complete line decoded to UTF-8 with the file
// offsets where it begins and ends. A line is complete once its line end has been read; a CR as
// the last byte of the data counts as one. What follows the last line end is held back, so a row
// still being written is handed out once its line end is there. A line longer than MAX_LINE_BYTES
// is not kept: it is handed out as too long, without text, once its end is found, so memory is
// bounded by the longest line. The file and the decoder given to reset() must outlive the pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/server/RandomAccessFile.h"
#include "parser/perfmon/CharDecoder.h"

namespace zarvent::parser::perfmon {

class SimpleCharStream {
 public:
  static constexpr int64_t MAX_LINE_BYTES = int64_t(64) << 20;
  static constexpr size_t BLOCK_SIZE = size_t(256) << 10;

  struct Line {
    std::string_view text;  // decoded, without the line end
    std::string_view eol;   // "\r\n", "\n" or "\r"
    int64_t begin = 0;      // file offset of the first byte
    int64_t end = 0;        // file offset just past the line end
    bool tooLong = false;   // longer than MAX_LINE_BYTES; `text` is empty
  };

  explicit SimpleCharStream(size_t blockSize = BLOCK_SIZE);

  // Starts reading `file` at `offset` with `decoder`.
  void reset(agent::server::RandomAccessFile* file, int64_t offset, CharDecoder* decoder);
  // The next complete line; false when none is left (the end of the data, or only a line that
  // is not ended yet). Throws the file's IOException.
  bool nextLine(Line& line);
  // After nextLine() answered false: whether bytes of a line without its end were read.
  bool holdsPartialLine() const { return filled_ > lineStart_ || longLineBegin_ >= 0; }

 private:
  // Reads more bytes after the held ones, moving the current line to the front or growing the
  // buffer when full; false at the end of the data.
  bool fill();

  agent::server::RandomAccessFile* file_ = nullptr;
  CharDecoder* decoder_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t blockSize_;
  size_t lineStart_ = 0;        // buffer index of the current line's first byte
  size_t scan_ = 0;             // buffer index up to which no line end was found
  size_t filled_ = 0;           // bytes in the buffer
  int64_t bufferOffset_ = 0;    // file offset of buffer_[0]
  int64_t longLineBegin_ = -1;  // file offset of a too-long line being skipped, -1 when none
  bool endOfData_ = false;
  std::string scratch_;
};

}  // namespace zarvent::parser::perfmon
