// The agent executable end to end: stop request, start-up, routes, logs and the stop sequence.
#include "agent/server/Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "json/Value.h"
#include "json/Writer.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"

namespace zarvent::agent::server {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;
using zarvent::testing::rawExchange;
using zarvent::testing::ReservedPort;
using zarvent::testing::TempDir;

// Splits at line feeds. A final line feed adds no empty element, so "a\nb\n" gives two lines,
// while an empty line in the middle is kept. A last line without a line feed counts too: `end` is
// then the text's size, and the loop stops after it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// "2024-03-05 14:07:09,042 INFO Server - server start" -> "INFO Server - server start"
std::vector<std::string> messages(const std::string& log) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )");
  std::vector<std::string> result;
  for (const auto& line : lines(log)) {
    // A line without a stamp fails the test but is still returned unchanged, so positions in the
    // result match the lines of the log.
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    result.push_back(std::regex_replace(line, stamp, ""));
  }
  return result;
}

// The agent logs "server started" once its listener runs, which can be after the first request
// was answered: wait for the line, so what a test reads no longer depends on that race.
template <typename ReadLog>
bool logShowsStarted(ReadLog readLog) {
  // The steady clock keeps the limit of ten seconds right even if the system time is changed
  // meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readLog().find("server started") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(StopCommandTest, SendsGetWithTheAgentsUserAgentAndIgnoresTheStatus) {
  httplib::Server listener;
  std::string seenPath, seenAgent;
  // The handler runs on a thread of the listener. The strings are read after stop and join, so
  // they need no lock.
  listener.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seenPath = req.path;
    seenAgent = req.get_header_value("User-Agent");
    res.status = 404;
  });
  // Binding before the thread starts gives the port number that the agent's arguments need.
  int port = listener.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { listener.listen_after_bind(); });

  TempDir dir;
  // The named configuration file does not exist in `dir`, yet the command succeeds: a stop request
  // does not depend on it.
  auto run = AgentProcess::run(
      {"-stop", "-port", std::to_string(port), "-stoproute", "/halt", "-config", "none.json"},
      dir.path());
  listener.stop();
  // Joined ahead of the checks, since destroying a thread that is still joinable ends the process.
  serving.join();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "[-stop, -port, " + std::to_string(port) +
                         ", -stoproute, /halt, -config, none.json]\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(seenPath, "/halt");
  EXPECT_EQ(seenAgent, "ZarventAgent");
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));  // nothing else was started
}

TEST(StopCommandTest, AServerErrorIsAFailureThatSaysWhy) {
  // An agent that had no room or thread for the stop runs on: that is not reported as sent.
  httplib::Server listener;
  listener.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("no thread can be started for the request", "text/plain");
  });
  int port = listener.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { listener.listen_after_bind(); });
  TempDir dir;
  auto run = AgentProcess::run({"-stop", "-port", std::to_string(port)}, dir.path());
  listener.stop();
  serving.join();
  // A 404 counts as delivered in the test above, but a 503 does not. The exit code is 3, and
  // standard error carries both the status and the text of the reply.
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("503"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no thread can be started"), std::string::npos) << run.err;
}

TEST(StopCommandTest, NothingListeningEndsWithExitCodeThree) {
  TempDir dir;
  // Held in a variable so that the reservation lasts until the agent has run.
  const ReservedPort nothing;
  auto run = AgentProcess::run({"-stop", "-port", std::to_string(nothing.port())}, dir.path());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("stop request"), std::string::npos) << run.err;
}

