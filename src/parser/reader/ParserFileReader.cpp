#include "parser/reader/ParserFileReader.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>

#include "base/ControlEscape.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/perfmon/PMParser.h"

namespace zarvent::parser::reader {

using agent::server::FileState;
using agent::server::LogFormat;

namespace {

std::string pathOf(const FileState& s) { return s.getFile() ? *s.getFile() : "null"; }

}  // namespace

ParserFileReader::ParserFileReader(int32_t max, agent::server::filter::FilterPtr filter, bool draft,
                                   const ParserParameters* params, ParserRecordsStorage& storage,
                                   Parsers parsers, agent::server::logging::Logger logger)
    : storage_(storage),
      guarded_(storage),
      parsers_(std::move(parsers)),
      filter_(std::move(filter)),
      params_(params),
      max_(max),
      draft_(draft),
      logger_(std::move(logger)) {
  for (auto& [format, parser] : parsers_)
    if (parser) parser->setStorage(&guarded_);
}

ParserFileReader::Parsers ParserFileReader::standardParsers(
    agent::server::logging::Logger tjLogger, agent::server::logging::Logger pmLogger) {
  Parsers parsers;
  parsers[LogFormat::ONE_C_TECH_JOURNAL] = std::make_unique<onecf::FastTJParser>(tjLogger);
  parsers[LogFormat::PERFOMANCE_MONITOR] = std::make_unique<perfmon::PMParser>(pmLogger);
  return parsers;
}

void ParserFileReader::parallelize(int32_t workers, ParallelJournalReader::ParserFactory factory) {
  // The number of cores is read from the system on every call: only asked when workers may run.
  const int32_t n =
      workers < 2 || !factory
          ? 1
          : std::min(workers,
                     static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())));
  if (n >= 2)
    parallel_.emplace(n, std::move(factory));
  else
    parallel_.reset();
}

ParallelJournalReader::ParserFactory ParserFileReader::journalParsers() {
  return [](agent::server::logging::Logger logger) -> std::unique_ptr<LogParser> {
    return std::make_unique<onecf::FastTJParser>(std::move(logger));
  };
}

int32_t ParserFileReader::readFiles(const std::vector<agent::server::FileStatePtr>& states,
                                    bool pendingReset, bool listedLengthsHold) {
  listedLengthsHold_ = listedLengthsHold;
  // Asked once per read: a large section visits thousands of states.
  trace_ = logger_.isTraceEnabled();
  if (trace_) logger_.trace("Reading " + std::to_string(states.size()) + " file(s)");
  newPositions_.clear();
  changed_.clear();
  if (!draft_ && !pendingReset) {
    // A pending position left by an earlier batch that was never acknowledged must not be
    // committed by the acknowledgement of this one.
    for (const auto& s : states) s->setNewPointer(s->getPointer());
  }
  // Only the states this read changes are noted: most of a large section is at its end.
  std::vector<size_t> changed;
  for (size_t i = 0; i < states.size(); ++i) {
    FileState& s = *states[i];
    const uint64_t revision = s.revision();
    const size_t noted = newPositions_.size();
    recordsRead_ += readFile(s, max_ - recordsRead_);
    const bool moved =
        newPositions_.size() > noted && newPositions_.back().second != s.getNewPointer();
    // A position the state holds already changes nothing: a second walk over a large section
    // to set it again is spared.
    if (newPositions_.size() > noted && !moved) newPositions_.pop_back();
    if (!draft_ && (s.revision() != revision || moved)) changed.push_back(i);
    if (recordsRead_ >= max_) break;
  }
  if (!draft_)
    for (auto& [state, position] : newPositions_) state->setNewPointer(position);
  newPositions_.clear();
  changed_ = std::move(changed);
  return recordsRead_;
}

