// The parts of the service-wire client the V8 layer builds on, under the names it uses.
#pragma once

#include "v8/swp/Connector.h"
#include "v8/swp/IServiceWireConnection.h"
#include "v8/swp/ServiceWireFuture.h"
#include "v8/swp/endpoints/ServiceWireEndpoint.h"

namespace zarvent::v8::ras::swp {

using v8::swp::ConnectorFactory;
using v8::swp::IServiceWireConnection;
using v8::swp::IServiceWireConnector;
using v8::swp::ServiceWireFuture;
using v8::swp::endpoints::EndpointMessagePtr;
using v8::swp::endpoints::EndpointPtr;
using v8::swp::endpoints::IServiceWireEndpoint;
using v8::swp::endpoints::IServiceWireEndpointFormat;
using v8::swp::endpoints::IServiceWireEndpointFormatFactory;
using v8::swp::endpoints::IServiceWireEndpointMessage;

}  // namespace zarvent::v8::ras::swp
