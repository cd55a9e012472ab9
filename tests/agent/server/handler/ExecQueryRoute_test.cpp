// The /execquery framing and failure handling against a fake driver, in process: which driver
// the connection string picks, column names, elements and rows, and what a failure leaves in
// the body and on standard error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "agent/server/Server.h"
#include "agent/server/handler/ExecQueryHandler.h"
#include "sql/SqlException.h"

namespace zarvent::agent::server::handler {
namespace {

using sql::SqlValue;

// What the fake connection "returns": result sets, counts and failures, in order.
struct Set {
  std::vector<std::optional<std::string>> names;
  std::vector<std::vector<int64_t>> rows;
};
struct Count {
  int64_t n;
};
struct Fail {
  std::string message;
};
using Step = std::variant<Set, Count, Fail>;

class FakeDriver : public sql::SqlDriver {
 public:
  FakeDriver(std::string prefix, std::vector<Step> script)
      : prefix_(std::move(prefix)), script_(std::move(script)) {}
  bool acceptsURL(const std::string& url) const override { return url.rfind(prefix_, 0) == 0; }
  std::unique_ptr<sql::SqlConnection> connect(const std::string& url, const std::string& user,
                                              const std::string& password,
                                              const sql::ResultSink&) override {
    connects.push_back(url + "|" + user + "|" + password);
    if (url.find("refuse") != std::string::npos)
      throw sql::SqlException("login refused for " + url);
    return std::make_unique<Connection>(*this);
  }
  std::vector<std::string> connects;
  std::vector<std::string> texts;

