/*
 * Pins a file's signature to the Adler-32 checksum of its first bytes, using zlib itself to
 * produce the expected values. It covers heads longer than the file, reads that arrive in pieces,
 * and what signing does to a handle that is already open.
 */
#include "agent/server/FileSigner.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "agent/server/IOException.h"
#include "agent/server/StateTestSupport.h"

namespace zarvent::agent::server {
namespace {

using testing::MemoryFile;
using testing::TempDir;

// Adler-32 starts from 1, not 0, which is why a signature over zero bytes is 1.
int64_t adler(const std::string& bytes) {
  uLong sum = adler32(0L, Z_NULL, 0);
  sum = adler32(sum, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return static_cast<int64_t>(sum);
}

TEST(FileSignerTest, SignatureOfTheHeadZeroPaddedPastTheEnd) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "0123456789");
  FileState state(dir / "a.log");
  EXPECT_EQ(FileSigner::computeSignature(state, 0), 1);
  EXPECT_EQ(FileSigner::computeSignature(state, 4), adler("0123"));
  EXPECT_EQ(FileSigner::computeSignature(state, 10), adler("0123456789"));
  // Asking for 20 bytes of a 10-byte file sums the content plus ten zero bytes, so the signature
  // changes with the requested length even when the content does not.
  EXPECT_EQ(FileSigner::computeSignature(state, 20), adler("0123456789" + std::string(10, '\0')));
  EXPECT_NE(FileSigner::computeSignature(state, 20), adler("0123456789"));
}

TEST(FileSignerTest, ResultIsUnsigned) {
  // 0xFF bytes drive both Adler-32 halves high: the value must not come out negative.
  std::string bytes(16, '\xFF');
  MemoryFile file(bytes);
  int64_t signature = FileSigner::computeSignature(file, 16);
  EXPECT_EQ(signature, adler(bytes));
  // The low half is 1 + 16 * 255 = 4081 and the high half is 34696, so the value is 34696 * 65536
  // + 4081. That is above 2147483647 and would turn negative in a signed 32-bit integer.
  EXPECT_EQ(signature, 2273841137LL);
}

TEST(FileSignerTest, ShortReadsDoNotChangeTheSignature) {
  std::string bytes = "a head of a log file that arrives in small pieces";
  MemoryFile file(bytes, 3);
  EXPECT_EQ(FileSigner::computeSignature(file, static_cast<int32_t>(bytes.size())), adler(bytes));
  EXPECT_EQ(file.position(), static_cast<int64_t>(bytes.size()));
}

TEST(FileSignerTest, KeepsAnOpenFileOpenAndClosesOneItOpened) {
  TempDir dir;
  testing::writeFile(dir / "a.log", "0123456789");
  FileState state(dir / "a.log");
  FileSigner::computeSignature(state, 4);
  EXPECT_FALSE(state.isRandomAccessFileOpened());

  RandomAccessFilePtr file = state.getOpenedRandomAccessFile();
  ASSERT_NE(file, nullptr);
  file->seek(7);
  FileSigner::computeSignature(state, 4);
  EXPECT_TRUE(state.isRandomAccessFileOpened());
  EXPECT_EQ(state.getOpenedRandomAccessFile(), file);
  // Signing starts at the head whatever the earlier position, here 7, and leaves the shared handle
  // after the 4 bytes it read. A reader must therefore seek again before going on.
  EXPECT_EQ(file->position(), 4);
}

TEST(FileSignerTest, FailuresReachTheCaller) {
  TempDir dir;
  FileState missing(dir / "missing.log");
  EXPECT_THROW(FileSigner::computeSignature(missing, 4), IOException);
  testing::writeFile(dir / "a.log", "x");
  FileState state(dir / "a.log");
  // A negative length is a caller's error and is kept apart from the IOException of a failed read.
  EXPECT_THROW(FileSigner::computeSignature(state, -1), std::invalid_argument);
}

}  // namespace
}  // namespace zarvent::agent::server
