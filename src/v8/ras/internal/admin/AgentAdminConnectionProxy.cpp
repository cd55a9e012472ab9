/*
 * Carries out administration operations as request and reply pairs over one transport. An
 * operation builds its request, send() exchanges it and translates service failures, and
 * expectList() checks the reply's type before handing out its records. FormatFactory supplies the
 * message format, with AgentAdminThrowableResolver built in to turn the service's error names into
 * exceptions.
 */
#include "v8/ras/internal/admin/AgentAdminConnectionProxy.h"

#include "v8/core/CoreExceptions.h"
#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/messages/ReplyTable.h"
#include "v8/ras/internal/admin/messages/Requests.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/ras/service/V8ServiceException.h"

namespace zarvent::v8::ras::internal::admin {

using namespace messages;

// Unwraps one level: only the direct cause is looked at. An AgentAdminNotFoundException cause is
// returned as it is, keeping its type. An AgentAdminOperationException cause fails the cast, since
// it is not an AgentAdminException, and the whole failure is wrapped in a new one.
core::ExceptionPtr AgentAdminConnectionProxy::makeAgentAdminException(
    const core::Exception& failure) {
  const core::ExceptionPtr& cause = failure.getCause();
  if (cause && dynamic_cast<const ras::admin::AgentAdminException*>(cause.get())) return cause;
  return std::make_shared<ras::admin::AgentAdminException>(failure.toString(), failure.clone());
}

transport::V8MessagePtr AgentAdminConnectionProxy::send(const transport::IV8Message& request) {
  // Thrown outside the try block, for a proxy made with a null transport.
  if (!transport_) throw core::IllegalStateException(std::string("out of lifecycle"));
  try {
    return transport_->sendMessage(request);
  } catch (const service::V8ServiceException& e) {
    // Other exception types are not caught here and reach the caller unchanged.
    makeAgentAdminException(e)->rethrow();
  }
  return nullptr;  // not reached: rethrow() does not return
}

RecordList AgentAdminConnectionProxy::expectList(const transport::V8MessagePtr& reply,
                                                 int16_t kind) {
  const auto* message = dynamic_cast<const ReplyMessage*>(reply.get());
  // A null reply, or one that is not a ReplyMessage, makes the cast yield null and falls through
  // to the error below.
  if (message && raw(message->getType()) == kind) return message->getResult();
  // Never thrown itself: it gives the AgentAdminException its text and becomes its cause.
  service::V8UnexpectedMessageException unexpected(reply ? std::optional(reply->toString())
                                                         : std::nullopt);
  makeAgentAdminException(unexpected)->rethrow();
  return nullptr;  // not reached
}

RecordList AgentAdminConnectionProxy::getClusters() {
  return expectList(send(GetClustersRequest()), raw(MessageType::GET_CLUSTERS_RESPONSE));
}

void AgentAdminConnectionProxy::authenticate(const core::UUID& clusterId,
                                             const std::optional<std::string>& userName,
                                             const std::optional<std::string>& password) {
  // There is no expectList() here, so a reply of any type counts as success; a refusal can reach
  // the caller only as an exception out of send().
  send(AuthenticateRequest(clusterId, userName, password));
}

RecordList AgentAdminConnectionProxy::getInfoBasesShort(const core::UUID& clusterId) {
  return expectList(send(GetInfoBasesShortRequest(clusterId)),
                    raw(MessageType::GET_INFOBASES_SHORT_RESPONSE));
}

RecordList AgentAdminConnectionProxy::getInfoBaseSessions(const core::UUID& clusterId,
                                                          const core::UUID& infoBaseId) {
  return expectList(send(GetInfoBaseSessionsRequest(clusterId, infoBaseId)),
                    raw(MessageType::GET_INFOBASE_SESSIONS_RESPONSE));
}

std::shared_ptr<const transport::IV8MessageFormat>
AgentAdminConnectionProxy::FormatFactory::createFormat(
    std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec,
    const std::string& version) const {
  static const char* kVersions[] = {"3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0", "10.0"};
  for (int i = 0; i < 8; ++i) {
    if (version == kVersions[i]) {
      // The index gives the major version because the list starts at 3 and has no gaps: "5.0" is
      // at index 2 and yields 5, "10.0" at index 7 yields 10. A new version must be added at the
      // end, with the loop bound raised.
      return std::make_shared<ServiceMessageFormat>(std::move(codec),
                                                    AgentAdminThrowableResolver::shared(), i + 3);
    }
  }
  throw service::V8UnsupportedServiceFormatException();
}

const AgentAdminConnectionProxy::FormatFactory& AgentAdminConnectionProxy::FormatFactory::shared() {
  static const FormatFactory kShared;
  return kShared;
}

}  // namespace zarvent::v8::ras::internal::admin