TEST(AgentTest, StartsWithBothLogsAndAnswersTheSimpleRoutes) {
  AgentProcess agent;
  EXPECT_TRUE(std::filesystem::is_directory(agent.workDir() / "sincedb"));

  // A missing leading slash, one trailing slash and a query do not matter for finding the route.
  // Upper case and doubled slashes do, at either end of the path, and lead to a 404.
  struct Case {
    std::string path;
    int status;
    std::string contentType;
    std::string body;
  } cases[] = {
      {"/ping", 200, "text/plain", "OK"},
      {"/ping/", 200, "text/plain", "OK"},
      {"ping", 200, "text/plain", "OK"},
      {"/ping?section=x&max=1", 200, "text/plain", "OK"},
      {"/version", 200, "text/plain", "2.7.19"},
      {"/PING", 404, "text/plain", "Not Found"},
      {"//ping", 404, "text/plain", "Not Found"},
      {"/ping//", 404, "text/plain", "Not Found"},
      {"/nothing", 404, "text/plain", "Not Found"},
  };
  for (const auto& c : cases) {
    // The client adds the leading slash itself; send the request line raw instead.
    std::string reply = rawExchange(agent.port(), "GET " + c.path +
                                                      " HTTP/1.1\r\nHost: x\r\nConnection: "
                                                      "close\r\n\r\n");
    // rfind with position 0 looks at the start of the text and nowhere else, so a result of 0
    // means "starts with". The tests below use the same form.
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.path << reply;
    EXPECT_NE(reply.find("Content-Type: " + c.contentType + "\r\n"), std::string::npos) << reply;
    // The 4 skips the blank line that ends the head, so the body is compared to its last byte.
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.body) << c.path;
  }

  auto root = agent.get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->body.rfind("zarvent remote agent usage:\n(get)/ping : return \"OK\"\n", 0), 0u);
  EXPECT_EQ(lines(root->body).size(), 13u);
  EXPECT_NE(root->body.find("&[draft=<true|false>]&[delay=<N-ms>] : return log records\n"),
            std::string::npos)
      << root->body;

  auto log = messages(agent.processLog());
  EXPECT_EQ(log, (std::vector<std::string>{"INFO Server - server start",
                                           "INFO Server - server started"}));
  auto access = messages(agent.accessLogSinceReady());
  // Nine raw requests and the one for "/" make ten lines, so unknown routes are logged as well.
  // The agent's own readiness request is already left out.
  ASSERT_EQ(access.size(), std::size(cases) + 1);
  EXPECT_EQ(access[0], "INFO DefaultResponder - GET /ping");
  // The access line keeps the section of the query and drops the rest: "&max=1" was sent but does
  // not appear.
  EXPECT_EQ(access[3], "INFO DefaultResponder - GET /ping?section=x");
  EXPECT_EQ(access[5], "INFO DefaultResponder - GET /PING");
  EXPECT_EQ(agent.out(), "[-config, agent.json, -port, " + std::to_string(agent.port()) + "]\n");
}

TEST(AgentTest, OtherMethodsGetTheJsonStatusReply) {
  AgentProcess agent;
  // Compared as exact text, so the order of the members and the lack of spaces are part of the
  // check.
  const std::string expected =
      R"({"description":"405 Method Not Allowed","message":"","status":405})";
  auto client = agent.client();
  // "/pause" and "/shutdown" are in the list because a refused method must not have the route's
  // effect either.
  for (const std::string path : {"/ping", "/version", "/", "/pause", "/shutdown"}) {
    auto put = client.Put(path, "{\"a\":1}", "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405) << path;
    EXPECT_EQ(put->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(put->body, expected);
    auto del = client.Delete(path);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 405);
    EXPECT_EQ(del->body, expected);
  }
  auto options = client.Options("/ping");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 405);
  auto head = client.Head("/ping");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  // The agent still runs: the stop route was not served by PUT or DELETE.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(agent.running());
  auto access = messages(agent.accessLogSinceReady());
  EXPECT_EQ(access.front(), "INFO DefaultResponder - PUT /ping");
  EXPECT_EQ(access[1], "INFO DefaultResponder - DELETE /ping");
  // Five paths with a PUT and a DELETE each give ten lines; OPTIONS and HEAD are the two after
  // them.
  EXPECT_EQ(access[access.size() - 2], "INFO DefaultResponder - OPTIONS /ping");
  EXPECT_EQ(access.back(), "INFO DefaultResponder - HEAD /ping");
}

