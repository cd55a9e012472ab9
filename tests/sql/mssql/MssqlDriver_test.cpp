// The SQL Server driver on its own, against the TDS stand-in: a sink abandoned while a batch
// runs makes the driver send ATTENTION, and the batch ends.
#include "sql/mssql/MssqlDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sql/SqlException.h"
#include "standins/TdsStandIn.h"

namespace zarvent::sql::mssql {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::TdsReply;
using zarvent::testing::TdsStandIn;

// The counters are atomic because the helper thread polls rows while execute() may be delivering
// them on the test thread. The gone flag crosses the other way: the helper sets it and the driver
// reads it through abandoned().
struct CountingSink : ResultSink {
  void beginResultSet(const std::vector<std::optional<std::string>>&) override { ++sets; }
  void row(const SqlValue*, size_t) override { ++rows; }
  void endResultSet() override {}
  void updateCount(int64_t) override {}
  bool abandoned() const override { return gone.load(); }
  std::atomic<int> sets{0}, rows{0};
  std::atomic<bool> gone{false};
};

TEST(MssqlDriver, AbandonedSinkSendsAttention) {
  TdsStandIn server("pw");
  namespace tds = zarvent::testing::tds;
  // The reply sends one row and then holds back the end of the batch until an attention arrives,
  // so a normal finish cannot hide a missing one.
  server.script(
      "waitfor delay '00:00:30'",
      TdsReply().columns({tds::intn("a", 4)}).row({tds::integer(1, 4)}).waitForAttention());
  MssqlDriver driver;
  CountingSink sink;
  auto connection = driver.connect("jdbc:sqlserver://127.0.0.1:" + std::to_string(server.port()),
                                   "sa", "pw", sink);
  // Leaving only after the first row puts the abandonment in the middle of the batch. The 20 s
  // limit ends the loop if no row comes.
  std::thread leave([&] {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sink.rows.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    sink.gone = true;
  });
  auto start = std::chrono::steady_clock::now();
  try {
    connection->execute("waitfor delay '00:00:30'", sink);
    ADD_FAILURE() << "the batch ran to its end";
  } catch (const SqlException& e) {
    // The text tells this ending apart from other SqlExceptions, such as a lost connection.
    EXPECT_NE(std::string(e.what()).find("client went away"), std::string::npos) << e.what();
  }
  leave.join();
  EXPECT_TRUE(server.awaitAttentions(1, 3s));
  // The bound is also below the helper's 20 s limit, so a run in which no row arrived fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(sink.rows.load(), 1);
  connection.reset();
}

}  // namespace
}  // namespace zarvent::sql::mssql
