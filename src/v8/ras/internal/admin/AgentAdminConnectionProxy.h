// The administration connection over one V8 transport: each operation sends its request,
// waits, checks the reply's kind and hands out its records. Service failures become
// administration failures (the server's own error when it is one); other failures pass out.
// FormatFactory gives the message format of the version an endpoint was opened with.
#pragma once

#include <memory>

#include "v8/ras/admin/IAgentAdminConnection.h"
#include "v8/ras/swp/ISwpV8MessageFormatFactory.h"
#include "v8/ras/transport/IV8Transport.h"

namespace zarvent::v8::ras::internal::admin {

class AgentAdminConnectionProxy : public ras::admin::IAgentAdminConnection {
 public:
  explicit AgentAdminConnectionProxy(std::shared_ptr<transport::IV8Transport> transport)
      : transport_(std::move(transport)) {}

  RecordList getClusters() override;
  void authenticate(const core::UUID& clusterId, const std::optional<std::string>& userName,
                    const std::optional<std::string>& password) override;
  RecordList getInfoBasesShort(const core::UUID& clusterId) override;
  RecordList getInfoBaseSessions(const core::UUID& clusterId,
                                 const core::UUID& infoBaseId) override;

  // The AgentAdminException cause of a service failure, else a new AgentAdminException made
  // from the failure.
  static core::ExceptionPtr makeAgentAdminException(const core::Exception& failure);

  class FormatFactory : public ras::swp::ISwpV8MessageFormatFactory {
   public:
    // "3.0" to "10.0" exactly; any other text fails with V8UnsupportedServiceFormatException.
    std::shared_ptr<const transport::IV8MessageFormat> createFormat(
        std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec,
        const std::string& version) const override;
    static const FormatFactory& shared();
  };

 private:
  transport::V8MessagePtr send(const transport::IV8Message& request);
  RecordList expectList(const transport::V8MessagePtr& reply, int16_t kind);

  std::shared_ptr<transport::IV8Transport> transport_;
};

}  // namespace zarvent::v8::ras::internal::admin