TEST(AgentTest, PostAnswersLikeGetAndTakesTheSectionFromTheBody) {
  AgentProcess agent;
  auto client = agent.client();
  auto post = client.Post("/ping", R"({"section":"common","max":"10"})", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "OK");
  // An array has no members to take parameters from. It is accepted as a body without any, and its
  // access line shows no section.
  auto array = client.Post("/ping", "[1,2]", "application/json");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->body, "OK");
  // The access line has the decoded name, so "a%20b" is logged with a space. An empty section is
  // logged as if none were given.
  auto decoded = client.Get("/ping?section=a%20b");
  auto empty = client.Get("/ping?section=");
  // With a section in both places the query's "q" goes before the body's "b".
  auto queryWins = client.Post("/ping?section=q", R"({"section":"b"})", "application/json");
  // A section that is a number is an error, not converted to text. It is answered with 500 before
  // an access line is written, so six requests leave five lines.
  auto notText = client.Post("/ping", R"({"section":5})", "application/json");
  ASSERT_TRUE(notText);
  EXPECT_EQ(notText->status, 500);
  EXPECT_EQ(notText->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(
      messages(agent.accessLogSinceReady()),
      (std::vector<std::string>{
          "INFO DefaultResponder - POST /ping?section=common", "INFO DefaultResponder - POST /ping",
          "INFO DefaultResponder - GET /ping?section=a b", "INFO DefaultResponder - GET /ping",
          "INFO DefaultResponder - POST /ping?section=q"}));
}

TEST(AgentTest, GzipOnlyWhenAcceptEncodingNamesIt) {
  AgentProcess agent;
  struct Case {
    const char* acceptEncoding;
    const char* contentEncoding;
  } cases[] = {
      {"gzip", "gzip"}, {"gzip, deflate, br", "gzip"}, {"br", ""}, {"deflate", ""}, {"", ""}};
  for (const auto& c : cases) {
    httplib::Headers headers;
    // The empty case adds no header at all, which is different from sending one with an empty
    // value.
    if (*c.acceptEncoding) headers.emplace("Accept-Encoding", c.acceptEncoding);
    auto reply = agent.get("/", headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_header_value("Content-Encoding"), c.contentEncoding) << c.acceptEncoding;
    if (*c.contentEncoding) {
      // The first two bytes can be compared because the client hands over the body still
      // compressed.
      EXPECT_EQ(static_cast<unsigned char>(reply->body[0]), 0x1f);  // gzip magic
      EXPECT_EQ(static_cast<unsigned char>(reply->body[1]), 0x8b);
    } else {
      EXPECT_EQ(reply->body.rfind("zarvent remote agent usage:", 0), 0u);
    }
  }
}

