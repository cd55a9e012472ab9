// /execquery over the real agent against the TDS stand-in: login fields from the connection
// string, every SQL Server type, counts and NOCOUNT, failures, time-outs, a client that leaves,
// and passwords nowhere. No real SQL Server is available, so this is the mapping's only check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "ExecQueryRequests.h"
#include "sql/TimestampText.h"
#include "standins/TdsStandIn.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"

namespace zarvent::agent::server::handler {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::AgentProcess;
using zarvent::testing::TdsReply;
using zarvent::testing::TdsStandIn;
namespace tds = zarvent::testing::tds;

constexpr const char* kPassword = "Stand-in-Pa55";

uint32_t daysSince0001(int y, int m, int d) {
  return static_cast<uint32_t>(sql::daysFromCivil(y, m, d) - sql::daysFromCivil(1, 1, 1));
}
int32_t daysSince1900(int y, int m, int d) {
  return static_cast<int32_t>(sql::daysFromCivil(y, m, d) - sql::daysFromCivil(1900, 1, 1));
}

class ExecQueryMssql : public ::testing::Test {
 protected:
  std::string url(const std::string& more = "") const {
    return "jdbc:sqlserver://127.0.0.1:" + std::to_string(server.port()) + more;
  }
  std::string exec(httplib::Params params) {
    if (!params.count("user")) params.emplace("user", "sa");
    if (!params.count("pass")) params.emplace("pass", kPassword);
    return execQueryBody(agent, params);
  }
  std::string query(const std::string& sql) {
    return exec({{"query", sql}, {"connection", url()}});
  }

  TdsStandIn server{kPassword};
  AgentProcess agent{inKathmandu()};
};

TEST_F(ExecQueryMssql, UrlPropertiesBecomeLoginFields) {
  struct Expected {
    std::string user, password, database, application;
  };
  struct Case {
    std::string url;
    std::string user, pass;  // request parameters
    Expected expected;
  } cases[] = {
      {url(";databaseName=sales;applicationName={collector; one}"),
       "sa",
       kPassword,
       {"sa", kPassword, "sales", "collector; one"}},
      {url(";DATABASE=x;user=bob;password={" + std::string(kPassword) + "}"),
       "",
       "",
       {"bob", kPassword, "x", ""}},
      {"jdbc:sqlserver://;serverName=127.0.0.1;portNumber=" + std::to_string(server.port()) +
           ";userName=u;Password=wrong",
       "req",
       kPassword,
       {"req", kPassword, "", ""}},
  };
  for (const Case& c : cases) {
    size_t before = server.logins().size();
    std::string body =
        exec({{"connection", c.url}, {"user", c.user}, {"pass", c.pass}, {"query", "select 1"}});
    EXPECT_EQ(body, "[\n\n]") << c.url;
    auto logins = server.logins();
    ASSERT_EQ(logins.size(), before + 1) << c.url;
    const auto& got = logins.back();
    EXPECT_EQ(got.user, c.expected.user);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.database, c.expected.database);
    EXPECT_EQ(got.application, c.expected.application);
    EXPECT_EQ(got.tdsVersion, 0x74000004u) << std::hex << got.tdsVersion;
  }
  EXPECT_EQ(server.batches().back(), "select 1");
}

