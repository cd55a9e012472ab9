// Start-up hygiene for the SQL client libraries: removes the variables through which libpq
// would take connection settings and credentials of the agent's own user (every PG* variable:
// PGPASSWORD, PGPASSFILE, PGSERVICEFILE, PGSSLKEY...) and those through which FreeTDS would
// dump its traffic, login packets included (TDSDUMP, TDSDUMPCONFIG). Call it before any thread
// starts.
#pragma once

namespace zarvent::sql {

void clearClientEnvironment();

}  // namespace zarvent::sql
