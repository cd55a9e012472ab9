// The message format of one opened administration endpoint: writes a request as its kind byte
// and body, reads a reply by its kind byte through the reply table, and reads error replies
// with the administration resolver. Immutable; shares its codec and resolver, owns nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "v8/core/IThrowableResolver.h"
#include "v8/ras/transport/IV8MessageFormat.h"
#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::ras::internal::admin::messages {

class ServiceMessageFormat : public transport::IV8MessageFormat {
 public:
  ServiceMessageFormat(std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec,
                       std::shared_ptr<const core::IThrowableResolver> throwableResolver,
                       int32_t version);

  int32_t getVersion() const { return version_; }

  // A new growable buffer holding the kind byte and the body of an IServiceMessage.
  core::ChannelBuffer formatMessage(const transport::IV8Message& message) const override;
  // The reply the kind byte names. A code of no kind fails with IllegalArgumentException
  // "unknown message type"; a request kind with V8ServiceFormatException without message; a
  // codec failure becomes a V8ServiceFormatException made from it; a short body fails with the
  // buffer's read failure.
  transport::V8MessagePtr parseMessage(core::ChannelBuffer& buffer) const override;
  core::ExceptionPtr parseThrowable(core::ChannelBuffer& buffer) const override;

 private:
  std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec_;
  std::shared_ptr<const core::IThrowableResolver> throwableResolver_;
  int32_t version_;
};

}  // namespace zarvent::v8::ras::internal::admin::messages
