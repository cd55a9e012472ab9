// The /accessibility route against the real agent, run as an unprivileged user so that
// permissions hold: whole replies compared, and the tree left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/Value.h"
#include "json/Writer.h"
#include "support/AgentProcess.h"

namespace zarvent::agent::server::handler {
namespace {

namespace fs = std::filesystem;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;
using zarvent::testing::readFile;

// The file name expected when a path names only a directory. If an entry of that name exists
// already, "-0", "-1" and so on are appended until a name is free.
constexpr const char* kProbe = ".zarvent-remote-agent-test";

// One expected result.
struct Expect {
  // Becomes JSON null when unset, as the test of the agent's own configuration path expects.
  std::optional<std::string> wildcard;
  std::string path;
  std::string testfile;
  // In the expectations below, unexpected comes with created, read and write all false, and exists
  // and created are not true together. With a wildcard in the file name, exists is true for the
  // directory even though the test file itself was not there.
  bool unexpected, exists, created, read, write;

  // The replies are compared as whole text, so the order of these appends is part of what is
  // checked. The message is expected to be empty even for the unexpected results.
  json::Value toJson() const {
    json::Object o;
    o.append("wildcard", wildcard ? json::Value(*wildcard) : json::Value());
    o.append("path", path);
    o.append("message", "");
    o.append("testfile", testfile);
    o.append("unexpected", unexpected);
    o.append("exists", exists);
    o.append("created", created);
    o.append("read", read);
    o.append("write", write);
    return o;
  }
};

// Builds the array expected for one requested path. No results give an empty array, which is what
// a path that cannot be tested must answer.
json::Value list(const std::vector<Expect>& results) {
  json::Array a;
  for (const Expect& e : results) a.push_back(e.toJson());
  return a;
}

// Everything below the working directory but the agent's own logs and positions: kind, mode
// and content of each entry.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // The iterator does not follow directory symlinks by default, so "linked" is one entry and the
  // contents of "data" are not listed twice.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (name == "logs" || name == "sincedb") {
      // Only stops the descent into this directory; the loop's increment still moves on to the
      // next sibling.
      it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself, so a dangling link gets an entry of its own, and a link
    // replaced by a file would show as a changed mode.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // The inode number helps to notice a file that was deleted and made again with the same mode
    // and content. Times are left out of the description.
    std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode)) what += ":" + readFile(it->path());
    entries[name] = what;
  }
  return entries;
}

class AccessibilityRouteTest : public ::testing::Test {
 protected:
  // Must run before query or file, which use agent_ unchecked. The options are taken by value, so
  // setting unprivileged does not touch the caller's copy.
  void start(AgentOptions options) {
    options.unprivileged = true;
    agent_ = std::make_unique<AgentProcess>(options);
  }

