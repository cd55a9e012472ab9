// The byte buffer of the 1C client: a read index and a write index over storage that slices
// share. Reads past the write index fail with IndexOutOfBoundsException (no message) before
// anything is copied. Growable buffers grow on write; slices and wrapped buffers have a fixed
// capacity and fail a write past it with BufferOverflowException. Growing always moves to new
// storage, so a slice another thread reads never sees its bytes move. A buffer is used by one
// thread at a time; the storage lives as long as any buffer or slice that refers to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvent::v8::core {

class ChannelBuffer {
 public:
  // An empty, fixed buffer (capacity 0).
  ChannelBuffer();

  // A growable buffer whose first storage holds `initialCapacity` bytes.
  static ChannelBuffer dynamicBuffer(size_t initialCapacity = 256);
  // A fixed buffer of exactly `capacity` bytes, nothing readable yet.
  static ChannelBuffer buffer(size_t capacity);
  // Takes the bytes over without copying; all of them are readable.
  static ChannelBuffer wrappedBuffer(std::vector<uint8_t>&& bytes);
  // The readable bytes of the parts one after another; one part is shared, not copied.
  static ChannelBuffer wrappedBuffer(const std::vector<ChannelBuffer>& parts);
  // A copy of the bytes; all of them are readable.
  static ChannelBuffer copiedBuffer(std::span<const uint8_t> bytes);
  static ChannelBuffer copiedBuffer(std::string_view bytes);
  // The shared empty buffer (a fresh empty handle; nothing to share but the idea).
  static ChannelBuffer emptyBuffer() { return ChannelBuffer(); }

  size_t readerIndex() const { return reader_; }
  size_t writerIndex() const { return writer_; }
  void setReaderIndex(size_t index);
  void setWriterIndex(size_t index);
  size_t capacity() const { return capacity_; }
  size_t readableBytes() const { return writer_ - reader_; }
  bool readable() const { return writer_ > reader_; }
  bool growable() const { return growable_; }

  // Reads at the read index and advances it.
  int8_t readByte();
  uint8_t readUnsignedByte();
  void readBytes(uint8_t* dst, size_t length);
  void readBytes(uint8_t* dst, size_t offset, size_t length) { readBytes(dst + offset, length); }
  void skipBytes(size_t length);
  // The next `length` readable bytes as a slice sharing storage; advances the read index.
  ChannelBuffer readSlice(size_t length);

  // Absolute reads; the indices do not move.
  uint8_t getUnsignedByte(size_t index) const;

  // The readable part as a buffer of its own that shares storage; indices do not move.
  ChannelBuffer slice() const { return slice(reader_, readableBytes()); }
  // `length` bytes from absolute `index` (below the write index) as a shared slice.
  ChannelBuffer slice(size_t index, size_t length) const;
  // The readable bytes copied into a new fixed buffer.
  ChannelBuffer copy() const;

  // Writes at the write index and advances it.
  void writeByte(int value);
  void writeBytes(const uint8_t* src, size_t length);
  void writeBytes(const uint8_t* src, size_t offset, size_t length) {
    writeBytes(src + offset, length);
  }
  void writeBytes(std::span<const uint8_t> src) { writeBytes(src.data(), src.size()); }
  // Writes the readable bytes of `src` (its indices do not move).
  void writeBytes(const ChannelBuffer& src) { writeBytes(src.readableSpan()); }

  // The readable bytes, valid until the next write to this buffer.
  std::span<const uint8_t> readableSpan() const;
  std::vector<uint8_t> toVector() const;
  std::string toString() const;  // the readable bytes as they are

 private:
  void ensureWritable(size_t length);

  std::shared_ptr<std::vector<uint8_t>> storage_;
  size_t base_ = 0;  // where this buffer's index 0 lies in the storage
  size_t capacity_ = 0;
  size_t reader_ = 0;
  size_t writer_ = 0;
  bool growable_ = false;
};

}  // namespace zarvent::v8::core
