// /execquery over the real agent against the test run's PostgreSQL 15, whose defaults are
// unfriendly on purpose (another time zone, DateStyle 'SQL, DMY', IntervalStyle sql_standard,
// bytea_output escape, extra_float_digits 0); the agent runs in a zone of its own as well.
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
#include <vector>

#include "ExecQueryRequests.h"
#include "support/AgentProcess.h"
#include "support/PostgresServer.h"
#include "support/TempDir.h"

namespace zarvent::agent::server::handler {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;
using zarvent::testing::PgSchema;
using zarvent::testing::PostgresServer;

const PostgresServer& pg() { return PostgresServer::shared(); }

// A TCP listener that never accepts: connections complete in the kernel and then hear nothing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  // Whether a connection is waiting to be accepted now.
  bool connected() const {
    timeval none{0, 0};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd_, &set);
    return ::select(fd_ + 1, &set, nullptr, nullptr, &none) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class PgExecQuery : public ::testing::Test {
 protected:
  // The body of GET /execquery with these parameters; the superuser's credentials unless the
  // caller gives "user" or "pass".
  std::string exec(httplib::Params params, int* status = nullptr) {
    if (!params.count("user")) params.emplace("user", "postgres");
    if (!params.count("pass")) params.emplace("pass", pg().password);
    return execQueryBody(agent, params, status);
  }
  std::string query(const std::string& sql) {
    return exec({{"query", sql}, {"connection", schema.url()}});
  }

  PgSchema schema;
  AgentProcess agent{inKathmandu()};
};

TEST_F(PgExecQuery, BodiesOfResultsAndCounts) {
  schema.exec("create table t (i int); insert into t values (1), (2), (3)");
  struct Case {
    const char* sql;  // nullptr: no "query" parameter
    const char* body;
  } cases[] = {
      {nullptr, "[\n[\n\n]\n]"},
      {"update t set i = i + 10", "[\n[{\"affected\":3}]\n]"},
      {";", "[\n\n]"},
      {"", "[\n\n]"},
      {"update t set i = 1 where i = 11; select 1 a", "[\n[{\"affected\":1}],\n[\n{\"a\":1}\n]\n]"},
      {"select 1 a; select 'x' b, 2 c", "[\n[\n{\"a\":1}\n],\n[\n{\"b\":\"x\",\"c\":2}\n]\n]"},
      {"create table u (i int)", "[\n[{\"affected\":0}]\n]"},
      {"set work_mem = '8MB'", "[\n[{\"affected\":0}]\n]"},
      {"insert into t select g from generate_series(1, 4) g", "[\n[{\"affected\":4}]\n]"},
      {"select i from t where i < 0", "[\n[\n\n]\n]"},
  };
  for (const Case& c : cases) {
    httplib::Params params{{"connection", schema.url()}};
    if (c.sql) params.emplace("query", c.sql);
    EXPECT_EQ(exec(params), c.body) << (c.sql ? c.sql : "(no query)");
  }
}

TEST_F(PgExecQuery, EveryTypeValueByValueAndInTheRawText) {
  schema.exec(R"(
    create type mood as enum ('happy', 'sad');
    create table every (
      b bool, i2 int2, i4 int4, i8 int8, o oid,
      n1 numeric, n2 numeric, n3 numeric, n4 numeric, n5 numeric, n6 numeric,
      f4 float4, f8 float8, f8b float8, f8nan float8, f8inf float8,
      t text, vc varchar(10), c5 char(5), by bytea,
      tstz timestamptz, ts timestamp, tsold timestamp, tsinf timestamp, d date, tm time, tm0 time,
      tmtz timetz, iv interval, u uuid, j json, jb jsonb, x xml, m money, ip inet, arr int[],
      e mood);
    insert into every values (
      true, -32768, 2147483647, 9223372036854775807, 4294967295,
      1.50, 0.0000001, 0.00000000, -0.00000012, 'NaN', 'Infinity',
      1.1, 0.1, 0.30000000000000004, 'NaN', '-Infinity',
      'Привет 😀 "q"', 'abc', 'ab', '\x00ff10',
      '2024-01-02 03:04:05.123456+05:30', '2024-06-01 12:00:00.1239', '1980-06-01 12:00:00',
      'infinity', '2024-02-29', '12:34:56.789', '08:00:00',
      '12:00:00+05:30', '1 day 02:03:04', 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11',
      '{"a": [1, 2]}', '{"b": 1, "a": 2}', '<a>x</a>', 1.5, '10.0.0.1', '{1,2,NULL}', 'happy');
    insert into every default values;
  )");
  const std::string values =
      R"({"b":true,"i2":-32768,"i4":2147483647,"i8":9223372036854775807,"o":4294967295,)"
      R"("n1":1.50,"n2":1E-7,"n3":0E-8,"n4":-1.2E-7,"n5":"NaN","n6":"Infinity",)"
      R"("f4":1.1,"f8":0.1,"f8b":0.30000000000000004,"f8nan":"NaN","f8inf":"-Infinity",)"
      R"("t":"Привет 😀 \"q\"","vc":"abc","c5":"ab   ","by":"AP8Q",)"
      R"("tstz":1704144845123,"ts":1717222500123,"tsold":328689000000,"tsinf":"infinity",)"
      R"("d":"2024-02-29","tm":"12:34:56.789","tm0":"08:00:00",)"
      R"("tmtz":"12:00:00+05:30","iv":"1 day 02:03:04","u":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",)"
      R"("j":"{\"a\": [1, 2]}","jb":"{\"a\": 2, \"b\": 1}","x":"<a>x</a>","m":"$1.50",)"
      R"("ip":"10.0.0.1","arr":"{1,2,NULL}","e":"happy"})";
  const std::string nulls =
      R"({"b":null,"i2":null,"i4":null,"i8":null,"o":null,"n1":null,"n2":null,"n3":null,)"
      R"("n4":null,"n5":null,"n6":null,"f4":null,"f8":null,"f8b":null,"f8nan":null,"f8inf":null,)"
      R"("t":null,"vc":null,"c5":null,"by":null,"tstz":null,"ts":null,"tsold":null,"tsinf":null,)"
      R"("d":null,"tm":null,"tm0":null,"tmtz":null,"iv":null,"u":null,"j":null,"jb":null,)"
      R"("x":null,"m":null,"ip":null,"arr":null,"e":null})";
  std::string body = query("select * from every order by b nulls last");
  EXPECT_EQ(body, "[\n[\n" + values + ",\n" + nulls + "\n]\n]");
  // Value by value, to point at the one that differs.
  for (size_t from = 1; from < values.size();) {
    size_t to = values.find(",\"", from);
    if (to == std::string::npos) to = values.size() - 1;
    std::string member = values.substr(from, to - from);
    EXPECT_NE(body.find(member), std::string::npos) << member;
    from = to + 1;
  }
}