TEST_F(ExecQueryMssql, EveryType) {
  using namespace tds;
  const std::string guidText = "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11";
  const uint64_t noon = 12ULL * 3600;
  std::vector<testing::TdsColumn> columns = {intn("i1", 1),
                                             intn("i2", 2),
                                             intn("i4", 4),
                                             intn("i8", 8),
                                             bitn("b"),
                                             decimaln("d1", 10, 2),
                                             numericn("d2", 18, 8),
                                             decimaln("d3", 38, 7),
                                             numericn("d4", 18, 8),
                                             moneyn("m8", 8),
                                             moneyn("m4", 4),
                                             fltn("f4", 4),
                                             fltn("f8", 8),
                                             nvarchar("nv"),
                                             varchar("vc"),
                                             varbinary("vb"),
                                             datetimen("dt", 8),
                                             datetimen("sdt", 4),
                                             daten("d"),
                                             timen("t7", 7),
                                             timen("t0", 0),
                                             datetime2n("dt2", 7),
                                             datetimeoffsetn("dto", 3),
                                             guid("g")};
  std::vector<testing::TdsCell> values = {
      integer(255, 1),
      integer(-32768, 2),
      integer(2147483647, 4),
      integer(INT64_MIN, 8),
      bit(true),
      decimal(false, 150),
      decimal(false, 0),
      decimal(false, 1),
      decimal(true, 12),
      money8(15000),
      money4(-12345),
      float4(1.1f),
      float8(0.30000000000000004),
      ucs2("Привет 😀 \"q\""),
      bytes("abc"),
      bytes(std::string("\x00\xff\x10", 3)),
      datetime8(daysSince1900(2024, 6, 1), static_cast<uint32_t>(noon * 300 + 37)),
      datetime4(static_cast<uint16_t>(daysSince1900(1980, 6, 1)), 720),
      date(daysSince0001(2024, 2, 29)),
      time((12 * 3600 + 34 * 60 + 56) * 10000000ULL + 7891234, 7),
      time(8 * 3600, 0),
      datetime2(noon * 10000000ULL + 1239999, 7, daysSince0001(2024, 6, 1)),
      datetimeoffset((21 * 3600 + 34 * 60 + 5) * 1000ULL + 123, 3, daysSince0001(2024, 1, 1), 330),
      guidOf(guidText)};
  std::vector<testing::TdsCell> nulls(columns.size());
  server.script("select every",
                TdsReply().columns(columns).row(values).nbcRow(nulls).row(nulls).done(3));
  const std::string row =
      R"({"i1":255,"i2":-32768,"i4":2147483647,"i8":-9223372036854775808,"b":true,)"
      R"("d1":1.50,"d2":0E-8,"d3":1E-7,"d4":-1.2E-7,"m8":1.5000,"m4":-1.2345,"f4":1.1,)"
      R"("f8":0.30000000000000004,"nv":"Привет 😀 \"q\"","vc":"abc","vb":"AP8Q",)"
      R"("dt":1717222500123,"sdt":328689000000,"d":"2024-02-29","t7":"12:34:56.789",)"
      R"("t0":"08:00:00","dt2":1717222500123,"dto":1704144845123,)"
      R"("g":"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"})";
  const std::string nullRow =
      R"({"i1":null,"i2":null,"i4":null,"i8":null,"b":null,"d1":null,"d2":null,"d3":null,)"
      R"("d4":null,"m8":null,"m4":null,"f4":null,"f8":null,"nv":null,"vc":null,"vb":null,)"
      R"("dt":null,"sdt":null,"d":null,"t7":null,"t0":null,"dt2":null,"dto":null,"g":null})";
  std::string body = query("select every");
  EXPECT_EQ(body, "[\n[\n" + row + ",\n" + nullRow + ",\n" + nullRow + "\n]\n]");
  for (size_t from = 1; from < row.size();) {
    size_t to = row.find(",\"", from);
    if (to == std::string::npos) to = row.size() - 1;
    std::string member = row.substr(from, to - from);
    EXPECT_NE(body.find(member), std::string::npos) << member;
    from = to + 1;
  }
}

TEST_F(ExecQueryMssql, CountsNocountAndSeveralResults) {
  using namespace tds;
  server.script("update", TdsReply().done(3));
  server.script("nocount", TdsReply().doneInProc().done());
  server.script("proc", TdsReply().doneInProc(2).done());
  server.script("two", TdsReply()
                           .done(1, true)
                           .columns({intn("a", 4)})
                           .row({integer(1, 4)})
                           .done(1, true)
                           .columns({nvarchar(""), nvarchar("x"), nvarchar("x")})
                           .done(0));
  struct Case {
    const char* sql;
    const char* body;
  } cases[] = {
      {"update", "[\n[{\"affected\":3}]\n]"},
      {"nocount", "[\n\n]"},
      // db-lib passes on no count of a DONEINPROC (a statement inside a procedure).
      {"proc", "[\n\n]"},
      {"two", "[\n[{\"affected\":1}],\n[\n{\"a\":1}\n],\n[\n\n]\n]"},
      {"anything else", "[\n\n]"},
  };
  for (const Case& c : cases) EXPECT_EQ(query(c.sql), c.body) << c.sql;
}