 private:
  struct Connection : sql::SqlConnection {
    explicit Connection(FakeDriver& d) : driver(d) {}
    void execute(const std::string& text, sql::ResultSink& sink) override {
      driver.texts.push_back(text);
      for (const Step& step : driver.script_) {
        if (auto* set = std::get_if<Set>(&step)) {
          sink.beginResultSet(set->names);
          for (const auto& row : set->rows) {
            std::vector<SqlValue> values;
            for (int64_t v : row) values.push_back(SqlValue::ofInt(v));
            sink.row(values.data(), values.size());
          }
          sink.endResultSet();
        } else if (auto* count = std::get_if<Count>(&step)) {
          sink.updateCount(count->n);
        } else {
          throw sql::SqlException(std::get<Fail>(step).message);
        }
      }
    }
    FakeDriver& driver;
  };
  std::string prefix_;
  std::vector<Step> script_;
};

class ExecQueryRoute : public ::testing::Test {
 protected:
  // Runs one GET with the given query parameters and returns the whole body.
  std::string run(std::vector<std::pair<std::string, std::string>> query, std::string body = "",
                  std::string method = "GET") {
    auto request = std::make_shared<HttpRequest>();
    request->method = method;
    request->path = "/execquery";
    request->query = std::move(query);
    request->body = std::move(body);
    auto handler = std::make_shared<ExecQueryHandler>(logging::Logger(), &drivers);
    RouteResource route{"/execquery", &server};
    HttpReply reply =
        method == "POST" ? handler->post(route, request) : handler->get(route, request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    std::string text;
    char buffer[4096];
    for (std::ptrdiff_t n; (n = reply.stream->read(buffer, sizeof buffer)) > 0;)
      text.append(buffer, n);
    reply.stream->close();
    return text;
  }
  void script(std::vector<Step> steps) {
    postgres = std::make_shared<FakeDriver>("jdbc:postgresql:", steps);
    sqlServer = std::make_shared<FakeDriver>("jdbc:sqlserver:", steps);
    drivers = {sqlServer, postgres};
  }

  std::ostringstream out, err;
  Server server{out, err};
  std::shared_ptr<FakeDriver> postgres, sqlServer;
  sql::SqlDrivers drivers;
};

TEST_F(ExecQueryRoute, FramesResultsAndCounts) {
  struct Case {
    std::vector<Step> steps;
    const char* body;
  } cases[] = {
      {{Set{{"a"}, {}}}, "[\n[\n\n]\n]"},
      {{Count{3}}, "[\n[{\"affected\":3}]\n]"},
      {{}, "[\n\n]"},
      {{Count{1}, Set{{"a"}, {{1}}}}, "[\n[{\"affected\":1}],\n[\n{\"a\":1}\n]\n]"},
      {{Set{{"a", "b"}, {{1, 2}, {3, 4}}}, Set{{"c"}, {{5}}}},
       "[\n[\n{\"a\":1,\"b\":2},\n{\"a\":3,\"b\":4}\n],\n[\n{\"c\":5}\n]\n]"},
      {{Count{5000000000LL}}, "[\n[{\"affected\":5000000000}]\n]"},
      {{Set{{}, {{}}}}, "[\n[\n{}\n]\n]"},
      // Names: empty, blanks and tabs, a name kept with its blanks, a repeat (written once, at
      // its first place, with the later value), one the driver could not give.
      {{Set{{"", " \t", " a ", "x", "y", "x", std::nullopt}, {{1, 2, 3, 4, 5, 6, 7}}}},
       "[\n[\n{\"columnn_1\":1,\"columnn_2\":2,\" a \":3,\"x\":6,\"y\":5,\"unknown_7\":7}\n]\n]"},
      // Failures: alone when first, after the JSON so far otherwise.
      {{Fail{"ERROR: boom"}}, "ERROR: boom"},
      {{Set{{"a"}, {{1}, {2}}}, Fail{"ERROR: late"}}, "[\n[\n{\"a\":1},\n{\"a\":2}\n]ERROR: late"},
      {{Count{1}, Fail{"ERROR: second"}}, "[\n[{\"affected\":1}]ERROR: second"},
  };
  for (Case& c : cases) {
    script(c.steps);
    EXPECT_EQ(run({{"connection", "jdbc:postgresql://h/d"}}), c.body);
    ASSERT_EQ(postgres->texts.size(), 1u);
    EXPECT_EQ(postgres->texts[0], "select 1 where 1 = 0");
  }
}

TEST_F(ExecQueryRoute, PicksTheDriverByCaseSensitiveKind) {
  struct Case {
    const char* url;
    int postgresConnects, sqlServerConnects;
  } cases[] = {
      {"jdbc:postgresql://h/d", 1, 0},
      {"jdbc:sqlserver://h", 0, 1},
      // Both kinds named: only SQL Server is tried, and it does not take this string.
      {"jdbc:postgresql://h/d?x=sqlserver", 0, 0},
      {"jdbc:SQLServer://h", 0, 0},
      {"jdbc:PostgreSQL://h/d", 0, 0},
      {"jdbc:mysql://h/d", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    script({Set{{"a"}, {}}});
    std::string body = run({{"connection", c.url}, {"user", "u"}, {"pass", "p"}});
    EXPECT_EQ(static_cast<int>(postgres->connects.size()), c.postgresConnects) << c.url;
    EXPECT_EQ(static_cast<int>(sqlServer->connects.size()), c.sqlServerConnects) << c.url;
    if (c.postgresConnects + c.sqlServerConnects == 0)
      EXPECT_EQ(body, *c.url ? "No suitable driver found for " + std::string(c.url)
                             : "No suitable driver found: the connection string is empty");
    else
      EXPECT_EQ(body, "[\n[\n\n]\n]");
  }
  EXPECT_EQ(sqlServer->connects.size(), 0u);
}

TEST_F(ExecQueryRoute, FailuresAreMaskedOnStandardErrorAndInTheBody) {
  script({});
  std::string body = run(
      {{"connection", "jdbc:SQLServer://h;Password={se;cr}}et};user=u"}, {"pass", "sekret-pass"}});
  EXPECT_EQ(body, "No suitable driver found for jdbc:SQLServer://h;Password=********;user=u");
  body =
      run({{"connection", "jdbc:postgresql://refuse/d?password=urlpass"}, {"pass", "sekret-pass"}});
  EXPECT_EQ(body, "login refused for jdbc:postgresql://refuse/d?password=********");
  std::string lines = err.str();
  EXPECT_EQ(lines.find("sekret-pass"), std::string::npos);
  EXPECT_EQ(lines.find("urlpass"), std::string::npos);
  EXPECT_EQ(lines.find("se;cr"), std::string::npos);
  // "<date> <time>,<ms> <kind>: <message>", one line each.
  EXPECT_NE(lines.find(",", 19), std::string::npos);
  EXPECT_NE(lines.find(" zarvent::sql::SqlException: No suitable driver found for "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" zarvent::sql::SqlException: login refused for "), std::string::npos);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

TEST_F(ExecQueryRoute, PostBodyParametersMustBeText) {
  script({Set{{"a"}, {{1}}}});
  EXPECT_EQ(run({}, R"({"connection":"jdbc:postgresql://h/d","query":"q","user":"u","pass":"p"})",
                "POST"),
            "[\n[\n{\"a\":1}\n]\n]");
  ASSERT_EQ(postgres->connects.size(), 1u);
  EXPECT_EQ(postgres->connects[0], "jdbc:postgresql://h/d|u|p");
  EXPECT_EQ(postgres->texts[0], "q");
  script({});
  EXPECT_EQ(run({}, R"({"connection":"jdbc:postgresql://h/d","pass":12345})", "POST"),
            "parameter \"pass\" is not a text");
  EXPECT_TRUE(postgres->connects.empty());
  script({});
  EXPECT_EQ(
      run({}, R"({"connection":"jdbc:postgresql://h/d","query":"select 1\u0000; drop"})", "POST"),
      "The query text holds a NUL character");
  EXPECT_TRUE(postgres->connects.empty());
  // The query string wins over the body.
  script({});
  run({{"user", "q"}}, R"({"connection":"jdbc:postgresql://h/d","user":"b"})", "POST");
  ASSERT_EQ(postgres->connects.size(), 1u);
  EXPECT_EQ(postgres->connects[0], "jdbc:postgresql://h/d|q|");
}

}  // namespace
}  // namespace zarvent::agent::server::handler
