#include "sql/ClientEnvironment.h"

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zarvent::sql {

void clearClientEnvironment() {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("PG", 0) == 0) names.push_back(name);
  }
  // FreeTDS: the protocol dumps (they hold login packets), and the variables that would change
  // the server, port or protocol version a connection string names.
  for (const char* name :
       {"TDSDUMP", "TDSDUMPCONFIG", "TDSVER", "TDSHOST", "TDSPORT", "TDSQUERY", "DSQUERY"})
    names.emplace_back(name);
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

}  // namespace zarvent::sql
