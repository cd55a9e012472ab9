/*
 * Sends an endpoint's messages through its connection and gives typed access to the reply held by
 * a request's future.
 */
#include "v8/swp/endpoints/ServiceWireEndpoint.h"

#include "v8/swp/IServiceWireConnection.h"

namespace zarvent::v8::swp::endpoints {

std::shared_ptr<ServiceWireEndpointFuture> ServiceWireEndpoint::sendMessage(
    EndpointMessagePtr message) {
  // shared_from_this needs the endpoint to be owned by a shared_ptr already.
  return connection_->sendMessage(shared_from_this(), std::move(message));
}

ServiceWireEndpointFuture::ServiceWireEndpointFuture(EndpointPtr endpoint)
    : ServiceWireEndpointFuture(std::move(endpoint), true) {}

ServiceWireEndpointFuture::ServiceWireEndpointFuture(EndpointPtr endpoint, bool cancellable)
    : ServiceWireFuture(endpoint ? endpoint->getConnection() : nullptr, cancellable),
      endpoint_(std::move(endpoint)) {}

EndpointMessagePtr ServiceWireEndpointFuture::getMessage() const {
  if (!isSuccess()) return nullptr;
  return getResultAs<EndpointMessagePtr>();
}

}  // namespace zarvent::v8::swp::endpoints
