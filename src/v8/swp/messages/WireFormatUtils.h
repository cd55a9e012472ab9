// The composite values that several message bodies share: parameter maps, service ids and
// remote errors (name, message, call-stack frames, cause chain).
#pragma once

#include <optional>

#include "v8/core/IThrowableResolver.h"
#include "v8/core/ThrowableResolverChain.h"
#include "v8/swp/ServiceId.h"
#include "v8/swp/codec/IServiceWireCodec.h"
#include "v8/swp/codec/TypedValue.h"

namespace zarvent::v8::swp::messages {

using codec::ChannelBuffer;

class WireFormatUtils {
 public:
  // The deepest cause chain a remote error may bring (the outer error counts as one level).
  static constexpr int kMaxCauseDepth = 64;

  // 0x80 for an absent map; else the entry count (nullable size) and key, typed value pairs.
  static void formatParameters(ChannelBuffer& buffer, const codec::IServiceWireEncoder& encoder,
                               const codec::ParameterMap* parameters);
  // Never absent: an absent map reads as an empty one. A later key replaces an earlier one; an
  // entry whose key is absent is read and dropped. A count beyond the readable bytes fails with
  // IndexOutOfBoundsException before anything is read.
  static codec::ParameterMap parseParameters(ChannelBuffer& buffer,
                                             const codec::IServiceWireDecoder& decoder);

  static void formatServiceId(ChannelBuffer& buffer, const codec::IServiceWireEncoder& encoder,
                              const std::optional<ServiceId>& serviceId);
  // Absent when the name is absent; a name without version fails "version can`t be null".
  static std::optional<ServiceId> parseServiceId(ChannelBuffer& buffer,
                                                 const codec::IServiceWireDecoder& decoder);

  // Names every error of the chain with `resolver`; an error it cannot name fails with
  // IllegalStateException "unresoved throwable name".
  static void formatThrowable(ChannelBuffer& buffer, const codec::IServiceWireEncoder& encoder,
                              const core::ThrowableResolverChain& resolver,
                              const core::Exception* throwable);
  // Null for an absent error. Names no resolver knows become ServiceWireUnknownThrowable. A
  // chain deeper than kMaxCauseDepth fails with ServiceWireCodecException
  // "cause chain deeper than 64".
  static core::ExceptionPtr parseThrowable(ChannelBuffer& buffer,
                                           const codec::IServiceWireDecoder& decoder,
                                           const core::IThrowableResolver& resolver);
};

}  // namespace zarvent::v8::swp::messages
