#include "agent/server/handler/PasswordMask.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/config/ConfigurationException.h"
#include "agent/server/config/ConfigurationManager.h"

namespace zarvent::agent::server::handler {

using config::Configuration;
using config::OneCClusterConfig;
using config::OneCServerConfig;
using Credentials = enterprise::OneCCredentials;

namespace {

// Each administrators list of a configuration's JSON form by its place: the chain of server and
// cluster identifiers. The JSON form keeps each list as it was written, also entries that read
// as one (a login twice, both masked), which the configuration itself holds once.
using Lists = std::map<std::string, json::Value*>;

std::string serverPlace(const std::string& parent, const OneCServerConfig& s) {
  return parent + "/server " + s.getId();
}

std::string clusterPlace(const std::string& parent, const OneCClusterConfig& c) {
  return parent + "/cluster " + c.getId().value_or("null");
}

json::Value* member(json::Value& object, std::string_view name) {
  return object.isObject() ? object.asObject().find(name) : nullptr;
}

template <typename T>
using Children = std::optional<std::vector<std::shared_ptr<T>>>;

void placeServers(json::Value* list, const Children<OneCServerConfig>& servers,
                  const std::string& parent, Lists& out);

// The objects of a JSON list and the parsed children they made, side by side; a list that did
// not make as many children is not placed (its masks are then refused).
template <typename T, typename F>
void alongside(json::Value* list, const Children<T>& children, F&& each) {
  if (list == nullptr || !list->isArray() || !children) return;
  json::Array& items = list->asArray();
  if (items.size() != children->size()) return;
  for (size_t i = 0; i < items.size(); ++i)
    if ((*children)[i]) each(items[i], *(*children)[i]);
}

void placeClusters(json::Value* list, const Children<OneCClusterConfig>& clusters,
                   const std::string& parent, Lists& out) {
  alongside(list, clusters, [&](json::Value& item, const OneCClusterConfig& c) {
    const std::string place = clusterPlace(parent, c);
    if (json::Value* admins = member(item, "administrators")) out[place] = admins;
    placeServers(member(item, "servers"), c.getServers(), place, out);
  });
}

void placeServers(json::Value* list, const Children<OneCServerConfig>& servers,
                  const std::string& parent, Lists& out) {
  alongside(list, servers, [&](json::Value& item, const OneCServerConfig& s) {
    const std::string place = serverPlace(parent, s);
    if (json::Value* admins = member(item, "administrators")) out[place] = admins;
    placeClusters(member(item, "clusters"), s.getClusters(), place, out);
  });
}

Lists place(json::Value& root, const Configuration& parsed) {
  Lists out;
  placeServers(member(root, "1c servers"), parsed.getOneCServers(), "", out);
  return out;
}

bool isMask(const json::Value* password) {
  return password && password->isString() && password->asString() == PasswordMask::MASK;
}

std::optional<std::string> loginOf(const json::Value& entry) {
  const json::Value* login = entry.find("login");
  if (login && login->isString()) return login->asString();
  return std::nullopt;
}

// The stored entry a masked one stands for: the one at the same place of the list when it has
// the same login (a list handed out and sent back unchanged), else the only one of that login
// (entries moved); nullptr when neither holds.
const json::Value* original(const json::Value* list, size_t index, const json::Value& entry) {
  if (list == nullptr || !list->isArray()) return nullptr;
  const json::Array& items = list->asArray();
  const std::optional<std::string> login = loginOf(entry);
  if (index < items.size() && loginOf(items[index]) == login) return &items[index];
  const json::Value* found = nullptr;
  for (const json::Value& item : items) {
    if (loginOf(item) != login) continue;
    if (found) return nullptr;
    found = &item;
  }
  return found;
}

[[noreturn]] void refuse(const std::string& place, size_t index,
                         const std::optional<std::string>& login) {
  throw MaskedPasswordError("The password of administrator " + std::to_string(index) + " (\"" +
                            login.value_or("null") + "\") of" + place +
                            " is masked, and no stored password can be matched to it");
}

// A mask left in the configuration read: one the JSON form could not place.
void refuseMasks(const std::vector<Credentials>& list, const std::string& place) {
  for (size_t i = 0; i < list.size(); ++i) {
    const Credentials& c = list[i];
    if (c.getPassword() && *c.getPassword() == PasswordMask::MASK) refuse(place, i, c.getLogin());
  }
}

void refuseMasks(const OneCServerConfig& s, const std::string& parent);

void refuseMasks(const OneCClusterConfig& c, const std::string& parent) {
  const std::string place = clusterPlace(parent, c);
  refuseMasks(c.getAdministrators(), place);
  if (c.getServers())
    for (const auto& s : *c.getServers()) refuseMasks(*s, place);
}

void refuseMasks(const OneCServerConfig& s, const std::string& parent) {
  const std::string place = serverPlace(parent, s);
  if (s.getAdministrators()) refuseMasks(*s.getAdministrators(), place);
  if (s.getClusters())
    for (const auto& c : *s.getClusters()) refuseMasks(*c, place);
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

std::shared_ptr<Configuration> PasswordMask::restore(json::Value received,
                                                     const Configuration* stored) {
  std::shared_ptr<Configuration> parsed = config::ConfigurationManager::fromJson(received);
  json::Value storedJson =
      stored ? config::ConfigurationManager::toJson(*stored) : json::Value(json::Object());
  const Lists originals = stored ? place(storedJson, *stored) : Lists();
  bool changed = false;
  for (auto& [where, list] : place(received, *parsed)) {
    if (!list->isArray()) continue;
    auto found = originals.find(where);
    const json::Value* from = found == originals.end() ? nullptr : found->second;
    json::Array& items = list->asArray();
    for (size_t i = 0; i < items.size(); ++i) {
      json::Value* password = member(items[i], "password");
      if (!isMask(password)) continue;
      const json::Value* match = original(from, i, items[i]);
      const json::Value* kept = match ? match->find("password") : nullptr;
      if (kept == nullptr) refuse(where, i, loginOf(items[i]));
      *password = *kept;
      changed = true;
    }
  }
  if (changed) parsed = config::ConfigurationManager::fromJson(received);
  if (parsed->getOneCServers())
    for (const auto& s : *parsed->getOneCServers()) refuseMasks(*s, "");
  return parsed;
}

void PasswordMask::restore(Configuration& received, const Configuration* stored) {
  received = *restore(config::ConfigurationManager::toJson(received), stored);
}

}  // namespace zarvent::agent::server::handler
