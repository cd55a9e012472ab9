// A failure of the SQL layer that the /execquery reply shows: a refused connection, a bad
// connection string, an SQL error, a value that cannot be shown. The message never holds a
// password.
#pragma once

#include <stdexcept>

namespace zarvent::sql {

class SqlException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarvent::sql
