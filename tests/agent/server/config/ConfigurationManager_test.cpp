/*
 * Exercises reading, deriving, coercing, refusing and writing of the agent's configuration. Text
 * goes through parseConfiguration in a relaxed or a strict dialect and becomes a Configuration
 * tree, which toText turns back into one fixed layout. A manager ties such a tree to a file: a
 * failed read leaves the held configuration in place, and a write needs one that was read or set
 * before. Tests that touch files work in a temporary directory of their own.
 */
#include "agent/server/config/ConfigurationManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/server/IOException.h"
#include "agent/server/filter/FilterValue.h"
#include "json/Writer.h"
#include "support/TempDir.h"

namespace zarvent::agent::server::config {
namespace {

namespace fs = std::filesystem;
using zarvent::testing::readFile;
using zarvent::testing::TempDir;

std::shared_ptr<Configuration> parse(const std::string& text) {
  return ConfigurationManager::parseConfiguration(text, json::ReadMode::CONFIG);
}

TEST(ConfigurationManagerTest, RoundTripsACommentedFileIntoTheExactLayout) {
  TempDir dir;
  fs::path file = dir / "agent.json";
  // A copy is used because writeConfiguration overwrites the file it has read.
  fs::copy_file(fs::path(ZARVENT_FIXTURES_DIR) / "config/commented.json", file);
  ConfigurationManager manager(file);
  manager.readConfiguration();
  manager.writeConfiguration();
  std::string expected =
      readFile(fs::path(ZARVENT_FIXTURES_DIR) / "config/commented.expected.json");
  EXPECT_EQ(readFile(file), expected);
  // What was written reads back to the same text, also in the strict dialect of /config.
  auto again = ConfigurationManager::parseConfiguration(expected, json::ReadMode::STRICT);
  EXPECT_EQ(ConfigurationManager::toText(*again), expected);
}

TEST(ConfigurationManagerTest, DerivedValues) {
  // Members take effect in the order of the text, which matters for the ras address: setting the
  // address fills it in unless it was given before, and a later null clears it. The three servers
  // cover address alone, ras address first, and null last.
  auto config = parse(R"({
    "files": [{"paths": ["/a/*.log"]}],
    "1c servers": [
      {"address": "srv", "port": 1540, "clusters": [{"name": "c1", "bases": [{"name": "b1"}, {"name": "b2", "id": "B"}]},
                                                    {"id": "", "administrators": [{"login": "", "password": ""}]}]},
      {"port": 1541, "ras address": "ras", "address": "srv2"},
      {"address": "srv3", "ras address": null, "id": ""}
    ]})");
  const auto& files = (*config->getFiles())[0];
  EXPECT_EQ(files->getSection(), "common");
  EXPECT_EQ(files->getDeadTimeInSeconds(), 86400);
  EXPECT_EQ(files->getEncoding(), "UTF-8");
  EXPECT_FALSE(files->getFields());
  EXPECT_FALSE(files->getFilter());

  const auto& servers = *config->getOneCServers();
  // With no id given, the id is built as address, colon, port: srv and 1540 make srv:1540.
  EXPECT_EQ(servers[0]->getId(), "srv:1540");
  EXPECT_EQ(servers[0]->getRasAddress(), "srv");
  EXPECT_EQ(servers[0]->getRasPort(), 0);
  EXPECT_EQ(servers[1]->getRasAddress(), "ras");  // given before the address: kept
  EXPECT_FALSE(servers[2]->getRasAddress());      // null after the address: none
  EXPECT_EQ(servers[2]->getId(), "");             // an empty id is an id

