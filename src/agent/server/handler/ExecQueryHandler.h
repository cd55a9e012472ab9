// Route "/execquery": runs one SQL text on a PostgreSQL or SQL Server database and streams
// every result as JSON. The connection thread passes the pause gate, makes the pipe and starts
// one detached query thread, which connects, runs the text and writes the results into the
// pipe; the reply reads the pipe. The query thread keeps the handler (for its request
// parameters) alive; the Server and the drivers outlive both. A failure's message, with every
// password masked, ends the body and goes to standard error.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/server/handler/DefaultResponder.h"
#include "agent/server/piped/ParserPipedOutputStream.h"
#include "sql/SqlDriver.h"

namespace zarvent::agent::server::handler {

class ExecQueryHandler : public GetPostResponder {
 public:
  static constexpr int32_t PIPE_TIMEOUT_MS = 600'000;
  static constexpr std::string_view DEFAULT_QUERY = "select 1 where 1 = 0";

  // `drivers` defaults to the process's real ones.
  explicit ExecQueryHandler(logging::Logger accessLogger,
                            const sql::SqlDrivers* drivers = &sql::SqlDrivers::standard());

  HttpReply get(const RouteResource& route, const RequestPtr& request) override;

  // Loads SQL Server's Windows authentication library once per process; false where there is
  // none to load (every host but Windows).
  static bool loadMssqlAuthLibrary();

 private:
  // The query thread: writes the whole body into `out` and closes it, in every case.
  void run(Agent& server, const std::shared_ptr<piped::ParserPipedOutputStream>& out);

  const sql::SqlDrivers* drivers_;
};

}  // namespace zarvent::agent::server::handler