TEST(AgentTest, BodyOfAGetIsNeverReadAsTheNextRequest) {
  AgentProcess agent;
  const std::string smuggled = "GET /pause HTTP/1.1\r\nHost: x\r\n\r\n";
  // One connection carries a GET whose body looks like a request of its own, then a real second
  // request. The server must skip exactly Content-Length bytes: too few and "/pause" would run and
  // be logged, too many and "/version" would get no answer.
  std::string reply = rawExchange(
      agent.port(),
      "GET /ping HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) +
          "\r\n\r\n" + smuggled + "GET /version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("\r\n\r\nOK"), std::string::npos) << reply;
  EXPECT_NE(reply.find("2.7.19"), std::string::npos) << reply;
  EXPECT_EQ(messages(agent.accessLogSinceReady()),
            (std::vector<std::string>{"INFO DefaultResponder - GET /ping",
                                      "INFO DefaultResponder - GET /version"}));
  // Chunked content on a GET cannot be skipped safely: the connection is closed after the reply.
  std::string chunked = rawExchange(
      agent.port(), "GET /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        std::string("1f\r\nGET /pause HTTP/1.1\r\nHost: x\r\n\r\n\r\n0\r\n\r\n"));
  EXPECT_NE(chunked.find("\r\n\r\nOK"), std::string::npos);
  // The search starts at 5 to pass over the reply's own status line; a further "HTTP/1.1" would
  // mean that a second reply followed.
  EXPECT_EQ(chunked.find("HTTP/1.1", 5), std::string::npos) << chunked;
  auto ping = agent.get("/ping");
  ASSERT_TRUE(ping);
  // Two lines from the first connection, one from the chunked request and one from this ping: none
  // for "/pause".
  EXPECT_EQ(messages(agent.accessLogSinceReady()).size(), 4u);
}

TEST(AgentTest, BodyWithAnUnreadableLengthFailsAndEndsTheConnection) {
  AgentProcess agent;
  // With the length "1x" nobody can tell where the body ends and the next request begins, so the
  // server has to refuse and close. The second request is there to show that it gets no reply.
  std::string reply = rawExchange(agent.port(),
                                  "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n"
                                  "GET /pause HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Type: application/json"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Content-Length"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("HTTP/1.1", 5), std::string::npos) << reply;
  // The refusal's own line, and none for the bytes after it.
  auto log = messages(agent.accessLogSinceReady());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("INFO DefaultResponder - POST /ping refused with 400: ", 0), 0u) << log[0];
}

TEST(AgentTest, PostWithoutContentLengthHasAnEmptyBody) {
  AgentProcess agent;
  auto started = std::chrono::steady_clock::now();
  std::string reply = rawExchange(agent.port(),
                                  "POST /continue HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET /version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The server must not wait for content that was never announced. Without a length the body is
  // empty, and the bytes that follow are the next request on the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nOK"), std::string::npos) << reply;
  EXPECT_NE(reply.find("2.7.19"), std::string::npos) << reply;
}

// Starts `path` on its own thread; the caller checks that it is still waiting at the gate.
std::future<httplib::Result> parkedGet(const AgentProcess& agent, const std::string& path) {
  // `agent` is captured by reference and must outlive the future, while the path is copied because
  // the caller may pass a temporary. The destructor of a future from std::async waits for its
  // thread, so a test has to open the gate or stop the agent before the future goes out of scope.
  return std::async(std::launch::async, [&agent, path] { return agent.get(path); });
}

// Waits until the access log holds `count` lines with `text`: a route logs its request before
// it waits at the gate, so the request is then parked there.
bool accessLogged(const AgentProcess& agent, const std::string& text, size_t count = 1) {
  // The count covers all lines since the agent became ready, not just new ones. A second "/pause"
  // is therefore awaited with a count of 2. The log is read anew in each round, and the limit of
  // ten seconds turns a hang into a failed test.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    size_t n = 0;
    for (const auto& line : lines(agent.accessLogSinceReady()))
      if (line.find(text) != std::string::npos) ++n;
    if (n >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

TEST(AgentTest, ASecondPauseWaitsAndTakesTheGateAtTheContinue) {
  AgentProcess agent;
  auto first = agent.get("/pause");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "OK");

  auto parked = parkedGet(agent, "/pause");
  auto watchmap = parkedGet(agent, "/watchmap");
  auto records = parkedGet(agent, "/logrecords");
  // The log lines come first: a timeout alone could also mean that a request had not arrived yet.
  // Now the three waits below show that the requests are held at the gate.
  ASSERT_TRUE(accessLogged(agent, "GET /pause", 2));
  ASSERT_TRUE(accessLogged(agent, "GET /watchmap"));
  ASSERT_TRUE(accessLogged(agent, "GET /logrecords"));
  EXPECT_EQ(parked.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(watchmap.wait_for(10ms), std::future_status::timeout);
  EXPECT_EQ(records.wait_for(10ms), std::future_status::timeout);
  // Routes that do not pass the gate answer while paused.
  for (const char* path : {"/ping", "/version", "/", "/config"}) {
    auto reply = agent.get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 200) << path;
  }
  auto resumed = agent.client().Post("/continue");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->body, "OK");
  // The continue lets the second pause through, which answers "OK" and closes the gate again. One
  // continue is thus enough to release it, but not enough to leave the agent open.
  ASSERT_EQ(parked.wait_for(5s), std::future_status::ready);
  auto second = parked.get();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, "OK");
  // The data requests that waited go on, though the second pause closed the gate again.
  for (auto* waiting : {&watchmap, &records}) {
    ASSERT_EQ(waiting->wait_for(5s), std::future_status::ready);
    auto reply = waiting->get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  // Paused again: a new data request waits for the next continue.
  auto later = parkedGet(agent, "/watchmap");
  ASSERT_TRUE(accessLogged(agent, "GET /watchmap", 2));
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
  // Opens the gate a last time, so that `later` ends and its future can be destroyed without
  // waiting.
  ASSERT_TRUE(agent.get("/continue"));
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(later.get()->status, 200);
}

TEST(AgentTest, ContinueOnAnOpenGateChangesNothing) {
  AgentProcess agent;
  ASSERT_TRUE(agent.get("/continue"));
  // Continues on an open gate must not be saved up. If each counted as a permit, the second pause
  // below would use one and pass at once instead of waiting.
  ASSERT_TRUE(agent.get("/continue"));
  auto pause = agent.get("/pause");
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->body, "OK");
  // The gate is closed now: one more pause must wait.
  auto parked = std::async(std::launch::async, [&] { return agent.get("/pause"); });
  EXPECT_EQ(parked.wait_for(400ms), std::future_status::timeout);
  auto watchmap = parkedGet(agent, "/watchmap");
  // Confirms that both requests reached their routes, so the timeouts are due to the gate and not
  // to a slow start.
  ASSERT_TRUE(accessLogged(agent, "GET /pause", 2));
  ASSERT_TRUE(accessLogged(agent, "GET /watchmap"));
  EXPECT_EQ(watchmap.wait_for(10ms), std::future_status::timeout);
  ASSERT_TRUE(agent.get("/continue"));
  ASSERT_EQ(parked.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(watchmap.wait_for(5s), std::future_status::ready);
  // The parked pause closed the gate when it was released, so one more continue is needed to open
  // it again.
  ASSERT_TRUE(agent.get("/continue"));
}

// A writer killed between creating its temporary file and renaming it leaves the file behind;
// the next write of the same file removes it, and nothing of another name.
TEST(AgentTest, StaleTemporaryFilesGoWithTheFirstWriteOfTheirFile) {
  const std::string config = R"({"files": [{"section": "common", "paths": ["logs/tj/*.log"]}]})";
  AgentOptions options;
  options.config = config;
  // A temporary name is a dot, the name of the target file, ".tmp-" and six characters. The
  // store's name starts with a dot itself, which gives the two dots in "..common". Three leftovers
  // belong to files that are written below; the ".bak" file and the one for section "other" must
  // stay.
  options.files = {
      {"logs/tj/24010112.log", "00:01.000001-0,CALL,1,n=1\r\n"},
      {"tj/logcfg.xml", "<config/>"},
      {"sincedb/..common.zarvent-remote-agent.tmp-aB3dE6", "[]"},
      {".agent.json.tmp-Xy12Zw", "{\"secret\": \"password\"}"},
      {"tj/.logcfg.xml.tmp-000aaa", "<config/>"},
      {"tj/.logcfg.xml.bak", "<kept/>"},
      {"sincedb/.other.zarvent-remote-agent.tmp-aB3dE6", "[]"},
  };
  AgentProcess agent(options);
  // This pull, the new configuration and the new log configuration below each write one file, and
  // each write has to sweep the leftover of its own target.
  auto pulled = agent.get("/logrecords?section=common");
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->status, 200);
  // The configuration travels as a string inside the JSON body, not as a nested object, so its
  // quotes are escaped once more.
  auto configured = agent.client().Post(
      "/config", json::toCompact(json::Value(json::Object{{"config", json::Value(config)}})),
      "application/json");
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->body, "OK");
  auto tj = agent.client().Post(
      "/tjlogconfig",
      json::toCompact(json::Value(json::Object{{"filename", json::Value("tj/logcfg.xml")},
                                               {"filedata", json::Value("<config></config>")}})),
      "application/json");
  ASSERT_TRUE(tj);
  EXPECT_EQ(tj->body, "OK");

  const auto workDir = agent.workDir();
  for (const char* gone : {"sincedb/..common.zarvent-remote-agent.tmp-aB3dE6",
                           ".agent.json.tmp-Xy12Zw", "tj/.logcfg.xml.tmp-000aaa"}) {
    EXPECT_FALSE(std::filesystem::exists(workDir / gone)) << gone;
  }
  for (const char* kept : {"tj/.logcfg.xml.bak", "sincedb/.other.zarvent-remote-agent.tmp-aB3dE6",
                           "sincedb/.common.zarvent-remote-agent", "agent.json"}) {
    EXPECT_TRUE(std::filesystem::exists(workDir / kept)) << kept;
  }

  // The store's writes keep one temporary file for the next; the stop takes it away.
  auto temporaries = [&] {
    // Each name that starts with the store's temporary prefix adds 1, as the comparison's true
    // converts to 1.
    size_t n = 0;
    for (const std::string& name : zarvent::testing::entries(workDir / "sincedb"))
      n += name.rfind("..common.zarvent-remote-agent.tmp-", 0) == 0;
    return n;
  };
  // Starts at 2 because the first pull has already taken record 1. Each round appends one record
  // and must get it back, which moves the stored position again.
  for (int n = 2; n <= 3; ++n) {
    std::ofstream(workDir / "logs/tj/24010112.log", std::ios::app)
        << "00:02.000001-0,CALL,1,n=" << n << "\r\n";
    auto reply = agent.get("/logrecords?section=common&ack");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find("\"n\":\"" + std::to_string(n) + "\""), std::string::npos)
        << reply->body;
  }
  EXPECT_EQ(temporaries(), 1u);
  ASSERT_TRUE(agent.get("/shutdown"));
  // The count is taken after the process has ended, since the temporary file goes away during the
  // stop and not when the route answers.
  EXPECT_EQ(agent.waitForExit(), 0);
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_TRUE(std::filesystem::exists(workDir / "sincedb/.other.zarvent-remote-agent.tmp-aB3dE6"));
}

// Requests the server refuses before any route sees them get an access line like every other.
TEST(AgentTest, RequestsRefusedAtTheHeadWriteAnAccessLine) {
  AgentProcess agent;
  // The status depends on which part is too large: a long path gives 414, a long header field 431
  // and a large announced length 413, the last without a byte of the body being sent. In the
  // access line the path is cut to 256 characters, the slash and 255 letters, followed by "...",
  // and control bytes are written as \x01.
  struct Case {
    std::string request;
    int status;
    std::string line;  // the access line without its time stamp
  } cases[] = {
      {"GET /ping HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400,
       "INFO DefaultResponder - GET /ping refused with 400: request with more than one Host field"},
      {"GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
       "INFO DefaultResponder - GET /" + std::string(255, 'a') + "... refused with 414: "},
      {"GET /ping HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n", 431,
       "INFO DefaultResponder - GET /ping refused with 431: "},
      {"POST /config HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413,
       "INFO DefaultResponder - POST /config refused with 413: "},
      {"\x01\x02 garbage\r\n\r\n", 400,
       "INFO DefaultResponder - \\x01\\x02 garbage refused with 400: "},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    const std::string reply = rawExchange(agent.port(), c.request);
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << reply.substr(0, 80);
    auto log = messages(agent.accessLogSinceReady());
    // One refusal must add exactly one line, so the number of lines grows by one per case and the
    // last line belongs to the request just sent.
    ASSERT_EQ(log.size(), seen + 1) << c.line;
    EXPECT_EQ(log.back().rfind(c.line, 0), 0u) << log.back().substr(0, 400);
    ++seen;
  }
}

TEST(AgentTest, StopRouteAnswersFirstThenEndsTheProcessWithExitCodeZero) {
  AgentProcess agent;
  auto reply = agent.get("/shutdown");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "OK");
  EXPECT_TRUE(agent.running());  // about a second passes before the stop
  EXPECT_EQ(agent.waitForExit(10s), std::optional<int>(0));
  auto log = messages(agent.processLog());
  // The next check steps back three lines from the end, which needs at least three to be there.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"INFO Server - server stop", "INFO Server - server stopped",
                                      "INFO Server - exit code == 0"}));
}

TEST(AgentTest, StopWhilePausedAndWithAParkedRequest) {
  // The route is given without a slash and is reached as "/halt".
  AgentProcess agent(AgentOptions::withArguments({"-stoproute", "halt"}));
  ASSERT_TRUE(agent.get("/pause"));
  auto parked = std::async(std::launch::async, [&] { return agent.get("/pause"); });
  auto reply = agent.get("/halt");  // the stop route does not wait at the gate
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "OK");
  EXPECT_EQ(agent.waitForExit(10s), std::optional<int>(0));
  // The result is not looked at, as the stop may cut the connection before a reply. The wait
  // merely shows that the request ends with the process.
  parked.wait();
}

TEST(AgentTest, StarterPortKeepsTheExitCodeLinesOut) {
  // With this option "server stopped" is the last line and the one about the exit code is missing.
  // The process still ends with code 0.
  AgentProcess agent(AgentOptions::withArguments({"-starterport", "1"}));
  ASSERT_TRUE(agent.get("/shutdown"));
  EXPECT_EQ(agent.waitForExit(10s), std::optional<int>(0));
  auto log = messages(agent.processLog());
  EXPECT_EQ(log.back(), "INFO Server - server stopped");
  EXPECT_EQ(log[log.size() - 2], "INFO Server - server stop");
}

TEST(AgentTest, StopRouteHiddenBehindAnEarlierRoute) {
  AgentProcess agent(AgentOptions::withArguments({"-stoproute", "/ping"}));
  auto reply = agent.get("/ping");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "OK");
  // Both routes would answer "OK", so the reply cannot tell which one served it. That the agent
  // still runs after more than the usual second before a stop shows that the earlier route won.
  std::this_thread::sleep_for(1300ms);
  EXPECT_TRUE(agent.running());
}

TEST(AgentTest, PortInUseEndsStartUpWithExitCodeThree) {
  // Holds the port for the whole test, so the second agent is bound to fail on it.
  AgentProcess first;
  TempDir dir;
  dir.write("agent.json", "{}");
  auto run = AgentProcess::run({"-config", "agent.json", "-port", std::to_string(first.port())},
                               dir.path());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find(std::to_string(first.port())), std::string::npos) << run.err;
  auto log = messages(zarvent::testing::readFile(dir / "logs/process/process.log"));
  // The failure on standard error reaches the process log too.
  ASSERT_EQ(log.size(), 2u);
  // The log stops at "server start" and the error: a failed start must never claim "server
  // started". The check at the end shows that the first agent is not disturbed.
  EXPECT_EQ(log[0], "INFO Server - server start");
  EXPECT_EQ(log[1].rfind("ERROR Server - ", 0), 0u) << log[1];
  EXPECT_NE(log[1].find(std::to_string(first.port())), std::string::npos) << log[1];
  EXPECT_TRUE(first.waitUntilReady(2s));
}

TEST(AgentLogsTest, LevelOptionsActOnTheProcessLogOnly) {
  AgentProcess quiet(AgentOptions::withArguments({"-quiet", "-trace", "-quiet"}));
  ASSERT_TRUE(quiet.get("/ping"));
  ASSERT_TRUE(logShowsStarted([&] { return quiet.processLog(); }));
  EXPECT_EQ(messages(quiet.processLog()).size(), 2u);  // TRACE won over quiet
  AgentProcess reallyQuiet(AgentOptions::withArguments({"-quiet"}));
  ASSERT_TRUE(reallyQuiet.get("/version"));
  // Both start-up lines are at INFO level and are dropped under -quiet, while the access line for
  // the same agent is still written.
  EXPECT_EQ(reallyQuiet.processLog(), "");
  EXPECT_EQ(messages(reallyQuiet.accessLog()).back(), "INFO DefaultResponder - GET /version");
}

TEST(AgentLogsTest, AccessLogRollsWithTheSizeOptionsAndSharesAProcessLogOfTheSamePath) {
  AgentProcess agent(AgentOptions::withArguments({"-logfilesize", "1KB", "-logfilenumber", "2"}));
  // A line for "/ping" takes 58 bytes with its stamp and line feed, so 60 of them make 3480 bytes.
  // That fills 1 KB three times, enough for an "access.log.3" to appear if the number of old files
  // were not held at 2.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(agent.get("/ping"));
  EXPECT_TRUE(std::filesystem::exists(agent.workDir() / "logs/access/access.log.1"));
  EXPECT_TRUE(std::filesystem::exists(agent.workDir() / "logs/access/access.log.2"));
  EXPECT_FALSE(std::filesystem::exists(agent.workDir() / "logs/access/access.log.3"));
  // The limit leaves room for the line that crosses it: 1024 bytes and one line of 58 stay below
  // 1100.
  EXPECT_LT(std::filesystem::file_size(agent.workDir() / "logs/access/access.log.1"), 1100u);

  // Both logs are sent to one path. Their lines have to end up in a single file in the order they
  // were written, with none overwritten by the other log.
  auto sharedLog = AgentOptions::withArguments({"-logfile", "logs/access/access.log"});
  sharedLog.waitUntilReady = false;  // the readiness probe must come after "server started"
  AgentProcess same(sharedLog);
  ASSERT_TRUE(logShowsStarted([&] { return same.accessLog(); }));
  ASSERT_TRUE(same.waitUntilReady());
  ASSERT_TRUE(same.get("/version"));
  // The "/ping" line comes from the readiness probe, which is why the probe has to run after the
  // start-up lines for this order to hold.
  EXPECT_EQ(messages(same.accessLog()),
            (std::vector<std::string>{"INFO Server - server start", "INFO Server - server started",
                                      "INFO DefaultResponder - GET /ping",
                                      "INFO DefaultResponder - GET /version"}));
  EXPECT_FALSE(std::filesystem::exists(same.workDir() / "logs/process/process.log"));
}

}  // namespace
}  // namespace zarvent::agent::server
