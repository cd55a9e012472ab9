/*
 * Checks how a request parameter is looked up, first in the query and then in the members of a
 * POST or PUT body, and how the default responder uses such a look-up for its access line.
 * Requests are built in memory, so no server runs. The responder tests send each request through
 * the method that fits its verb, collect the logged lines in an appender and compare them with the
 * 405 reply's fixed JSON. A last test sets a status and message from a subclass and reads the
 * reply made from them.
 */
#include "agent/server/handler/RequestParameters.h"

#include <gtest/gtest.h>

#include <mutex>

#include "agent/server/handler/DefaultResponder.h"
#include "agent/server/logging/LogManager.h"
#include "json/Reader.h"

namespace zarvent::agent::server::handler {
namespace {

// The query is parsed and decoded here, while the body is handed over as raw text, so a broken
// body can only fail later, when a parameter is looked up.
std::shared_ptr<HttpRequest> request(std::string method, std::string query, std::string body) {
  auto r = std::make_shared<HttpRequest>();
  r->method = std::move(method);
  r->path = "/logrecords";
  r->query = HttpRequest::parseQuery(query);
  r->body = std::move(body);
  return r;
}

TEST(RequestParametersTest, QueryFirstThenBodyMembers) {
  // Of a repeated query name the first value counts, and a name without a value gives an empty
  // text. A member that is null counts as present: {"max":null} with fallback "5" gives no value,
  // while an empty body or a body that is just null gives the fallback.
  struct Case {
    std::string method, query, body, name;
    std::optional<std::string> fallback;
    std::optional<std::string> expected;  // compact JSON of the value; nullopt: no value
  } cases[] = {
      {"GET", "a=1&a=2", "", "a", std::nullopt, "\"1\""},
      {"GET", "ack", "", "ack", std::nullopt, "\"\""},
      {"GET", "x=%41+b", "", "x", std::nullopt, "\"A b\""},
      {"GET", "", "{\"a\":\"body\"}", "a", "d", "\"d\""},  // a GET body is never read
      {"POST", "", "{\"section\":\"common\",\"max\":\"10\"}", "max", std::nullopt, "\"10\""},
      {"POST", "max=5", "{\"max\":\"10\"}", "max", std::nullopt, "\"5\""},
      {"POST", "", "{\"max\":null}", "max", "5", std::nullopt},
      {"POST", "", "{\"max\":[1,{\"b\":2}]}", "max", std::nullopt, "[1,{\"b\":2}]"},
      {"POST", "", "", "max", "7", "\"7\""},
      {"POST", "", "null", "max", "7", "\"7\""},
      {"PUT", "", "{}", "max", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    RequestParameters parameters(request(c.method, c.query, c.body));
    std::optional<json::Value> fallback;
    if (c.fallback) fallback = json::Value(*c.fallback);
    std::optional<json::Value> value = parameters.get(c.name, fallback);
    std::string label = c.method + " " + c.query + " " + c.body;
    // Must stop the test on a mismatch: with a value but no expectation, the next step would read
    // an empty optional.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << label;
    if (value) {
      EXPECT_EQ(*value, json::parse(*c.expected)) << label;
    }
  }
}

TEST(RequestParametersTest, BodiesThatAreNoObjectFailEveryBodyLookUp) {
  for (const std::string body : {"[1,2]", "\"text\"", "5", "{not json"}) {
    RequestParameters parameters(request("POST", "q=1", body));
    // Found in the query, so the bad body does no harm here.
    EXPECT_EQ(parameters.get("q")->asString(), "1");  // the query needs no body
    // Asked twice on purpose: the failure has to repeat, and a second look-up must not treat the
    // body as empty and quietly return no value.
    EXPECT_ANY_THROW(parameters.get("other")) << body;
    EXPECT_ANY_THROW(parameters.get("other")) << body;
  }
}

TEST(RequestParametersTest, Flags) {
  // In a query only the word false, in any letter case, switches a flag off; "ack=no" and a bare
  // "ack" both set it. In a body, null counts as not set.
  struct Case {
    std::string method, query, body;
    bool set;
  } cases[] = {
      {"GET", "", "", false},
      {"GET", "ack", "", true},
      {"GET", "ack=", "", true},
      {"GET", "ack=FaLsE", "", false},
      {"GET", "ack=no", "", true},
      {"POST", "", "{\"ack\":false}", false},
      {"POST", "", "{\"ack\":true}", true},
      {"POST", "", "{\"ack\":null}", false},
  };
  for (const auto& c : cases) {
    RequestParameters parameters(request(c.method, c.query, c.body));
    EXPECT_EQ(parameters.flag("ack"), c.set) << c.query << c.body;
  }
}

TEST(RequestParametersTest, TextLookUpRefusesOtherTypes) {
  RequestParameters parameters(request("POST", "", "{\"section\":5,\"s\":\"x\"}"));
  EXPECT_EQ(parameters.getText("s"), std::optional<std::string>("x"));
  // The number 5 is refused, not turned into the text "5".
  EXPECT_THROW(parameters.getText("section"), ParameterTypeError);
}

// Keeps each message as a string of its own, so it can be read after the event is gone. The lock
// covers only the writing; the test reads the lines without it, after the responder call has
// returned.
class LinesAppender : public logging::Appender {
 public:
  void append(const logging::LogEvent& e) override {
    std::lock_guard lock(mutex_);
    lines.emplace_back(e.message);
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

TEST(DefaultResponderTest, AccessLineAndStatusReplyForEveryMethod) {
  logging::LogManager logs;
  auto lines = std::make_shared<LinesAppender>();
  logs.addAppender(DefaultResponder::kAccessLoggerName, lines);
  RouteResource route{"/logrecords", nullptr};

  // Only a section that is not empty reaches the access line, in decoded form; "max" and "ack" are
  // left out. A body that is an array or broken JSON costs the line its section, but the request
  // still gets its normal reply. The lower-case "get" is logged as GET.
  struct Case {
    std::string method, query, body, line;
  } cases[] = {
      {"GET", "section=common&max=100&ack", "", "GET /logrecords?section=common"},
      {"get", "section=", "", "GET /logrecords"},
      {"POST", "", "{\"section\":\"b\"}", "POST /logrecords?section=b"},
      {"POST", "", "[1,2]", "POST /logrecords"},
      {"DELETE", "", "{broken", "DELETE /logrecords"},
      {"PUT", "section=a%20b", "", "PUT /logrecords?section=a b"},
      {"OPTIONS", "", "", "OPTIONS /logrecords"},
  };
  for (const auto& c : cases) {
    // A new responder for each request, so a status or message kept from one cannot show in the
    // next.
    DefaultResponder responder(logs.getLogger(DefaultResponder::kAccessLoggerName));
    RequestPtr r = request(c.method, c.query, c.body);
    HttpReply reply;
    if (c.method == "GET" || c.method == "get") reply = responder.get(route, r);
    if (c.method == "POST") reply = responder.post(route, r);
    if (c.method == "PUT") reply = responder.put(route, r);
    if (c.method == "DELETE") reply = responder.del(route, r);
    if (c.method == "OPTIONS") reply = responder.other(c.method, route, r);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.contentType, "application/json");
    EXPECT_EQ(reply.body, R"({"description":"405 Method Not Allowed","message":"","status":405})");
    ASSERT_FALSE(lines->lines.empty());
    EXPECT_EQ(lines->lines.back(), c.line);
  }
  // Exactly one line per request; this has to be checked before the request below, which is not
  // one of the cases.
  EXPECT_EQ(lines->lines.size(), std::size(cases));

  // A section member that is no text is not swallowed: the request fails.
  DefaultResponder responder(logs.getLogger(DefaultResponder::kAccessLoggerName));
  EXPECT_THROW(responder.post(route, request("POST", "", "{\"section\":5}")), ParameterTypeError);
}

TEST(DefaultResponderTest, StatusReplyCarriesTheMessage) {
  // The subclass inherits the constructor and sets status and message from inside, as a real
  // handler would. The text "Internal Server Error" is derived from the number 500 alone.
  class Failing : public DefaultResponder {
   public:
    using DefaultResponder::DefaultResponder;
    HttpReply fail() {
      setStatus(500);
      setMessage("Read timed out");
      return statusJson();
    }
  };
  Failing responder{logging::Logger()};
  EXPECT_EQ(
      responder.fail().body,
      R"({"description":"500 Internal Server Error","message":"Read timed out","status":500})");
}

}  // namespace
}  // namespace zarvent::agent::server::handler
