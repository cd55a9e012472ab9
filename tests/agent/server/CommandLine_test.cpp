#include "agent/server/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "agent/server/Server.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"

namespace zarvent::agent::server {
namespace {

using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;
using zarvent::testing::TempDir;

const std::string kUsage =
    "usage: zarvent-agent\n"
    " -config <config file>                 path to log-shipper configuration\n"
    "                                       file\n"
    " -debug                                operate in debug mode\n"
    " -debugwatcher                         operate watcher in debug mode\n"
    " -help                                 print this message\n"
    " -logfile <logfile name>               logfile name\n"
    " -logfilenumber <number of logfiles>   number of logfiles (default 5)\n"
    " -logfilesize <logfile size>           logfile size (default 10M)\n"
    " -parserworkers <number of threads>    most threads that parse a large\n"
    "                                       journal backlog (default 1)\n"
    " -port <port number>                   server port\n"
    " -quiet                                operate in quiet mode - only emit\n"
    "                                       errors to log\n"
    " -signaturelength <signature length>   maximum length of file signature\n"
    " -sincedb <sincedb file>               sincedb file name\n"
    " -spoolsize <number of events>         event count spool threshold -\n"
    "                                       forces network flush\n"
    " -stop                                 signal to stop server, see also\n"
    "                                       -stoproute\n"
    " -stoproute <stop server route>        route for server stop (defailt\n"
    "                                       /shutdown)\n"
    " -tail                                 read new files from the end\n"
    " -trace                                operate in trace mode\n";

TEST(CommandLineTest, UsageOfTheListedOptions) {
  EXPECT_EQ(formatUsage("zarvent-agent", Server::usageOptions()), kUsage);
}

// The last blank within the width may be the padding itself; a word longer than the rest of a
// line is cut after exactly the width.
TEST(CommandLineTest, UsageBreaksLongWordsAfterTheWidth) {
  std::vector<Option> options{{"b", "", std::string(90, 'x')}, {"A", "", "short"}};
  EXPECT_EQ(formatUsage("cmd", options),
            "usage: cmd\n"
            " -A   short\n"
            " -b\n"
            "      " +
                std::string(68, 'x') + "\n      " + std::string(22, 'x') + "\n");
}

TEST(CommandLineTest, ParsingStopsAtTheFirstUnknownArgument) {
  const std::vector<Option> options = Server::parsingOptions();
  struct Case {
    std::vector<std::string> arguments;
    std::string port;  // "" when not given
    std::vector<std::string> rest;
  } cases[] = {
      {{"-port", "1", "-port", "2"}, "1", {}},
      {{"extra", "-port", "9000"}, "", {"extra", "-port", "9000"}},
      {{"-foo", "-port", "9000"}, "", {"-foo", "-port", "9000"}},
      {{"-port=9000"}, "", {"-port=9000"}},
      {{"--port", "9000"}, "", {"--port", "9000"}},
      {{"-", "-port", "1"}, "", {"-", "-port", "1"}},
      {{"-port", "-5"}, "-5", {}},
      {{"-port", "-foo"}, "-foo", {}},
      {{"-port", "-debug"}, "-debug", {}},
      {{"-port", "-port", "1"}, "-port", {"1"}},
  };
  for (const auto& c : cases) {
    CommandLine line = CommandLine::parse(c.arguments, options);
    EXPECT_EQ(line.value("port"), c.port) << c.arguments[0];
    EXPECT_EQ(line.rest(), c.rest) << c.arguments[0];
  }
}

TEST(CommandLineTest, ValueOptionWithoutItsValueFails) {
  const std::vector<Option> options = Server::parsingOptions();
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"-port"}, {"-config", "a", "-logfile"}}) {
    try {
      CommandLine::parse(arguments, options);
      ADD_FAILURE() << arguments.back();
    } catch (const CommandLineError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Missing argument for option: " + arguments.back().substr(1));
    }
  }
}

