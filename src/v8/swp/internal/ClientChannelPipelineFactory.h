// Gives every new channel its handler chain: a new wire format, codecs and handlers per chain;
// the timer, format factory, compression factory and connection parameters shared by all
// chains of one connector.
#pragma once

#include <memory>

#include "v8/swp/codec/TypedValue.h"
#include "v8/swp/compression/CompressionSupport.h"
#include "v8/swp/internal/ChannelPipeline.h"
#include "v8/swp/internal/TimerAdapter.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace zarvent::v8::swp::internal {

class ClientChannelPipelineFactory {
 public:
  ClientChannelPipelineFactory(
      std::shared_ptr<TimerAdapter> timer,
      std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory,
      std::shared_ptr<const compression::ICompressionSupportFactory> compression,
      std::shared_ptr<const codec::ParameterMap> connectionParameters)
      : timer_(std::move(timer)),
        formatFactory_(std::move(formatFactory)),
        compression_(std::move(compression)),
        parameters_(std::move(connectionParameters)) {}

  // Fills `pipeline`: logger, decoder, encoder, protocol, sasl, endpoint ("idle" comes later).
  void getPipeline(ChannelPipeline& pipeline) const;

 private:
  std::shared_ptr<TimerAdapter> timer_;
  std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory_;
  std::shared_ptr<const compression::ICompressionSupportFactory> compression_;
  std::shared_ptr<const codec::ParameterMap> parameters_;
};

}  // namespace zarvent::v8::swp::internal