  const auto& clusters = *servers[0]->getClusters();
  // A cluster or base without an id of its own goes by its name, so b1 keeps its name while b2
  // answers to B.
  EXPECT_EQ(clusters[0]->getId(), "c1");
  EXPECT_EQ(clusters[0]->getPort(), 1541);
  EXPECT_EQ(clusters[0]->getServer(), servers[0]);
  // A cluster that names no administrators still has one entry, the default credential. In the
  // second cluster the empty login and password from the text equal that default, so the list
  // stays at one.
  ASSERT_EQ(clusters[0]->getAdministrators().size(), 1u);
  EXPECT_EQ(clusters[0]->getAdministrators()[0], enterprise::OneCCredentials());
  EXPECT_EQ(clusters[1]->getId(), "");
  EXPECT_EQ(clusters[1]->getAdministrators().size(), 1u);  // the empty credential once
  const auto& bases = *clusters[0]->getInfoBases();
  EXPECT_EQ(bases[0]->getId(), "b1");
  EXPECT_EQ(bases[1]->getId(), "B");
  EXPECT_EQ(bases[1]->getCluster(), clusters[0]);

  OneCServerConfig bare;
  bare.setPort(7);
  EXPECT_EQ(bare.getId(), "null:7");
  OneCClusterConfig cluster;
  EXPECT_FALSE(cluster.getId());
  EXPECT_EQ(cluster.getAdministrators().size(), 1u);
}

TEST(ConfigurationManagerTest, EmptyAndMinimalConfigurations) {
  auto config = parse("{}");
  EXPECT_FALSE(config->getFiles());
  EXPECT_FALSE(config->getOneCServers());
  EXPECT_TRUE(config->allFilesEntries().empty());
  // A list that was never given is written as null and an empty one as [ ], so the two stay
  // distinct in the text.
  EXPECT_EQ(ConfigurationManager::toText(*config),
            "{\n  \"files\" : null,\n  \"1c servers\" : null\n}");
  EXPECT_EQ(ConfigurationManager::toText(*parse(R"({"files":[]})")),
            "{\n  \"files\" : [ ],\n  \"1c servers\" : null\n}");
}

TEST(ConfigurationManagerTest, CollectsAllFilesEntriesInOrder) {
  // The root list stands last in the text, yet its entries come first in the result; the server
  // entries follow in server order, and the server without files adds nothing.
  auto config = parse(
      R"({"1c servers":[{"files":[{"section":"s1"}]},{"address":"x"},{"files":[{"section":"s2"}]}],
                          "files":[{"section":"root"}]})");
  std::string sections;
  for (const auto& e : config->allFilesEntries()) sections += *e->getSection() + " ";
  EXPECT_EQ(sections, "root s1 s2 ");
}

TEST(ConfigurationManagerTest, CoercesScalarsAndAppliesNull) {
  // Scalars of another kind are turned into what the field needs: 5 becomes the text 5, the text
  // 1540 a port, 2.50 the text 2.5. A null clears an optional field, so the dead time loses its
  // default, while the plain integer ras port falls to 0.
  auto config = parse(
      R"({"files":[{"section":5,"dead time":null,"encoding":null,"fields":{"a":1,"b":true,"c":null,"d":2.50}}],
                          "1c servers":[{"port":"1540","ras port":null,"central":"true","id":12,"address":false}]})");
  const auto& e = (*config->getFiles())[0];
  EXPECT_EQ(e->getSection(), "5");
  EXPECT_FALSE(e->getDeadTime());
  EXPECT_FALSE(e->getEncoding());
  EXPECT_EQ(json::toCompact(*e->getFields()), R"({"a":"1","b":"true","c":null,"d":"2.5"})");
  const auto& s = (*config->getOneCServers())[0];
  EXPECT_EQ(s->getPort(), 1540);
  EXPECT_EQ(s->getRasPort(), 0);
  EXPECT_TRUE(s->isCentral());
  EXPECT_EQ(s->getId(), "12");
  EXPECT_EQ(s->getAddress(), "false");
}

struct Refusal {
  const char* text;
  const char* message;  // expected within what()
};

class ConfigurationRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConfigurationRefusal, FailsTheWholeReadWithAClearMessage) {
  try {
    parse(GetParam().text);
    FAIL() << "accepted: " << GetParam().text;
  } catch (const std::exception& e) {
    // A search within the message lets a case give just its telling part, such as the path to the
    // bad member.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos)
        << GetParam().text << "\n"
        << e.what();
  }
}

