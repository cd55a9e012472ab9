#include "sql/SqlDriver.h"
#include "sql/mssql/MssqlDriver.h"
#include "sql/postgres/PostgresDriver.h"

namespace zarvent::sql {

const SqlDrivers& SqlDrivers::standard() {
  static const SqlDrivers drivers{std::make_shared<mssql::MssqlDriver>(),
                                  std::make_shared<postgres::PostgresDriver>()};
  return drivers;
}

}  // namespace zarvent::sql
