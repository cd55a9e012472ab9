// The /tjlogconfig route against the real agent: refusals in their order of checks, byte-exact
// reads, atomic writes that keep the file's attributes, and names that must not be followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/Reader.h"
#include "json/Writer.h"
#include "support/AgentProcess.h"
#include "support/Gunzip.h"
#include "support/TempDir.h"

namespace zarvent::agent::server::handler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;
using zarvent::testing::entries;
using zarvent::testing::gunzip;
using zarvent::testing::readFile;

constexpr const char* kNoName = "Не указан параметр \"filename\" в запросе";
constexpr const char* kWrongName = "Нельзя обращаться к файлу, отличному от \"logcfg.xml\"";
constexpr const char* kDataNotXml = "Данные для записи не в формате XML";
constexpr const char* kWriteFailed = "Ошибка при записи данных в logcfg.xml";
constexpr const char* kNotFound = "Не найден файл \"logcfg.xml\"";
constexpr const char* kFileNotXml = "Файл \"logcfg.xml\" не распознан как файл формата XML";
constexpr const char* kOriginal =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config xmlns=\"http://v8.1c.ru/v8/tech-log\">\n"
    "  <log location=\"/var/log/1c/tj\" history=\"24\"><event><eq property=\"name\" "
    "value=\"EXCP\"/></event><property name=\"all\"/></log>\n</config>\n";
constexpr const char* kNewData = "<config><dump create=\"false\"/></config>";

// An agent whose configuration names a 1C server with "logcfg path" tj, holding logcfg.xml.
AgentOptions withLogCfg(const std::string& content = kOriginal) {
  AgentOptions options;
  options.config = R"({"1c servers": [{"address": "srv", "port": 1540, "logcfg path": "tj"}]})";
  options.files["tj/logcfg.xml"] = content;
  return options;
}

httplib::Result post(const AgentProcess& agent, const json::Object& body,
                     const httplib::Headers& headers = {}) {
  return agent.client().Post("/tjlogconfig", headers, json::toCompact(json::Value(body)),
                             "application/json");
}

json::Object params(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.append(k, v);
  return o;
}

struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

void expectRefusal(const httplib::Result& reply, const std::string& message,
                   const std::string& what) {
  ASSERT_TRUE(reply) << what;
  EXPECT_EQ(reply->status, 400) << what;
  EXPECT_EQ(reply->body, message) << what;
  const bool ascii = std::all_of(message.begin(), message.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  EXPECT_EQ(reply->get_header_value("Content-Type"),
            ascii ? "text/plain" : "text/plain; charset=UTF-8")
      << what;
}

TEST(TJLogConfigRouteTest, RefusesInTheOrderOfItsChecks) {
  AgentProcess agent(withLogCfg());
  const fs::path file = agent.workDir() / "tj/logcfg.xml";
  const ino_t inode = statOf(file).st_ino;
  std::string badJson;
  try {
    json::parseDocument("{\"filename\": ", json::ReadMode::STRICT);
  } catch (const std::exception& e) {
    badJson = e.what();
  }
  ASSERT_FALSE(badJson.empty());
  struct Case {
    const char* what;
    json::Object body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no name, valid data", params({{"filedata", kNewData}}), kNoName},
      {"null name", params({{"filename", nullptr}, {"filedata", kNewData}}), kNoName},
      {"bad suffix", params({{"filename", "tj/logcfg.xml.bak"}, {"filedata", kNewData}}),
       kWrongName},
      {"no directory part", params({{"filename", "logcfg.xml"}}), kWrongName},
      {"empty name", params({{"filename", ""}, {"filedata", kNewData}}), kWrongName},
      {"bad XML with a bad name", params({{"filename", "tj/other.xml"}, {"filedata", "<a>"}}),
       kWrongName},
      {"a Windows name passes the check and names no file here",
       params({{"filename", "C:\\1C\\Conf\\LOGCFG.XML"}}), kNotFound},
      {"the name is used as given, not lower-cased", params({{"filename", "tj/LOGCFG.XML"}}),
       kNotFound},
      {"bad XML", params({{"filename", "tj/logcfg.xml"}, {"filedata", "<config>"}}), kDataNotXml},
      {"a name that is not text", params({{"filename", 5}}), "parameter \"filename\" is not text"},
      {"data that is not text",
       params({{"filename", "tj/logcfg.xml"}, {"filedata", json::Array{}}}),
       "parameter \"filedata\" is not text"},
      {"a name holding NUL", params({{"filename", std::string("tj/logcfg.xml\0/logcfg.xml", 25)}}),
       kNotFound},
  };
  for (const Case& c : cases) expectRefusal(post(agent, c.body), c.message, c.what);
  expectRefusal(agent.client().Post("/tjlogconfig", "{\"filename\": ", "application/json"), badJson,
                "a body that is not JSON");
  expectRefusal(agent.get("/tjlogconfig"), kNoName, "GET without parameters");

  EXPECT_EQ(readFile(file), kOriginal);
  EXPECT_EQ(statOf(file).st_ino, inode);
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"logcfg.xml"});
  // One access-log line per request: refusals are plain text, not the status reply.
  const std::string log = agent.accessLogSinceReady();
  EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), cases.size() + 2) << log;
}

