// The reading loop of one /logrecords request: for each file state of a watcher it picks the
// parser of the file's log format, lets it read from the committed position with the space left
// in the request's spool, counts the records stored and records the position reached as the
// file's pending position (not in draft mode). One reader serves every watcher of a request and
// is used by that request's thread only, under each watcher's lock. The storage and the
// parameters must outlive the reader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/server/FileState.h"
#include "agent/server/LogFormat.h"
#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"
#include "parser/LogParser.h"
#include "parser/ParserParameters.h"
#include "parser/reader/ParallelJournalReader.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::reader {

class ParserFileReader {
 public:
  using Parsers = std::map<agent::server::LogFormat, std::unique_ptr<LogParser>>;

  // `parsers` maps each readable format to its parser; each is given `storage`. A format without
  // a parser is skipped. `logger` is "com.zarvent.parser.reader.ParserFileReader".
  ParserFileReader(int32_t max, agent::server::filter::FilterPtr filter, bool draft,
                   const ParserParameters* params, ParserRecordsStorage& storage, Parsers parsers,
                   agent::server::logging::Logger logger = {});

  // The parsers of every format: a FastTJParser for ONE_C_TECH_JOURNAL and a PMParser for
  // PERFOMANCE_MONITOR, logging through the given loggers.
  static Parsers standardParsers(agent::server::logging::Logger tjLogger = {},
                                 agent::server::logging::Logger pmLogger = {});

  // Lets a large stretch of a technological journal be parsed on at most `workers` threads (one
  // per core at most) by parsers from `factory`, when the storage takes record texts; with fewer
  // than two, or without this call, every file is parsed sequentially. Records, positions and
  // the spool's cut are the same either way.
  void parallelize(int32_t workers, ParallelJournalReader::ParserFactory factory);
  // A factory of the standard journal parser.
  static ParallelJournalReader::ParserFactory journalParsers();

  // Reads the states in order until the spool is full; returns the records stored by this reader
  // over all its calls. A state whose listed length (of the detection cycle just before; only
  // when `listedLengthsHold`) is its position is taken as read to its end without looking at the
  // file again. A parse failure, and
  // each malformed row a parser stepped over, is logged at ERROR and on standard error the first
  // time it is met at that offset of that file state, at TRACE when a later read meets it again;
  // reading goes on with the next file; a failure of the storage ends the read and reaches the
  // caller, with no position recorded. Outside draft mode every state's pending position is first
  // set back to its committed one (unless `pendingReset`: the caller did so already), then the
  // visited states get the position they reached.
  int32_t readFiles(const std::vector<agent::server::FileStatePtr>& states,
                    bool pendingReset = false, bool listedLengthsHold = true);
  // Indexes into the states of the last readFiles that returned whose saved form that read may
  // have changed (a pending position moved, a position set back for a file that cannot hold
  // it), in increasing order; none in draft mode.
  const std::vector<size_t>& changedStates() const { return changed_; }
  // The records stored so far, over all readFiles calls.
  int32_t recordsRead() const { return recordsRead_; }
  int32_t max() const { return max_; }
  bool isDraft() const { return draft_; }
  // Drops the parsers; the reader is not used afterwards.
  void done();

 private:
  // Hands records on to the request's storage and notes a refusal: a storage that fails (the
  // reply's pipe was closed) ends the whole read instead of being tried again file after file.
  class GuardedStorage : public ParserRecordsStorage {
   public:
    explicit GuardedStorage(ParserRecordsStorage& inner) : inner_(inner) {}
    void put(const Record& record) override {
      try {
        inner_.put(record);
      } catch (...) {
        failed_ = true;
        throw;
      }
    }
    bool takesJson() const override { return inner_.takesJson(); }
    void putJson(std::string& buffer, size_t at, size_t end) override {
      try {
        inner_.putJson(buffer, at, end);
      } catch (...) {
        failed_ = true;
        throw;
      }
    }
    bool countsOnly() const override { return inner_.countsOnly(); }
    int32_t storedCount() const override { return inner_.storedCount(); }
    bool failed() const { return failed_; }
    void reset() { failed_ = false; }

   private:
    ParserRecordsStorage& inner_;
    bool failed_ = false;
  };

  int32_t readFile(agent::server::FileState& state, int32_t space);
  // `length` is the file's length as readFile found it; `clean` is cleared when a parse failed or
  // stepped over a malformed row.
  int64_t readLines(agent::server::FileState& state, int64_t length, int32_t space, bool& clean);
  // The token length limit the parsers read with.
  int32_t tokenLimit() const;
  void reportRowErrors(agent::server::FileState& state, const LogParser& parser);
  void reportFailure(agent::server::FileState& state, int64_t offset, const std::string& message);

  ParserRecordsStorage& storage_;
  GuardedStorage guarded_;
  Parsers parsers_;
  std::vector<std::pair<agent::server::FileState*, int64_t>> newPositions_;
  std::vector<size_t> changed_;
  agent::server::filter::FilterPtr filter_;
  const ParserParameters* params_;
  int32_t max_;
  int32_t recordsRead_ = 0;
  bool draft_;
  bool listedLengthsHold_ = true;  // of the running readFiles
  bool trace_ = false;             // of the running readFiles
  agent::server::logging::Logger logger_;
  std::optional<ParallelJournalReader> parallel_;
};

}  // namespace zarvent::parser::reader
