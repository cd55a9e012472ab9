#include "v8/ras/swp/V8Connection.h"

#include "v8/ras/swp/SupportedVersions.h"

#include <cstdio>

#include "v8/core/CoreExceptions.h"
#include "v8/core/Log.h"
#include "v8/ras/client/V8ConnectionException.h"
#include "v8/ras/internal/swp/EndpointFormat.h"
#include "v8/ras/service/V8ServiceException.h"
#include "v8/swp/ServiceId.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/codec/ServiceWireCodecException.h"

namespace zarvent::v8::ras::swp {

namespace {

using service::V8ServiceException;
using service::V8UnsupportedServiceException;

const core::Logger& logger() {
  static const core::Logger kLogger = core::getLogger("onec.v8.ras.swp.V8Connection");
  return kLogger;
}

std::string identity(const void* object) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "@%zx", reinterpret_cast<uintptr_t>(object));
  return buf;
}

// The connect or close failure as a V8ConnectionException; the service wire's own connection
// failure gives way to its cause.
client::V8ConnectionException processThrowable(core::ExceptionPtr failure) {
  if (failure && failure->isExactly<v8::swp::ServiceWireConnectionException>()) {
    failure = failure->getCause();
  }
  return client::V8ConnectionException(failure);
}

}  // namespace

const std::shared_ptr<IServiceWireEndpointFormatFactory>& V8Connection::endpointFormatFactory() {
  static const std::shared_ptr<IServiceWireEndpointFormatFactory> kFactory =
      std::make_shared<internal::swp::EndpointFormatFactory>();
  return kFactory;
}

V8Connection::V8Connection(std::shared_ptr<IServiceWireConnector> connector)
    : connector_(std::move(connector)) {
  if (!connector_) throw core::IllegalArgumentException(std::string("connector"));
}

std::string V8Connection::toString() const {
  return "onec.v8.ras.swp.V8Connection" + identity(this);
}

void V8Connection::start(const client::V8ConnectionContext& context) {
  if (connection_) throw core::IllegalStateException(std::string("already in started state"));
  if (context.getPort() < 0 || context.getPort() > 65535) {
    throw core::IllegalArgumentException("port out of range:" + std::to_string(context.getPort()));
  }
  if (logger().isLoggable(core::LogLevel::FINE)) {
    logger().fine("connect to: " + context.getHostName() + ":" + std::to_string(context.getPort()));
  }
  auto future =
      connector_->connect(context.getHostName(), static_cast<uint16_t>(context.getPort()));
  future->awaitUninterruptibly();
  if (!future->isSuccess()) {
    client::V8ConnectionException e = processThrowable(future->getCause());
    notifyOnException(e);
    throw e;
  }
  connection_ = future->getConnection();
}

std::shared_ptr<const transport::IV8MessageFormat> V8Connection::createMessageFormat(
    const ISwpV8MessageFormatFactory& factory, const std::string& version) {
  try {
    return factory.createFormat(connection_->createCodec(), version);
  } catch (const v8::swp::codec::ServiceWireCodecException& e) {
    throw V8UnsupportedServiceException(e.clone());
  } catch (const service::V8UnsupportedServiceFormatException& e) {
    throw V8UnsupportedServiceException(e.clone());
  }
}

std::set<std::string> V8Connection::detectSupportedVersions(const std::string& message) {
  return swp::detectSupportedVersions(message);
}

std::shared_ptr<transport::IV8Transport> V8Connection::startService(
    const std::string& serviceName, const std::vector<std::string>& versions,
    const std::optional<std::string>& encoding, const ISwpV8MessageFormatFactory& factory) {
  if (!connection_) throw core::IllegalStateException(std::string("out of lifecycle"));
  std::optional<v8::swp::codec::ParameterMap> parameters;
  if (encoding) {
    parameters.emplace();
    parameters->put("endpoint.encoding", *encoding);
  }
  std::set<std::string> supported;
  core::ExceptionPtr last;
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    const std::string& version = *it;
    if (!supported.empty() && !supported.count(version)) continue;
    auto format = createMessageFormat(factory, version);
    v8::swp::ServiceId serviceId(serviceName, version);
    auto future = connection_->openEndpoint(serviceId, parameters, endpointFormatFactory());
    future->awaitUninterruptibly();
    if (future->isSuccess()) {
      auto endpoint = future->getResultAs<EndpointPtr>();
      if (!endpoint) throw core::IllegalArgumentException(std::string("endpoint"));
      return std::make_shared<V8Transport>(std::move(format), std::move(endpoint));
    }
    core::ExceptionPtr cause = future->isCancelled() ? nullptr : future->getCause();
    core::ExceptionPtr ex;
    if (cause && dynamic_cast<const V8ServiceException*>(cause.get())) {
      ex = cause;
    } else {
      ex = std::make_shared<V8ServiceException>(cause);
    }
    if (!dynamic_cast<const V8UnsupportedServiceException*>(ex.get())) {
      notifyOnException(static_cast<const V8Exception&>(*ex));
      ex->rethrow();
    }
    last = ex;
    if (ex->getMessage()) supported = detectSupportedVersions(*ex->getMessage());
  }
  if (!last) last = std::make_shared<V8UnsupportedServiceException>();
  notifyOnException(static_cast<const V8Exception&>(*last));
  last->rethrow();
  return nullptr;  // not reached: rethrow() does not return
}

void V8Connection::stop() {
  if (!connection_) throw core::IllegalStateException(std::string("out of lifecycle"));
  auto closing = connection_->close();
  connection_.reset();
  closing->awaitUninterruptibly();
  if (!closing->isSuccess()) {
    client::V8ConnectionException e = processThrowable(closing->getCause());
    notifyOnException(e);
    throw e;
  }
}

V8Transport::V8Transport(std::shared_ptr<const transport::IV8MessageFormat> format,
                         EndpointPtr endpoint)
    : format_(std::move(format)), endpoint_(std::move(endpoint)) {
  if (!endpoint_) throw core::IllegalArgumentException(std::string("endpoint"));
}

void V8Transport::raise(const core::ExceptionPtr& failure) {
  if (failure && dynamic_cast<const V8ServiceException*>(failure.get())) failure->rethrow();
  throw V8ServiceException(failure);
}

transport::V8MessagePtr V8Transport::sendMessage(const transport::IV8Message& request) {
  core::ChannelBuffer buffer = format_->formatMessage(request);
  auto future =
      endpoint_->sendMessage(std::make_shared<internal::swp::EndpointMessage>(std::move(buffer)));
  future->awaitUninterruptibly();
  if (future->isFailed()) raise(future->getCause());
  EndpointMessagePtr answer = future->getMessage();
  if (const auto* message = dynamic_cast<const internal::swp::EndpointMessage*>(answer.get())) {
    core::ChannelBuffer body = message->getMessage().slice();
    return format_->parseMessage(body);
  }
  if (dynamic_cast<const internal::swp::VoidMessage*>(answer.get())) return nullptr;
  if (const auto* error = dynamic_cast<const internal::swp::ExceptionMessage*>(answer.get())) {
    core::ChannelBuffer body = error->getCause().slice();
    raise(format_->parseThrowable(body));
  }
  throw service::V8UnexpectedMessageException();
}

}  // namespace zarvent::v8::ras::swp