// Option values as the agent keeps them, read in-process (no agent is started).
TEST(CommandLineTest, OptionValues) {
  struct Case {
    std::vector<std::string> arguments;
    logging::Level level;
    int port;
  } cases[] = {
      {{"-config", "a.json"}, logging::Level::INFO, 8085},
      {{"-config", "a.json", "-quiet"}, logging::Level::ERROR, 8085},
      {{"-config", "a.json", "-quiet", "-trace"}, logging::Level::TRACE, 8085},
      {{"-config", "a.json", "-trace", "-quiet"}, logging::Level::TRACE, 8085},
      {{"-config", "a.json", "-debug", "-quiet"}, logging::Level::DEBUG, 8085},
      {{"-config", "a.json", "-port", "+12"}, logging::Level::INFO, 12},
      {{"-config", "a.json", "-port", "-2147483648"}, logging::Level::INFO, -2147483647 - 1},
      {{"-help", "-config", "a.json"}, logging::Level::INFO, 8085},
      {{"-config", "a.json", "extra", "-port", "9000"}, logging::Level::INFO, 8085},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    Server server(out, err);
    server.parseOptions(c.arguments);
    EXPECT_EQ(server.logLevel(), c.level) << c.arguments.back();
    EXPECT_EQ(server.getPort(), c.port) << c.arguments.back();
    EXPECT_EQ(err.str(), "");
  }

  std::ostringstream out, err;
  Server server(out, err);
  server.parseOptions({"-config",
                       "c.json",
                       "-spoolsize",
                       "10",
                       "-starterport",
                       "7",
                       "-signaturelength",
                       "100",
                       "-tail",
                       "-debugwatcher",
                       "-logfile",
                       "x.log",
                       "-logfilesize",
                       "1KB",
                       "-logfilenumber",
                       "1",
                       "-sincedb",
                       "s",
                       "-stoproute",
                       "/halt",
                       "-updateroute",
                       "/u"});
  EXPECT_EQ(server.getConfig(), "c.json");
  EXPECT_EQ(server.getSpoolSize(), 10);
  EXPECT_EQ(server.getStarterPort(), 7);
  EXPECT_EQ(server.getSignatureLength(), 100);
  EXPECT_TRUE(server.isTailSelected());
  EXPECT_TRUE(server.isDebugWatcherSelected());
  EXPECT_EQ(server.getLogfile(), "x.log");
  EXPECT_EQ(server.getLogfileSize(), "1KB");
  EXPECT_EQ(server.getLogfileNumber(), 1);
  EXPECT_EQ(server.getSincedbFile(), "s");
  EXPECT_EQ(server.getStopRoute(), "/halt");
  EXPECT_EQ(out.str(),
            "[-config, c.json, -spoolsize, 10, -starterport, 7, -signaturelength, 100, -tail, "
            "-debugwatcher, -logfile, x.log, -logfilesize, 1KB, -logfilenumber, 1, -sincedb, s, "
            "-stoproute, /halt, -updateroute, /u]\n");
}

TEST(CommandLineTest, CaseInsensitiveFileSystemByOperatingSystemName) {
  EXPECT_TRUE(Server::isCaseInsensitiveFileSystem("Windows Server 2019"));
  EXPECT_TRUE(Server::isCaseInsensitiveFileSystem("WINDOWS"));
  EXPECT_FALSE(Server::isCaseInsensitiveFileSystem("Linux"));
  EXPECT_FALSE(Server::isCaseInsensitiveFileSystem("Darwin"));
  EXPECT_FALSE(Server::isCaseInsensitiveFileSystem());
}