TEST_F(PgExecQuery, ColumnNames) {
  EXPECT_EQ(query("select 1 as \" \", 2 as \" a \", 3 as x, 4 as y, 5 as x, 6 as \"имя\", "
                  "7 as \"\t\", 8"),
            "[\n[\n{\"columnn_1\":1,\" a \":2,\"x\":5,\"y\":4,\"имя\":6,\"columnn_7\":7,"
            "\"?column?\":8}\n]\n]");
}

TEST_F(PgExecQuery, FailuresEndTheBodyWithTheirMessage) {
  struct Case {
    const char* sql;
    const char* prefix;   // the JSON before the message
    const char* message;  // the message's start
  } cases[] = {
      {"select case when g < 3 then g else 1 / (g - 3) end v from generate_series(1, 3) g",
       "[\n[\n{\"v\":1},\n{\"v\":2}", "ERROR: division by zero"},
      {"select 1 a; select 1 / 0", "[\n[\n{\"a\":1}\n]", "ERROR: division by zero"},
      {"select 1 a; selec 2", "", "ERROR: syntax error at or near \"selec\""},
      {"select * from missing_table", "", "ERROR: relation \"missing_table\" does not exist"},
      {"copy (select 1) to stdout", "", "COPY to or from the client is not supported"},
  };
  for (const Case& c : cases) {
    std::string body = query(c.sql);
    EXPECT_EQ(body.substr(0, std::strlen(c.prefix) + std::strlen(c.message)),
              std::string(c.prefix) + c.message)
        << c.sql << "\n"
        << body;
  }
  // The connection is still good for the next request.
  EXPECT_EQ(query("select 1 a"), "[\n[\n{\"a\":1}\n]\n]");
  EXPECT_NE(agent.err().find(" zarvent::sql::SqlException: ERROR: division by zero"),
            std::string::npos)
      << agent.err();
  // The server's text reaches standard error with its control characters as escapes.
  query("select * from \"t\x1b[31m\x7f\r\n\"");
  EXPECT_NE(agent.err().find(R"(relation "t\x1B[31m\x7F\r\n" does not exist)"), std::string::npos)
      << agent.err();
  EXPECT_EQ(agent.err().find_first_of("\x1b\x7f\r"), std::string::npos) << agent.err();
}

TEST_F(PgExecQuery, ConnectionFailuresAnswerTheirMessageAlone) {
  const zarvent::testing::ReservedPort nothing;
  const int refused = nothing.port();
  struct Case {
    std::string url;
    std::string pass;
    std::string message;
  } cases[] = {
      {pg().url(), "wrong-password", "password authentication failed for user \"postgres\""},
      {"jdbc:postgresql://127.0.0.1:" + std::to_string(refused) + "/postgres", pg().password,
       "Connection refused"},
      {"jdbc:postgresql://127.0.0.1:" + std::to_string(pg().port) + "/no_such_db", pg().password,
       "database \"no_such_db\" does not exist"},
      {"jdbc:postgresql://127.0.0.1:x/postgres", pg().password,
       "Malformed PostgreSQL connection string: bad port \"x\""},
      {pg().url("?sslcert=/root/.postgresql/postgresql.crt"), pg().password,
       "The connection property \"sslcert\" is refused"},
  };
  for (const Case& c : cases) {
    std::string body = exec({{"connection", c.url}, {"pass", c.pass}});
    EXPECT_NE(body.find(c.message), std::string::npos) << c.url << "\n" << body;
    EXPECT_NE(body.substr(0, 1), "[") << body;
  }
}

TEST_F(PgExecQuery, SilentServerTimesOut) {
  SilentListener silent;
  const std::string url = "jdbc:postgresql://127.0.0.1:" + std::to_string(silent.port()) + "/db";
  struct Case {
    std::string query;
    std::chrono::seconds least, most;
  } cases[] = {{"?connectTimeout=2", 1s, 8s}, {"", 9s, 25s}};
  std::vector<std::future<std::pair<std::string, std::chrono::steady_clock::duration>>> runs;
  for (const Case& c : cases)
    runs.push_back(std::async(std::launch::async, [&, q = c.query] {
      auto start = std::chrono::steady_clock::now();
      std::string body = exec({{"connection", url + q}});
      return std::make_pair(body, std::chrono::steady_clock::now() - start);
    }));
  for (size_t i = 0; i < runs.size(); ++i) {
    auto [body, took] = runs[i].get();
    EXPECT_NE(body.find("timeout expired"), std::string::npos) << body;
    EXPECT_GE(took, cases[i].least) << cases[i].query;
    EXPECT_LE(took, cases[i].most) << cases[i].query;
  }
}

TEST_F(PgExecQuery, DriverChoiceMakesNoConnectionForOtherKinds) {
  SilentListener listener;
  const std::string hostPort = "127.0.0.1:" + std::to_string(listener.port());
  struct Case {
    std::optional<std::string> url;
    std::string body;
  } cases[] = {
      {std::nullopt, "No suitable driver found: the connection string is empty"},
      {"jdbc:mysql://" + hostPort + "/db",
       "No suitable driver found for jdbc:mysql://" + hostPort + "/db"},
      {"jdbc:SQLServer://" + hostPort + ";password=hidden",
       "No suitable driver found for jdbc:SQLServer://" + hostPort + ";password=********"},
  };
  for (const Case& c : cases) {
    httplib::Params params{{"query", "select 1"}};
    if (c.url) params.emplace("connection", *c.url);
    EXPECT_EQ(exec(params), c.body);
  }
  EXPECT_FALSE(listener.connected());
}

TEST_F(PgExecQuery, PostBody) {
  auto client = agent.client();
  std::string text = std::string(R"({"query":"select 'пост' p","connection":")") + schema.url() +
                     R"(","user":"postgres","pass":")" + pg().password + "\"}";
  auto reply = client.Post("/execquery", text, "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "[\n[\n{\"p\":\"пост\"}\n]\n]");
  reply = client.Post("/execquery",
                      R"({"connection":")" + schema.url() + R"(","user":"postgres","pass":42})",
                      "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "parameter \"pass\" is not a text");
}

TEST_F(PgExecQuery, UrlForms) {
  const std::string port = std::to_string(pg().port);
  const zarvent::testing::ReservedPort nothing;
  const std::string refused = std::to_string(nothing.port());
  struct Case {
    std::string url;
    std::string sql;
    std::string body;
    bool credentials = true;  // send "user" and "pass"
  } cases[] = {
      {"jdbc:postgresql://127.0.0.1:" + refused + ",127.0.0.1:" + port + "/postgres", "select 1 a",
       "[\n[\n{\"a\":1}\n]\n]"},
      {pg().url("?user=postgres&password=" + pg().password), "select current_user u",
       "[\n[\n{\"u\":\"postgres\"}\n]\n]", false},
      {schema.url(), "select current_schema() s", "[\n[\n{\"s\":\"" + schema.name() + "\"}\n]\n]"},
      {pg().url("?ApplicationName=collector%20one"), "select current_setting('application_name') n",
       "[\n[\n{\"n\":\"collector one\"}\n]\n]"},
      {"jdbc:postgresql://[::1:" + port + "/postgres", "select 1",
       "Malformed PostgreSQL connection string: unclosed \"[\" in a host"},
  };
  for (const Case& c : cases) {
    httplib::Params params{{"connection", c.url}, {"query", c.sql}};
    if (!c.credentials) params.emplace("user", "");
    if (!c.credentials) params.emplace("pass", "");
    EXPECT_EQ(exec(params), c.body) << c.url;
  }
}

TEST_F(PgExecQuery, PauseGateHoldsQueries) {
  ASSERT_TRUE(agent.get("/pause"));
  auto pending = std::async(std::launch::async, [&] { return query("select 1 a"); });
  EXPECT_EQ(pending.wait_for(1500ms), std::future_status::timeout);
  ASSERT_TRUE(agent.get("/continue"));
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(pending.get(), "[\n[\n{\"a\":1}\n]\n]");
}

TEST_F(PgExecQuery, QueriesRunInParallel) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      return query("select pg_sleep(1), " + std::to_string(i) + " i");
    }));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(runs[i].get(), "[\n[\n{\"pg_sleep\":\"\",\"i\":" + std::to_string(i) + "}\n]\n]");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(PgExecQuery, PasswordsAppearNowhere) {
  const std::string pass = "Pass-" + schema.name() + "-x";
  const std::string urlPass = "UrlPass-" + schema.name() + "-y";
  std::vector<httplib::Params> requests = {
      {{"connection", pg().url()}, {"pass", pass}},
      {{"connection", pg().url("?password=" + urlPass)}, {"pass", ""}},
      {{"connection", pg().url("?password=" + urlPass + "&sslkey=k")}, {"pass", pass}},
      {{"connection", "jdbc:postgresql://127.0.0.1:bad/?password=" + urlPass}, {"pass", pass}},
      {{"connection", "jdbc:sqlserver:;password=" + urlPass}, {"pass", pass}},
      {{"connection", "jdbc:nothing:;pwd={" + urlPass + "}"}, {"pass", pass}},
      {{"connection", "jdbc:nothing:;PassWord=" + urlPass}, {"pass", pass}},
  };
  for (auto& params : requests) {
    std::string body = exec(params);
    EXPECT_EQ(body.find(pass), std::string::npos) << body;
    EXPECT_EQ(body.find(urlPass), std::string::npos) << body;
  }
  EXPECT_EQ(agent.err().find(pass), std::string::npos);
  EXPECT_EQ(agent.err().find(urlPass), std::string::npos);
  EXPECT_EQ(agent.out().find(pass), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(agent.workDir())) {
    if (!entry.is_regular_file()) continue;
    std::string content = zarvent::testing::readFile(entry.path());
    EXPECT_EQ(content.find(pass), std::string::npos) << entry.path();
    EXPECT_EQ(content.find(urlPass), std::string::npos) << entry.path();
  }
  EXPECT_NE(agent.err().find("password authentication failed"), std::string::npos);
}

}  // namespace
}  // namespace zarvent::agent::server::handler

