/*
 * Finds line ends in a sliding buffer and turns each finished line into views and file offsets.
 * nextLine() searches the bytes not yet looked at and calls fill() when they run out, until a line
 * end turns up or the data ends. reset() has to come first, since it supplies the file and the
 * decoder. Throughout, bufferOffset_ plus a buffer index gives a file offset.
 */
#include "parser/perfmon/SimpleCharStream.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvent::parser::perfmon {

namespace {

// Index of the first CR or LF in p[from..to), or `to`.
size_t findLineEnd(const char* p, size_t from, size_t to) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= to; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the first line end: mask
    // 0x0008 gives i + 3.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < to; ++i)
    if (p[i] == '\r' || p[i] == '\n') return i;
  return to;
}

}  // namespace

SimpleCharStream::SimpleCharStream(size_t blockSize)
    : blockSize_(std::max<size_t>(blockSize, 16)) {}

void SimpleCharStream::reset(agent::server::RandomAccessFile* file, int64_t offset,
                             CharDecoder* decoder) {
  file_ = file;
  decoder_ = decoder;
  file_->seek(offset);
  bufferOffset_ = offset;
  lineStart_ = scan_ = filled_ = 0;
  longLineBegin_ = -1;
  endOfData_ = false;
  // A buffer grown for one long line is not kept for every later pass.
  if (capacity_ > 4 * blockSize_) {
    buffer_.reset();
    capacity_ = 0;
  }
}

bool SimpleCharStream::nextLine(Line& line) {
  for (;;) {
    // Fetched anew on each turn, because fill() may have replaced the buffer.
    const char* p = buffer_.get();
    size_t i = findLineEnd(p, scan_, filled_);
    if (i < filled_) {
      size_t eolLength = 1;
      if (p[i] == '\r') {
        if (i + 1 < filled_) {
          if (p[i + 1] == '\n') eolLength = 2;
        } else if (!endOfData_) {
          scan_ = i;  // the CR may be the first half of a pair: look again with more data
          fill();
          continue;
        }
      }
      const size_t end = i + eolLength;
      // Once longLineBegin_ is set, the line's first bytes are gone and lineStart_ no longer marks
      // its beginning.
      if (longLineBegin_ >= 0 || static_cast<int64_t>(i - lineStart_) > MAX_LINE_BYTES) {
        line.tooLong = true;
        line.begin = longLineBegin_ >= 0 ? longLineBegin_ : bufferOffset_ + int64_t(lineStart_);
        line.text = {};
        longLineBegin_ = -1;
      } else {
        line.tooLong = false;
        line.begin = bufferOffset_ + int64_t(lineStart_);
        line.text = decoder_->decode({p + lineStart_, i - lineStart_}, scratch_);
      }
      // This view points into buffer_, so it holds only until the next call, which may move or
      // replace those bytes.
      line.eol = {p + i, eolLength};
      line.end = bufferOffset_ + int64_t(end);
      lineStart_ = scan_ = end;
      return true;
    }
    // The next search starts at the new bytes, so a long line is not scanned again from its start.
    scan_ = filled_;
    if (endOfData_) return false;
    if (longLineBegin_ < 0 && static_cast<int64_t>(filled_ - lineStart_) > MAX_LINE_BYTES)
      longLineBegin_ = bufferOffset_ + int64_t(lineStart_);
    if (longLineBegin_ >= 0) {
      // Nothing of a too-long line is needed but where it ends.
      bufferOffset_ += int64_t(filled_);
      lineStart_ = scan_ = filled_ = 0;
    }
    fill();
  }
}

bool SimpleCharStream::fill() {
  if (endOfData_) return false;
  // All indices drop by what bufferOffset_ gains, so file offsets stay the same: with lineStart_
  // 100 and filled_ 256, 156 bytes move to the front.
  if (lineStart_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + lineStart_, filled_ - lineStart_);
    bufferOffset_ += int64_t(lineStart_);
    filled_ -= lineStart_;
    scan_ -= lineStart_;
    lineStart_ = 0;
  }
  // Guarantees room for at least one block, so the read below never asks for zero bytes.
  if (capacity_ - filled_ < blockSize_) {
    size_t grown = std::max(capacity_ * 2, filled_ + blockSize_);
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (filled_ > 0) std::memcpy(bigger.get(), buffer_.get(), filled_);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  }
  int64_t n = file_->read(buffer_.get() + filled_, static_cast<int64_t>(capacity_ - filled_));
  if (n <= 0) {
    endOfData_ = true;
    return false;
  }
  filled_ += static_cast<size_t>(n);
  return true;
}

}  // namespace zarvent::parser::perfmon
