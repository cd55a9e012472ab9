#include "sql/SqlDriver.h"
#include "sql/postgres/PostgresDriver.h"

namespace zarvent::sql {

const SqlDrivers& SqlDrivers::standard() {
  static const SqlDrivers drivers{nullptr, std::make_shared<postgres::PostgresDriver>()};
  return drivers;
}

}  // namespace zarvent::sql
