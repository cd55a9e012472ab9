#include "v8/core/ChannelBuffer.h"

#include <algorithm>
#include <cstring>

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::core {

ChannelBuffer::ChannelBuffer() = default;

ChannelBuffer ChannelBuffer::dynamicBuffer(size_t initialCapacity) {
  ChannelBuffer b;
  b.storage_ = std::make_shared<std::vector<uint8_t>>(initialCapacity);
  b.capacity_ = initialCapacity;
  b.growable_ = true;
  return b;
}

ChannelBuffer ChannelBuffer::buffer(size_t capacity) {
  ChannelBuffer b;
  b.storage_ = std::make_shared<std::vector<uint8_t>>(capacity);
  b.capacity_ = capacity;
  return b;
}

ChannelBuffer ChannelBuffer::wrappedBuffer(std::vector<uint8_t>&& bytes) {
  ChannelBuffer b;
  b.capacity_ = b.writer_ = bytes.size();
  b.storage_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  return b;
}

ChannelBuffer ChannelBuffer::wrappedBuffer(const std::vector<ChannelBuffer>& parts) {
  size_t total = 0;
  const ChannelBuffer* only = nullptr;
  size_t nonEmpty = 0;
  for (const auto& p : parts) {
    total += p.readableBytes();
    if (p.readable()) {
      only = &p;
      ++nonEmpty;
    }
  }
  if (nonEmpty == 0) return ChannelBuffer();
  if (nonEmpty == 1) return only->slice();
  ChannelBuffer b = buffer(total);
  for (const auto& p : parts) b.writeBytes(p);
  return b;
}

ChannelBuffer ChannelBuffer::copiedBuffer(std::span<const uint8_t> bytes) {
  return wrappedBuffer(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

ChannelBuffer ChannelBuffer::copiedBuffer(std::string_view bytes) {
  return wrappedBuffer(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void ChannelBuffer::setReaderIndex(size_t index) {
  if (index > writer_) throw IndexOutOfBoundsException();
  reader_ = index;
}

void ChannelBuffer::setWriterIndex(size_t index) {
  if (index < reader_ || index > capacity_) throw IndexOutOfBoundsException();
  writer_ = index;
}

int8_t ChannelBuffer::readByte() { return static_cast<int8_t>(readUnsignedByte()); }

uint8_t ChannelBuffer::readUnsignedByte() {
  if (reader_ >= writer_) throw IndexOutOfBoundsException();
  return (*storage_)[base_ + reader_++];
}

void ChannelBuffer::readBytes(uint8_t* dst, size_t length) {
  if (length > readableBytes()) throw IndexOutOfBoundsException();
  if (length == 0) return;
  std::memcpy(dst, storage_->data() + base_ + reader_, length);
  reader_ += length;
}

void ChannelBuffer::skipBytes(size_t length) {
  if (length > readableBytes()) throw IndexOutOfBoundsException();
  reader_ += length;
}

ChannelBuffer ChannelBuffer::readSlice(size_t length) {
  if (length > readableBytes()) throw IndexOutOfBoundsException();
  ChannelBuffer s = slice(reader_, length);
  reader_ += length;
  return s;
}

uint8_t ChannelBuffer::getUnsignedByte(size_t index) const {
  if (index >= writer_) throw IndexOutOfBoundsException();
  return (*storage_)[base_ + index];
}

ChannelBuffer ChannelBuffer::slice(size_t index, size_t length) const {
  if (index > writer_ || length > writer_ - index) throw IndexOutOfBoundsException();
  ChannelBuffer s;
  if (length == 0) return s;
  s.storage_ = storage_;
  s.base_ = base_ + index;
  s.capacity_ = s.writer_ = length;
  return s;
}

ChannelBuffer ChannelBuffer::copy() const { return copiedBuffer(readableSpan()); }

void ChannelBuffer::ensureWritable(size_t length) {
  if (length <= capacity_ - writer_) return;
  if (!growable_) throw BufferOverflowException();
  size_t wanted = writer_ + length;
  if (wanted < writer_) throw BufferOverflowException();
  size_t next = std::max<size_t>(capacity_, 64);
  while (next < wanted) next = next > (SIZE_MAX / 2) ? wanted : next * 2;
  // Always new storage: slices of the old one keep reading it undisturbed.
  auto fresh = std::make_shared<std::vector<uint8_t>>(next);
  if (writer_ > 0) std::memcpy(fresh->data(), storage_->data() + base_, writer_);
  storage_ = std::move(fresh);
  base_ = 0;
  capacity_ = next;
}

void ChannelBuffer::writeByte(int value) {
  ensureWritable(1);
  (*storage_)[base_ + writer_++] = static_cast<uint8_t>(value);
}

void ChannelBuffer::writeBytes(const uint8_t* src, size_t length) {
  if (length == 0) return;
  ensureWritable(length);
  std::memmove(storage_->data() + base_ + writer_, src, length);
  writer_ += length;
}

std::span<const uint8_t> ChannelBuffer::readableSpan() const {
  if (!storage_ || writer_ == reader_) return {};
  return {storage_->data() + base_ + reader_, writer_ - reader_};
}

std::vector<uint8_t> ChannelBuffer::toVector() const {
  auto s = readableSpan();
  return {s.begin(), s.end()};
}

std::string ChannelBuffer::toString() const {
  auto s = readableSpan();
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

}  // namespace zarvent::v8::core
