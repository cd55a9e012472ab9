// A SQL Server connection string in the JDBC form, as db-lib needs it:
//   jdbc:sqlserver://[host][\instance][:port][;name=value...]
// Names ignore case; a value may be braced ("{a;b}", with "}}" for "}").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvent::sql::mssql {

struct MssqlUrl {
  static constexpr int kDefaultPort = 1433;
  static constexpr int kDefaultLoginTimeoutSeconds = 10;

  std::string host = "localhost";
  std::optional<std::string> instance;
  std::optional<int> port;
  std::optional<std::string> database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> applicationName;
  int loginTimeoutSeconds = kDefaultLoginTimeoutSeconds;
  bool encrypt = false;  // true: the connection must be encrypted

  // Throws SqlException with a clear message (never holding the password) when the string is
  // malformed or asks for integrated security.
  static MssqlUrl parse(std::string_view url);

  // The server as db-lib's dbopen takes it: "host:port", or "host\instance" for an instance
  // without a port (found through the server's browser service).
  std::string server() const;
};

}  // namespace zarvent::sql::mssql
