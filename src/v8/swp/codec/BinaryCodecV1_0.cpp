#include "v8/swp/codec/BinaryCodecV1_0.h"

#include <bit>
#include <cstring>

#include "base/Charset.h"
#include "v8/core/CoreExceptions.h"
#include "v8/swp/codec/ServiceWireCodecException.h"

namespace zarvent::v8::swp::codec {

namespace {

// Sizes and fixed widths are staged here and go to the buffer in one write.
struct Scratch {
  uint8_t bytes[16];
  size_t n = 0;
  void put(uint8_t b) { bytes[n++] = b; }
};

void putBigEndian(ChannelBuffer& buffer, uint64_t value, int width) {
  uint8_t b[8];
  for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  buffer.writeBytes(b, static_cast<size_t>(width));
}

uint64_t getBigEndian(ChannelBuffer& buffer, int width) {
  uint8_t b[8];
  buffer.readBytes(b, static_cast<size_t>(width));
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
  return v;
}

// LEB128 continuation: groups after the first, each shifted `shift` (mod 32) further.
uint32_t readGroups(ChannelBuffer& buffer, uint32_t value, unsigned shift) {
  while (true) {
    uint8_t b = buffer.readUnsignedByte();
    value += static_cast<uint32_t>(b & 0x7F) << (shift % 32);
    shift += 7;
    if ((b & 0x80) == 0) return value;
  }
}

void writeGroups(Scratch& s, uint32_t v) {
  while (true) {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) {
      s.put(b | 0x80);
    } else {
      s.put(b);
      return;
    }
  }
}

[[noreturn]] void nullExpected() { throw ServiceWireCodecException(std::string("null expected")); }

}  // namespace

void BinaryCodecV1_0::encodeBoolean(ChannelBuffer& buffer, bool value) const {
  buffer.writeByte(value ? 1 : 0);
}

void BinaryCodecV1_0::encodeByte(ChannelBuffer& buffer, int8_t value) const {
  buffer.writeByte(value);
}

void BinaryCodecV1_0::encodeShort(ChannelBuffer& buffer, int16_t value) const {
  putBigEndian(buffer, static_cast<uint16_t>(value), 2);
}

void BinaryCodecV1_0::encodeInt(ChannelBuffer& buffer, int32_t value) const {
  putBigEndian(buffer, static_cast<uint32_t>(value), 4);
}

void BinaryCodecV1_0::encodeLong(ChannelBuffer& buffer, int64_t value) const {
  putBigEndian(buffer, static_cast<uint64_t>(value), 8);
}

void BinaryCodecV1_0::encodeString(ChannelBuffer& buffer,
                                   std::optional<std::string_view> value) const {
  if (!value) {
    encodeNull(buffer);
    return;
  }
  encodeNullableSize(buffer, static_cast<int32_t>(value->size()));
  buffer.writeBytes(reinterpret_cast<const uint8_t*>(value->data()), value->size());
}

void BinaryCodecV1_0::encodeUuid(ChannelBuffer& buffer, const core::UUID& value) const {
  uint8_t b[16];
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(value.getMostSignificantBits() >> (56 - 8 * i));
    b[8 + i] = static_cast<uint8_t>(value.getLeastSignificantBits() >> (56 - 8 * i));
  }
  buffer.writeBytes(b, 16);
}

void BinaryCodecV1_0::encodeSize(ChannelBuffer& buffer, int32_t value) const {
  Scratch s;
  writeGroups(s, static_cast<uint32_t>(value));
  buffer.writeBytes(s.bytes, s.n);
}

void BinaryCodecV1_0::encodeNullableSize(ChannelBuffer& buffer,
                                         std::optional<int32_t> value) const {
  if (!value) {
    encodeNull(buffer);
    return;
  }
  auto v = static_cast<uint32_t>(*value);
  Scratch s;
  uint8_t first = v & 0x3F;
  uint32_t rest = v >> 6;
  if (rest == 0) {
    s.put(first);
  } else {
    s.put(first | 0x40);
    writeGroups(s, rest);
  }
  buffer.writeBytes(s.bytes, s.n);
}

void BinaryCodecV1_0::encodeType(ChannelBuffer& buffer,
                                 std::optional<ServiceWireType> value) const {
  if (!value) {
    encodeNull(buffer);
    return;
  }
  buffer.writeByte(code(*value));
}

void BinaryCodecV1_0::encodeEndpointId(ChannelBuffer& buffer,
                                       std::optional<EndpointId> value) const {
  if (!value) {
    encodeNull(buffer);
    return;
  }
  encodeNullableSize(buffer, value->getId());
}

void BinaryCodecV1_0::encodeByteArray(ChannelBuffer& buffer,
                                      const std::vector<uint8_t>& value) const {
  encodeSize(buffer, static_cast<int32_t>(value.size()));
  buffer.writeBytes(value.data(), value.size());
}

