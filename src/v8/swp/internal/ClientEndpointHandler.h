// The "endpoint" entry: opens service endpoints (matched to their acks by service id), sends
// requests as ENDPOINT_MESSAGE frames (deflated when the ack asked for it) and matches each
// reply to the one request waiting on its endpoint id. A server's ENDPOINT_FAILURE, DISCONNECT
// or SASL failure, and a lost connection, fail the waiting futures; any error on the chain's
// exception path closes the channel. Opens and sends run on the caller's thread, incoming
// events on the reader thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "v8/swp/ServiceWireFuture.h"
#include "v8/swp/compression/CompressionSupport.h"
#include "v8/swp/endpoints/ServiceWireEndpoint.h"
#include "v8/swp/internal/ChannelPipeline.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace zarvent::v8::swp::internal {

class ClientEndpointHandler : public ChannelHandler {
 public:
  ClientEndpointHandler(std::shared_ptr<const messages::WireFormatV1_0> wireFormat,
                        std::shared_ptr<const compression::ICompressionSupportFactory> compression);

  ServiceWireFuturePtr openEndpoint(
      ChannelPipeline& pipeline, std::shared_ptr<IServiceWireConnection> connection,
      const ServiceId& serviceId, const std::optional<codec::ParameterMap>& parameters,
      const std::shared_ptr<endpoints::IServiceWireEndpointFormatFactory>& formatFactory);
  std::shared_ptr<endpoints::ServiceWireEndpointFuture> sendMessage(
      ChannelPipeline& pipeline, const endpoints::EndpointPtr& endpoint,
      const endpoints::EndpointMessagePtr& message);

  void handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) override;

  bool isDisconnected() const { return disconnected_.load(); }

 private:
  struct PendingEndpoint {
    ServiceWireFuturePtr future;
    std::shared_ptr<endpoints::IServiceWireEndpointFormat> format;
  };

  void openEndpointAckReceived(const messages::EndpointOpenAckMessage& ack);
  void replyReceived(const messages::EndpointMessage& reply);
  void failureReceived(const messages::EndpointFailureMessage& failure);
  void disconnectReceived(const ExceptionPtr& error);
  void failure(const ExceptionPtr& error);
  void release();

  std::shared_ptr<const messages::WireFormatV1_0> wireFormat_;
  std::shared_ptr<const compression::ICompressionSupportFactory> compressionFactory_;
  std::mutex mutex_;  // guards the three maps
  std::unordered_map<ServiceId, PendingEndpoint> pendingEndpoints_;
  std::unordered_map<EndpointId, std::shared_ptr<endpoints::ServiceWireEndpointFuture>>
      pendingRequests_;
  std::unordered_map<EndpointId, std::shared_ptr<compression::ICompressionSupport>> compressions_;
  std::atomic<bool> disconnected_{false};
};

}  // namespace zarvent::v8::swp::internal
