#include "enterprise/OneCSessionsInfo.h"

#include "agent/server/config/OneCServerConfig.h"
#include "v8/core/Exception.h"

namespace zarvent::enterprise {

namespace {

json::Value text(const Text& t) { return t ? json::Value(*t) : json::Value(); }

}  // namespace

std::string failureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const v8::core::Exception& e) {
    const auto& message = e.getMessage();
    if (message && !message->empty()) return *message;
    return std::string(e.qualifiedName());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string failureReplyText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const v8::core::Exception& e) {
    return e.getMessage().value_or("");
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

OneCInfoBaseInfo::OneCInfoBaseInfo(const agent::server::config::OneCInfoBaseConfig& config)
    : name_(config.getName()) {}

void OneCInfoBaseInfo::setException(const std::exception_ptr& failure) {
  if (!failure) return;
  exception_ = failureMessage(failure);
}

json::Object OneCInfoBaseInfo::toJson() const {
  json::Object o;
  o.append("name", text(name_));
  if (sessions_) {
    json::Array a;
    a.reserve(sessions_->size());
    for (const json::Object& s : *sessions_) a.emplace_back(s);
    o.append("sessions", std::move(a));
  } else {
    o.append("sessions", json::Value());
  }
  o.append("exception", text(exception_));
  return o;
}

OneCClusterInfo::OneCClusterInfo(const agent::server::config::OneCClusterConfig& config)
    : name_(config.getName()) {}

json::Object OneCClusterInfo::toJson() const {
  json::Object o;
  o.append("name", text(name_));
  if (infoBases_) {
    json::Array a;
    for (const OneCInfoBaseInfo& b : *infoBases_) a.emplace_back(b.toJson());
    o.append("bases", std::move(a));
  } else {
    o.append("bases", json::Value());
  }
  return o;
}

OneCServerInfo::OneCServerInfo(const agent::server::config::OneCServerConfig& config)
    : address_(config.getAddress()),
      port_(config.getPort()),
      rasAddress_(config.getRasAddress()),
      rasPort_(config.getRasPort()) {}

json::Object OneCServerInfo::toJson() const {
  json::Object o;
  o.append("address", text(address_));
  o.append("port", port_);
  if (clusters_) {
    json::Array a;
    for (const OneCClusterInfo& c : *clusters_) a.emplace_back(c.toJson());
    o.append("clusters", std::move(a));
  } else {
    o.append("clusters", json::Value());
  }
  o.append("ras address", text(rasAddress_));
  o.append("ras port", rasPort_);
  return o;
}

}  // namespace zarvent::enterprise
