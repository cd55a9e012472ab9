// The SQL Server driver on FreeTDS db-lib (TDS 7.4). db-lib's settings and handlers are
// process-wide: they are installed once, before the first connection, and never changed per
// request. The handlers never print and never end the process; each hands its text to the
// request it belongs to (the DBPROCESS's user data, or the connecting thread's context) and
// decides on each 1 s time-out whether that request keeps waiting: until its login deadline
// while logging in, and while its client is there during a query. Giving up cancels a running
// batch (ATTENTION).
#pragma once

#include "sql/SqlDriver.h"

namespace zarvent::sql::mssql {

class MssqlDriver : public SqlDriver {
 public:
  // "jdbc:sqlserver://" begins the string.
  bool acceptsURL(const std::string& url) const override;
  std::unique_ptr<SqlConnection> connect(const std::string& url, const std::string& user,
                                         const std::string& password,
                                         const ResultSink& sink) override;
};

}  // namespace zarvent::sql::mssql