  // GET /accessibility with these parameters; checks the status and content type, and that the
  // tree is as it was before.
  std::string query(const httplib::Params& params, int status = 200,
                    const std::string& type = "application/json") {
    // Taken anew for each request, so changes a test makes between requests, such as chmod or new
    // links, do not count as left behind by the agent.
    const auto before = tree(agent_->workDir());
    auto reply = agent_->client().Get("/accessibility", params, httplib::Headers{});
    EXPECT_TRUE(reply);
    // EXPECT_TRUE only records the failure, and a fatal ASSERT cannot be used in a function that
    // returns a value, so the missing reply has to be caught here before it is dereferenced.
    if (!reply) return "";
    EXPECT_EQ(reply->status, status) << reply->body;
    // Text that is not all ASCII goes out as UTF-8 and says so.
    const bool ascii = std::all_of(reply->body.begin(), reply->body.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // An all-ASCII body, an empty one included, must carry the bare type. One Cyrillic section
    // name in the JSON is enough to expect "application/json; charset=UTF-8".
    EXPECT_EQ(reply->get_header_value("Content-Type"), ascii ? type : type + "; charset=UTF-8");
    EXPECT_EQ(tree(agent_->workDir()), before)
        << "for " << httplib::detail::params_to_query_str(params);
    return reply->body;
  }
  std::string file(const std::string& path) { return query({{"file", path}}); }

  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(AccessibilityRouteTest, TestsDirectoriesAndLeavesNothingBehind) {
  AgentOptions options;
  options.files["data/a.txt"] = "kept";
  options.files["data/0.log"] = "";
  options.files["data/sub/x.log"] = "";
  options.files["data/sub2/.keep"] = "";
  options.files["ro/.keep"] = "";
  options.files["plain.txt"] = "not a directory";
  // This file takes the plain probe name and the link made below takes the "-0" name, so the probe
  // for "probed/" has to end up as "-1".
  options.files["probed/" + std::string(kProbe)] = "someone's";
  start(options);
  const fs::path work = agent_->workDir();
  // Mode 0555 leaves the directory listable but lets no entry be created in it, which gives the
  // results with exists true and both read and write false for "ro/".
  ASSERT_EQ(::chmod((work / "ro").c_str(), 0555), 0);
  // The link's target does not exist, so a check that follows links would take this name for free,
  // and creating a file through it would make "nowhere". The last check of the test watches for
  // that.
  fs::create_symlink(work / "nowhere", work / "probed" / (std::string(kProbe) + "-0"));
  fs::create_symlink(work / "nowhere", work / "dangling");
  fs::create_directory_symlink(work / "data", work / "linked");

  struct Case {
    std::string file;
    std::vector<Expect> results;
  };
  const std::vector<Case> cases = {
      {"data/", {{"data/", "data/", kProbe, false, true, false, true, true}}},
      {"linked/", {{"linked/", "linked/", kProbe, false, true, false, true, true}}},
      {"new/a/b/", {{"new/a/b/", "new/a/b/", kProbe, false, false, true, true, true}}},
      {"new/a/b/x.log",
       {{"new/a/b/x.log", "new/a/b/x.log", "x.log", false, false, true, true, true}}},
      {"ro/", {{"ro/", "ro/", kProbe, false, true, false, false, false}}},
      {"ro/x.log", {{"ro/x.log", "ro/x.log", "x.log", false, false, false, false, false}}},
      {"plain.txt/x.log",
       {{"plain.txt/x.log", "plain.txt/x.log", "", true, false, false, false, false}}},
      {"plain.txt/", {{"plain.txt/", "plain.txt/", "", true, true, false, false, false}}},
      {"dangling/", {{"dangling/", "dangling/", "", true, true, false, false, false}}},
      {"data/a.txt", {{"data/a.txt", "data/a.txt", "a.txt", false, true, false, true, true}}},
      {"data/b.txt", {{"data/b.txt", "data/b.txt", "b.txt", false, false, true, true, true}}},
      {"data/sub", {{"data/sub", "data/sub", "sub", true, true, false, false, false}}},
      {"data/*.log", {{"data/*.log", "data/*.log", "1.log", false, true, false, true, true}}},
      {"data/a?.log", {{"data/a?.log", "data/a?.log", "a_.log", false, true, false, true, true}}},
      {"data\\*.*", {{"data/*.*", "data/*.*", kProbe, false, true, false, true, true}}},
      {"probed/",
       {{"probed/", "probed/", std::string(kProbe) + "-1", false, true, false, true, true}}},
      {"probed/" + std::string(kProbe),
       {{"probed/" + std::string(kProbe), "probed/" + std::string(kProbe), kProbe, false, true,
         false, true, true}}},
      {"probed/" + std::string(kProbe) + "-0",
       {{"probed/" + std::string(kProbe) + "-0", "probed/" + std::string(kProbe) + "-0",
         std::string(kProbe) + "-0", true, true, false, false, false}}},
      // Every directory the wildcard selects, the start included, in path order.
      {"data/*/y.log",
       {{"data/*/y.log", "data/y.log", "y.log", false, false, true, true, true},
        {"data/*/y.log", "data/sub/y.log", "y.log", false, false, true, true, true},
        {"data/*/y.log", "data/sub2/y.log", "y.log", false, false, true, true, true}}},
      {"data/./sub/../", {{"data/./sub/../", "data/", kProbe, false, true, false, true, true}}},
      {"../../x/", {}},  // climbs above its start
      {"x.log", {}},     // no directory part
  };
  // All cases share one agent and one tree, so each relies on the one before it having cleaned up;
  // a left-over 1.log, for example, would move a later probe to 2.log.
  for (const Case& c : cases) EXPECT_EQ(file(c.file), json::toPretty(list(c.results))) << c.file;
  EXPECT_EQ(readFile(work / "data/a.txt"), "kept");
  EXPECT_EQ(readFile(work / "probed" / kProbe), "someone's");
  // "new/a/b/" was reported as created, so three levels of directories had to be made for the test
  // and then removed again, up to the first one that was missing.
  EXPECT_FALSE(fs::exists(work / "new"));
  // symlink_status does not follow links, so anything at all under this name is found, even
  // another dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "nowhere")));
}

TEST_F(AccessibilityRouteTest, PlaceholdersAreReplacedAsLiteralText) {
  AgentOptions options;
  // "$&" and "$$" have a meaning in a regular expression's replacement text. If the path were
  // inserted as such a format, "$&" would turn into the matched placeholder and "$$1" into "$1",
  // and the comparisons below would fail.
  options.workDirName = "w$&ork$$1";
  options.files["data/.keep"] = "";
  start(options);
  const std::string cwd = agent_->workDir().string();
  // The path is expected in its replaced form in the wildcard field too, not with the placeholder
  // in it.
  EXPECT_EQ(file("${agent-path}/data/"),
            json::toPretty(
                list({{cwd + "/data/", cwd + "/data/", kProbe, false, true, false, true, true}})));
  EXPECT_EQ(file("${agent-config}"),
            json::toPretty(list({{cwd + "/agent.json", cwd + "/agent.json", "agent.json", false,
                                  true, false, true, true}})));
  // An empty "file" is an error of its own and is not treated like an absent one, which would test
  // the whole configuration.
  EXPECT_EQ(query({{"file", ""}}, 500, "text/plain"), "empty \"file\" parameter");
}

TEST_F(AccessibilityRouteTest, WholeReplyFollowsTheConfigurationAndItsFilters) {
  AgentOptions options;
  // The third entry has a matching section but no paths, so it must add nothing to "files", not
  // even an empty list. The three servers cover a present logcfg.xml, a missing one, and no path
  // or address at all.
  options.config = R"({
    "files": [
      {"section": "Журнал", "paths": ["data/*.log", "missing/deep/"]},
      {"section": "other", "paths": ["data/"]},
      {"section": "журнал"}
    ],
    "1c servers": [
      {"address": "Srv-A", "port": 1540, "logcfg path": "tj",
       "files": [{"section": "ЖУРНАЛ", "paths": ["data/a?.log"]}, {"section": "other", "paths": ["x/"]}]},
      {"address": "srv-b", "port": 1541, "logcfg path": "data"},
      {"id": "c", "port": 1542}
    ]
  })";
  options.files["data/0.log"] = "";
  options.files["tj/logcfg.xml"] = "<config/>";
  start(options);

