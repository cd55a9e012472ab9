#include "agent/server/handler/LogRecordsHandler.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "agent/server/Failure.h"
#include "agent/server/IOException.h"
#include "agent/server/WorkerPool.h"
#include "agent/server/filter/Filter.h"
#include "agent/server/filter/FilterErrors.h"
#include "agent/server/handler/Agent.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "agent/server/piped/PipeBodySource.h"
#include "base/Decimal.h"
#include "base/ThreadSafety.h"
#include "parser/ParserParameters.h"
#include "parser/reader/ParserFileReader.h"
#include "parser/reader/ParserStreamStorage.h"

namespace zarvent::agent::server::handler {

namespace {
constexpr std::string_view kLoggerName = "com.zarvent.agent.server.handler.LogRecordsHandler";
}  // namespace

using parser::ParserParameters;
using parser::reader::ParserFileReader;
using parser::reader::ParserStreamStorage;
using piped::ParserPipedInputStream;
using piped::ParserPipedOutputStream;
using piped::ParserPipedStream;

namespace {

// Stores each record and then pauses for the request's delay. The pause ends at once when the
// reply's reader closes (its client left, or the agent stops), so a client that left holds no
// lock for the rest of its delay.
class PausingStorage : public parser::reader::ParserRecordsStorage {
 public:
  PausingStorage(ParserStreamStorage& inner, std::shared_ptr<ParserPipedOutputStream> out,
                 int32_t delayMs)
      : inner_(inner), out_(std::move(out)), delay_(delayMs) {}
  void put(const parser::reader::Record& record) override {
    inner_.put(record);
    pause();
  }
  bool takesJson() const override { return inner_.takesJson(); }
  void putJson(std::string& buffer, size_t at, size_t end) override {
    inner_.putJson(buffer, at, end);
    pause();
  }
  int32_t storedCount() const override { return inner_.storedCount(); }

 private:
  void pause() {
    if (delay_.count() >= 1 && out_->pause(delay_)) throw IOException("Pipe closed");
  }

