// A PostgreSQL connection string in the JDBC form turned into libpq connection keywords:
//   jdbc:postgresql://host[:port][,host[:port]...][/database][?name=value&...]
//   jdbc:postgresql:database      jdbc:postgresql:/
// Hosts are names or addresses (IPv6 in brackets) reached over TCP, never a socket directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvent::sql::postgres {

struct PostgresUrl {
  static constexpr int kDefaultPort = 5432;
  static constexpr int kDefaultConnectTimeoutSeconds = 10;

  std::vector<std::pair<std::string, int>> hosts;  // host (brackets removed), port
  std::optional<std::string> database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> sslmode;
  int connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
  std::optional<std::string> applicationName;
  std::optional<std::string> currentSchema;
  std::optional<std::string> options;
  std::optional<std::string> targetSessionAttrs;

  // Throws SqlException with a clear message (never holding the password) when the string is
  // malformed or names a file on this host.
  static PostgresUrl parse(std::string_view url);

  // libpq keywords and values, without user and password.
  std::vector<std::pair<std::string, std::string>> keywords() const;
};

// Percent-decoding; throws SqlException for a "%" not followed by two hex digits.
std::string percentDecode(std::string_view text);

}  // namespace zarvent::sql::postgres
