#include "v8/ras/internal/admin/messages/ReplyTable.h"

#include <array>
#include <cstdio>

#include "v8/core/CoreExceptions.h"
#include "v8/ras/internal/admin/RecordCodec.h"
#include "v8/ras/internal/admin/RecordTables.h"

namespace zarvent::v8::ras::internal::admin::messages {

namespace {

using M = MessageType;
using S = ReplyShape;
constexpr bool V = true;  // takes the version
constexpr bool NV = false;

// clang-format off
const ReplyDescriptor kReplies[] = {
    {M::GET_AGENT_ADMINS_RESPONSE, "GetAgentAdminsResponse", S::List, NV, "result", &regUserInfoRecord},
    {M::GET_CLUSTER_ADMINS_RESPONSE, "GetClusterAdminsResponse", S::List, NV, "result", &regUserInfoRecord},
    {M::GET_CLUSTERS_RESPONSE, "GetClustersResponse", S::List, V, "result", &clusterInfoRecord},
    {M::GET_CLUSTER_INFO_RESPONSE, "GetClusterInfoResponse", S::Single, V, "result", &clusterInfoRecord},
    {M::REG_CLUSTER_RESPONSE, "RegClusterResponse", S::Identifier, NV, "result", nullptr},
    {M::GET_CLUSTER_MANAGERS_RESPONSE, "GetClusterManagersResponse", S::List, NV, "result", &clusterManagerInfoRecord},
    {M::GET_CLUSTER_MANAGER_INFO_RESPONSE, "GetClusterManagerInfoResponse", S::Single, NV, "result", &clusterManagerInfoRecord},
    {M::GET_WORKING_SERVERS_RESPONSE, "GetWorkingServersResponse", S::List, V, "result", &workingServerInfoRecord},
    {M::GET_WORKING_SERVER_INFO_RESPONSE, "GetWorkingServerInfoResponse", S::Single, V, "result", &workingServerInfoRecord},
    {M::REG_WORKING_SERVER_RESPONSE, "RegWorkingServerResponse", S::Identifier, NV, "result", nullptr},
    {M::GET_WORKING_PROCESSES_RESPONSE, "GetWorkingProcessesResponse", S::List, V, "result", &workingProcessInfoRecord},
    {M::GET_WORKING_PROCESS_INFO_RESPONSE, "GetWorkingProcessInfoResponse", S::Single, V, "result", &workingProcessInfoRecord},
    {M::GET_SERVER_WORKING_PROCESSES_RESPONSE, "GetServerWorkingProcessesResponse", S::List, V, "result", &workingProcessInfoRecord},
    {M::GET_CLUSTER_SERVICES_RESPONSE, "GetClusterServicesResponse", S::List, NV, "result", &clusterServiceInfoRecord},
    {M::CREATE_INFOBASE_RESPONSE, "CreateInfoBaseResponse", S::Identifier, NV, "result", nullptr},
    {M::GET_INFOBASES_SHORT_RESPONSE, "GetInfoBasesShortResponse", S::List, V, "result", &infoBaseInfoShortRecord},
    {M::GET_INFOBASES_RESPONSE, "GetInfoBasesResponse", S::List, V, "result", &infoBaseInfoRecord},
    {M::GET_INFOBASE_SHORT_INFO_RESPONSE, "GetInfoBaseShortInfoResponse", S::Single, V, "result", &infoBaseInfoShortRecord},
    {M::GET_INFOBASE_INFO_RESPONSE, "GetInfoBaseInfoResponse", S::Single, V, "result", &infoBaseInfoRecord},
    {M::GET_CONNECTIONS_SHORT_RESPONSE, "GetConnectionsShortResponse", S::List, NV, "result", &infoBaseConnectionShortRecord},
    {M::GET_INFOBASE_CONNECTIONS_SHORT_RESPONSE, "GetInfoBaseConnectionsShortResponse", S::List, NV, "result", &infoBaseConnectionShortRecord},
    {M::GET_CONNECTION_INFO_SHORT_RESPONSE, "GetConnectionInfoShortResponse", S::Single, NV, "result", &infoBaseConnectionShortRecord},
    {M::GET_INFOBASE_CONNECTIONS_RESPONSE, "GetInfoBaseConnectionsResponse", S::List, V, "result", &infoBaseConnectionInfoRecord},
    {M::GET_SESSIONS_RESPONSE, "GetSessionsResponse", S::List, V, "result", &sessionInfoRecord},
    {M::GET_INFOBASE_SESSIONS_RESPONSE, "GetInfoBaseSessionsResponse", S::List, V, "result", &sessionInfoRecord},
    {M::GET_SESSION_INFO_RESPONSE, "GetSessionInfoResponse", S::Single, V, "result", &sessionInfoRecord},
    {M::GET_LOCKS_RESPONSE, "GetLocksResponse", S::List, NV, "result", &objectLockRecord},
    {M::GET_INFOBASE_LOCKS_RESPONSE, "GetInfoBaseLocksResponse", S::List, NV, "result", &objectLockRecord},
    {M::GET_CONNECTION_LOCKS_RESPONSE, "GetConnectionLocksResponse", S::List, NV, "result", &objectLockRecord},
    {M::GET_SESSION_LOCKS_RESPONSE, "GetSessionLocksResponse", S::List, NV, "result", &objectLockRecord},
    {M::REG_ASSIGNMENT_RULE_RESPONSE, "RegAssignmentRuleResponse", S::Identifier, NV, "result", nullptr},
    {M::GET_ASSIGNMENT_RULES_RESPONSE, "GetAssignmentRulesResponse", S::List, NV, "result", &assignmentRuleInfoRecord},
    {M::GET_ASSIGNMENT_RULE_INFO_RESPONSE, "GetAssignmentRuleInfoResponse", S::Single, NV, "result", &assignmentRuleInfoRecord},
    {M::GET_SECURITY_PROFILES_RESPONSE, "GetSecurityProfilesResponse", S::List, V, "profiles", &securityProfileRecord},
    {M::GET_VIRTUAL_DIRECTORIES_RESPONSE, "GetVirtualDirectoriesResponse", S::List, NV, "directories", &securityProfileVirtualDirectoryRecord},
    {M::GET_COM_CLASSES_RESPONSE, "GetComClassesResponse", S::List, NV, "comClasses", &securityProfileCOMClassRecord},
    {M::GET_ALLOWED_ADDINS_RESPONSE, "GetAllowedAddInsResponse", S::List, NV, "addIns", &securityProfileAddInRecord},
    {M::GET_EXTERNAL_MODULES_RESPONSE, "GetExternalModulesResponse", S::List, NV, "modules", &securityProfileExternalModuleRecord},
    {M::GET_ALLOWED_APPLICATIONS_RESPONSE, "GetAllowedApplicationsResponse", S::List, NV, "apps", &securityProfileApplicationRecord},
    {M::GET_INTERNET_RESOURCES_RESPONSE, "GetInternetResourcesResponse", S::List, NV, "resources", &securityProfileInternetResourceRecord},
    {M::GET_RESOURCE_COUNTERS_RESPONSE, "GetResourceConsumptionCountersResponse", S::List, NV, "counters", &resourceConsumptionCounterRecord},
    {M::GET_RESOURCE_COUNTER_INFO_RESPONSE, "GetResourceConsumptionCounterInfoResponse", S::Single, NV, "result", &resourceConsumptionCounterRecord},
    {M::GET_RESOURCE_LIMITS_RESPONSE, "GetResourceConsumptionLimitsResponse", S::List, NV, "limits", &resourceConsumptionLimitRecord},
    {M::GET_RESOURCE_LIMIT_INFO_RESPONSE, "GetResourceConsumptionLimitInfoResponse", S::Single, NV, "result", &resourceConsumptionLimitRecord},
    {M::GET_COUNTER_VALUES_RESPONSE, "GetResourceConsumptionCounterValuesResponse", S::List, V, "counterValues", &resourceConsumptionCounterValueRecord},
    {M::GET_COUNTER_ACCUMULATED_VALUES_RESPONSE, "GetResourceConsumptionCounterAccumulatedValuesResponse", S::List, V, "counterValues", &resourceConsumptionCounterValueRecord},
    {M::GET_AGENT_VERSION_RESPONSE, "GetAgentVersionResponse", S::Text, NV, "result", nullptr},
};
// clang-format on

constexpr size_t kReplyCount = sizeof(kReplies) / sizeof(kReplies[0]);
static_assert(kReplyCount == 47);

// Row index by kind code; -1 for request kinds and unused codes.
const std::array<int16_t, 137>& rowIndex() {
  static const std::array<int16_t, 137> kIndex = [] {
    std::array<int16_t, 137> index;
    index.fill(-1);
    for (size_t i = 0; i < kReplyCount; ++i) index[raw(kReplies[i].kind)] = static_cast<int16_t>(i);
    return index;
  }();
  return kIndex;
}

}  // namespace

std::span<const ReplyDescriptor> replyDescriptors() { return {kReplies, kReplyCount}; }

const ReplyDescriptor* replyDescriptor(MessageType kind) {
  int16_t code = raw(kind);
  if (code < 0 || code >= 137) return nullptr;
  int16_t row = rowIndex()[code];
  return row < 0 ? nullptr : &kReplies[row];
}

std::string ReplyMessage::qualifiedName() const {
  return "onec.v8.ras.internal.admin.messages." + std::string(descriptor_->className);
}

std::string ReplyMessage::toString() const {
  char identity[32];
  std::snprintf(identity, sizeof identity, "@%zx",
                static_cast<size_t>(reinterpret_cast<uintptr_t>(this)));
  return qualifiedName() + identity;
}

void ReplyMessage::formatMessage(core::ChannelBuffer&, const v8::swp::codec::IServiceWireEncoder&,
                                 int32_t) const {
  throw core::UnsupportedOperationException(qualifiedName() + " is a reply");
}

std::shared_ptr<ReplyMessage> parseReply(const ReplyDescriptor& d, core::ChannelBuffer& buffer,
                                         const v8::swp::codec::IServiceWireDecoder& decoder,
                                         int32_t version) {
  switch (d.shape) {
    case ReplyShape::List:
      return std::make_shared<ReplyMessage>(d,
                                            decodeRecordList(d.record(), buffer, decoder, version));
    case ReplyShape::Single:
      return std::make_shared<ReplyMessage>(d, decodeRecord(d.record(), buffer, decoder, version));
    case ReplyShape::Identifier:
      return std::make_shared<ReplyMessage>(d, decoder.decodeUuid(buffer));
    case ReplyShape::Text:
      return std::make_shared<ReplyMessage>(d, decoder.decodeString(buffer));
  }
  throw core::IllegalStateException("unknown reply shape");
}

}  // namespace zarvent::v8::ras::internal::admin::messages