  // The agent's own configuration is tested in every whole reply, whatever the filters. Its path
  // is relative and no wildcard was given, hence the null.
  const Expect agentPath{std::nullopt, "./agent.json", "agent.json", false,
                         true,         false,          true,         true};
  const Expect logsInData{"data/*.log", "data/*.log", "1.log", false, true, false, true, true};
  const Expect missingDeep{
      "missing/deep/", "missing/deep/", kProbe, false, false, true, true, true};
  // The configured value names a directory and the file tested is logcfg.xml inside it. It is
  // present in "tj", so exists is true; for "data" the same test expects created instead.
  const Expect tjTest{"tj", "tj/logcfg.xml", "logcfg.xml", false, true, false, true, true};
  // The address and the path test come as JSON values, not strings, so that null can be passed for
  // a server that lacks them.
  auto server = [](json::Value address, json::Array sections, json::Value logCfg) {
    json::Object o;
    o.append("server1c", std::move(address));
    o.append("sections", std::move(sections));
    o.append("logCfgPathTest", std::move(logCfg));
    return json::Value(std::move(o));
  };
  auto section = [](const std::string& name, json::Array results) {
    json::Object o;
    o.append("section", name);
    o.append("results", std::move(results));
    return json::Value(std::move(o));
  };
  // Puts the three parts together in the order the reply must have; the texts are compared whole,
  // so even spacing and key order count.
  auto reply = [](json::Array files, json::Array servers, const Expect& agentTest) {
    json::Object o;
    o.append("files", std::move(files));
    o.append("oneCServers", std::move(servers));
    o.append("agentPathTest", agentTest.toJson());
    return json::toPretty(json::Value(std::move(o)));
  };

