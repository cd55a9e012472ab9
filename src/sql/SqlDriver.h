// The driver layer behind /execquery: a driver says whether it takes a connection string and
// opens connections; a connection runs one SQL text and hands each of its results, in order, to
// a ResultSink (a result set as its column names and then its rows, or an update count).
// The sink outlives the execute() call that uses it; a connection is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/SqlValue.h"

namespace zarvent::sql {

class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // A result set starts; a name the driver could not give is std::nullopt.
  virtual void beginResultSet(const std::vector<std::optional<std::string>>& names) = 0;
  // One row: `count` values in column order, valid during the call only.
  virtual void row(const SqlValue* values, size_t count) = 0;
  virtual void endResultSet() = 0;
  virtual void updateCount(int64_t count) = 0;
  // True once nobody waits for the results any more (the client left): the driver then
  // cancels the running statement and gives up.
  virtual bool abandoned() const = 0;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs `text` and delivers its results; throws SqlException on an SQL error (after the
  // results that came before it) and when the sink was abandoned.
  virtual void execute(const std::string& text, ResultSink& sink) = 0;
};

class SqlDriver {
 public:
  virtual ~SqlDriver() = default;
  virtual bool acceptsURL(const std::string& url) const = 0;
  // Opens a connection; `user` and `password`, when not empty, win over the string's own.
  // Throws SqlException when the string is malformed or the server refuses or does not answer
  // in time. `sink` tells whether the client is still there while the driver waits.
  virtual std::unique_ptr<SqlConnection> connect(const std::string& url, const std::string& user,
                                                 const std::string& password,
                                                 const ResultSink& sink) = 0;
};

// The drivers the route can choose from; tests give fakes.
struct SqlDrivers {
  std::shared_ptr<SqlDriver> sqlServer;
  std::shared_ptr<SqlDriver> postgres;

  // The process's real drivers (libpq and FreeTDS db-lib), made on first use.
  static const SqlDrivers& standard();
};

}  // namespace zarvent::sql
