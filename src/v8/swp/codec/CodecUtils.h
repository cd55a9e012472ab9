// Typed values (a type byte, then the value) and string arrays over any encoder or decoder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "v8/swp/codec/IServiceWireCodec.h"
#include "v8/swp/codec/TypedValue.h"

namespace zarvent::v8::swp::codec {

class CodecUtils {
 public:
  // 0x80 for absent; else the type byte and the value. A value without a wire type fails with
  // IllegalArgumentException "unsupported type for encoding" and writes nothing.
  static void encodeTypedValue(ChannelBuffer& buffer, const IServiceWireEncoder& encoder,
                               const TypedValue& value);
  // Absent (std::monostate) or one of the eight kinds with a wire type.
  static TypedValue decodeTypedValue(ChannelBuffer& buffer, const IServiceWireDecoder& decoder);
  // A size n, then n texts (each may be absent). A negative n fails with
  // NegativeArraySizeException; an n beyond the readable bytes (each text takes at least one)
  // fails with IndexOutOfBoundsException before anything is read.
  static std::vector<std::optional<std::string>> decodeStringArray(
      ChannelBuffer& buffer, const IServiceWireDecoder& decoder);
  // The wire type that carries the value's kind; absent for absent values and doubles.
  static std::optional<ServiceWireType> typeOf(const TypedValue& value);
};

}  // namespace zarvent::v8::swp::codec
