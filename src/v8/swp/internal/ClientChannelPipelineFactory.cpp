/*
 * Fills a channel's pipeline with its client handlers. One wire format is created per call and
 * handed to the decoder, encoder, protocol and endpoint handlers, so these four work on the same
 * format object. The idle slot is left empty, and the pipeline skips it.
 */
#include "v8/swp/internal/ClientChannelPipelineFactory.h"

#include "v8/swp/internal/ClientEndpointHandler.h"
#include "v8/swp/internal/ClientProtocolHandler.h"
#include "v8/swp/internal/ClientSaslHandler.h"
#include "v8/swp/internal/MessageDecoderHandler.h"
#include "v8/swp/internal/MessageEncoderHandler.h"
#include "v8/swp/internal/WireLogger.h"

namespace zarvent::v8::swp::internal {

void ClientChannelPipelineFactory::getPipeline(ChannelPipeline& pipeline) const {
  // One logger serves the pipelines of every factory in the process, so it must not keep state
  // that belongs to one channel.
  static const auto sharedLogger = std::make_shared<WireLogger>();
  std::shared_ptr<const messages::WireFormatV1_0> format = formatFactory_->createFormat();
  pipeline.set(ChannelPipeline::LOGGER, sharedLogger);
  pipeline.set(ChannelPipeline::DECODER, std::make_shared<MessageDecoderHandler>(format));
  pipeline.set(ChannelPipeline::ENCODER, std::make_shared<MessageEncoderHandler>(format));
  pipeline.set(ChannelPipeline::PROTOCOL,
               std::make_shared<ClientProtocolHandler>(timer_, format, parameters_));
  pipeline.set(ChannelPipeline::SASL, std::make_shared<ClientSaslHandler>());
  pipeline.set(ChannelPipeline::ENDPOINT,
               std::make_shared<ClientEndpointHandler>(format, compression_));
}

}  // namespace zarvent::v8::swp::internal
