// A PDH file watched by a section's watcher and read through the reading loop with the standard
// parsers, as a /logrecords request reads it: pulls with or without acknowledgement, records as
// compact JSON, positions and the reading loop's log.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/server/FileWatcher.h"
#include "agent/server/TreeDir.h"
#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"
#include "json/Reader.h"
#include "parser/ParserParameters.h"
#include "parser/reader/ParserFileReader.h"
#include "parser/reader/ParserListStorage.h"

namespace zarvent::testing {

// Keeps every message whatever its level, for tests to look at after a pull. Writing and counting
// take the mutex, which is mutable because both methods are const. `entries` is public and reading
// it directly takes no lock, so do that only when nothing can still be logging.
class PdhLog : public agent::server::logging::LoggerNode {
 public:
  bool isEnabled(agent::server::logging::Level) const override { return true; }
  void write(agent::server::logging::Level level, std::string_view message) const override {
    std::lock_guard lock(mutex_);
    entries.emplace_back(level, std::string(message));
  }
  size_t count(agent::server::logging::Level level) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : entries) n += e.first == level;
    return n;
  }
  mutable std::vector<std::pair<agent::server::logging::Level, std::string>> entries;

 private:
  mutable std::mutex mutex_;
};

// Positions are copied from the watcher's states after the read and stay 0 when no file is
// watched.
struct PdhPull {
  std::vector<std::string> records;
  int64_t pointer = 0, newPointer = 0;
};

class PdhHarness {
 public:
  // Both JSON texts are parsed in start(), at the first pull, so malformed text fails there and
  // not here. Empty means no fields or no filter.
  explicit PdhHarness(std::string encoding = "UTF-8", std::string fieldsJson = "",
                      std::string filterJson = "")
      : encoding_(std::move(encoding)),
        fields_(std::move(fieldsJson)),
        filter_(std::move(filterJson)) {}

  void write(const std::string& content) { dir.write("perf.tsv", content); }
  void append(const std::string& content) { dir.append("perf.tsv", content); }

  // One /logrecords round: change detection, optional acknowledgement (saved by the read), read.
  PdhPull pull(int32_t max = 1024, bool ack = false, const std::string& requestFilter = "") {
    // The watcher is made at the first pull, so a test can put content in place before the watcher
    // is initialized.
    if (!watcher) start();
    // Held to the end of the method, so the check, the read and the copying of positions form one
    // step.
    std::lock_guard lock(*watcher);
    watcher->checkFiles();
    // Comes before the read, so it can only concern what earlier pulls returned, never the records
    // of this one.
    if (ack) watcher->acknowledge();
    parser::reader::ParserListStorage storage;
    auto filter =
        requestFilter.empty() ? nullptr : agent::server::filter::Filter::fromJson(requestFilter);
    parser::ParserParameters params;
    // Reader and storage are new for each pull, so `max` applies to one pull, while both logs
    // gather messages over all pulls.
    parser::reader::ParserFileReader reader(max, filter, false, &params, storage,
                                            parser::reader::ParserFileReader::standardParsers(
                                                {}, agent::server::logging::Logger(parserLog)),
                                            agent::server::logging::Logger(readerLog));
    watcher->readFiles(reader);
    reader.done();
    PdhPull out;
    out.records = storage.records();
    // With several states the last one wins; the harness itself writes just one file.
    for (const auto& s : watcher->getStates()) {
      out.pointer = s->getPointer();
      out.newPointer = s->getNewPointer();
    }
    return out;
  }

  // Declared before the watcher and therefore destroyed after it: the directory outlives the
  // watcher that uses it.
  TreeDir dir;
  std::unique_ptr<agent::server::FileWatcher> watcher;
  std::shared_ptr<PdhLog> readerLog = std::make_shared<PdhLog>();
  std::shared_ptr<PdhLog> parserLog = std::make_shared<PdhLog>();

 private:
  void start() {
    watcher = std::make_unique<agent::server::FileWatcher>();
    watcher->setSincedb(dir / ".sincedb");
    agent::server::PredefinedFieldsPtr fields;
    if (!fields_.empty())
      fields = std::make_shared<agent::server::PredefinedFields>(json::parse(fields_).asObject());
    auto filter = filter_.empty() ? nullptr : agent::server::filter::Filter::fromJson(filter_);
    // The pattern takes in perf.tsv but not the .sincedb kept in the same directory.
    watcher->addFilesToWatch(dir / "*.tsv", fields, 86'400'000, filter, encoding_);
    watcher->initialize();
  }
  std::string encoding_, fields_, filter_;
};

}  // namespace zarvent::testing
