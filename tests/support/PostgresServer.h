// The PostgreSQL 15 server of a test run (started by the "postgres" ctest fixture, see
// tests/support/postgres_fixture.sh) and a schema of its own for one test.
//
//   PgSchema schema;                               // a fresh schema, dropped at the end
//   schema.exec("create table t (i int)");         // runs as the superuser in that schema
//   agent.get("/execquery?connection=" + schema.url() ...);
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zarvent::testing {

struct PostgresServer {
  int port = 0;
  std::string password;  // of the superuser "postgres"

  // Reads what the fixture wrote; throws std::runtime_error when it did not run.
  static const PostgresServer& shared();
  // "jdbc:postgresql://127.0.0.1:<port>/postgres" plus `query` ("?..." or "").
  std::string url(const std::string& query = "") const;
  // Runs `sql` as the superuser; the rows' texts (std::nullopt for NULL). Throws on an error.
  std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql) const;
};

class PgSchema {
 public:
  PgSchema();
  ~PgSchema();
  PgSchema(const PgSchema&) = delete;
  PgSchema& operator=(const PgSchema&) = delete;

  const std::string& name() const { return name_; }
  // The server's URL with currentSchema set to this schema, plus `more` ("&a=b" or "").
  std::string url(const std::string& more = "") const;
  // Runs `sql` with this schema first on the search path.
  std::vector<std::vector<std::optional<std::string>>> exec(const std::string& sql) const;

 private:
  std::string name_;
};

}  // namespace zarvent::testing