  // Filtered: the section compares without regard to case, Cyrillic included, and so does the
  // server's address.
  EXPECT_EQ(query({{"section", "жУРНАЛ"}, {"1cserver", "SRV-a"}}),
            reply({list({logsInData}), list({missingDeep})},
                  {server("Srv-A",
                          {section("ЖУРНАЛ", {list({{"data/a?.log", "data/a?.log", "a_.log", false,
                                                     true, false, true, true}})})},
                          tjTest.toJson())},
                  agentPath));

  // Unfiltered: a server without "files" has no sections, one without "logcfg path" or
  // "address" gets null.
  EXPECT_EQ(
      query({}),
      reply({list({logsInData}), list({missingDeep}),
             list({{"data/", "data/", kProbe, false, true, false, true, true}})},
            {server(
                 "Srv-A",
                 {section("ЖУРНАЛ", {list({{"data/a?.log", "data/a?.log", "a_.log", false, true,
                                            false, true, true}})}),
                  section("other", {list({{"x/", "x/", kProbe, false, false, true, true, true}})})},
                 tjTest.toJson()),
             server("srv-b", {},
                    Expect{"data", "data/logcfg.xml", "logcfg.xml", false, false, true, true, true}
                        .toJson()),
             server(json::Value(), {}, json::Value())},
            agentPath));

  // A section that no entry has: the lists are empty, the path tests stay.
  EXPECT_EQ(
      query({{"section", "none"}, {"1cserver", "srv-b"}}),
      reply({},
            {server("srv-b", {},
                    Expect{"data", "data/logcfg.xml", "logcfg.xml", false, false, true, true, true}
                        .toJson())},
            agentPath));

  // The file is read again for every request: broken, it fails the request in plain text.
  std::ofstream(agent_->workDir() / "agent.json") << "{\"files\": [";
  const std::string failure = query({}, 500, "text/plain");
  // The wording of the failure is left open; only its status, its type and the fact that there is
  // some text are fixed.
  EXPECT_FALSE(failure.empty());
  // A request with "file" does not read it.
  EXPECT_EQ(file("data/"),
            json::toPretty(list({{"data/", "data/", kProbe, false, true, false, true, true}})));
}

}  // namespace
}  // namespace zarvent::agent::server::handler

