// The PostgreSQL driver on its own: a sink that is abandoned while a statement runs cancels it
// on the server.
#include "sql/postgres/PostgresDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sql/SqlException.h"
#include "support/PostgresServer.h"

namespace zarvent::sql::postgres {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::PostgresServer;

// The counts can be plain ints here because the helper thread touches only gone, which is atomic.
struct CountingSink : ResultSink {
  void beginResultSet(const std::vector<std::optional<std::string>>&) override { ++sets; }
  void row(const SqlValue*, size_t) override { ++rows; }
  void endResultSet() override {}
  void updateCount(int64_t) override {}
  bool abandoned() const override { return gone.load(); }
  int sets = 0, rows = 0;
  std::atomic<bool> gone{false};
};

TEST(PgDriver, AbandonedSinkCancelsTheRunningStatement) {
  const auto& pg = PostgresServer::shared();
  PostgresDriver driver;
  CountingSink sink;
  // The process id makes the name particular to this run, so the activity query does not count
  // sessions of other tests on the shared server.
  const std::string app = "abandon-" + std::to_string(::getpid());
  auto connection =
      driver.connect(pg.url("?ApplicationName=" + app), "postgres", pg.password, sink);
  const std::string running = "select count(*) from pg_stat_activity where application_name = '" +
                              app + "' and state = 'active'";
  std::thread leave([&] {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waiting until the server itself reports the session active makes sure that there is a
    // running statement to cancel.
    while (pg.query(running)[0][0] != "1" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    sink.gone = true;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection->execute("select pg_sleep(30)", sink), SqlException);
  leave.join();
  // The bound lies below both the 30 s sleep and the helper's 20 s limit, so neither a full run
  // nor a timed-out poll can pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  connection.reset();
  // An exception alone would show only that the client gave up; a count of 0 shows that the server
  // is no longer running the statement.
  EXPECT_EQ(pg.query(running)[0][0], "0");
}

}  // namespace
}  // namespace zarvent::sql::postgres
