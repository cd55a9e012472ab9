#include "agent/server/handler/PasswordMask.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/config/ConfigurationException.h"

namespace zarvent::agent::server::handler {

using config::Configuration;
using config::OneCClusterConfig;
using config::OneCServerConfig;
using Credentials = enterprise::OneCCredentials;

namespace {

// Where a credential sits: the chain of server and cluster identifiers, then its login.
using Passwords = std::map<std::string, std::optional<std::string>>;

std::string serverPlace(const std::string& parent, const OneCServerConfig& s) {
  return parent + "/server " + s.getId();
}

std::string clusterPlace(const std::string& parent, const OneCClusterConfig& c) {
  return parent + "/cluster " + c.getId().value_or("null");
}

std::string credentialKey(const std::string& place, const Credentials& c) {
  return place + "\n" + (c.getLogin() ? "=" + *c.getLogin() : "null");
}

std::string describe(const std::string& place, const Credentials& c) {
  return "administrator \"" + c.getLogin().value_or("null") + "\" of" + place;
}

bool masked(const Credentials& c) {
  return c.getPassword() && *c.getPassword() == PasswordMask::MASK;
}

void collect(const OneCServerConfig& s, const std::string& parent, Passwords& out);

void collect(const OneCClusterConfig& c, const std::string& parent, Passwords& out) {
  const std::string place = clusterPlace(parent, c);
  for (const Credentials& a : c.getAdministrators()) out[credentialKey(place, a)] = a.getPassword();
  if (c.getServers())
    for (const auto& s : *c.getServers()) collect(*s, place, out);
}

void collect(const OneCServerConfig& s, const std::string& parent, Passwords& out) {
  const std::string place = serverPlace(parent, s);
  if (s.getAdministrators())
    for (const Credentials& a : *s.getAdministrators())
      out[credentialKey(place, a)] = a.getPassword();
  if (s.getClusters())
    for (const auto& c : *s.getClusters()) collect(*c, place, out);
}

// Restores the masked credentials of one list; true when one was changed.
bool restoreList(std::vector<Credentials>& list, const std::string& place,
                 const Passwords& stored) {
  bool changed = false;
  for (Credentials& a : list) {
    if (!masked(a)) continue;
    auto it = stored.find(credentialKey(place, a));
    if (it == stored.end()) {
      throw config::ConfigurationException("The password of " + describe(place, a) +
                                           " is masked, and no password is stored for it");
    }
    a.setPassword(it->second);
    changed = true;
  }
  return changed;
}

void restoreIn(OneCServerConfig& s, const std::string& parent, const Passwords& stored);

void restoreIn(OneCClusterConfig& c, const std::string& parent, const Passwords& stored) {
  const std::string place = clusterPlace(parent, c);
  std::vector<Credentials> admins = c.getAdministrators();
  if (restoreList(admins, place, stored)) c.setAdministrators(std::move(admins));
  if (c.getServers())
    for (const auto& s : *c.getServers()) restoreIn(*s, place, stored);
}

void restoreIn(OneCServerConfig& s, const std::string& parent, const Passwords& stored) {
  const std::string place = serverPlace(parent, s);
  if (s.getAdministrators()) {
    std::vector<Credentials> admins = *s.getAdministrators();
    if (restoreList(admins, place, stored)) s.setAdministrators(std::move(admins));
  }
  if (s.getClusters())
    for (const auto& c : *s.getClusters()) restoreIn(*c, place, stored);
}

void maskValue(json::Value& v, bool inAdministrators) {
  if (v.isArray()) {
    for (json::Value& e : v.asArray()) maskValue(e, inAdministrators);
  } else if (v.isObject()) {
    for (auto& [name, member] : v.asObject()) {
      if (inAdministrators && name == "password" && member.isString() &&
          !member.asString().empty()) {
        member = json::Value(PasswordMask::MASK);
      } else {
        maskValue(member, name == "administrators");
      }
    }
  }
}

}  // namespace

void PasswordMask::mask(json::Value& config) { maskValue(config, false); }

void PasswordMask::restore(Configuration& received, const Configuration* stored) {
  Passwords passwords;
  if (stored && stored->getOneCServers())
    for (const auto& s : *stored->getOneCServers()) collect(*s, "", passwords);
  if (received.getOneCServers())
    for (const auto& s : *received.getOneCServers()) restoreIn(*s, "", passwords);
}

}  // namespace zarvent::agent::server::handler