int32_t ParserFileReader::readFile(FileState& state, int32_t space) {
  int64_t position = state.getPointer();
  int32_t n = 0;
  const bool trace = trace_;
  // One look at the file per read: a backlog of thousands of files pays it for every file.
  std::optional<int64_t> now;
  if (space < 1) {
    // The spool is full: nothing is read.
  } else if (const std::optional<int64_t> listed =
                 listedLengthsHold_ ? state.getListedLength() : std::nullopt;
             !draft_ && listed && *listed > 0 && *listed == state.getPointer()) {
    // The detection cycle that came right before this read found the file at its position.
    if (trace) logger_.trace("File : " + pathOf(state) + " pointer at EOF");
  } else if (!draft_ && listed && *listed > 0 && state.hasEmptyTail(*listed, tokenLimit())) {
    // As listed by that cycle, the file is as it was when a read last took nothing from it.
    if (trace) logger_.trace("File : " + pathOf(state) + " unchanged since its last empty read");
  } else if (now = state.currentLength(); !now) {
    if (trace) logger_.trace("File : " + pathOf(state) + " has been deleted");
  } else if (const int64_t length = *now; length == 0) {
    if (trace) logger_.trace("File : " + pathOf(state) + " is empty");
  } else if (!draft_ && (state.getPointer() < 0 || state.getPointer() > length)) {
    // A position the file cannot hold (a damaged or edited store): the file is taken as
    // truncated and read from its start, instead of failing or waiting for ever.
    logger_.warn("Position " + std::to_string(state.getPointer()) + " of file " + pathOf(state) +
                 " lies outside its " + std::to_string(length) +
                 " bytes; the file is read from the start");
    state.setPointer(0);
    state.setNewPointer(0);
    return readFile(state, space);
  } else if (!draft_ && length <= state.getPointer()) {
    if (trace) logger_.trace("File : " + pathOf(state) + " pointer at EOF");
  } else if (!draft_ && state.hasEmptyTail(length, tokenLimit())) {
    if (trace) logger_.trace("File : " + pathOf(state) + " unchanged since its last empty read");
  } else {
    int32_t before = storage_.storedCount();
    if (trace) {
      logger_.trace("File : " + pathOf(state));
      logger_.trace("  Pointer before reading : " + std::to_string(state.getPointer()));
      logger_.trace("  Space left in spool : " + std::to_string(space));
    }
    bool clean = true;
    position = readLines(state, length, space, clean);
    n = storage_.storedCount() - before;
    // The bytes after the position hold no record to take yet (most often a last record that a
    // later event may complete): they are not parsed again until the file or its state changes.
    if (!draft_ && clean && n == 0 && position == state.getPointer())
      state.setEmptyTail(length, tokenLimit());
    else
      state.clearEmptyTail();
    if (trace) {
      logger_.trace("  Pointer after reading : " + std::to_string(position));
      logger_.trace("  Records read : " + std::to_string(n));
    }
  }
  newPositions_.emplace_back(&state, position);
  return n;
}

int32_t ParserFileReader::tokenLimit() const {
  return params_ ? params_->maxTokenLength : INT32_MAX;
}

int64_t ParserFileReader::readLines(FileState& state, int64_t length, int32_t space, bool& clean) {
  const auto& format = state.getLogFormat();
  if (!format || *format == LogFormat::UNKNOWN) return state.getPointer();
  auto it = parsers_.find(*format);
  if (it == parsers_.end() || !it->second) {
    if (logger_.isTraceEnabled())
      logger_.trace("  No parser for the log format " +
                    std::string(agent::server::logformat::name(*format)) + "; file skipped");
    return state.getPointer();
  }
  LogParser& parser = *it->second;
  guarded_.reset();
  const int64_t start = draft_ ? 0 : state.getPointer();
  // A parse in sequence from `from` of at most `budget` records; false when it failed, the
  // failure reported.
  int64_t from = start;
  auto parseInSequence = [&](int32_t budget) {
    try {
      parser.parse(state, state.getEncoding().value_or(""), from, budget, filter_, params_);
    } catch (const std::exception& e) {
      clean = false;
      reportRowErrors(state, parser);
      if (guarded_.failed()) throw;  // the reply is gone: no later file can reach it either
      const char* m = e.what();
      reportFailure(state, from + parser.bytesConsumed(), m && *m ? m : "null");
      from += parser.bytesConsumed();
      return false;
    }
    if (!parser.rowErrors().empty()) clean = false;
    reportRowErrors(state, parser);
    from += parser.bytesConsumed();
    return true;
  };
  // The first records in sequence, which tell how many records the workers' chunks hold; then
  // the whole chunks the workers parsed that the space can take; then the rest in sequence.
  if (parallel_ && *format == LogFormat::ONE_C_TECH_JOURNAL && guarded_.takesJson() &&
      length - start >= ParallelJournalReader::MIN_STRETCH &&
      space > ParallelJournalReader::SAMPLE_RECORDS) {
    const int32_t before = guarded_.storedCount();
    if (!parseInSequence(ParallelJournalReader::SAMPLE_RECORDS))
      return state.getPointer() + (from - start);
    const int32_t sampled = guarded_.storedCount() - before;
    space -= sampled;
    // A sample that stopped short of its records met the data's end or a failure.
    if (sampled == ParallelJournalReader::SAMPLE_RECORDS &&
        length - from >= ParallelJournalReader::MIN_STRETCH) {
      const ParallelJournalReader::Outcome done =
          parallel_->read(state, from, space, {from - start, sampled}, filter_, params_, guarded_);
      from = done.position;
      space -= done.stored;
    }
  }
  parseInSequence(space);
  return state.getPointer() + (from - start);
}

void ParserFileReader::reportRowErrors(FileState& state, const LogParser& parser) {
  for (const auto& error : parser.rowErrors()) reportFailure(state, error.offset, error.message);
}

void ParserFileReader::reportFailure(FileState& state, int64_t offset, const std::string& message) {
  // A batch that is read again meets the same failure at the same place: it is news only once.
  if (state.firstReportOfFailureAt(offset)) {
    std::string line = "Error during reading file " + pathOf(state) + ": " + message;
    std::cerr << base::escapeControls(line) << std::endl;
    logger_.error(line);
  } else {
    if (logger_.isTraceEnabled()) logger_.trace("  Error during reading file : " + message);
  }
}

void ParserFileReader::done() { parsers_.clear(); }

}  // namespace zarvent::parser::reader