// Messages can carry the full path to the fault, such as 1c servers[0].clusters[0].bases[0]. Names
// are matched by case, so Section is refused. In the base case the message names x and not the
// cluster member before it, which is passed over. A text may stand for an integer only when wholly
// numeric, so 15a and the empty text fail, and 4294967296, which is 2 to the power 32, does not
// fit in 32 bits. For central, the number 1 and the text yes are refused although the text true is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationRefusal,
    ::testing::Values(
        Refusal{"", "No content"}, Refusal{"null", "must be a JSON object, not null"},
        Refusal{"[]", "must be a JSON object, not an array"},
        Refusal{R"({"file":[]})", "Unrecognized field \"file\" in the root object"},
        Refusal{R"({"files":[{"paths":[],"Section":"x"}]})",
                "Unrecognized field \"Section\" in files[0]"},
        Refusal{
            R"({"1c servers":[{"clusters":[{"name":"c","bases":[{"name":"b","cluster":"x","x":1}]}]}]})",
            "Unrecognized field \"x\" in 1c servers[0].clusters[0].bases[0]: known fields are "
            "\"name\", \"id\""},
        Refusal{
            R"({"1c servers":[{"clusters":[{"administrators":[{"login":"a","password":"b","domain":"c"}]}]}]})",
            "Unrecognized field \"domain\""},
        Refusal{R"({"1c servers":[{"server":"x"}]})", "Unrecognized field \"server\""},
        Refusal{R"({"files":{}})", "Cannot read files: expected an array, found an object"},
        Refusal{R"({"files":[null]})", "Cannot read files[0]: expected an object, found null"},
        Refusal{R"({"files":[{"paths":"/a"}]})",
                "Cannot read files[0].paths: expected an array, found a text"},
        Refusal{R"({"files":[{"paths":[null]}]})",
                "Cannot read files[0].paths[0]: expected a text, found null"},
        Refusal{R"({"files":[{"section":[]}]})",
                "Cannot read files[0].section: expected a text, found an array"},
        Refusal{R"({"files":[{"fields":[]}]})", "expected an object, found an array"},
        Refusal{R"({"files":[{"fields":{"a":{}}}]})",
                "Cannot read files[0].fields.a: expected a text, found an object"},
        Refusal{R"({"files":[{"filter":"x"}]})", "expected an object, found a text"},
        Refusal{R"({"files":[{"filter":{"pattern":"x","bad":1}}]})", "bad not supported"},
        Refusal{R"({"files":[{"section":"../../etc"}]})", "must not contain"},
        Refusal{R"({"1c servers":[{"port":"15a"}]})",
                "Cannot read 1c servers[0].port: the text \"15a\" is not an integer"},
        Refusal{R"({"1c servers":[{"port":""}]})", "is not an integer"},
        Refusal{R"({"1c servers":[{"port":4294967296}]})", "out of the range of a 32-bit integer"},
        Refusal{R"({"1c servers":[{"port":1.5}]})", "expected an integer, found a number"},
        Refusal{R"({"1c servers":[{"port":true}]})", "expected an integer, found a boolean"},
        Refusal{R"({"1c servers":[{"central":1}]})", "expected true or false"},
        Refusal{R"({"1c servers":[{"central":"yes"}]})", "expected true or false"}));

TEST(ConfigurationManagerTest, StrictDialectRefusesWhatTheFileAllows) {
  // Single quotes and a block comment are the two liberties tried here.
  const char* relaxed = "{'files': [] /* none */}";
  EXPECT_NO_THROW(ConfigurationManager::parseConfiguration(relaxed, json::ReadMode::CONFIG));
  EXPECT_THROW(ConfigurationManager::parseConfiguration(relaxed, json::ReadMode::STRICT),
               json::ParseError);
}

