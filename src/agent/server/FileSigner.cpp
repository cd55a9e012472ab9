#include "agent/server/FileSigner.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "agent/server/IOException.h"

namespace zarvent::agent::server {

int64_t FileSigner::computeSignature(RandomAccessFile& file, int32_t length) {
  if (length < 0) throw std::invalid_argument("Negative signature length");
  std::vector<char> buffer(static_cast<size_t>(length), 0);
  file.seek(0);
  // Loop: one short read must not make an unchanged file look replaced.
  readFully(file, buffer.data(), length);
  uLong sum = adler32(0L, Z_NULL, 0);
  sum = adler32(sum, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(length));
  return static_cast<int64_t>(static_cast<uint32_t>(sum));
}

int64_t FileSigner::computeSignature(FileState& state, int32_t length) {
  if (length < 0) throw std::invalid_argument("Negative signature length");
  bool wasOpen = state.isRandomAccessFileOpened();
  RandomAccessFilePtr file = state.getOpenedRandomAccessFile();
  if (!file) {
    throw IOException((state.getFile() ? *state.getFile() : std::string("<null>")) +
                      " (cannot be opened for reading)");
  }
  int64_t signature = computeSignature(*file, length);
  if (!wasOpen) state.closeRandomAccessFile();
  return signature;
}

}  // namespace zarvent::agent::server