  ParserStreamStorage& inner_;
  std::shared_ptr<ParserPipedOutputStream> out_;
  std::chrono::milliseconds delay_;
};

int32_t parseInt(const std::string& text) {
  std::optional<int32_t> value = base::parseInt32(text);
  if (!value) throw filter::NumberFormatException("For input string: \"" + text + "\"");
  return *value;
}

filter::FilterPtr requestFilter(const std::optional<json::Value>& value) {
  if (!value) return nullptr;
  if (value->isString()) return filter::Filter::fromJson(value->asString());
  if (value->isObject()) return filter::Filter::fromMap(value->asObject());
  return nullptr;
}

// Whether a pull is made on the thread that sends its reply: a small one without pauses. A
// pause must end as soon as the client leaves, which only a sender waiting for the pipe
// watches. A value that does not parse leaves the pull to the task, which reports it.
bool madeBySender(const RequestParameters& params, const Agent& server) {
  try {
    if (parseInt(params.getText("delay", "0").value_or(std::string())) != 0) return false;
    const int32_t max = parseInt(
        params.getText("max", std::to_string(server.getSpoolSize())).value_or(std::string()));
    return max >= 1 && max <= LogRecordsHandler::INLINE_RECORDS;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

HttpReply LogRecordsHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  // Refused before the gate and before any file is read: a pause is only ever bounded.
  try {
    if (std::optional<std::string> delay = parameters()->getText("delay")) {
      int32_t ms = parseInt(*delay);
      if (ms < 0 || ms > MAX_DELAY_MS) {
        setStatus(400);
        setMessage("delay must be between 0 and " + std::to_string(MAX_DELAY_MS) +
                   " ms: " + *delay);
        return statusJson();
      }
    }
  } catch (const std::exception&) {
    // A malformed value is reported by the task, as every other parameter is.
  }
  server.waitForUnpause(*request);
  try {
    std::shared_ptr<ParserPipedInputStream> in;
    std::shared_ptr<ParserPipedOutputStream> out;
    {
      ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
      in = pipe.input();
      out = pipe.output();
    }
    auto self = std::static_pointer_cast<LogRecordsHandler>(shared_from_this());
    WorkerPool& executor = server.getExecutor();
    if (madeBySender(*parameters(), server)) {
      return HttpReply::streamed(
          200, "application/json",
          std::make_shared<piped::PipeBodySource>(
              std::move(in), [self, &server, out = std::move(out), lease = executor.lease()] {
                self->produce(server, out);
              }));
    }
    executor.execute([self, &server, out = std::move(out)] { self->produce(server, out); });
    return HttpReply::streamed(200, "application/json",
                               std::make_shared<piped::PipeBodySource>(std::move(in)));
  } catch (const std::exception& e) {
    return HttpReply::text(400, "text/plain", e.what());
  }
}

void LogRecordsHandler::produce(Agent& server,
                                const std::shared_ptr<ParserPipedOutputStream>& out) {
  std::unique_lock<std::recursive_mutex> chosen;
  // Declared in this order so that the reader goes before what it refers to.
  std::optional<ParserParameters> options;
  std::optional<ParserStreamStorage> storage;
  std::optional<PausingStorage> pausing;
  std::optional<ParserFileReader> reader;
  std::vector<FileWatcherPtr> watchers;
  bool ack = false;
  size_t acknowledged = 0;  // watchers whose acknowledgement their read took over
  // A task that fails before it reached every watcher still commits the acknowledgement of the
  // others, as the collector asked.
  auto acknowledgeTheRest = [&] {
    if (!ack) return;
    for (size_t i = acknowledged; i < watchers.size(); ++i) {
      try {
        FileWatcher& watcher = *watchers[i];
        base::Hold hold(watcher);
        watcher.commitPositions();
      } catch (const std::exception&) {
        // Logged by the watcher; nothing of it was committed.
      }
    }
  };
  try {
    std::shared_ptr<RequestParameters> params = parameters();
    auto text = [&](std::string_view name, std::string fallback) {
      return params->getText(name, std::move(fallback)).value_or(std::string());
    };
    const bool draft = params->flag("draft");
    const int32_t max = parseInt(text("max", std::to_string(server.getSpoolSize())));
    filter::FilterPtr filter = requestFilter(params->get("filter"));
    const std::string excludeData = text("exclude-data", "");
    const int32_t maxTokenLength = parseInt(text("max-token-length", "-1"));
    const int32_t delay = parseInt(text("delay", "0"));
    SectionPtr section = Section::find(params->getText("section"));
    const bool globalLock = params->flag("global-lock");

    chosen = std::unique_lock(section && !globalLock ? section->getLock() : server.getLock(),
                              std::try_to_lock);
    if (!chosen.owns_lock()) {
      out->write(SECTION_LOCKED);
      out->close();
      return;
    }
    watchers = server.getWatchers(section);
    ack = params->flag("ack");
    out->write("[\n");
    // The parser is given no delay of its own: the storage pauses, and a pause it can end.
    options.emplace(excludeData, "logs/parser-errors", maxTokenLength, 0, true);
    storage.emplace(out);
    pausing.emplace(*storage, out, delay);
    reader.emplace(
        max, std::move(filter), draft, &*options, *pausing,
        ParserFileReader::standardParsers(server.logger("com.zarvent.parser.onecf.FastTJParser"),
                                          server.logger("com.zarvent.parser.perfmon.PMParser")),
        server.logger("com.zarvent.parser.reader.ParserFileReader"));
    reader->parallelize(server.getParserWorkers(), ParserFileReader::journalParsers());
    bool full = false;
    for (const FileWatcherPtr& watcher : watchers) {
      base::Hold hold(*watcher);
      // Once the spool is full a watcher is neither checked nor read, but its read still runs:
      // it sets the pending positions back to the committed ones, so acknowledging this batch
      // never commits what an earlier, unacknowledged batch reached. The acknowledgement comes
      // after the cycle (which carries both positions over to whatever it renames) and is
      // saved by the read with what the read reaches, in one store write, before the reply
      // ends.
      if (!full) watcher->checkFiles();
      if (ack) watcher->acknowledge();
      ++acknowledged;
      full = watcher->readFiles(*reader) >= max;
    }
    out->write("\n]");
    chosen.unlock();
    reader->done();
    out->close();
  } catch (const std::exception& e) {
    acknowledgeTheRest();
    if (chosen.owns_lock()) chosen.unlock();
    server.getErr() << (failureTimestamp() + " " + describeFailure(e) + "\n") << std::flush;
    server.logger(kLoggerName).error(describeFailure(e));
    const std::string message = failureText(e);
    try {
      if (!message.empty()) out->write(message);
    } catch (const std::exception&) {
      // The reply is gone; nothing more can reach the collector.
    }
    if (reader) reader->done();
    try {
      out->close();
    } catch (const std::exception&) {
    }
  } catch (...) {
    acknowledgeTheRest();
    if (chosen.owns_lock()) chosen.unlock();
    server.getErr() << (failureTimestamp() + " unknown failure\n") << std::flush;
    server.logger(kLoggerName).error("unknown failure");
    if (reader) reader->done();
    out->close();
  }
}

}  // namespace zarvent::agent::server::handler