TEST(ConfigurationManagerTest, AFailedReadKeepsThePreviousConfiguration) {
  TempDir dir;
  fs::path file = dir.write("agent.json", R"({"files":[{"section":"a"}]})");
  ConfigurationManager manager(file);
  EXPECT_FALSE(manager.getConfig());
  manager.readConfiguration();
  auto first = manager.getConfig();
  ASSERT_TRUE(first);
  // The trailing comma after the list is an error even in the dialect used for files.
  dir.write("agent.json", R"({"files":[{"section":"a"}],})");
  EXPECT_THROW(manager.readConfiguration(), json::ParseError);
  // Compares pointers: the manager must still hold the same object, not a fresh one with equal
  // content.
  EXPECT_EQ(manager.getConfig(), first);
  fs::remove(file);
  try {
    manager.readConfiguration();
    FAIL();
  } catch (const IOException& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
  EXPECT_THROW(ConfigurationManager(dir.path()).readConfiguration(), IOException);
  EXPECT_EQ(manager.getConfig(), first);
}

TEST(ConfigurationManagerTest, ReadsUtf16Files) {
  TempDir dir;
  // FF FE is the byte order mark of little-endian UTF-16. Each ASCII character then becomes two
  // bytes, the character first and a zero after it, so an opening brace is 7B 00.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(R"({"files":[{"section":"u"}]})")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  ConfigurationManager manager(dir.write("agent.json", utf16));
  manager.readConfiguration();
  EXPECT_EQ((*manager.getConfig()->getFiles())[0]->getSection(), "u");
}

TEST(ConfigurationManagerTest, WritesAtomicallyWithOwnerOnlyMode) {
  TempDir dir;
  fs::path file = dir.write("agent.json", "{}");
  ::chmod(file.c_str(), 0644);
  // The mode was set to 0644 just before, so the 0600 found later must come from the write itself.
  ConfigurationManager manager(file);
  manager.setConfig(parse(R"({"files":[{"section":"x"}]})"));
  manager.writeConfiguration();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(readFile(file).find("\"section\" : \"x\""), std::string::npos);
  // Nothing but the file itself is left in the directory.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ConfigurationManagerTest, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  fs::path file = dir.write("agent.json", "{ \"old\" : true }");
  // The second argument is a step that is handed two paths during the write; here it fails, so the
  // write cannot finish. Its runtime_error must come out as an IOException that keeps the text
  // disk full.
  ConfigurationManager manager(
      file, [](const fs::path&, const fs::path&) { throw std::runtime_error("disk full"); });
  manager.setConfig(parse("{}"));
  try {
    manager.writeConfiguration();
    FAIL();
  } catch (const IOException& e) {
    EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos);
  }
  EXPECT_EQ(readFile(file), "{ \"old\" : true }");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // the temporary file is gone

  ConfigurationManager nowhere(dir / "missing/agent.json");
  nowhere.setConfig(parse("{}"));
  EXPECT_THROW(nowhere.writeConfiguration(), IOException);
  // With neither a read nor a setConfig there is nothing to write, which is reported as a
  // configuration error and not as an I/O error.
  ConfigurationManager empty(file);
  EXPECT_THROW(empty.writeConfiguration(), ConfigurationException);
}

TEST(ConfigurationManagerTest, WritesTheFilterOfAnEntryInItsTypedForm) {
  // The pattern 7 reads as an integer, so the plain = is typed to l= when the filter is built, and
  // that typed form is what toText writes.
  auto config = parse(R"({"files":[{"filter":{"property":"x","operation":"=","pattern":"7"}}]})");
  const auto& f = (*config->getFiles())[0]->getFilter();
  ASSERT_TRUE(f);
  EXPECT_EQ(dynamic_cast<const filter::FilterValue&>(*f).getOperation(), "l=");
  std::string text = ConfigurationManager::toText(*config);
  EXPECT_NE(text.find("\"operation\" : \"l=\""), std::string::npos) << text;
}

}  // namespace
}  // namespace zarvent::agent::server::config
