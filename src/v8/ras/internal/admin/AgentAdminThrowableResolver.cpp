/*
 * Turns a qualified error name into an administration exception. The part before '#' must be the
 * administration service's name, and the part after it is looked up in a fixed table of
 * constructors. A null result means the name belongs to someone else, whereas an unknown code of
 * this service still gives an exception.
 */
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"

#include <functional>
#include <unordered_map>

#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/internal/admin/AgentAdminBadParameterException.h"

namespace zarvent::v8::ras::internal::admin {

namespace {

using Make = core::ExceptionPtr (*)(const std::optional<std::string>&);

// Gives every exception type the same function signature, so that the table can hold plain
// function pointers.
template <class T>
core::ExceptionPtr make(const std::optional<std::string>& message) {
  return std::make_shared<T>(message);
}

// The table is built on first use and then only read. Its string_view keys do not own their text,
// so they must refer to storage that outlives the table, as string literals do.
const std::unordered_map<std::string_view, Make>& codes() {
  using namespace ras::admin;
  // Codes match exactly, including case. Similar codes can lead to unrelated types: "Connection"
  // gives an AgentAdminConnectionException, but "ConnError" gives an AgentAdminOperationException,
  // which a handler for AgentAdminException does not catch.
  static const std::unordered_map<std::string_view, Make> kCodes = {
      {"Connection", &make<AgentAdminConnectionException>},
      {"CSAuthentication", &make<AgentAdminAuthenticationException>},
      {"Rights", &make<AgentAdminAuthenticationException>},
      {"ConnError", &make<AgentAdminOperationException>},
      {"AlreadyRegistered", &make<AgentAdminOperationException>},
      {"ThreadInServer", &make<AgentAdminOperationException>},
      {"IBHasClients", &make<AgentAdminOperationException>},
      {"ProcPresent", &make<AgentAdminOperationException>},
      {"RegNotEmpty", &make<AgentAdminOperationException>},
      {"SrvrNotEmpty", &make<AgentAdminOperationException>},
      {"ProcessBusy", &make<AgentAdminOperationException>},
      {"ClientCannotKill", &make<AgentAdminOperationException>},
      {"MustBeActive", &make<AgentAdminOperationException>},
      {"ClusterNotFound", &make<AgentAdminNotFoundException>},
      {"WorkingProcessNotFound", &make<AgentAdminNotFoundException>},
      {"WorkingServerNotFound", &make<AgentAdminNotFoundException>},
      {"SessionNotFound", &make<AgentAdminNotFoundException>},
      {"ConnectionNotFound", &make<AgentAdminNotFoundException>},
      {"ClusterManagerNotFound", &make<AgentAdminNotFoundException>},
      {"InfoBaseNotFound", &make<AgentAdminNotFoundException>},
      {"AssignmentRuleNotFound", &make<AgentAdminNotFoundException>},
      {"IBNotFound", &make<AgentAdminNotFoundException>},
      {"DBNotFound", &make<AgentAdminNotFoundException>},
      {"ClientNotFound", &make<AgentAdminNotFoundException>},
      {"SrvrNotFound", &make<AgentAdminNotFoundException>},
      {"BadCreateParam", &make<AgentAdminBadParameterException>},
      {"BadRange", &make<AgentAdminBadParameterException>},
      {"BadRangeList", &make<AgentAdminBadParameterException>},
  };
  return kCodes;
}

}  // namespace

core::ExceptionPtr AgentAdminThrowableResolver::resolveThrowable(
    std::string_view name, const std::optional<std::string>& message) const {
  // For "v8.service.Admin.Cluster#IBNotFound" the '#' is at 24, the first 24 characters match the
  // service name, and the code from 25 on, "IBNotFound", gives an AgentAdminNotFoundException.
  size_t hash = name.find('#');
  if (hash == std::string_view::npos) return nullptr;
  if (name.substr(0, hash) != "v8.service.Admin.Cluster") return nullptr;
  std::string_view code = name.substr(hash + 1);
  auto it = codes().find(code);
  // An unlisted code, or an empty one after a trailing '#', becomes the base type with the message
  // kept, though the code itself is not stored.
  if (it == codes().end()) return std::make_shared<ras::admin::AgentAdminException>(message);
  return it->second(message);
}

const std::shared_ptr<const AgentAdminThrowableResolver>& AgentAdminThrowableResolver::shared() {
  static const auto kShared = std::make_shared<const AgentAdminThrowableResolver>();
  return kShared;
}

}  // namespace zarvent::v8::ras::internal::admin
