// One service-wire connection to a 1C server as a lifecycle object: start() connects and
// shakes hands, startService() opens an endpoint of a service, negotiating the protocol version
// from the newest offered down to what the server supports, and stop() closes the connection.
// Every wait is bounded by the service wire's deadlines. Not thread-safe: start, startService
// and stop of one connection must not run at once. The connector must outlive the connection.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "v8/ras/IV8Lifecycle.h"
#include "v8/ras/client/V8ConnectionContext.h"
#include "v8/ras/swp/ISwpV8MessageFormatFactory.h"
#include "v8/ras/swp/SwpApi.h"
#include "v8/ras/transport/IV8Transport.h"

namespace zarvent::v8::ras::swp {

class V8Connection : public AbstractV8Lifecycle {
 public:
  // The one payload format factory handed to the service wire for every endpoint.
  static const std::shared_ptr<IServiceWireEndpointFormatFactory>& endpointFormatFactory();

  // Fails with IllegalArgumentException "connector" for none.
  explicit V8Connection(std::shared_ptr<IServiceWireConnector> connector);

  // IllegalStateException "already in started state"; V8ConnectionException.
  void start(const client::V8ConnectionContext& context);
  // IllegalStateException "out of lifecycle"; V8ServiceException and subclasses.
  std::shared_ptr<transport::IV8Transport> startService(const std::string& serviceName,
                                                        const std::vector<std::string>& versions,
                                                        const std::optional<std::string>& encoding,
                                                        const ISwpV8MessageFormatFactory& factory);
  // IllegalStateException "out of lifecycle"; V8ConnectionException for a failed close.
  void stop();
  bool isStarted() const { return connection_ != nullptr; }

  // The versions named after " supported=" up to the next "]", split at commas (blanks around
  // a comma go with it); empty without such a list.
  static std::set<std::string> detectSupportedVersions(const std::string& message);

  // "onec.v8.ras.swp.V8Connection@<hex>"
  std::string toString() const;

 private:
  std::shared_ptr<const transport::IV8MessageFormat> createMessageFormat(
      const ISwpV8MessageFormatFactory& factory, const std::string& version);

  std::shared_ptr<IServiceWireConnector> connector_;
  std::shared_ptr<IServiceWireConnection> connection_;
};

// The transport over one opened endpoint.
class V8Transport : public transport::IV8Transport {
 public:
  V8Transport(std::shared_ptr<const transport::IV8MessageFormat> format, EndpointPtr endpoint);
  transport::V8MessagePtr sendMessage(const transport::IV8Message& request) override;
  const transport::IV8MessageFormat& getFormat() const { return *format_; }

  // The failure itself when it is a V8ServiceException, else one made from it (none: a
  // V8ServiceException with neither message nor cause).
  [[noreturn]] static void raise(const core::ExceptionPtr& failure);

 private:
  std::shared_ptr<const transport::IV8MessageFormat> format_;
  EndpointPtr endpoint_;
};

}  // namespace zarvent::v8::ras::swp
