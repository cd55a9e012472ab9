/*
 * Wires the administration client to the service wire. V8Integration registers the RAS exception
 * kinds and holds one connector factory. The V8ConnectionFactory objects it makes build a
 * connector each, and their connections share that connector until shutdown().
 */
#include "v8/ras/swp/V8ConnectionFactory.h"

#include "v8/core/CoreExceptions.h"
#include "v8/ras/V8ThrowableResolver.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"
#include "v8/swp/internal/ProtocolUtils.h"

namespace zarvent::v8::ras::swp {

// A null timer is passed on as it is, and the connector then makes one of its own.
V8ConnectionFactory::V8ConnectionFactory(const ConnectorFactory& connectorFactory,
                                         std::shared_ptr<core::Timer> timer, int64_t timeout) {
  v8::swp::internal::Settings settings;
  settings.emplace(
      v8::swp::internal::ProtocolConstants::getProtocolParameterName("connect.timeout"),
      v8::swp::codec::TypedValue(timeout));
  connector_ = connectorFactory.createConnector(std::move(timer), std::move(settings));
}

// Opens no socket. After shutdown() this still returns an object, because connector_ stays set; it
// is the connector's connect() that then gives a failed future.
std::shared_ptr<V8Connection> V8ConnectionFactory::createConnection() {
  if (!connector_) throw core::IllegalStateException(std::string("connector"));
  return std::make_shared<V8Connection>(connector_);
}

void V8ConnectionFactory::shutdown() {
  if (!connector_) throw core::IllegalStateException(std::string("connector"));
  auto future = connector_->shutdown();
  // Blocks without a time limit, so the success check below reads a finished future.
  future->awaitUninterruptibly();
  if (!future->isSuccess()) throw V8Exception(future->getCause());
}

V8Integration::V8Integration() {
  // Runs before the factory exists, so the kinds are registered before a connection made through
  // it can meet a remote error.
  registerRasExceptions();
  connectorFactory_ = std::make_shared<ConnectorFactory>(
      std::make_shared<const v8::swp::codec::BinaryCodecFactory>(), V8ThrowableResolver::shared());
}

std::unique_ptr<V8ConnectionFactory> V8Integration::createConnectionFactory(
    std::shared_ptr<core::Timer> timer, int64_t timeout) {
  if (!connectorFactory_) throw core::IllegalStateException(std::string("connectorFactory"));
  return std::make_unique<V8ConnectionFactory>(*connectorFactory_, std::move(timer), timeout);
}

}  // namespace zarvent::v8::ras::swp
