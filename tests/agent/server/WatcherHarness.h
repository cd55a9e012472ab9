// A section's watcher over a temporary tree, read through a line parser: every complete line of a
// technological-journal-looking file is one record {"file": name, "line": text}; a last line
// without its line feed is not finished yet and is not consumed.
#pragma once

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/server/FileWatcher.h"
#include "agent/server/IOException.h"
#include "agent/server/Registrar.h"
#include "agent/server/TreeDir.h"
#include "parser/reader/ParserFileReader.h"

namespace zarvent::testing {

class ListStorage : public parser::reader::ParserRecordsStorage {
 public:
  void put(const parser::reader::Record& r) override {
    // A reply whose client went away.
    if (failAfter >= 0 && int32_t(records.size()) >= failAfter)
      throw agent::server::IOException("Pipe closed");
    records.push_back(r);
  }
  int32_t storedCount() const override { return int32_t(records.size()); }
  std::vector<parser::reader::Record> records;
  int32_t failAfter = -1;
};

class LineParser : public parser::LogParser {
 public:
  int64_t bytesConsumed() const override { return consumed_; }
  void setStorage(parser::reader::ParserRecordsStorage* s) override { storage_ = s; }
  void parse(agent::server::FileState& state, const std::string&, int64_t start, int32_t max,
             const agent::server::filter::FilterPtr&, const parser::ParserParameters*) override {
    consumed_ = 0;
    auto f = state.getOpenedRandomAccessFile();
    if (!f) throw agent::server::IOException("cannot open");
    f->seek(start);
    std::string data;
    char buf[4096];
    for (int64_t n; (n = f->read(buf, sizeof buf)) > 0;) data.append(buf, size_t(n));
    state.closeRandomAccessFile();
    size_t pos = 0;
    for (int32_t count = 0; count < max; ++count) {
      size_t nl = data.find('\n', pos);
      if (nl == std::string::npos) break;
      parser::reader::Record r;
      r.append("file", json::Value(state.getFileName().value_or("")));
      r.append("line", json::Value(data.substr(pos, nl - pos)));
      storage_->put(r);
      pos = nl + 1;
      consumed_ = int64_t(pos);
    }
  }

 private:
  parser::reader::ParserRecordsStorage* storage_ = nullptr;
  int64_t consumed_ = 0;
};

// A record line of the technological journal, so that the file's format is recognised.
inline std::string tj(const std::string& text) { return "00:01.000000-1," + text + "\n"; }

struct Positions {
  int64_t pointer, newPointer;
  bool operator==(const Positions&) const = default;
};

class WatcherHarness {
 public:
  std::string store() const { return dir / ".sincedb"; }
  // The store file's text (empty when there is none).
  std::string storedText() const {
    std::ifstream in(store());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The text the store would hold for the states in memory now.
  std::string memoryText() const {
    std::lock_guard lock(*watcher);
    std::vector<const agent::server::FileState*> states;
    for (const auto& s : watcher->getStates()) states.push_back(s.get());
    return agent::server::Registrar::toJsonText(states);
  }

  void start(const std::vector<std::string>& paths, bool tail = false,
             int64_t deadTime = 86'400'000, int32_t maxSignature = 4096) {
    if (watcher) watcher->close();
    watcher = std::make_unique<agent::server::FileWatcher>();
    watcher->setMaxSignatureLength(maxSignature);
    watcher->setTail(tail);
    watcher->setSincedb(store());
    for (const auto& p : paths) watcher->addFilesToWatch(p, nullptr, deadTime, nullptr, "UTF-8");
    watcher->initialize();
  }

  // One /logrecords round for this watcher as the route runs it: cycle, optional
  // acknowledgement (saved by the read), read. `between` runs right before the read.
  std::vector<std::string> read(int32_t max = 1024, bool draft = false, bool ack = false,
                                const std::function<void()>& between = {}) {
    std::lock_guard lock(*watcher);
    watcher->checkFiles();
    if (ack) watcher->acknowledge();
    if (between) between();
    ListStorage storage;
    storage.failAfter = storageFailsAfter;
    parser::reader::ParserFileReader::Parsers parsers;
    if (journalParser) {
      parsers = parser::reader::ParserFileReader::standardParsers();
    } else {
      parsers[agent::server::LogFormat::ONE_C_TECH_JOURNAL] = std::make_unique<LineParser>();
    }
    parser::reader::ParserFileReader reader(max, nullptr, draft, nullptr, storage,
                                            std::move(parsers));
    watcher->readFiles(reader);
    reader.done();
    std::vector<std::string> out;
    for (auto& r : storage.records) {
      if (journalParser) {
        const auto* a = r.find("a");
        out.push_back(r.find("event")->asString() + ":" + (a ? a->asString() : "-"));
      } else {
        out.push_back(r.find("file")->asString() + ":" + r.find("line")->asString().substr(15));
      }
    }
    return out;
  }

  // Read with the technological-journal parser: records show as "event:a".
  bool journalParser = false;
  // The reads' storage fails at this record (none: never), as a reply does whose client left.
  int32_t storageFailsAfter = -1;
  void ack() {
    std::lock_guard lock(*watcher);
    watcher->commitPositions();
  }
  // Positions by file name.
  std::map<std::string, Positions> positions() const {
    std::map<std::string, Positions> out;
    for (const auto& s : watcher->getStates())
      out[s->getFileName().value_or("")] = {s->getPointer(), s->getNewPointer()};
    return out;
  }

  TreeDir dir;
  std::unique_ptr<agent::server::FileWatcher> watcher;
};

}  // namespace zarvent::testing
