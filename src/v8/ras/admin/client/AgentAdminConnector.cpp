/*
 * Opens administration connections and tears them down together with the factory and timer they
 * share. connect() starts a V8 connection, opens the administration service on it and records the
 * pair under lock_; shutdown() works from a copy of that record. Any failure in connect() ends in
 * shutdown(), which also stops connections opened earlier by the same connector.
 */
#include "v8/core/Log.h"
#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/admin/client/AgentAdminConnectorFactory.h"
#include "v8/ras/internal/admin/AdministrationServiceManager.h"

namespace zarvent::v8::ras::admin::client {

namespace {

const core::Logger& logger() {
  static const core::Logger kLogger =
      core::getLogger("onec.v8.ras.admin.client.AgentAdminConnector");
  return kLogger;
}

// Hears of a connection's failures and does nothing with them.
class ConnectionListener : public IV8LifecycleListener {
 public:
  void onException(const V8Exception&) override {}
};

}  // namespace

// The timer comes first because the factory is created with it.
AgentAdminConnector::AgentAdminConnector(int64_t timeout)
    : timer_(std::make_shared<core::Timer>("ras-timer")) {
  ras::swp::V8Integration integration;
  connectionFactory_ = integration.createConnectionFactory(timer_, timeout);
}

AgentAdminConnector::~AgentAdminConnector() {
  try {
    shutdown();
  } catch (...) {
  }
}

std::shared_ptr<IAgentAdminConnection> AgentAdminConnector::connect(const std::string& address,
                                                                    int32_t port) {
  std::shared_ptr<ras::swp::V8Connection> connection;
  try {
    connection = connectionFactory_->createConnection();
    connection->start(ras::client::V8ConnectionContext(address, port));
    internal::admin::AdministrationServiceManager manager(connection, std::string("deflate"));
    auto proxy = manager.getAgentAdminConnection();
    connection->addLifecycleListener(std::make_shared<ConnectionListener>());
    // The guard lives inside the try block, so unwinding releases lock_ before a handler calls
    // shutdown(), which locks the same non-recursive mutex.
    std::lock_guard hold(lock_);
    connections_[proxy.get()] = {proxy, connection};
    return proxy;
  } catch (const V8Exception& e) {
    // Built before the cleanup, with a clone of the caught error as its cause.
    AgentAdminConnectionException failure(e.toString(), e.clone());
    if (connection && connection->isStarted()) {
      try {
        connection->stop();
      } catch (...) {
      }
    }
    shutdown();
    throw failure;
  } catch (...) {
    if (connection && connection->isStarted()) {
      try {
        connection->stop();
      } catch (...) {
      }
    }
    shutdown();
    // Rethrows the failure that entered this handler; errors swallowed during cleanup do not
    // replace it.
    throw;
  }
}

void AgentAdminConnector::shutdown() {
  std::map<IAgentAdminConnection*, std::pair<std::shared_ptr<IAgentAdminConnection>,
                                             std::shared_ptr<ras::swp::V8Connection>>>
      connections;
  {
    std::lock_guard hold(lock_);
    // Makes repeated calls harmless, such as the destructor's after a failed connect().
    if (shutDown_) return;
    shutDown_ = true;
    // Copied so that the connections are stopped without holding lock_.
    connections = connections_;
  }
  // Each stop has its own try, so one connection's failure does not keep the next from being
  // stopped.
  for (auto& [key, pair] : connections) {
    try {
      if (pair.second->isStarted()) pair.second->stop();
    } catch (const V8Exception& e) {
      logger().warning("error closing connection: " + pair.second->toString(), &e);
    } catch (const std::exception&) {
    }
  }
  try {
    connectionFactory_->shutdown();
  } catch (const V8Exception& e) {
    logger().warning("shutdown error", &e);
  } catch (...) {
  }
  timer_->cancel();
}

}  // namespace zarvent::v8::ras::admin::client
