// The control routes (/pause, /continue, /ack, /watchmap) against a fake agent, in process: what
// each answers for what the gate and the watchers do, and what it asks of the agent. The
// collector's protocol over a real socket is tested against the agent process elsewhere.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/server/handler/AckHandler.h"
#include "agent/server/handler/ContinueServerHandler.h"
#include "agent/server/handler/PauseServerHandler.h"
#include "agent/server/handler/WatchMapHandler.h"
#include "support/FakeAgent.h"

namespace zarvent::agent::server::handler {
namespace {

using Factory = std::function<std::shared_ptr<DefaultResponder>()>;

// Returns a function that builds the handler, so each case gets a fresh one when it runs, not when
// the table is built. Returning it as the base type lets handlers of different classes share one
// table.
template <typename Handler>
Factory make() {
  return [] { return std::make_shared<Handler>(logging::Logger()); };
}

// One request and what must come of it. An empty setUp leaves the fake agent at its defaults, and
// an empty check means that only the reply matters.
struct RouteCase {
  const char* name;
  Factory handler;
  std::vector<std::pair<std::string, std::string>> query;
  std::function<void(FakeAgent&)> setUp;
  int status;
  std::string body;  // the whole body, or for a JSON status reply the text its message holds
  std::function<void(const FakeAgent&)> check;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ControlRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ControlRouteTest, AnswersForWhatTheAgentDoes) {
  const RouteCase& c = GetParam();
  // New for each case, so the counters read by check start afresh and an expected value of 1 means
  // one call by this request. It has to outlive the route, which keeps a pointer to it.
  FakeAgent agent;
  // Runs before the request, since it replaces the functions that the handler will call on the
  // agent.
  if (c.setUp) c.setUp(agent);
  auto request = std::make_shared<HttpRequest>();
  request->method = "GET";
  request->path = "/route";
  request->query = c.query;
  RouteResource route{"/route", &agent};
  HttpReply reply = c.handler()->get(route, request);
  EXPECT_EQ(reply.status, c.status);
  // The reply's own type selects the comparison: a plain text body must match whole, while for
  // JSON it is enough that the expected text occurs in it.
  if (reply.contentType == "application/json")
    EXPECT_NE(reply.body.find(c.body), std::string::npos) << reply.body;
  else
    EXPECT_EQ(reply.body, c.body);
  if (c.check) c.check(agent);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ControlRouteTest,
    ::testing::Values(
        RouteCase{"PauseTaken",
                  make<PauseServerHandler>(),
                  {},
                  nullptr,
                  200,
                  "OK",
                  [](const FakeAgent& a) { EXPECT_EQ(a.pauses, 1); }},
        RouteCase{"PauseGivenUp",
                  make<PauseServerHandler>(),
                  {},
                  [](FakeAgent& a) { a.pause = [] { return false; }; },
                  409,
                  "the pause was not taken: the client left",
                  nullptr},
        RouteCase{"PauseFails",
                  make<PauseServerHandler>(),
                  {},
                  [](FakeAgent& a) {
                    // The return type is spelled out because a lambda whose body only throws is
                    // deduced to return void, which does not fit a function that must return bool.
                    a.pause = []() -> bool { throw std::runtime_error("gate broken"); };
                  },
                  500,
                  "\"status\":500",
                  nullptr},
        RouteCase{"Continue",
                  make<ContinueServerHandler>(),
                  {},
                  nullptr,
                  200,
                  "OK",
                  [](const FakeAgent& a) {
                    // Resuming has to work while the gate is closed; a wait there would leave
                    // nobody able to open it.
                    EXPECT_EQ(a.resumes, 1);
                    EXPECT_EQ(a.gateWaits, 0);  // a control route never waits at the gate
                  }},
        RouteCase{"ContinueFails",
                  make<ContinueServerHandler>(),
                  {},
                  [](FakeAgent& a) { a.resume = [] { throw std::runtime_error("gate broken"); }; },
                  500,
                  "\"status\":500",
                  nullptr},
        RouteCase{"AckOfEverySection",
                  make<AckHandler>(),
                  {},
                  nullptr,
                  200,
                  "OK",
                  [](const FakeAgent& a) {
                    // Unlike /continue, an acknowledgement passes the gate, and it does so once
                    // per request.
                    EXPECT_EQ(a.gateWaits, 1);
                    // A fatal check, because the next line indexes the first element and must not
                    // run on an empty list.
                    ASSERT_EQ(a.watcherSections.size(), 1u);
                    // No "section" in the query reaches the agent as nullopt, meaning all
                    // sections, and not as an empty name.
                    EXPECT_EQ(a.watcherSections[0], std::nullopt);
                  }},
        RouteCase{"AckOfOneSection",
                  make<AckHandler>(),
                  {{"section", "never-configured"}},
                  nullptr,
                  200,
                  "OK",
                  [](const FakeAgent& a) {
                    ASSERT_EQ(a.watcherSections.size(), 1u);
                    // The name is passed on as given, and the answer is still OK for a section
                    // that no configuration mentions.
                    EXPECT_EQ(a.watcherSections[0], "never-configured");
                  }},
        RouteCase{"WatchMapWithoutWatchers",
                  make<WatchMapHandler>(),
                  {},
                  nullptr,
                  200,
                  "{ }",
                  [](const FakeAgent& a) { EXPECT_EQ(a.gateWaits, 1); }}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST(ControlRouteTest, ARouteAtAClosedGateLeavesWhenItsClientDoes) {
  FakeAgent agent;
  // Closes the fake agent's gate before the request, so the handler cannot get through to the
  // watchers.
  agent.paused = true;
  auto request = std::make_shared<HttpRequest>();
  request->method = "GET";
  request->path = "/ack";
  RouteResource route{"/ack", &agent};
  // ClientLeft must come out of get to the caller. It is not turned into a 500 reply as the
  // runtime_error in the cases above is, since nobody is left to read one.
  EXPECT_THROW(std::make_shared<AckHandler>(logging::Logger())->get(route, request), ClientLeft);
  EXPECT_TRUE(agent.watcherSections.empty());  // nothing acknowledged
}

}  // namespace
}  // namespace zarvent::agent::server::handler