namespace zarvent::agent::server::handler {
namespace {

// A client that sends its request and goes away while the statement runs.
TEST_F(PgExecQuery, ClientThatLeavesCancelsTheStatement) {
  const std::string app = "leaving-" + schema.name();
  httplib::Params params{{"connection", pg().url("?ApplicationName=" + app)},
                         {"user", "postgres"},
                         {"pass", pg().password},
                         {"query", "select pg_sleep(30)"}};
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(sendExecQueryRaw(agent, params, fd));
  const std::string running = "select count(*) from pg_stat_activity where application_name = '" +
                              app + "' and state = 'active'";
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (pg().query(running)[0][0] != "1" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(pg().query(running)[0][0], "1");
  ::close(fd);
  auto left = std::chrono::steady_clock::now();
  while (pg().query(running)[0][0] != "0" && std::chrono::steady_clock::now() - left < 10s)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pg().query(running)[0][0], "0");
  EXPECT_LT(std::chrono::steady_clock::now() - left, 3s);
}

}  // namespace
}  // namespace zarvent::agent::server::handler

namespace zarvent::agent::server::handler {
namespace {

// The agent's own PG* variables, password file and service file never log a caller in.
TEST(PgExecQueryEnvironment, AgentsOwnCredentialsAreNeverBorrowed) {
  zarvent::testing::TempDir home;
  const std::string port = std::to_string(pg().port);
  home.write(".pgpass", "*:*:*:*:" + pg().password + "\n");
  std::filesystem::permissions(
      home / ".pgpass", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  home.write("service.conf", "[svc]\nhost=127.0.0.1\nport=" + port +
                                 "\nuser=postgres\npassword=" + pg().password + "\n");
  AgentOptions options;
  options.environment = {{"HOME", home.path().string()},
                         {"PGPASSWORD", pg().password},
                         {"PGPASSFILE", (home / ".pgpass").string()},
                         {"PGSERVICEFILE", (home / "service.conf").string()},
                         {"PGSERVICE", "svc"},
                         {"PGUSER", "postgres"}};
  AgentProcess agent(options);
  auto client = agent.client();
  for (const char* user : {"postgres", ""}) {
    auto reply =
        client.Get("/execquery", httplib::Params{{"connection", pg().url()}, {"user", user}},
                   httplib::Headers{});
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.substr(0, 1), "[") << reply->body;
    EXPECT_NE(reply->body.find("password"), std::string::npos) << reply->body;
  }
}

}  // namespace
}  // namespace zarvent::agent::server::handler