TEST(TJLogConfigRouteTest, ReadsServeTheCheckedBytesChunkedAndGzipped) {
  // A large UTF-8 file and files in the single-byte Cyrillic encodings, which must arrive as
  // they are stored.
  std::string large = "<?xml version=\"1.0\"?>\n<config>\n";
  while (large.size() < 200000) large += "  <!-- журнал событий --><log location=\"/var/log\"/>\n";
  large += "</config>\n";
  const std::string cp1251 =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><config "
      "name=\"\xC6\xF3\xF0\xED\xE0\xEB\"/>";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"utf8/logcfg.xml", large},
      {"cp1251/logcfg.xml", cp1251},
      {"alias/logcfg.xml", "<?xml version='1.0' encoding='CP1251'?><a>\xC6</a>"},
      {"koi8/logcfg.xml", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>\xF6\xd5\xd2</a>"},
      {"dos/logcfg.xml", "<?xml version=\"1.0\" encoding=\"ibm866\"?><a>\x86\xe3\xe0</a>"},
      {"dos2/logcfg.xml", "<?xml version=\"1.0\" encoding=\"cp866\"?><a>\x86</a>"},
      {"latin/logcfg.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>"},
      {"utf16/logcfg.xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
  };
  AgentOptions options = withLogCfg();
  for (const auto& [name, content] : files) options.files[name] = content;
  options.files["unknown/logcfg.xml"] = "<?xml version=\"1.0\" encoding=\"x-mac-cyrillic\"?><a/>";
  options.files["empty/logcfg.xml"] = "";
  options.files["text/logcfg.xml"] = "not xml at all";
  options.files["cut/logcfg.xml"] = "<config><log>";
  options.files["badbyte/logcfg.xml"] = "<a>\xC6</a>";  // no declaration: UTF-8, and invalid
  AgentProcess agent(options);

  for (const auto& [name, content] : files) {
    auto reply = post(agent, params({{"filename", name}}));
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(reply->status, 200) << name;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain") << name;
    EXPECT_EQ(reply->get_header_value("Transfer-Encoding"), "chunked") << name;
    EXPECT_EQ(reply->body, content) << name;
    auto zipped = post(agent, params({{"filename", name}}), {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(zipped) << name;
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip") << name;
    EXPECT_EQ(gunzip(zipped->body), content) << name;
  }
  // The same through the query string, with an empty "filedata" that means a read.
  auto byQuery = agent.get("/tjlogconfig?filename=cp1251/logcfg.xml&filedata=");
  ASSERT_TRUE(byQuery);
  EXPECT_EQ(byQuery->body, cp1251);
  for (const char* name : {"unknown", "empty", "text", "cut", "badbyte"})
    expectRefusal(post(agent, params({{"filename", std::string(name) + "/logcfg.xml"}})),
                  kFileNotXml, name);
}

TEST(TJLogConfigRouteTest, WritesReplaceTheFileWithTheUtf8OfTheText) {
  AgentProcess agent(withLogCfg());
  const fs::path file = agent.workDir() / "tj/logcfg.xml";
  // The declaration names another encoding; the stored bytes are UTF-8 all the same.
  const std::string cyrillic =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<config comment=\"Журнал ошибок\"/>";
  auto reply = post(agent, params({{"filename", file.string()}, {"filedata", cyrillic}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "OK");
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(readFile(file), cyrillic);

  // Through the query string of a GET.
  httplib::Params query{{"filename", "tj/logcfg.xml"}, {"filedata", "<config a=\"ж &amp; $\"/>"}};
  auto byQuery = agent.client().Get("/tjlogconfig", query, httplib::Headers{});
  ASSERT_TRUE(byQuery);
  EXPECT_EQ(byQuery->body, "OK");
  EXPECT_EQ(readFile(file), "<config a=\"ж &amp; $\"/>");

  // A multi-megabyte body, read back whole.
  std::string big = "<config>";
  while (big.size() < 6u * 1024 * 1024) big += "<log location=\"/var/log/1c/журнал\"/>\n";
  big += "</config>";
  auto large = post(agent, params({{"filename", "tj/logcfg.xml"}, {"filedata", big}}));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body, "OK");
  EXPECT_EQ(readFile(file), big);
  auto back = post(agent, params({{"filename", "tj/logcfg.xml"}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->body, big);

  // A new file gets mode 0644; nothing but the files is left in the directory.
  auto fresh = post(agent, params({{"filename", "tj/sub/../logcfg.xml"}, {"filedata", kNewData}}));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, kWriteFailed);  // tj/sub does not exist, so the name names no place
  fs::create_directory(agent.workDir() / "tj/sub");
  auto viaDots =
      post(agent, params({{"filename", "tj/sub/../logcfg.xml"}, {"filedata", kNewData}}));
  ASSERT_TRUE(viaDots);
  EXPECT_EQ(viaDots->body, "OK");
  EXPECT_EQ(readFile(file), kNewData);
  fs::remove(agent.workDir() / "tj/sub");
  fs::create_directory(agent.workDir() / "tj/new");
  auto created = post(agent, params({{"filename", "tj/new/logcfg.xml"}, {"filedata", kNewData}}));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->body, "OK");
  EXPECT_EQ(statOf(agent.workDir() / "tj/new/logcfg.xml").st_mode & 07777, 0644u);
  EXPECT_EQ(entries(agent.workDir() / "tj"), (std::vector<std::string>{"logcfg.xml", "new"}));
}

TEST(TJLogConfigRouteTest, DataThatIsNotXmlLeavesTheFileAsItWas) {
  AgentProcess agent(withLogCfg());
  const fs::path file = agent.workDir() / "tj/logcfg.xml";
  const ino_t inode = statOf(file).st_ino;
  const std::vector<std::string> bad = {
      "<config>",           "<a></b>",
      "plain text",         std::string("<config>\0</config>", 18),
      "<config/><second/>", "<a>&undeclared;</a>",
  };
  for (const std::string& data : bad)
    expectRefusal(post(agent, params({{"filename", "tj/logcfg.xml"}, {"filedata", data}})),
                  kDataNotXml, data);
  // Bytes that are not UTF-8, and NUL, through the query string.
  for (const char* data : {"%3Ca%3E%C6%3C%2Fa%3E", "%3Ca%3E%00%3C%2Fa%3E"})
    expectRefusal(agent.get(std::string("/tjlogconfig?filename=tj/logcfg.xml&filedata=") + data),
                  kDataNotXml, data);
  // Empty data reads the file.
  auto empty = post(agent, params({{"filename", "tj/logcfg.xml"}, {"filedata", ""}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, kOriginal);
  EXPECT_EQ(readFile(file), kOriginal);
  EXPECT_EQ(statOf(file).st_ino, inode);
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"logcfg.xml"});
}

TEST(TJLogConfigRouteTest, AWriteKeepsModeOwnerAndGroupWhileOpenReadersKeepTheOldBytes) {
  AgentProcess agent(withLogCfg());
  const fs::path file = agent.workDir() / "tj/logcfg.xml";
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
  }
  const struct stat before = statOf(file);
  int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  auto reply = post(agent, params({{"filename", "tj/logcfg.xml"}, {"filedata", kNewData}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "OK");

  const struct stat after = statOf(file);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(readFile(file), kNewData);
  std::string old(std::string(kOriginal).size() + 10, '\0');
  ssize_t n = ::pread(reader, old.data(), old.size(), 0);
  ::close(reader);
  ASSERT_GE(n, 0);
  old.resize(static_cast<size_t>(n));
  EXPECT_EQ(old, kOriginal);
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"logcfg.xml"});
}

TEST(TJLogConfigRouteTest, WritesRetryFiveTimesASecondApart) {
  AgentProcess agent(withLogCfg());
  const fs::path late = agent.workDir() / "late";
  auto timed = [&](const std::string& name) {
    return std::async(std::launch::async, [&agent, name] {
      auto start = std::chrono::steady_clock::now();
      auto reply = post(agent, params({{"filename", name}, {"filedata", kNewData}}));
      auto elapsed = std::chrono::steady_clock::now() - start;
      return std::make_pair(reply ? reply->body : std::string("no reply"), elapsed);
    });
  };
  auto missing = timed("missing/logcfg.xml");
  auto withNul = timed(std::string("tj/logcfg.xml\0/logcfg.xml", 25));
  auto appearing = timed("late/logcfg.xml");
  std::this_thread::sleep_for(1500ms);  // after the first attempt, before the last
  fs::create_directory(late);

  auto [missingBody, missingTime] = missing.get();
  EXPECT_EQ(missingBody, kWriteFailed);
  EXPECT_GE(missingTime, 3900ms);  // four pauses of a second
  auto [nulBody, nulTime] = withNul.get();
  EXPECT_EQ(nulBody, kWriteFailed);
  EXPECT_GE(nulTime, 3900ms);
  auto [lateBody, lateTime] = appearing.get();
  EXPECT_EQ(lateBody, "OK");
  EXPECT_GE(lateTime, 1000ms);
  EXPECT_EQ(readFile(late / "logcfg.xml"), kNewData);
  EXPECT_EQ(readFile(agent.workDir() / "tj/logcfg.xml"), kOriginal);  // the NUL cut nothing short
  EXPECT_FALSE(fs::exists(agent.workDir() / "missing"));
}

TEST(TJLogConfigRouteTest, LinksDirectoriesAndFifosAtTheNameAreRefusedAndLeftAlone) {
  AgentProcess agent(withLogCfg());
  const fs::path work = agent.workDir();
  const std::string secret = "<secret>do not serve</secret>";
  fs::create_directories(work / "other");
  testing::TempDir outside;
  const fs::path target = outside.write("logcfg.xml", secret);
  fs::create_directories(work / "link");
  fs::create_symlink(target, work / "link/logcfg.xml");
  fs::create_directories(work / "dangling");
  fs::create_symlink(work / "nowhere.xml", work / "dangling/logcfg.xml");
  fs::create_directories(work / "dir/logcfg.xml");
  fs::create_directories(work / "fifo");
  ASSERT_EQ(::mkfifo((work / "fifo/logcfg.xml").c_str(), 0600), 0);
  // A link in the directory part is followed.
  fs::create_directory_symlink(work / "tj", work / "via");

  const std::vector<std::string> names = {"link", "dangling", "dir", "fifo"};
  for (const std::string& name : names)
    expectRefusal(post(agent, params({{"filename", name + "/logcfg.xml"}})), kNotFound, name);
  std::vector<std::future<httplib::Result>> writes;
  for (const std::string& name : names)
    writes.push_back(std::async(std::launch::async, [&agent, name] {
      return post(agent, params({{"filename", name + "/logcfg.xml"}, {"filedata", kNewData}}));
    }));
  for (size_t i = 0; i < names.size(); ++i) expectRefusal(writes[i].get(), kWriteFailed, names[i]);

  EXPECT_EQ(readFile(target), secret);
  EXPECT_TRUE(fs::is_symlink(work / "link/logcfg.xml"));
  EXPECT_TRUE(fs::is_symlink(work / "dangling/logcfg.xml"));
  EXPECT_FALSE(fs::exists(work / "nowhere.xml"));
  EXPECT_TRUE(fs::is_directory(work / "dir/logcfg.xml"));
  EXPECT_TRUE(fs::is_fifo(work / "fifo/logcfg.xml"));
  for (const std::string& name : names)
    EXPECT_EQ(entries(work / name), std::vector<std::string>{"logcfg.xml"}) << name;

  auto viaLink = post(agent, params({{"filename", "via/logcfg.xml"}}));
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(viaLink->body, kOriginal);
}

TEST(TJLogConfigRouteTest, DoctypeEntitiesAreStoredAsSentAndNeverExpandedOrFetched) {
  AgentProcess agent(withLogCfg());
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n  <!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 12; ++i) {
    bomb += "  <!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&l" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "  <!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n<config>&l12;&ext;</config>\n";
  auto start = std::chrono::steady_clock::now();
  auto reply = post(agent, params({{"filename", "tj/logcfg.xml"}, {"filedata", bomb}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "OK");
  EXPECT_EQ(readFile(agent.workDir() / "tj/logcfg.xml"), bomb);
  auto back = post(agent, params({{"filename", "tj/logcfg.xml"}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->body, bomb);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // 10^12 "lol"s would never end
}

}  // namespace
}  // namespace zarvent::agent::server::handler

namespace zarvent::agent::server::handler {
namespace {

// Process-log lines at `level` that hold `text`.
size_t logLines(const AgentProcess& agent, const std::string& level, const std::string& text) {
  size_t count = 0;
  std::istringstream log(agent.processLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find(" " + level + " ") != std::string::npos && line.find(text) != std::string::npos)
      ++count;
  }
  return count;
}

// Run as the agent's own user beside the 1C server's files: where the system lets the agent
// write the file but not replace it (no new file in the directory, or the owner cannot be kept),
// the file is rewritten in place and a warning says why; otherwise it is replaced as a new file.
TEST(TJLogConfigRouteTest, AnUnprivilegedAgentRewritesInPlaceWhatItMayNotReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another owner";
  AgentOptions options = withLogCfg();
  options.unprivileged = true;
  for (const char* dir : {"locked", "open", "own"}) {
    options.files[std::string(dir) + "/logcfg.xml"] = kOriginal;
  }
  options.files["own/.logcfg.xml.tmp-Q1w2E3"] = "<stale/>";  // left by a killed writer
  AgentProcess agent(options);
  const fs::path work = agent.workDir();
  for (const char* dir : {"locked", "open"}) {
    ASSERT_EQ(::chown((work / dir).c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((work / dir / "logcfg.xml").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((work / dir / "logcfg.xml").c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod((work / "locked").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((work / "open").c_str(), 0777), 0);

  struct Case {
    std::string dir;
    bool inPlace;
    std::string reason;  // in the warning
  } cases[] = {
      {"locked", true,
       "Cannot create a temporary file beside locked/logcfg.xml: Permission denied"},
      {"open", true, "the owner of the file: Operation not permitted"},
      {"own", false, ""},
  };
  for (const auto& c : cases) {
    const std::string name = c.dir + "/logcfg.xml";
    const fs::path file = work / name;
    const struct stat before = statOf(file);
    auto reply = post(agent, params({{"filename", name}, {"filedata", kNewData}}));
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(reply->status, 200) << name << reply->body;
    EXPECT_EQ(reply->body, "OK") << name;
    EXPECT_EQ(readFile(file), kNewData) << name;  // the old, longer content is gone
    const struct stat after = statOf(file);
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace) << name;
    EXPECT_EQ(after.st_uid, before.st_uid) << name;
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << name;
    EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"logcfg.xml"}) << name;
    EXPECT_EQ(logLines(agent, "WARN", name + " was written in place, not replaced: "),
              c.inPlace ? 1u : 0u)
        << agent.processLog();
    if (c.inPlace) {
      EXPECT_NE(agent.processLog().find(c.reason), std::string::npos) << agent.processLog();
    }
  }
  EXPECT_EQ(statOf(work / "own/logcfg.xml").st_uid, agent.agentUid());
}

// Run as an unprivileged user: a file it may not read is not found, and a file whose owner it
// cannot keep is not replaced (the write fails rather than giving the file to the agent's user).
TEST(TJLogConfigRouteTest, FilesTheAgentMayNotReadOrWhoseOwnerItCannotKeepAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another owner";
  AgentOptions options = withLogCfg();
  options.unprivileged = true;
  options.files["secret/logcfg.xml"] = "<secret/>";
  AgentProcess agent(options);
  const fs::path secret = agent.workDir() / "secret/logcfg.xml";
  const fs::path shared = agent.workDir() / "tj/logcfg.xml";
  ASSERT_EQ(::chown(secret.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  const struct stat before = statOf(shared);

  expectRefusal(post(agent, params({{"filename", "secret/logcfg.xml"}})), kNotFound, "unreadable");
  auto readable = post(agent, params({{"filename", "tj/logcfg.xml"}}));
  ASSERT_TRUE(readable);
  EXPECT_EQ(readable->body, kOriginal);
  expectRefusal(post(agent, params({{"filename", "tj/logcfg.xml"}, {"filedata", kNewData}})),
                kWriteFailed, "foreign owner");
  // A permission the agent lacks ends the attempts at once, with the path and the reason logged.
  EXPECT_EQ(logLines(agent, "ERROR", "Cannot write tj/logcfg.xml (attempt 1): "), 1u)
      << agent.processLog();
  EXPECT_NE(agent.processLog().find("Permission denied"), std::string::npos);
  EXPECT_EQ(readFile(shared), kOriginal);
  const struct stat after = statOf(shared);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(entries(shared.parent_path()), std::vector<std::string>{"logcfg.xml"});
}

}  // namespace
}  // namespace zarvent::agent::server::handler