void BinaryCodecV1_0::encodeNull(ChannelBuffer& buffer) const { buffer.writeByte(0x80); }

bool BinaryCodecV1_0::decodeBoolean(ChannelBuffer& buffer) const {
  uint8_t b = buffer.readUnsignedByte();
  if (b == 0) return false;
  if (b == 1) return true;
  throw ServiceWireCodecException(std::string("boolean expected"));
}

int8_t BinaryCodecV1_0::decodeByte(ChannelBuffer& buffer) const { return buffer.readByte(); }

uint8_t BinaryCodecV1_0::decodeUnsignedByte(ChannelBuffer& buffer) const {
  return buffer.readUnsignedByte();
}

int16_t BinaryCodecV1_0::decodeShort(ChannelBuffer& buffer) const {
  return static_cast<int16_t>(getBigEndian(buffer, 2));
}

uint16_t BinaryCodecV1_0::decodeUnsignedShort(ChannelBuffer& buffer) const {
  return static_cast<uint16_t>(getBigEndian(buffer, 2));
}

int32_t BinaryCodecV1_0::decodeInt(ChannelBuffer& buffer) const {
  return static_cast<int32_t>(getBigEndian(buffer, 4));
}

int64_t BinaryCodecV1_0::decodeLong(ChannelBuffer& buffer) const {
  return static_cast<int64_t>(getBigEndian(buffer, 8));
}

double BinaryCodecV1_0::decodeDouble(ChannelBuffer& buffer) const {
  return std::bit_cast<double>(getBigEndian(buffer, 8));
}

std::optional<std::string> BinaryCodecV1_0::decodeString(ChannelBuffer& buffer) const {
  auto size = decodeNullableSize(buffer);
  if (!size) return std::nullopt;
  // A negative or too large count fails here, before anything is allocated.
  if (*size < 0 || static_cast<size_t>(*size) > buffer.readableBytes()) {
    throw core::IndexOutOfBoundsException();
  }
  auto bytes = buffer.readableSpan().first(static_cast<size_t>(*size));
  std::string out;
  base::decodeAppend(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     base::Charset::UTF_8, out);
  buffer.skipBytes(bytes.size());
  return out;
}

core::UUID BinaryCodecV1_0::decodeUuid(ChannelBuffer& buffer) const {
  uint8_t b[16];
  buffer.readBytes(b, 16);
  uint64_t msb = 0, lsb = 0;
  for (int i = 0; i < 8; ++i) {
    msb = (msb << 8) | b[i];
    lsb = (lsb << 8) | b[8 + i];
  }
  return core::UUID(msb, lsb);
}

int32_t BinaryCodecV1_0::decodeSize(ChannelBuffer& buffer) const {
  uint8_t b = buffer.readUnsignedByte();
  uint32_t v = b & 0x7F;
  if (b & 0x80) v = readGroups(buffer, v, 7);
  return static_cast<int32_t>(v);
}

std::optional<int32_t> BinaryCodecV1_0::decodeNullableSize(ChannelBuffer& buffer) const {
  uint8_t b = buffer.readUnsignedByte();
  if (b & 0x80) {
    if (b == 0x80) return std::nullopt;
    nullExpected();
  }
  uint32_t v = b & 0x3F;
  if (b & 0x40) v = readGroups(buffer, v, 6);
  return static_cast<int32_t>(v);
}

std::optional<ServiceWireType> BinaryCodecV1_0::decodeType(ChannelBuffer& buffer) const {
  uint8_t b = buffer.readUnsignedByte();
  if (b & 0x80) {
    if (b == 0x80) return std::nullopt;
    nullExpected();
  }
  auto t = serviceWireTypeOf(b);
  if (!t) throw ServiceWireCodecException(std::string("type expected"));
  return t;
}

std::optional<EndpointId> BinaryCodecV1_0::decodeEndpointId(ChannelBuffer& buffer) const {
  auto v = decodeNullableSize(buffer);
  if (!v) return std::nullopt;
  return EndpointId(*v);
}

std::vector<uint8_t> BinaryCodecV1_0::decodeByteArray(ChannelBuffer& buffer) const {
  int32_t size = decodeSize(buffer);
  if (size < 0) throw core::NegativeArraySizeException(std::to_string(size));
  if (static_cast<size_t>(size) > buffer.readableBytes()) throw core::IndexOutOfBoundsException();
  std::vector<uint8_t> out(static_cast<size_t>(size));
  buffer.readBytes(out.data(), out.size());
  return out;
}

std::shared_ptr<IServiceWireCodec> BinaryCodecFactory::createCodec(uint16_t version) const {
  if (version != BinaryCodecV1_0::kVersion) {
    throw ServiceWireCodecException(std::string("Unsupported codec version"));
  }
  return std::make_shared<BinaryCodecV1_0>();
}

}  // namespace zarvent::v8::swp::codec
