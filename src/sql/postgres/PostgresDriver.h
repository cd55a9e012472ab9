// The PostgreSQL driver on libpq: connects with keyword arrays built from the JDBC-style string
// (never a conninfo text), takes nothing from the agent's environment, home directory or files,
// fixes the session settings that its value parsing relies on, and streams each result row by
// row (single-row mode), waiting on the socket at most 1 s at a time so that a client that left
// cancels the statement.
#pragma once

#include "sql/SqlDriver.h"

namespace zarvent::sql::postgres {

class PostgresDriver : public SqlDriver {
 public:
  // "jdbc:postgresql:" begins the string.
  bool acceptsURL(const std::string& url) const override;
  std::unique_ptr<SqlConnection> connect(const std::string& url, const std::string& user,
                                         const std::string& password,
                                         const ResultSink& sink) override;
};

}  // namespace zarvent::sql::postgres