TEST_F(ExecQueryMssql, Failures) {
  using namespace tds;
  server.script("late", TdsReply()
                            .columns({intn("v", 4)})
                            .row({integer(1, 4)})
                            .row({integer(2, 4)})
                            .error(8134, "Divide by zero error encountered.")
                            .done());
  server.script("first", TdsReply().error(208, "Invalid object name 'missing'.").done());
  struct Case {
    std::string connection, pass, sql, body;
  } cases[] = {
      {url(), kPassword, "late", "[\n[\n{\"v\":1},\n{\"v\":2}Divide by zero error encountered."},
      {url(), kPassword, "first", "Invalid object name 'missing'."},
      {url(), "wrong", "select 1", "Login failed for user 'sa'."},
      {url(";integratedSecurity=true"), kPassword, "select 1",
       "integratedSecurity=true is not supported: log in with a user and a password"},
      {url(";port=x"), kPassword, "select 1",
       "Malformed SQL Server connection string: port must be a whole number from 1 to 65535"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exec({{"connection", c.connection}, {"pass", c.pass}, {"query", c.sql}}), c.body)
        << c.sql;
  // Refused: nothing listens there.
  const zarvent::testing::ReservedPort nothing;
  std::string refused =
      exec({{"connection", "jdbc:sqlserver://127.0.0.1:" + std::to_string(nothing.port())},
            {"query", "select 1"}});
  EXPECT_NE(refused.find("Unable to connect"), std::string::npos) << refused;
  EXPECT_TRUE(agent.running());
}

TEST_F(ExecQueryMssql, QueriesRunInParallel) {
  using namespace tds;
  for (int i = 0; i < 8; ++i)
    server.script("select " + std::to_string(i),
                  TdsReply().columns({intn("i", 4)}).row({integer(i, 4)}).done(1));
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(
        std::async(std::launch::async, [&, i] { return query("select " + std::to_string(i)); }));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(runs[i].get(), "[\n[\n{\"i\":" + std::to_string(i) + "}\n]\n]");
  EXPECT_TRUE(agent.running());
}

TEST_F(ExecQueryMssql, SilentServerTimesOut) {
  server.setSilent(true);
  struct Case {
    std::string more;
    std::chrono::seconds least, most;
  } cases[] = {{";loginTimeout=2", 1s, 8s}, {"", 9s, 25s}};
  std::vector<std::future<std::pair<std::string, std::chrono::steady_clock::duration>>> runs;
  for (const Case& c : cases)
    runs.push_back(std::async(std::launch::async, [&, more = c.more] {
      auto start = std::chrono::steady_clock::now();
      std::string body = exec({{"connection", url(more)}});
      return std::make_pair(body, std::chrono::steady_clock::now() - start);
    }));
  for (size_t i = 0; i < runs.size(); ++i) {
    auto [body, took] = runs[i].get();
    EXPECT_NE(body.find("login timed out"), std::string::npos) << body;
    EXPECT_GE(took, cases[i].least) << cases[i].more;
    EXPECT_LE(took, cases[i].most) << cases[i].more;
  }
  EXPECT_TRUE(agent.running());
}

TEST_F(ExecQueryMssql, PasswordsAppearNowhere) {
  const std::string urlPass = "Url-Secret-Pass";
  for (const std::string& pass : {std::string(kPassword), std::string("Wrong-Secret-Pass")}) {
    for (const std::string& more :
         {";password=" + urlPass, ";PWD={" + urlPass + "};integratedSecurity=true",
          ";password=" + urlPass + ";port=bad"}) {
      std::string body = exec({{"connection", url(more)}, {"pass", pass}, {"query", "select 1"}});
      EXPECT_EQ(body.find(pass), std::string::npos) << body;
      EXPECT_EQ(body.find(urlPass), std::string::npos) << body;
    }
  }
  for (const std::string& secret :
       {std::string(kPassword), std::string("Wrong-Secret-Pass"), urlPass}) {
    EXPECT_EQ(agent.err().find(secret), std::string::npos) << agent.err();
    EXPECT_EQ(agent.out().find(secret), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(agent.workDir())) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(zarvent::testing::readFile(entry.path()).find(secret), std::string::npos)
            << entry.path();
      }
    }
  }
  EXPECT_NE(agent.err().find("Login failed for user 'sa'."), std::string::npos) << agent.err();
}

}  // namespace
}  // namespace zarvent::agent::server::handler

namespace zarvent::agent::server::handler {
namespace {

TEST_F(ExecQueryMssql, ClientThatLeavesSendsAttention) {
  server.script("waitfor delay '00:00:30'", TdsReply().waitForAttention());
  httplib::Params params{{"connection", url()},
                         {"user", "sa"},
                         {"pass", kPassword},
                         {"query", "waitfor delay '00:00:30'"}};
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(sendExecQueryRaw(agent, params, fd));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (server.batches().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(server.batches().empty());
  ::close(fd);
  EXPECT_TRUE(server.awaitAttentions(1, 3s));
}

}  // namespace
}  // namespace zarvent::agent::server::handler
