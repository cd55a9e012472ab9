// The signature of a file: Adler-32 of its first bytes, by which a rotated, renamed or replaced
// file is told apart from one that only grew. Stateless; safe to call from several threads.
#pragma once

#include <cstdint>

#include "agent/server/FileState.h"
#include "agent/server/RandomAccessFile.h"

namespace zarvent::agent::server {

class FileSigner {
 public:
  // Adler-32 (0..4294967295) of the first `length` bytes of the state's file, bytes past its end
  // counting as zeros; 1 for length 0. Opens the file through the state and closes it again only
  // when it was not open before. Throws IOException when the file cannot be opened or read, and
  // std::invalid_argument for a negative length.
  static int64_t computeSignature(FileState& state, int32_t length);
  // The same over an open file, read from offset 0; leaves the position after the bytes read.
  static int64_t computeSignature(RandomAccessFile& file, int32_t length);
};

}  // namespace zarvent::agent::server
