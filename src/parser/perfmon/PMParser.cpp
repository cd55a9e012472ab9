/*
 * Reads a batch in up to two passes of the row reader: from a later position, one for the header
 * at offset 0, then one for the rows wanted. parse sets the state that the row callbacks work
 * with, and the callbacks' return values tell the reader whether to go on. In the main pass each
 * row is filtered, completed with the constant fields, stored and then marked finished, which
 * moves the reported position.
 */
#include "parser/perfmon/PMParser.h"

#include <chrono>
#include <thread>

#include "agent/server/FileState.h"
#include "agent/server/IOException.h"

namespace zarvent::parser::perfmon {

namespace {

// The index of a column key ("0", "1", ... without leading zeros) below `columns`.
bool columnIndex(const std::string& name, size_t columns, size_t& index) {
  // At most nine digits keep v below 1,000,000,000, so the sum cannot overflow even a 32-bit
  // size_t.
  if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == '0')) return false;
  size_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  index = v;
  return v < columns;
}

}  // namespace

PMParser::PMParser(agent::server::logging::Logger logger, size_t blockSize)
    : PerfMon(blockSize), logger_(std::move(logger)) {}

CharDecoder& PMParser::decoderFor(const std::string& encoding) {
  auto it = decoders_.find(encoding);
  // forName runs before the entry is made, so an unknown encoding throws and leaves the map as it
  // was.
  if (it == decoders_.end()) it = decoders_.emplace(encoding, CharDecoder::forName(encoding)).first;
  return *it->second;
}

void PMParser::parse(agent::server::FileState& state, const std::string& encoding, int64_t start,
                     int32_t maxRecords, const agent::server::filter::FilterPtr& filter,
                     const ParserParameters* params) {
  fields_ = state.getFields();
  acceptedCount_ = 0;
  firstInFile_ = true;
  parsedBytes_ = 0;
  rowErrors_.clear();
  delay_ = params ? params->delay : 0;
  state_ = &state;
  start_ = start;
  headerPass_ = false;
  filter_.reset();

  CharDecoder& decoder = decoderFor(encoding);
  agent::server::RandomAccessFilePtr file = state.getOpenedRandomAccessFile();
  // A file that cannot be opened fails the parse with no message of its own.
  if (!file) throw agent::server::IOException("null");
  // Closes the file on every way out from here on, including early returns and exceptions from
  // reading or storage.
  struct Closer {
    agent::server::FileState& state;
    ~Closer() { state.closeRandomAccessFile(); }
  } closer{state};

  if (start >= 1) {
    // Every batch starts with the counter names.
    headerPass_ = true;
    maxRecords_ = 0;
    PerfMon::parse(*file, 0, false, decoder);
    headerPass_ = false;
    if (!rowErrors_.empty()) return;  // a file whose head does not parse is not read
    // The header row clears this flag itself, but a pass that met no complete row leaves it set,
    // and the next pass would then take a sample row for the header.
    firstInFile_ = false;
  }
  if (maxRecords < 1) return;
  filter_ = agent::server::filter::Filter::and_(state.getFilter(), filter);
  maxRecords_ = maxRecords;
  PerfMon::parse(*file, start, start >= 1, decoder);
}

void PMParser::finished(const Row& row) {
  // The position is relative to the start of the batch: a row ending at 1500 in a batch from 1000
  // gives 500.
  if (!headerPass_) parsedBytes_ = row.end - start_;
}

bool PMParser::onLogRecord(const Row& row) {
  json::Object& record = logRecord();
  const size_t columns = PerfMon::columns();
  const bool header = firstInFile_;
  if (header) {
    firstInFile_ = false;
  } else {
    bool accepted = true;
    try {
      accepted = !filter_ || filter_->accept(record);
    } catch (const std::exception& e) {
      // A row on which the filter throws counts towards the limit, since it puts an error record
      // in the storage.
      ++acceptedCount_;
      putError(e);
      finished(row);
      return acceptedCount_ < maxRecords_;
    }
    if (!accepted) {
      finished(row);
      return true;
    }
    ++acceptedCount_;
  }
  try {
    addFields(record, columns, header);
  } catch (const std::exception& e) {
    putError(e);
    finished(row);
    return header ? !headerPass_ : acceptedCount_ < maxRecords_;
  }
  // Stored before it is marked finished: if the storage throws, the position still lies before
  // this row.
  storage_->put(record);
  finished(row);
  if (delay_ >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
  return header ? !headerPass_ : acceptedCount_ < maxRecords_;
}

void PMParser::addFields(json::Object& record, size_t columns, bool header) {
  // The first `columns` members are the row's values in order, so a column key serves directly as
  // an index, and "header", appended first, sits at members[columns]. With 3 columns, field "1"
  // overwrites the second value and "5" is appended.
  auto& members = record.members();
  if (header) members.emplace_back("header", json::Value("true"));
  if (!fields_) return;
  for (const auto& [name, value] : fields_->entries()) {
    size_t index = 0;
    if (columnIndex(name, columns, index)) {
      members[index].second = value;
    } else if (header && name == "header") {
      members[columns].second = value;
    } else {
      members.emplace_back(name, value);
    }
  }
}

void PMParser::putError(const std::exception& e) {
  json::Object record;
  const char* message = e.what();
  if (message != nullptr && *message != '\0')
    record.append(ERROR_KEY, json::Value(message));
  else
    record.append(ERROR_KEY, json::Value());
  storage_->put(record);
}

bool PMParser::onBadRow(const Row& row, const ParseException& error) {
  // A skipped sample row moves the position but does not count towards the limit.
  rowErrors_.push_back({row.begin, error.what()});
  if (isHeaderRow()) return false;  // nothing of the file is read before its head parses
  finished(row);
  return true;
}

void PMParser::onEndAfterBlankLines(const ParseException& error) {
  if (logger_.isDebugEnabled()) {
    const auto& file = state_->getFile();
    logger_.debug("Waiting for a row after blank lines in " + (file ? *file : "null") + ": " +
                  error.what());
  }
}

}  // namespace zarvent::parser::perfmon
