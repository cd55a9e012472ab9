/*
 * Writes and reads the composite values of message bodies, in pairs of methods that must go
 * through the fields in the same order. The methods keep no state between calls: everything passes
 * through the buffer, whose position they advance. A null mark stands for an absent value and also
 * ends a cause chain. When reading, counts are compared with the bytes left before their loops
 * start, so a false count cannot cause a long loop or a large allocation.
 */
#include "v8/swp/messages/WireFormatUtils.h"

#include <vector>

#include "v8/core/CoreExceptions.h"
#include "v8/swp/ServiceWireUnknownThrowable.h"
#include "v8/swp/codec/CodecUtils.h"
#include "v8/swp/codec/ServiceWireCodecException.h"

namespace zarvent::v8::swp::messages {

using codec::CodecUtils;

void WireFormatUtils::formatParameters(ChannelBuffer& buffer,
                                       const codec::IServiceWireEncoder& encoder,
                                       const codec::ParameterMap* parameters) {
  if (!parameters) {
    encoder.encodeNull(buffer);
    return;
  }
  // Checked first so that a refused value leaves nothing of the map behind.
  for (const auto& [key, value] : *parameters) {
    // An empty value (monostate) is legal and passes without a type; any other value must have a
    // type known to the codec.
    if (!std::holds_alternative<std::monostate>(value) && !CodecUtils::typeOf(value)) {
      throw core::IllegalArgumentException(std::string("unsupported type for encoding"));
    }
  }
  // The count covers all entries, so the loop below must write each of them; skipping one would
  // make the reader take the bytes that follow for an entry.
  encoder.encodeNullableSize(buffer, static_cast<int32_t>(parameters->size()));
  for (const auto& [key, value] : *parameters) {
    encoder.encodeString(buffer, key);
    CodecUtils::encodeTypedValue(buffer, encoder, value);
  }
}

codec::ParameterMap WireFormatUtils::parseParameters(ChannelBuffer& buffer,
                                                     const codec::IServiceWireDecoder& decoder) {
  codec::ParameterMap map;
  auto n = decoder.decodeNullableSize(buffer);
  // Absent, zero and negative counts all end here. Negative ones must not reach the size_t cast
  // below, where they would become huge. With 8 readable bytes that check allows up to 4 entries,
  // so a count of 5 fails.
  if (!n || *n < 1) return map;
  // Each entry takes at least two bytes (a key and a type byte).
  if (static_cast<size_t>(*n) > buffer.readableBytes() / 2) throw core::IndexOutOfBoundsException();
  for (int32_t i = 0; i < *n; ++i) {
    auto key = decoder.decodeString(buffer);
    auto value = CodecUtils::decodeTypedValue(buffer, decoder);
    // The value has been decoded even if the key is absent; otherwise the next key would be read
    // from the middle of this entry.
    if (key) map.put(std::move(*key), std::move(value));
  }
  return map;
}

void WireFormatUtils::formatServiceId(ChannelBuffer& buffer,
                                      const codec::IServiceWireEncoder& encoder,
                                      const std::optional<ServiceId>& serviceId) {
  // An absent id is one null mark, with no second one for the version.
  if (!serviceId) {
    encoder.encodeNull(buffer);
    return;
  }
  encoder.encodeString(buffer, serviceId->getName());
  encoder.encodeString(buffer, serviceId->getVersion());
}

std::optional<ServiceId> WireFormatUtils::parseServiceId(
    ChannelBuffer& buffer, const codec::IServiceWireDecoder& decoder) {
  auto name = decoder.decodeString(buffer);
  // Must return before the version is read, since the writer put nothing after the null name;
  // reading on would consume the next field of the body.
  if (!name) return std::nullopt;
  auto version = decoder.decodeString(buffer);
  return ServiceId(std::move(*name), std::move(version));
}

void WireFormatUtils::formatThrowable(ChannelBuffer& buffer,
                                      const codec::IServiceWireEncoder& encoder,
                                      const core::ThrowableResolverChain& resolver,
                                      const core::Exception* throwable) {
  // Walks from the outer error to its innermost cause. A null throwable skips the loop, leaving
  // just the end mark.
  for (const core::Exception* e = throwable; e; e = e->getCause().get()) {
    auto name = resolver.resolveName(*e);
    // Found before any byte of this level is written, but the levels outside it are already in the
    // buffer.
    if (!name) throw core::IllegalStateException(std::string("unresoved throwable name"));
    encoder.encodeString(buffer, *name);
    encoder.encodeString(buffer, e->getMessage());
    const auto& frames = e->getStackTrace();
    encoder.encodeSize(buffer, static_cast<int32_t>(frames.size()));
    for (const auto& f : frames) {
      encoder.encodeString(buffer, f.className);
      encoder.encodeString(buffer, f.methodName);
      encoder.encodeString(buffer, f.fileName);
      encoder.encodeInt(buffer, f.lineNumber);
    }
  }
  // Ends the chain: the parser takes a null in the place of a name as "no further cause".
  encoder.encodeNull(buffer);
}

namespace {

// One level as read from the wire, kept until the whole chain is known, because an error object is
// given its cause when it is made.
struct RemoteError {
  std::string name;
  std::optional<std::string> message;
  std::vector<core::StackTraceElement> frames;
};

}  // namespace

core::ExceptionPtr WireFormatUtils::parseThrowable(ChannelBuffer& buffer,
                                                   const codec::IServiceWireDecoder& decoder,
                                                   const core::IThrowableResolver& resolver) {
  // Read level by level without recursion; the errors are made from the innermost outwards.
  std::vector<RemoteError> chain;
  while (true) {
    auto name = decoder.decodeString(buffer);
    if (!name) break;
    // Tested after the end mark, so 64 levels followed by the mark are accepted and a 65th name
    // fails.
    if (static_cast<int>(chain.size()) == kMaxCauseDepth) {
      throw codec::ServiceWireCodecException(std::string("cause chain deeper than 64"));
    }
    RemoteError r;
    r.name = std::move(*name);
    r.message = decoder.decodeString(buffer);
    int32_t n = decoder.decodeSize(buffer);
    // Must precede the cast to size_t below. There, 20 readable bytes allow 20 / 7 = 2 frames, so
    // a count of 3 fails.
    if (n < 0) throw core::NegativeArraySizeException(std::to_string(n));
    // A frame takes at least seven bytes: three texts and a 4-byte line number.
    if (static_cast<size_t>(n) > buffer.readableBytes() / 7) {
      throw core::IndexOutOfBoundsException();
    }
    for (int32_t i = 0; i < n; ++i) {
      auto className = decoder.decodeString(buffer);
      auto methodName = decoder.decodeString(buffer);
      auto fileName = decoder.decodeString(buffer);
      int32_t line = decoder.decodeInt(buffer);
      // Class and method names are required; the file name may be absent and is stored that way.
      if (!className) throw core::NullPointerException(std::string("Declaring class is null"));
      if (!methodName) throw core::NullPointerException(std::string("Method name is null"));
      r.frames.push_back(
          {std::move(*className), std::move(*methodName), std::move(fileName), line});
    }
    chain.push_back(std::move(r));
  }
  core::ExceptionPtr cause;
  // For an error A caused by B the chain holds A, B. Going backwards makes B first with a null
  // cause, then A with B as its cause.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    core::ExceptionPtr e = resolver.resolveThrowable(it->name, it->message);
    // Keeps the remote name and message when the resolver returns nothing, so no level of the
    // chain is lost.
    if (!e) e = std::make_shared<ServiceWireUnknownThrowable>(it->name, it->message);
    e->setCause(std::move(cause));
    e->setStackTrace(std::move(it->frames));
    cause = std::move(e);
  }
  // The outermost error, or null if the first name read was already the end mark.
  return cause;
}

}  // namespace zarvent::v8::swp::messages