// The real executable: what it prints and how it ends on a bad command line.
TEST(CommandLineTest, BadCommandLinesOfTheExecutable) {
  struct Case {
    std::vector<std::string> arguments;
    std::string echo;
    std::string err;
    int exitCode;
  } cases[] = {
      {{}, "[]", "General options exception: Missing required option: config\n", 1},
      {{"-help"}, "[-help]", "General options exception: Missing required option: config\n", 1},
      {{"-config", "a.json", "-port"},
       "[-config, a.json, -port]",
       "General options exception: Missing argument for option: port\n",
       1},
      {{"-port"}, "[-port]", "General options exception: Missing argument for option: port\n", 1},
      {{"-config", "a.json", "-port", "x"},
       "[-config, a.json, -port, x]",
       "Value must be an integer\n",
       2},
      {{"-config", "a.json", "-spoolsize", "2147483648"},
       "[-config, a.json, -spoolsize, 2147483648]",
       "Value must be an integer\n",
       2},
      {{"-config", "a.json", "-parserworkers", "0"},
       "[-config, a.json, -parserworkers, 0]",
       "The number of parser threads must be at least 1\n",
       2},
      {{"-config", "a.json", "-logfilenumber", "five"},
       "[-config, a.json, -logfilenumber, five]",
       "Value must be an integer\n",
       2},
      {{"-port", "x"},
       "[-port, x]",
       "General options exception: Missing required option: config\n",
       1},
      {{"-config", "a.json", "-port", "-debug"},
       "[-config, a.json, -port, -debug]",
       "Value must be an integer\n",
       2},
      // Values that read but cannot work.
      {{"-config", "a.json", "-signaturelength", "-1"},
       "[-config, a.json, -signaturelength, -1]",
       "Value of signaturelength must be at least 0: -1\n",
       2},
      {{"-config", "a.json", "-spoolsize", "-3"},
       "[-config, a.json, -spoolsize, -3]",
       "Value of spoolsize must be at least 1: -3\n",
       2},
      {{"-config", "a.json", "-logfilesize", "1023"},
       "[-config, a.json, -logfilesize, 1023]",
       "Value of logfilesize must be at least 1KB: 1023\n",
       2},
      {{"-config", "a.json", "-logfilesize", "0KB"},
       "[-config, a.json, -logfilesize, 0KB]",
       "Value of logfilesize must be at least 1KB: 0KB\n",
       2},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto run = AgentProcess::run(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.echo;
    EXPECT_EQ(run.out, c.echo + "\n" + kUsage) << c.echo;
    EXPECT_EQ(run.err, c.err) << c.echo;
  }
}

TEST(CommandLineTest, StartUpFailuresEndWithExitCodeThree) {
  TempDir dir;
  dir.write("broken.json", "{\"files\": [");
  dir.write("blocker", "");
  struct Case {
    std::vector<std::string> arguments;
    std::string errContains;
  } cases[] = {
      {{"-config", "missing.json", "-port", "1"}, "missing.json"},
      {{"-config", "broken.json", "-port", "1"}, "ParseError"},
      {{"-config", "broken.json", "-logfile", "blocker/p.log", "-port", "1"}, "blocker/p.log"},
      // The value of -config is the next argument, whatever it looks like.
      {{"-config", "-port", "9000"}, "-port"},
      {{"-config", "broken.json", "-port", "70000"}, "port 70000 is outside the range 0..65535"},
      {{"-config", "broken.json", "-port", "-1"}, "port -1 is outside the range 0..65535"},
      {{"-stop", "-port", "65536"}, "port 65536 is outside the range 0..65535"},
  };
  for (const auto& c : cases) {
    auto run = AgentProcess::run(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, 3) << c.errContains;
    EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    EXPECT_EQ(run.out.rfind("[-", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("usage:"), std::string::npos) << run.out;
  }
}

// Values at the edge of what the options take, run by the real agent: it starts, does what the
// value says and ends cleanly through its stop route.
TEST(CommandLineTest, EdgeValuesTheAgentWorksWith) {
  const std::string head = "00:01.000001-0,CALL,1,n=1\r\n";
  struct Case {
    std::vector<std::string> arguments;
    bool logWithoutCopies;   // the access log is emptied at its limit, no numbered copy
    std::string storeHolds;  // a text the position store holds after a pull
  } cases[] = {
      {{"-logfilesize", "1KB", "-logfilenumber", "0"}, true, ""},
      {{"-logfilesize", "1KB", "-logfilenumber", "-3"}, true, ""},
      // The Adler-32 of no bytes is 1.
      {{"-signaturelength", "0"}, false, "\"signature\":1,\"signatureLength\":0,"},
  };
  for (const auto& c : cases) {
    const std::string name = c.arguments[0] + " " + c.arguments.back();
    AgentOptions options = AgentOptions::withArguments(c.arguments);
    options.config = R"({"files": [{"section": "common", "paths": ["logs/tj/*.log"]}]})";
    options.files = {{"logs/tj/24010112.log", head}};
    AgentProcess agent(options);
    if (c.logWithoutCopies) {
      // About 50 bytes a line: 60 lines pass the 1 KiB limit twice.
      for (int i = 0; i < 60; ++i) ASSERT_TRUE(agent.get("/ping")) << name;
      const std::filesystem::path log = agent.workDir() / "logs/access/access.log";
      EXPECT_LT(std::filesystem::file_size(log), 1100u) << name;
      for (const char* copy : {".1", ".0", ".-1"}) {
        EXPECT_FALSE(std::filesystem::exists(log.string() + copy)) << name << copy;
      }
    }
    if (!c.storeHolds.empty()) {
      auto reply = agent.get("/logrecords?section=common");
      ASSERT_TRUE(reply) << name;
      EXPECT_NE(reply->body.find("\"n\":\"1\""), std::string::npos) << reply->body;
      const std::string store = agent.file("sincedb/.common.zarvent-remote-agent");
      EXPECT_NE(store.find(c.storeHolds), std::string::npos) << store;
    }
    ASSERT_TRUE(agent.get("/shutdown"));
    EXPECT_EQ(agent.waitForExit(), 0) << name;
    EXPECT_EQ(agent.err(), "") << name;
  }
}

// Texts of the command line reach both streams with their control characters as escapes, so
// that no argument can forge a line or drive a terminal.
TEST(CommandLineTest, ControlCharactersOfArgumentsAreEscapedOnBothStreams) {
  TempDir dir;
  const std::string name = "missing\x1b[31m\x7f\r\n\x01.json";
  const std::string escaped = R"(missing\x1B[31m\x7F\r\n\x01.json)";
  struct Case {
    std::vector<std::string> arguments;
    std::string out, errContains;
    int exitCode;
  } cases[] = {
      {{"-config", name, "-port", "1"}, "[-config, " + escaped + ", -port, 1]\n", escaped, 3},
      {{"-config", "a.json", "-port", "x\x1b"},
       "[-config, a.json, -port, x\\x1B]\n",
       "Value must be an integer",
       2},
  };
  for (const auto& c : cases) {
    auto run = AgentProcess::run(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.out;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    for (const std::string* text : {&run.out, &run.err})
      for (char ch : *text)
        EXPECT_TRUE((static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) || ch == '\n')
            << "raw " << int(ch) << " in " << *text;
  }
}

}  // namespace
}  // namespace zarvent::agent::server
