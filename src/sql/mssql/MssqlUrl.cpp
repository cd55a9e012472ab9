#include "sql/mssql/MssqlUrl.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/Ascii.h"
#include "sql/SqlException.h"

namespace zarvent::sql::mssql {

namespace {

constexpr std::string_view kPrefix = "jdbc:sqlserver://";

[[noreturn]] void malformed(const std::string& why) {
  throw SqlException("Malformed SQL Server connection string: " + why);
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

int number(const std::string& name, const std::string& text, int least, int most) {
  int v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < least ||
      v > most)
    malformed(name + " must be a whole number from " + std::to_string(least) + " to " +
              std::to_string(most));
  return v;
}

void checkHost(const std::string& host) {
  if (host.empty()) malformed("empty server name");
  bool ok = std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
  if (!ok) malformed("bad server name \"" + host + "\"");
}

bool isTrue(const std::string& value) { return base::toLowerAscii(value) == "true"; }

}  // namespace

MssqlUrl MssqlUrl::parse(std::string_view url) {
  if (url.substr(0, kPrefix.size()) != kPrefix)
    malformed("it must begin with \"jdbc:sqlserver://\"");
  std::string_view rest = url.substr(kPrefix.size());
  size_t semi = rest.find(';');
  std::string_view server = rest.substr(0, semi);
  std::string_view props = semi == std::string_view::npos ? "" : rest.substr(semi + 1);
  MssqlUrl u;
  // host[\instance][:port]
  if (!server.empty()) {
    size_t colon = server.find(':');
    std::string_view hostPart = server.substr(0, colon);
    if (colon != std::string_view::npos)
      u.port = number("the port", std::string(server.substr(colon + 1)), 1, 65535);
    size_t slash = hostPart.find('\\');
    if (slash != std::string_view::npos) {
      u.instance = std::string(hostPart.substr(slash + 1));
      if (u.instance->empty()) malformed("empty instance name");
      hostPart = hostPart.substr(0, slash);
    }
    if (!hostPart.empty()) u.host = std::string(hostPart);
  }
  // name=value pairs; a braced value runs to its closing brace.
  size_t i = 0;
  while (i < props.size()) {
    size_t eq = props.find('=', i);
    size_t end = props.find(';', i);
    if (eq == std::string_view::npos || (end != std::string_view::npos && end < eq)) {
      std::string junk = trim(props.substr(i, end - i));
      if (!junk.empty()) malformed("a property without \"=\": \"" + junk + "\"");
      i = end == std::string_view::npos ? props.size() : end + 1;
      continue;
    }
    std::string name = base::toLowerAscii(trim(props.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < props.size() && props[v] == ' ') ++v;
    std::string value;
    if (v < props.size() && props[v] == '{') {
      size_t k = v + 1;
      bool closed = false;
      while (k < props.size()) {
        if (props[k] == '}') {
          if (k + 1 < props.size() && props[k + 1] == '}') {
            value += '}';
            k += 2;
            continue;
          }
          closed = true;
          ++k;
          break;
        }
        value += props[k++];
      }
      if (!closed) malformed("unclosed \"{\" in the value of " + name);
      while (k < props.size() && props[k] == ' ') ++k;
      if (k < props.size() && props[k] != ';')
        malformed("junk after \"}\" in the value of " + name);
      i = k + 1;
    } else {
      end = props.find(';', v);
      value = trim(props.substr(v, end - v));
      i = end == std::string_view::npos ? props.size() : end + 1;
    }
    if (name.empty()) malformed("a property without a name");
    if (name == "servername") {
      u.host = value;
    } else if (name == "instancename") {
      u.instance = value;
    } else if (name == "portnumber" || name == "port") {
      u.port = number(name, value, 1, 65535);
    } else if (name == "databasename" || name == "database") {
      u.database = value;
    } else if (name == "user" || name == "username") {
      u.user = value;
    } else if (name == "password") {
      u.password = value;
    } else if (name == "applicationname") {
      u.applicationName = value;
    } else if (name == "logintimeout") {
      u.loginTimeoutSeconds = number(name, value, 0, 65535);
      // 0 would mean waiting for ever.
      if (u.loginTimeoutSeconds == 0) u.loginTimeoutSeconds = kDefaultLoginTimeoutSeconds;
    } else if (name == "encrypt") {
      u.encrypt = isTrue(value);
    } else if (name == "integratedsecurity") {
      if (isTrue(value))
        throw SqlException(
            "integratedSecurity=true is not supported: log in with a user and a password");
    }
  }
  checkHost(u.host);
  if (u.instance &&
      (u.instance->empty() || !std::all_of(u.instance->begin(), u.instance->end(), [](char c) {
         return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '-';
       })))
    malformed("bad instance name \"" + *u.instance + "\"");
  return u;
}

std::string MssqlUrl::server() const {
  if (instance && !port) return host + "\\" + *instance;
  return host + ":" + std::to_string(port.value_or(kDefaultPort));
}

}  // namespace zarvent::sql::mssql
