#include "sql/postgres/PostgresUrl.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/Ascii.h"
#include "sql/SqlException.h"

namespace zarvent::sql::postgres {

namespace {

constexpr std::string_view kPrefix = "jdbc:postgresql:";

[[noreturn]] void malformed(std::string_view why) {
  throw SqlException("Malformed PostgreSQL connection string: " + std::string(why));
}

int parsePort(std::string_view text) {
  int port = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 1 ||
      port > 65535)
    malformed("bad port \"" + std::string(text) + "\"");
  return port;
}

int parseSeconds(std::string_view name, std::string_view text) {
  int seconds = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || seconds < 0)
    malformed(std::string(name) + " must be a whole number of seconds");
  // 0 would mean waiting for ever.
  return seconds == 0 ? PostgresUrl::kDefaultConnectTimeoutSeconds : seconds;
}

bool hostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

std::pair<std::string, int> parseHost(std::string_view spec) {
  std::string host;
  std::string_view rest;
  if (!spec.empty() && spec[0] == '[') {
    size_t close = spec.find(']');
    if (close == std::string_view::npos) malformed("unclosed \"[\" in a host");
    host = std::string(spec.substr(1, close - 1));
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return base::hexDigitValue(c) >= 0 || c == ':' || c == '.' || c == '%';
        }))
      malformed("bad IPv6 address \"" + host + "\"");
    rest = spec.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') malformed("junk after \"]\" in a host");
  } else {
    size_t colon = spec.find(':');
    host = std::string(spec.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : spec.substr(colon);
    if (host.empty()) malformed("empty host");
    if (!std::all_of(host.begin(), host.end(), hostNameChar))
      malformed("bad host name \"" + host + "\"");
  }
  int port = PostgresUrl::kDefaultPort;
  if (!rest.empty()) port = parsePort(rest.substr(1));
  return {host, port};
}

// Names of properties that would make the driver read files of the agent's host (keys,
// certificates, service and password files) or load code; refused rather than ignored.
constexpr std::array<std::string_view, 13> kHostFileProperties = {
    "sslcert",       "sslkey",           "sslrootcert",         "sslcrl",
    "sslfactory",    "sslfactoryarg",    "sslhostnameverifier", "sslpasswordcallback",
    "socketFactory", "socketFactoryArg", "loggerFile",          "service",
    "passfile"};

constexpr std::array<std::string_view, 6> kSslModes = {"disable", "allow",     "prefer",
                                                       "require", "verify-ca", "verify-full"};

std::string sessionAttrsOf(const std::string& type) {
  if (type == "any") return "any";
  if (type == "primary" || type == "master") return "primary";
  if (type == "secondary" || type == "slave") return "standby";
  if (type == "preferSecondary" || type == "preferSlave") return "prefer-standby";
  malformed("targetServerType \"" + type + "\" is not supported");
}

// A value for libpq's "options": blanks and backslashes escaped.
std::string escapeOption(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == ' ' || c == '\\' || c == '\t') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int hi = i + 2 < text.size() ? base::hexDigitValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? base::hexDigitValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) malformed("bad percent escape");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

PostgresUrl PostgresUrl::parse(std::string_view url) {
  if (url.substr(0, kPrefix.size()) != kPrefix)
    malformed("it must begin with \"jdbc:postgresql:\"");
  std::string_view rest = url.substr(kPrefix.size());
  std::string_view query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  PostgresUrl u;
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view hosts = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
      std::string db = percentDecode(rest.substr(slash + 1));
      if (!db.empty()) u.database = db;
    }
    if (hosts.empty()) malformed("no host after \"//\"");
    size_t from = 0;
    for (;;) {
      size_t comma = hosts.find(',', from);
      u.hosts.push_back(parseHost(hosts.substr(from, comma - from)));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  } else {
    // jdbc:postgresql:database or jdbc:postgresql:/ (the user's own database on localhost).
    if (rest.empty()) malformed("no database after \"jdbc:postgresql:\"");
    if (rest != "/") {
      if (rest.find('/') != std::string_view::npos) malformed("a database name holds \"/\"");
      u.database = percentDecode(rest);
    }
    u.hosts.emplace_back("localhost", kDefaultPort);
  }
  size_t from = 0;
  while (from < query.size()) {
    size_t amp = query.find('&', from);
    std::string_view pair = query.substr(from, amp - from);
    from = amp == std::string_view::npos ? query.size() : amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
    if (std::find(kHostFileProperties.begin(), kHostFileProperties.end(), name) !=
        kHostFileProperties.end())
      throw SqlException("The connection property \"" + name +
                         "\" is refused: it would use a file of the agent's host");
    if (name == "user") {
      u.user = value;
    } else if (name == "password") {
      u.password = value;
    } else if (name == "ssl") {
      if (value.empty() || value == "true") u.sslmode = "require";
    } else if (name == "sslmode") {
      if (std::find(kSslModes.begin(), kSslModes.end(), value) == kSslModes.end())
        malformed("sslmode \"" + value + "\" is not one of disable, allow, prefer, require, " +
                  "verify-ca, verify-full");
      u.sslmode = value;
    } else if (name == "connectTimeout" || name == "loginTimeout") {
      u.connectTimeoutSeconds = parseSeconds(name, value);
    } else if (name == "ApplicationName") {
      u.applicationName = value;
    } else if (name == "currentSchema") {
      u.currentSchema = value;
    } else if (name == "options") {
      u.options = value;
    } else if (name == "targetServerType") {
      u.targetSessionAttrs = sessionAttrsOf(value);
    }
  }
  return u;
}

std::vector<std::pair<std::string, std::string>> PostgresUrl::keywords() const {
  std::vector<std::pair<std::string, std::string>> k;
  std::string host, port;
  for (const auto& [h, p] : hosts) {
    if (!host.empty()) {
      host += ',';
      port += ',';
    }
    host += h;
    port += std::to_string(p);
  }
  k.emplace_back("host", host);
  k.emplace_back("port", port);
  if (database) k.emplace_back("dbname", *database);
  if (sslmode) k.emplace_back("sslmode", *sslmode);
  k.emplace_back("connect_timeout", std::to_string(connectTimeoutSeconds));
  if (applicationName) k.emplace_back("application_name", *applicationName);
  std::string opts = options.value_or("");
  if (currentSchema) {
    if (!opts.empty()) opts += ' ';
    opts += "-c search_path=" + escapeOption(*currentSchema);
  }
  if (!opts.empty()) k.emplace_back("options", opts);
  if (targetSessionAttrs) k.emplace_back("target_session_attrs", *targetSessionAttrs);
  return k;
}

}  // namespace zarvent::sql::postgres