namespace zarvent::agent::server::handler {
namespace {

TEST(PeripheryRoutesTest, BothWaitWhileTheAgentIsPaused) {
  AgentOptions options;
  options.files["tj/logcfg.xml"] = "<config/>";
  AgentProcess agent(options);
  // The pause has to be answered before the two requests start, otherwise they could pass while
  // the gate is still open.
  ASSERT_TRUE(agent.get("/pause"));
  // Each request blocks until /continue, so each needs a thread of its own; launch::async rules
  // out deferred running, where wait_for would not report a timeout.
  auto tj = std::async(std::launch::async,
                       [&] { return agent.get("/tjlogconfig?filename=tj/logcfg.xml"); });
  auto access =
      std::async(std::launch::async, [&] { return agent.get("/accessibility?file=tj/"); });
  // A timeout means the request is still held. Both were started before this wait, so the second
  // one has had the same half second and can be checked with no further delay.
  EXPECT_EQ(tj.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(access.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before the get calls below, which would otherwise wait for replies that the closed
  // gate holds back.
  ASSERT_TRUE(agent.get("/continue"));
  auto tjReply = tj.get();
  auto accessReply = access.get();
  ASSERT_TRUE(tjReply);
  ASSERT_TRUE(accessReply);
  EXPECT_EQ(tjReply->body, "<config/>");
  EXPECT_EQ(accessReply->status, 200);
}

}  // namespace
}  // namespace zarvent::agent::server::handler

namespace zarvent::agent::server::handler {
namespace {

// Requests that test one directory at once see each other's probes and move on to the next
// free name; each still reports the directory writable, and none leaves a probe behind.
TEST(AccessibilityConcurrencyTest, ConcurrentProbesOfOneDirectoryAllSucceedAndLeaveNothing) {
  AgentOptions options;
  options.files["data/.keep"] = "";
  AgentProcess agent(options);
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 12; ++i)
    replies.push_back(std::async(std::launch::async, [&agent] {
      // A missing reply is turned into text, so that it fails the searches below and shows up in
      // their message.
      auto reply = agent.get("/accessibility?file=data/");
      return reply ? reply->body : std::string("no reply");
    }));
  for (auto& reply : replies) {
    const std::string body = reply.get();
    // Tied to the pretty layout, with a space around the colon and one key per line, and to write
    // following read directly.
    EXPECT_NE(body.find("\"read\" : true,\n  \"write\" : true"), std::string::npos) << body;
    EXPECT_NE(body.find("\"unexpected\" : false"), std::string::npos) << body;
  }
  std::vector<std::string> left;
  // Listed only once every reply is in, so a probe still in use by a running request cannot be
  // mistaken for one left behind.
  for (const auto& e : fs::directory_iterator(agent.workDir() / "data"))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{".keep"});
}

// Directory tests of a watched section looping beside pulls of it: the probes match the
// section's "*.log", but no watcher ever takes one up, and the one file the agent cannot open
// is logged once, not at every cycle.
TEST(AccessibilityConcurrencyTest, ProbesBesidePullsAreNeverTakenUpAndLogNothing) {
  AgentOptions options;
  options.config = R"({"files": [{"section": "tj", "paths": ["logs/*.log"]}]})";
  options.files["logs/24010112.log"] = "00:01.000000-1,EVENT,0,a=1\n";
  options.unprivileged = true;
  AgentProcess agent(options);
  {
    // Made after start, so that the first cycle to meet it is a pull's.
    const fs::path locked = agent.workDir() / "logs" / "locked.log";
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the owner and mode change.
    std::ofstream(locked) << "00:01.000000-1,EVENT,0,a=2\n";
    // Handing the file to the agent's user and then clearing its mode means that even its owner
    // cannot open it, while the directory still lists it.
    ASSERT_EQ(::chown(locked.c_str(), agent.agentUid(), agent.agentGid()), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  }
  constexpr int kRounds = 300;
  // The failures are collected and returned instead of stopping at the first, so the loops keep
  // running beside each other for all 300 rounds. The agent is captured by reference and outlives
  // the loops, since every future is collected below.
  auto loop = [&agent](const std::string& path) {
    std::vector<std::string> failures;
    for (int i = 0; i < kRounds; ++i) {
      auto reply = agent.get(path);
      if (!reply || reply->status != 200)
        failures.push_back(path + ": " + (reply ? reply->body : std::string("no reply")));
    }
    return failures;
  };
  std::vector<std::future<std::vector<std::string>>> loops;
  // Two loops probe and two pull, so probes also meet each other and have to use more than one
  // number.
  for (const char* path : {"/accessibility?section=tj", "/accessibility?section=tj",
                           "/logrecords?section=tj", "/logrecords?section=tj"})
    loops.push_back(std::async(std::launch::async, loop, std::string(path)));
  for (auto& l : loops) EXPECT_EQ(l.get(), std::vector<std::string>{});

  auto map = agent.get("/watchmap");
  ASSERT_TRUE(map);
  // The real log must be in the map; this shows that the watchers were at work, without which the
  // absence of the probes would prove nothing.
  EXPECT_NE(map->body.find("24010112.log"), std::string::npos) << map->body;
  // The slash is needed: "2.log" alone is also the end of 24010112.log and would be found in any
  // case.
  for (const std::string probe : {"/0.log", "/1.log", "/2.log"})
    EXPECT_EQ(map->body.find(probe), std::string::npos) << map->body;
  const std::string log = agent.processLog();
  size_t errors = 0;
  // Starting again one character past the last hit finds the next one. If the final line has no
  // newline, end is npos and substr simply runs to the end of the log.
  for (size_t at = log.find(" ERROR "); at != std::string::npos; at = log.find(" ERROR ", at + 1)) {
    ++errors;
    const size_t end = log.find('\n', at);
    EXPECT_NE(log.substr(at, end - at).find("locked.log"), std::string::npos) << log;
  }
  // Exactly one, not at most one: none would mean that no cycle met the locked file, and the test
  // would have checked nothing.
  EXPECT_EQ(errors, 1u) << log;
}

}  // namespace
}  // namespace zarvent::agent::server::handler
