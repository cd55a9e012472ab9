#include "agent/server/handler/ExecQueryHandler.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/server/Failure.h"
#include "agent/server/WorkerPool.h"
#include "agent/server/handler/Agent.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "agent/server/piped/PipeBodySource.h"
#include "base/Ascii.h"
#include "base/ControlEscape.h"
#include "json/Writer.h"
#include "sql/PasswordText.h"
#include "sql/SqlException.h"

#ifdef _WIN32
#error "the Windows build needs loadMssqlAuthLibrary, extractFromJar and appendToLibraryPath"
#endif

namespace zarvent::agent::server::handler {

namespace {
constexpr std::string_view kLoggerName = "com.zarvent.agent.server.handler.ExecQueryHandler";
}  // namespace

using piped::ParserPipedInputStream;
using piped::ParserPipedOutputStream;
using piped::ParserPipedStream;

namespace {

bool blank(const std::string& name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

// Writes the results as they come: "[" and LF before the first one (so that a text whose
// first statement fails answers its message alone), elements separated by "," and LF, each row
// an object with one member per distinct column name.
class JsonResultStream : public sql::ResultSink {
 public:
  explicit JsonResultStream(std::shared_ptr<ParserPipedOutputStream> out) : out_(std::move(out)) {}

  void beginResultSet(const std::vector<std::optional<std::string>>& names) override {
    element();
    out_->write("[\n");
    // Column names, fixed before the first row; a repeated name is written once, at its first
    // column's place, with the last such column's value.
    slots_.clear();
    std::unordered_map<std::string, size_t> seen;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string name = !names[i]          ? "unknown_" + std::to_string(i + 1)
                         : blank(*names[i]) ? "columnn_" + std::to_string(i + 1)
                                            : *names[i];
      auto [it, fresh] = seen.emplace(name, slots_.size());
      if (!fresh) {
        slots_[it->second].column = i;
        continue;
      }
      std::string prefix(slots_.empty() ? "{" : ",");
      json::appendQuoted(prefix, name);
      prefix += ':';
      slots_.push_back({std::move(prefix), i});
    }
    firstRow_ = true;
  }

  void row(const sql::SqlValue* values, size_t count) override {
    row_.clear();
    if (!firstRow_) row_ += ",\n";
    firstRow_ = false;
    if (slots_.empty()) row_ += '{';
    for (const Slot& slot : slots_) {
      row_ += slot.prefix;
      appendJson(row_, slot.column < count ? values[slot.column] : sql::SqlValue::null());
    }
    row_ += '}';
    out_->write(row_);
  }

  void endResultSet() override { out_->write("\n]"); }

  void updateCount(int64_t count) override {
    element();
    out_->write("[{\"affected\":" + std::to_string(count) + "}]");
  }

  bool abandoned() const override { return out_->readerClosed(); }

  // After the last result.
  void finish() {
    open();
    out_->write("\n]");
  }

 private:
  struct Slot {
    std::string prefix;  // "{\"name\":" or ",\"name\":"
    size_t column;
  };

  void open() {
    if (!opened_) out_->write("[\n");
    opened_ = true;
  }
  void element() {
    open();
    if (!firstElement_) out_->write(",\n");
    firstElement_ = false;
  }

  std::shared_ptr<ParserPipedOutputStream> out_;
  bool opened_ = false;
  bool firstElement_ = true;
  bool firstRow_ = true;
  std::vector<Slot> slots_;
  std::string row_;
};

}  // namespace

ExecQueryHandler::ExecQueryHandler(logging::Logger accessLogger, const sql::SqlDrivers* drivers)
    : GetPostResponder(std::move(accessLogger)), drivers_(drivers) {}

HttpReply ExecQueryHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  server.waitForUnpause(*request);
  try {
    std::shared_ptr<ParserPipedInputStream> in;
    std::shared_ptr<ParserPipedOutputStream> out;
    {
      ParserPipedStream pipe(PIPE_TIMEOUT_MS);
      in = pipe.input();
      out = pipe.output();
    }
    auto self = std::static_pointer_cast<ExecQueryHandler>(shared_from_this());
    std::thread([self, &server, out] { self->run(server, out); }).detach();
    return HttpReply::streamed(200, "application/json",
                               std::make_shared<piped::PipeBodySource>(std::move(in)));
  } catch (const std::exception& e) {
    return HttpReply::text(400, "text/plain", e.what());
  }
}

bool ExecQueryHandler::loadMssqlAuthLibrary() {
  // Only Windows has the library; this build is not for Windows.
  return false;
}

void ExecQueryHandler::run(Agent& server, const std::shared_ptr<ParserPipedOutputStream>& out) {
  JsonResultStream stream(out);
  std::unique_ptr<sql::SqlConnection> connection;
  std::vector<std::string> secrets;
  try {
    std::shared_ptr<RequestParameters> params = parameters();
    auto text = [&](std::string_view name, std::string_view fallback) {
      return params->getText(name, std::string(fallback)).value_or(std::string(fallback));
    };
    const std::string query = text("query", DEFAULT_QUERY);
    const std::string url = text("connection", "");
    const std::string user = text("user", "");
    secrets.push_back(text("pass", ""));
    const std::string& pass = secrets.back();

    // The kind is told by case-sensitive substrings, SQL Server first.
    sql::SqlDriver* driver = nullptr;
    if (url.find("sqlserver") != std::string::npos) {
      if (base::toLowerAscii(url).find("integratedsecurity=true") != std::string::npos)
        loadMssqlAuthLibrary();
      driver = drivers_->sqlServer.get();
    } else if (url.find("postgresql") != std::string::npos) {
      driver = drivers_->postgres.get();
    }
    // The drivers take C strings: a text cut at its first NUL would run only a part of it.
    if (query.find('\0') != std::string::npos)
      throw sql::SqlException("The query text holds a NUL character");
    if (driver == nullptr || !driver->acceptsURL(url))
      throw sql::SqlException(url.empty()
                                  ? "No suitable driver found: the connection string is empty"
                                  : "No suitable driver found for " + url);
    connection = driver->connect(url, user, pass, stream);
    connection->execute(query, stream);
    stream.finish();
    connection.reset();
    out->close();
  } catch (const std::exception& e) {
    connection.reset();
    const std::string message = sql::maskPasswords(failureText(e), secrets);
    const std::string what = failureKind(e) + ": " + message;
    server.getErr() << (failureTimestamp() + " " + base::escapeControls(what) + "\n") << std::flush;
    server.logger(kLoggerName).error(what);
    try {
      if (!message.empty()) out->write(message);
    } catch (const std::exception&) {
      // The reply is gone; nothing more can reach the collector.
    }
    out->close();
  } catch (...) {
    connection.reset();
    server.getErr() << (failureTimestamp() + " unknown failure\n") << std::flush;
    server.logger(kLoggerName).error("unknown failure");
    out->close();
  }
}

}  // namespace zarvent::agent::server::handler
