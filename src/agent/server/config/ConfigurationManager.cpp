/*
 * Converts between JSON and the configuration records in both directions. On reading, one builder
 * per record type first checks the member names, then passes each value through a converter to the
 * record's setter; the path of the current place travels down with the calls so that an error can
 * name it. On writing, a matching set of functions emits the members in a fixed order. The manager
 * holds the current configuration behind a mutex and does its parsing, formatting and file access
 * outside that lock.
 */
#include "agent/server/config/ConfigurationManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "agent/server/AtomicFile.h"
#include "agent/server/IOException.h"
#include "json/Writer.h"

namespace zarvent::agent::server::config {

namespace fs = std::filesystem;
using json::Value;

namespace {

const char* kindName(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return "a boolean";
    case Value::Type::Int:
    case Value::Type::Double:
      return "a number";
    case Value::Type::String:
      return "a text";
    case Value::Type::Array:
      return "an array";
    case Value::Type::Object:
      return "an object";
  }
  return "a value";
}

// Being noreturn, it lets the converters below end in a call to it without returning a value.
[[noreturn]] void mismatch(const std::string& at, const char* expected, const Value& v) {
  throw ConfigurationException("Cannot read " + at + ": expected " + expected + ", found " +
                               kindName(v));
}

// Extends the path used in error messages: "files[1]" and "paths" give "files[1].paths", while a
// member of the root stands alone.
std::string member(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// Checks that every member is a known key (or a skipped back-link) before any setter runs.
void checkKeys(const json::Object& obj, const std::string& where,
               std::initializer_list<const char*> keys,
               std::initializer_list<const char*> skipped = {}) {
  for (const auto& [name, value] : obj) {
    bool known = false;
    for (const char* k : keys) known = known || name == k;
    for (const char* k : skipped) known = known || name == k;
    if (!known) {
      std::string list;
      // The message lists only the keys that are read; a skipped back-link is accepted but not
      // advertised.
      for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + "\"" + k + "\"";
      throw ConfigurationException("Unrecognized field \"" + name + "\"" +
                                   (where.empty() ? " in the root object" : " in " + where) +
                                   ": known fields are " + list);
    }
  }
}

// Scalars are accepted as texts, so the number 8080 becomes "8080" and true becomes "true". Null
// gives an empty optional, which is distinct from an empty text; arrays and objects are refused.
Text text(const Value& v, const std::string& at) {
  switch (v.type()) {
    case Value::Type::Null:
      return std::nullopt;
    case Value::Type::String:
      return v.asString();
    case Value::Type::Bool:
      return std::string(v.asBool() ? "true" : "false");
    case Value::Type::Int:
      return std::to_string(v.asInt());
    case Value::Type::Double:
      return json::doubleToString(v.asDouble());
    default:
      mismatch(at, "a text", v);
  }
}

// Null counts as 0. Whole-valued doubles and decimal texts are accepted too: 80.0, "80" and "+80"
// all give 80, while 80.5 is a mismatch. The different forms meet in one 64-bit value, so a single
// range check at the end covers them.
int32_t integer(const Value& v, const std::string& at) {
  int64_t n = 0;
  if (v.isNull()) return 0;
  if (v.isInt()) {
    // The 1e10 bound in the next branch keeps the cast from double to 64 bits defined; values
    // between the 32-bit limits and that bound are left to the range check.
    n = v.asInt();
  } else if (v.isDouble() && std::isfinite(v.asDouble()) &&
             v.asDouble() == std::trunc(v.asDouble()) && std::fabs(v.asDouble()) < 1e10) {
    n = static_cast<int64_t>(v.asDouble());
  } else if (v.isString()) {
    const std::string& s = v.asString();
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // At least one digit is required after the sign, and at most 11, so std::stoll cannot
    // overflow. "3000000000" passes here and is refused by the range check, whereas twelve digits
    // are reported as not an integer, even with leading zeros.
    bool digits = i < s.size() && s.size() - i <= 11;
    for (size_t k = i; digits && k < s.size(); ++k) digits = s[k] >= '0' && s[k] <= '9';
    if (!digits)
      throw ConfigurationException("Cannot read " + at + ": the text \"" + s +
                                   "\" is not an integer");
    n = std::stoll(s);
  } else {
    mismatch(at, "an integer", v);
  }
  if (n < INT32_MIN || n > INT32_MAX)
    throw ConfigurationException("Cannot read " + at + ": " + std::to_string(n) +
                                 " is out of the range of a 32-bit integer");
  return static_cast<int32_t>(n);
}

// Null counts as false. Of the texts only the exact lower-case "true" and "false" are accepted;
// numbers are not.
bool boolean(const Value& v, const std::string& at) {
  if (v.isNull()) return false;
  if (v.isBool()) return v.asBool();
  if (v.isString() && (v.asString() == "true" || v.asString() == "false"))
    return v.asString() == "true";
  mismatch(at, "true or false", v);
}

const json::Object& object(const Value& v, const std::string& at) {
  if (!v.isObject()) mismatch(at, "an object", v);
  return v.asObject();
}

// A list of records: null for none; every element must be an object.
template <typename T, typename Build>
std::optional<std::vector<T>> list(const Value& v, const std::string& at, Build build) {
  // An absent list and an empty one stay different: null gives no vector, [] gives a vector
  // without elements.
  if (v.isNull()) return std::nullopt;
  if (!v.isArray()) mismatch(at, "an array", v);
  std::vector<T> out;
  out.reserve(v.asArray().size());
  size_t i = 0;
  for (const auto& e : v.asArray()) {
    // Indexes count from zero, so the second element of "files" is reported as "files[1]".
    std::string place = at + "[" + std::to_string(i++) + "]";
    out.push_back(build(e, place));
  }
  return out;
}

std::optional<std::vector<std::string>> textList(const Value& v, const std::string& at) {
  return list<std::string>(v, at, [](const Value& e, const std::string& place) {
    Text t = text(e, place);
    // The resulting vector holds plain strings and has no way to express a missing one, so a null
    // element is an error even though text() accepts it.
    if (!t) throw ConfigurationException("Cannot read " + place + ": expected a text, found null");
    return *t;
  });
}

// Member names are free here, so there is no key check. Values are reduced to text or null: {"n":
// 5, "x": null} becomes {"n": "5", "x": null}.
std::optional<json::Object> fields(const Value& v, const std::string& at) {
  if (v.isNull()) return std::nullopt;
  json::Object out;
  for (const auto& [name, value] : object(v, at)) {
    Text t = text(value, at + "." + name);
    out.append(name, t ? Value(*t) : Value());
  }
  return out;
}

enterprise::OneCCredentials credentials(const Value& v, const std::string& at) {
  const json::Object& o = object(v, at);
  // Names are checked up front, which is why the loop below needs no branch for an unknown key.
  checkKeys(o, at, {"login", "password"});
  enterprise::OneCCredentials c;
  for (const auto& [k, value] : o) {
    if (k == "login") c.setLogin(text(value, member(at, k)));
    if (k == "password") c.setPassword(text(value, member(at, k)));
  }
  return c;
}

std::shared_ptr<FilesConfig> filesEntry(const Value& v, const std::string& at) {
  const json::Object& o = object(v, at);
  checkKeys(o, at, {"section", "paths", "fields", "dead time", "filter", "encoding"});
  auto e = std::make_shared<FilesConfig>();
  // Only members present in the JSON reach a setter; the others keep the record's defaults, such
  // as "24h" for the dead time. An explicit null does reach its setter and replaces the default
  // with none.
  for (const auto& [k, value] : o) {
    std::string m = member(at, k);
    if (k == "section") {
      e->setSection(text(value, m));
    } else if (k == "paths") {
      e->setPaths(textList(value, m));
    } else if (k == "fields") {
      e->setFields(fields(value, m));
    } else if (k == "dead time") {
      e->setDeadTime(text(value, m));
    } else if (k == "filter") {
      // The kind is checked here, where the path is known, so that a wrong one is reported with
      // its place. Null is let through.
      if (!value.isNull() && !value.isObject()) mismatch(m, "an object", value);
      e->setFilter(&value);
    } else if (k == "encoding") {
      e->setEncoding(text(value, m));
    }
  }
  return e;
}

// Declared ahead because servers contain clusters and clusters contain servers again; the builders
// call each other as deep as the JSON nests.
std::shared_ptr<OneCServerConfig> serverEntry(const Value& v, const std::string& at);

std::shared_ptr<OneCInfoBaseConfig> baseEntry(const Value& v, const std::string& at) {
  const json::Object& o = object(v, at);
  // A "cluster" member is tolerated whatever its value, but nothing is taken from it.
  checkKeys(o, at, {"name", "id"}, {"cluster"});
  auto b = std::make_shared<OneCInfoBaseConfig>();
  for (const auto& [k, value] : o) {
    if (k == "name") b->setName(text(value, member(at, k)));
    if (k == "id") b->setId(text(value, member(at, k)));
  }
  return b;
}

std::shared_ptr<OneCClusterConfig> clusterEntry(const Value& v, const std::string& at) {
  const json::Object& o = object(v, at);
  // As with a base, the link back to the parent, here "server", is accepted and ignored.
  checkKeys(o, at, {"name", "address", "port", "id", "servers", "administrators", "bases"},
            {"server"});
  auto c = std::make_shared<OneCClusterConfig>();
  for (const auto& [k, value] : o) {
    std::string m = member(at, k);
    if (k == "name") {
      c->setName(text(value, m));
    } else if (k == "address") {
      c->setAddress(text(value, m));
    } else if (k == "port") {
      c->setPort(integer(value, m));
    } else if (k == "id") {
      c->setId(text(value, m));
    } else if (k == "servers") {
      c->setServers(list<std::shared_ptr<OneCServerConfig>>(value, m, serverEntry));
    } else if (k == "administrators") {
      c->setAdministrators(list<enterprise::OneCCredentials>(value, m, credentials));
    } else if (k == "bases") {
      c->setInfoBases(list<std::shared_ptr<OneCInfoBaseConfig>>(value, m, baseEntry));
    }
  }
  return c;
}

std::shared_ptr<OneCServerConfig> serverEntry(const Value& v, const std::string& at) {
  const json::Object& o = object(v, at);
  checkKeys(o, at,
            {"address", "port", "ras address", "ras port", "central", "logcfg path", "files",
             "administrators", "clusters", "id"});
  auto s = std::make_shared<OneCServerConfig>();
  // Setters run as the members come, not in a fixed order. Sorting the members or collecting them
  // first could change the result where one setter affects what another has set.
  for (const auto& [k, value] : o) {
    std::string m = member(at, k);
    if (k == "address") {
      s->setAddress(text(value, m));
    } else if (k == "port") {
      s->setPort(integer(value, m));
    } else if (k == "ras address") {
      s->setRasAddress(text(value, m));
    } else if (k == "ras port") {
      s->setRasPort(integer(value, m));
    } else if (k == "central") {
      s->setCentral(boolean(value, m));
    } else if (k == "logcfg path") {
      s->setLogCfgPath(text(value, m));
    } else if (k == "files") {
      s->setFiles(list<std::shared_ptr<FilesConfig>>(value, m, filesEntry));
    } else if (k == "administrators") {
      s->setAdministrators(list<enterprise::OneCCredentials>(value, m, credentials));
    } else if (k == "clusters") {
      s->setClusters(list<std::shared_ptr<OneCClusterConfig>>(value, m, clusterEntry));
    } else if (k == "id") {
      s->setId(text(value, m));
    }
  }
  return s;
}

// Turns a missing text into JSON null, the form that text() reads back as missing.
Value textValue(const Text& t) { return t ? Value(*t) : Value(); }

Value credentialsJson(const enterprise::OneCCredentials& c) {
  json::Object o;
  o.append("login", textValue(c.getLogin()));
  o.append("password", textValue(c.getPassword()));
  return o;
}

// The counterpart of list(): no vector is written as null and an empty vector as [], so the
// difference survives a write and a later read.
template <typename T, typename Write>
Value listJson(const std::optional<std::vector<T>>& items, Write write) {
  if (!items) return Value();
  json::Array a;
  a.reserve(items->size());
  for (const auto& item : *items) a.push_back(write(item));
  return a;
}

// Members are written in this fixed order, whatever order they were read in. A key added here must
// also be known to filesEntry, or the written file would be refused on the next read.
Value filesJson(const std::shared_ptr<FilesConfig>& e) {
  json::Object o;
  o.append("section", textValue(e->getSection()));
  o.append("paths", listJson(e->getPaths(), [](const std::string& p) { return Value(p); }));
  o.append("fields", e->getFields() ? Value(*e->getFields()) : Value());
  o.append("filter", e->getFilter() ? e->getFilter()->toJson() : Value());
  o.append("encoding", textValue(e->getEncoding()));
  o.append("dead time", textValue(e->getDeadTime()));
  return o;
}

// Needed before clusterJson for the same mutual nesting as on the reading side.
Value serverJson(const std::shared_ptr<OneCServerConfig>& s);

Value baseJson(const std::shared_ptr<OneCInfoBaseConfig>& b) {
  json::Object o;
  o.append("name", textValue(b->getName()));
  o.append("id", textValue(b->getId()));
  return o;
}

Value clusterJson(const std::shared_ptr<OneCClusterConfig>& c) {
  json::Object o;
  o.append("name", textValue(c->getName()));
  o.append("address", textValue(c->getAddress()));
  o.append("port", c->getPort());
  o.append("id", textValue(c->getId()));
  o.append("servers", listJson(c->getServers(), serverJson));
  // A cluster's administrators are not optional, unlike a server's, so they are written as an
  // array even when there are none.
  json::Array admins;
  for (const auto& a : c->getAdministrators()) admins.push_back(credentialsJson(a));
  o.append("administrators", std::move(admins));
  o.append("bases", listJson(c->getInfoBases(), baseJson));
  return o;
}

Value serverJson(const std::shared_ptr<OneCServerConfig>& s) {
  json::Object o;
  o.append("address", textValue(s->getAddress()));
  o.append("central", s->isCentral());
  o.append("files", listJson(s->getFiles(), filesJson));
  o.append("administrators", listJson(s->getAdministrators(), credentialsJson));
  o.append("clusters", listJson(s->getClusters(), clusterJson));
  // The id is written as the getter returns it, without the null handling that the optional texts
  // need. Once in the file, it is passed to setId on the next read.
  o.append("id", s->getId());
  o.append("port", s->getPort());
  o.append("ras port", s->getRasPort());
  o.append("ras address", textValue(s->getRasAddress()));
  o.append("logcfg path", textValue(s->getLogCfgPath()));
  return o;
}

std::string systemMessage(int err) { return std::strerror(err); }

std::string readWholeFile(const fs::path& file) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread
  // meanwhile.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IOException(file.string() + ": " + systemMessage(errno));
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal may interrupt the read before any data arrives; that is no failure, and the read
      // is repeated.
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno and the message would then name the wrong
      // cause.
      int err = errno;
      ::close(fd);
      throw IOException(file.string() + ": " + systemMessage(err));
    }
    // Zero bytes mean the end of the file. A short read does not, so the loop goes on until this
    // point.
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

ConfigurationManager::ConfigurationManager(fs::path configFile, Replace replace)
    : configFile_(std::move(configFile)), replace_(std::move(replace)) {}

std::shared_ptr<Configuration> ConfigurationManager::fromJson(const Value& root) {
  if (!root.isObject())
    throw ConfigurationException(std::string("The configuration must be a JSON object, not ") +
                                 kindName(root));
  const json::Object& o = root.asObject();
  // After this check only the two listed names remain, so the plain else below can only meet "1c
  // servers".
  checkKeys(o, "", {"files", "1c servers"});
  auto config = std::make_shared<Configuration>();
  for (const auto& [k, value] : o) {
    if (k == "files")
      config->setFiles(list<std::shared_ptr<FilesConfig>>(value, k, filesEntry));
    else
      config->setOneCServers(list<std::shared_ptr<OneCServerConfig>>(value, k, serverEntry));
  }
  return config;
}

std::shared_ptr<Configuration> ConfigurationManager::parseConfiguration(std::string_view text,
                                                                        json::ReadMode mode) {
  return fromJson(json::parseDocument(text, mode));
}

void ConfigurationManager::readConfiguration() {
  std::string content = readWholeFile(configFile_);
  // The new configuration is built completely in a local variable and installed last, so an
  // exception on the way never reaches setConfig. Other threads go on using the previous one
  // meanwhile.
  auto config = parseConfiguration(content, json::ReadMode::CONFIG);
  setConfig(std::move(config));
}

json::Value ConfigurationManager::toJson(const Configuration& config) {
  json::Object o;
  o.append("files", listJson(config.getFiles(), filesJson));
  o.append("1c servers", listJson(config.getOneCServers(), serverJson));
  return o;
}

std::string ConfigurationManager::toText(const Configuration& config) {
  return json::toPretty(toJson(config));
}

void ConfigurationManager::writeConfiguration() const {
  // Works on its own reference, so a configuration installed by another thread during the write
  // neither changes the text nor frees the records being written.
  auto config = getConfig();
  if (!config) throw ConfigurationException("No configuration to write");
  AtomicFile::write(configFile_, toText(*config), AtomicFile::Attributes::OWNER_ONLY, replace_);
}

// The pointer is copied under the lock, and the copy keeps its configuration alive after a
// replacement. Callers that need consistent values should call this once and keep the result. It
// is null until a configuration has been installed.
std::shared_ptr<const Configuration> ConfigurationManager::getConfig() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

void ConfigurationManager::setConfig(std::shared_ptr<const Configuration> config) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = std::move(config);
}

}  // namespace zarvent::agent::server::config
