// Endpoints: a service opened on a connection, the format that turns the service's messages into
// payloads and back, and the future of one request sent over an endpoint. The endpoint keeps its
// connection alive; the connection's endpoint handler keeps the endpoint's format.
#pragma once

#include <memory>

#include "v8/core/ChannelBuffer.h"
#include "v8/swp/EndpointId.h"
#include "v8/swp/ServiceId.h"
#include "v8/swp/ServiceWireFuture.h"
#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::swp::endpoints {

// What an endpoint carries; the administration client's messages implement it.
class IServiceWireEndpointMessage {
 public:
  virtual ~IServiceWireEndpointMessage() = default;
};

using EndpointMessagePtr = std::shared_ptr<const IServiceWireEndpointMessage>;

// One endpoint's payload format. Both calls may fail; the failure becomes the request's.
// parseMessage runs on the connection's reader thread.
class IServiceWireEndpointFormat {
 public:
  virtual ~IServiceWireEndpointFormat() = default;
  virtual core::ChannelBuffer formatMessage(const IServiceWireEndpointMessage& message) = 0;
  virtual EndpointMessagePtr parseMessage(core::ChannelBuffer& payload) = 0;
};

// Makes the format of one endpoint from the connection's codec; called once per open.
class IServiceWireEndpointFormatFactory {
 public:
  virtual ~IServiceWireEndpointFormatFactory() = default;
  virtual std::shared_ptr<IServiceWireEndpointFormat> createFormat(
      std::shared_ptr<codec::IServiceWireCodec> codec) = 0;
};

class ServiceWireEndpointFuture;

class IServiceWireEndpoint {
 public:
  virtual ~IServiceWireEndpoint() = default;
  virtual const ServiceId& getServiceId() const = 0;
  virtual std::shared_ptr<IServiceWireConnection> getConnection() const = 0;
  virtual const std::optional<EndpointId>& getId() const = 0;
  virtual const std::shared_ptr<IServiceWireEndpointFormat>& getFormat() const = 0;
  // The request's future; its result is the reply as the format parsed it.
  virtual std::shared_ptr<ServiceWireEndpointFuture> sendMessage(EndpointMessagePtr message) = 0;
};

using EndpointPtr = std::shared_ptr<IServiceWireEndpoint>;

class ServiceWireEndpoint : public IServiceWireEndpoint,
                            public std::enable_shared_from_this<ServiceWireEndpoint> {
 public:
  ServiceWireEndpoint(ServiceId serviceId, std::shared_ptr<IServiceWireConnection> connection,
                      std::optional<EndpointId> endpointId,
                      std::shared_ptr<IServiceWireEndpointFormat> format)
      : serviceId_(std::move(serviceId)),
        connection_(std::move(connection)),
        endpointId_(endpointId),
        format_(std::move(format)) {}

  const ServiceId& getServiceId() const override { return serviceId_; }
  std::shared_ptr<IServiceWireConnection> getConnection() const override { return connection_; }
  const std::optional<EndpointId>& getId() const override { return endpointId_; }
  const std::shared_ptr<IServiceWireEndpointFormat>& getFormat() const override { return format_; }
  std::shared_ptr<ServiceWireEndpointFuture> sendMessage(EndpointMessagePtr message) override;

 private:
  ServiceId serviceId_;
  std::shared_ptr<IServiceWireConnection> connection_;
  std::optional<EndpointId> endpointId_;
  std::shared_ptr<IServiceWireEndpointFormat> format_;
};

// A request's future: cancellable, its result the reply message.
class ServiceWireEndpointFuture : public ServiceWireFuture {
 public:
  explicit ServiceWireEndpointFuture(EndpointPtr endpoint);
  const EndpointPtr& getEndpoint() const { return endpoint_; }
  // The reply when the future succeeded, else null.
  EndpointMessagePtr getMessage() const;

 protected:
  ServiceWireEndpointFuture(EndpointPtr endpoint, bool cancellable);

 private:
  EndpointPtr endpoint_;
};

class FailedServiceWireEndpointFuture : public ServiceWireEndpointFuture {
 public:
  FailedServiceWireEndpointFuture(EndpointPtr endpoint, core::ExceptionPtr cause)
      : ServiceWireEndpointFuture(std::move(endpoint), false) {
    failNow(std::move(cause));
  }
};

}  // namespace zarvent::v8::swp::endpoints
