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
  names.emplace_back("TDSDUMP");
  names.emplace_back("TDSDUMPCONFIG");
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

}  // namespace zarvent::sql
