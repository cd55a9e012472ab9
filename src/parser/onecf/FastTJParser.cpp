#include "parser/onecf/FastTJParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "agent/server/BufferedRandomAccessFileStream.h"
#include "agent/server/FileState.h"
#include "agent/server/IOException.h"
#include "agent/server/TextHash.h"
#include "json/Writer.h"
#include "parser/ParseException.h"
#include "parser/onecf/LenientCalendar.h"
#include "parser/onecf/TJParserRules.h"
#include "parser/onecf/Utf8Text.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::textHash;
using json::Array;
using json::Object;
using json::Value;
using namespace tj;

// Whether a file name matches "\d{8}.*\.log" as a whole: the part between the digits and the
// extension may hold no line terminator.
bool isDatedName(std::string_view name) {
  if (name.size() < 12) return false;
  for (int i = 0; i < 8; ++i)
    if (!isDigit(name[i])) return false;
  if (name.substr(name.size() - 4) != ".log") return false;
  std::string_view middle = name.substr(8, name.size() - 12);
  for (size_t i = 0; i < middle.size(); ++i) {
    const char c = middle[i];
    if (c == '\n' || c == '\r') return false;
    if (middle.substr(i, 2) == "\xC2\x85" || middle.substr(i, 3) == "\xE2\x80\xA8" ||
        middle.substr(i, 3) == "\xE2\x80\xA9")
      return false;
  }
  return true;
}

std::string rightPadded(int value, size_t width) {
  std::string s = std::string(width, '0') + std::to_string(value);
  return s.substr(s.size() - width);
}

// The reader's input over a file stream. The window is filled with block reads of the stream and
// keeps the bytes of the record being read, so record building takes every value straight from
// memory; only a record longer than MAX_KEEP is read back through the stream. Each refill reads
// what the parse's budget still needs (at least as much as the window keeps, so a long record
// costs few reads), so a small pull reads little more than it serves.
class StreamInput : public FastTJParser::Input {
 public:
  static constexpr size_t MAX_KEEP = 64u << 20;

  StreamInput(agent::server::BufferedRandomAccessFileStream& stream, FastTJParser::Window& buffer,
              const FastTJParser& parser)
      : stream_(stream), buffer_(buffer), parser_(parser) {
    if (buffer_.size < static_cast<size_t>(FastTJParser::STREAM_BUFFER_SIZE)) {
      buffer_.bytes.reset(new uint8_t[FastTJParser::STREAM_BUFFER_SIZE]);
      buffer_.size = FastTJParser::STREAM_BUFFER_SIZE;
    }
    base_ = windowOffset = limOffset = keepFrom = stream_.getPosition();
    cur = lim = buffer_.bytes.get();
  }

  bool refill() override {
    const int64_t keep = std::clamp(keepFrom, base_, limOffset);
    size_t kept = static_cast<size_t>(limOffset - keep);
    if (kept > MAX_KEEP) kept = 0;
    uint8_t* data = buffer_.bytes.get();
    if (kept > 0 && keep > base_) std::memmove(data, data + (keep - base_), kept);
    base_ = windowOffset = limOffset - static_cast<int64_t>(kept);
    if (buffer_.size - kept < buffer_.size / 2) {
      auto bigger = std::unique_ptr<uint8_t[]>(new uint8_t[buffer_.size * 2]);
      std::memcpy(bigger.get(), data, kept);
      buffer_.bytes = std::move(bigger);
      buffer_.size *= 2;
      data = buffer_.bytes.get();
    }
    const size_t room = std::min<size_t>(buffer_.size - kept, INT32_MAX);
    const size_t want = std::min(room, std::max(parser_.bytesWanted(), kept));
    const int32_t n =
        stream_.readSome(reinterpret_cast<char*>(data + kept), static_cast<int32_t>(want));
    const size_t filled = kept + static_cast<size_t>(std::max(n, 0));
    cur = data + kept;
    lim = data + filled;
    limOffset = base_ + static_cast<int64_t>(filled);
    return n > 0;
  }

  std::string_view bytesAt(int64_t off, size_t n) override {
    if (off >= base_ && off + static_cast<int64_t>(n) <= limOffset)
      return {reinterpret_cast<const char*>(buffer_.bytes.get() + (off - base_)), n};
    // Bytes that left the window: read them back and return to where the window ends.
    n = std::min<size_t>(n, INT32_MAX);
    scratch_.resize(n);
    stream_.seek(off);
    const int32_t got = n == 0 ? 0 : stream_.read(scratch_.data(), 0, static_cast<int32_t>(n));
    stream_.seek(limOffset);
    return {scratch_.data(), static_cast<size_t>(std::max(got, 0))};
  }

  void seek(int64_t off) override {
    if (off >= base_ && off <= limOffset) {
      cur = buffer_.bytes.get() + (off - base_);
      return;
    }
    stream_.seek(off);
    base_ = windowOffset = limOffset = off;
    cur = lim = buffer_.bytes.get();
  }

 private:
  agent::server::BufferedRandomAccessFileStream& stream_;
  FastTJParser::Window& buffer_;
  const FastTJParser& parser_;
  int64_t base_ = 0;  // file offset of buffer_[0]
  std::string scratch_;
};
}  // namespace

void FastTJParser::KeyValuesRecord::clear() {
  direct = false;
  propertyCount = 0;
  lockList.reinit();
  record.clear();
  record.finish();
  hasContext = false;
  processName.reset();
  computerName.reset();
  user.reset();
  complete = false;
  contextEvent = false;
  skip = true;
}

FastTJParser::MemoryInput::MemoryInput(std::string_view data, int64_t base, int64_t start)
    : data_(data), base_(base) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  lim = p + data.size();
  limOffset = base + static_cast<int64_t>(data.size());
  windowOffset = base;
  seek(start);
}

std::string_view FastTJParser::MemoryInput::bytesAt(int64_t off, size_t n) {
  const int64_t rel = off - base_;
  if (rel < 0 || static_cast<uint64_t>(rel) > data_.size()) return {};
  return data_.substr(static_cast<size_t>(rel), n);
}

void FastTJParser::MemoryInput::seek(int64_t off) {
  const auto* p = reinterpret_cast<const uint8_t*>(data_.data());
  const int64_t rel = std::clamp<int64_t>(off - base_, 0, static_cast<int64_t>(data_.size()));
  cur = p + rel;
}

// ---------------------------------------------------------------------------------------------
// Set-up and hand-off.

FastTJParser::FastTJParser(agent::server::logging::Logger logger) : logger_(std::move(logger)) {}

FastTJParser::~FastTJParser() = default;

void FastTJParser::setStorage(reader::ParserRecordsStorage* storage) { storage_ = storage; }

void FastTJParser::parse(agent::server::FileState& state, const std::string& /*encoding*/,
                         int64_t start, int32_t maxRecords,
                         const agent::server::filter::FilterPtr& filter,
                         const ParserParameters* params) {
  startPosition_ = consumedEnd_ = start;
  if (maxRecords < 1) return;
  agent::server::RandomAccessFilePtr file = state.getOpenedRandomAccessFile();
  // A file that cannot be opened fails the parse with no message of its own.
  if (!file) throw agent::server::IOException("null");
  const agent::server::PredefinedFieldsPtr fields = state.getFields();
  // A built filter is never changed: every file's parse shares the request's.
  auto combined = agent::server::filter::Filter::and_(state.getFilter(), filter);
  agent::server::BufferedRandomAccessFileStream stream(file, STREAM_BUFFER_SIZE);
  const std::string path = state.getFile() ? *state.getFile() : std::string();
  const std::string name = state.getFileName() ? *state.getFileName() : std::string();
  try {
    stream.seek(start);
    StreamInput input(stream, window_, *this);
    parseInput(input, name, path, maxRecords, std::move(combined),
               fields ? &fields->entries() : nullptr, params);
  } catch (...) {
    try {
      stream.close();
    } catch (...) {
      // The parse's own failure is the one to report.
    }
    throw;
  }
  stream.close();
}

size_t FastTJParser::bytesWanted() const {
  const int64_t left = static_cast<int64_t>(maxRecords_) - recordCount_;
  if (left <= 0) return MIN_READ;
  const int64_t consumed = consumedEnd_ - startPosition_;
  const double perRecord = recordCount_ > 0 && consumed > 0
                               ? static_cast<double>(consumed) / static_cast<double>(recordCount_)
                           : bytesPerRecord_ > 0 ? bytesPerRecord_
                                                 : 512.0;
  const double want = static_cast<double>(left) * perRecord * 1.25 + MIN_READ;
  return static_cast<size_t>(
      std::clamp(want, static_cast<double>(MIN_READ), static_cast<double>(STREAM_BUFFER_SIZE)));
}

void FastTJParser::parseInput(Input& input, std::string_view fileName, const std::string& path,
                              int32_t maxRecords, agent::server::filter::FilterPtr filter,
                              const json::Object* fields, const ParserParameters* params) {
  startPosition_ = consumedEnd_ = input.position();
  if (maxRecords < 1) return;
  maxRecords_ = maxRecords;
  fields_ = fields;
  filter_ = std::move(filter);
  filterNeedsMaps_ = false;
  prepareFields();
  in_ = &input;
  input.keepFrom = input.position();
  try {
    read(fileName, path, params);
  } catch (...) {
    previousTable_->clear();
    currentTable_->clear();
    in_ = nullptr;
    throw;
  }
  previousTable_->clear();
  currentTable_->clear();
  in_ = nullptr;
  // The next file's first read is sized by what this one's records took.
  if (recordCount_ > 0 && consumedEnd_ > startPosition_)
    bytesPerRecord_ =
        static_cast<double>(consumedEnd_ - startPosition_) / static_cast<double>(recordCount_);
}

bool FastTJParser::onLogRecord(KeyValuesRecord& table) {
  if (recordCount_ >= maxRecords_) return false;
  if (table.skip) return true;
  consumedEnd_ = table.position - 1;
  OneCTJRecord& rec = table.record;
  bool result = true;
  // A record the filter refuses from its scan is finished with; one the filter cannot judge so
  // goes through its map.
  bool judged = false;
  if (table.direct && filter_) {
    try {
      switch (filterScanned(table)) {
        case ScannedVerdict::PASS:
          break;
        case ScannedVerdict::REFUSE:
          if (delay_ >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
          result = recordCount_ < maxRecords_;
          judged = true;
          break;
        case ScannedVerdict::NEEDS_MAP:
          filterNeedsMaps_ = true;
          buildMap(table);
          break;
      }
    } catch (const std::exception& e) {
      Object error;
      error.append("LOGSERIALIZEERROR", std::string(e.what()));
      storage_->put(error);
      result = false;
      judged = true;
    }
  }
  Object& map = rec.map();  // after a map was built for the filter: building picks the map
  Value* locks = !table.direct && rec.hasLocks ? map.find("Locks") : nullptr;
  if (judged) {
    // Refused, or its test failed.
  } else if (table.direct) {
    result = storeRecordJson(table);
  } else if (!rec.hasLocks) {
    result = filterAndStoreRecord(map);
  } else if (!locks || !locks->isArray() || locks->asArray().empty()) {
    map.set("Locks", "");
    result = filterAndStoreRecord(map);
  } else {
    result = storeLockElements(table, locks->asArray());
  }
#if defined(__GLIBC__)
  if (++offeredCount_ % 10000 == 0) malloc_trim(0);
#else
  ++offeredCount_;
#endif
  return result;
}

bool FastTJParser::filterAndStoreRecord(json::Object& record) {
  try {
    if (!filter_ || filter_->accept(record)) {
      ++recordCount_;
      if (fields_)
        for (const auto& f : *fields_) record.set(f.first, f.second);
      storage_->put(record);
    }
    if (delay_ >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
    return recordCount_ < maxRecords_;
  } catch (const std::exception& e) {
    Object error;
    error.append("LOGSERIALIZEERROR", std::string(e.what()));
    storage_->put(error);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The reader.

void FastTJParser::startRead(std::string_view fileName, const ParserParameters* params) {
  fileName_.assign(fileName);
  int year = 1970, month = 0, day = 1, hour = 0;
  if (isDatedName(fileName)) {
    auto two = [&](size_t i) { return (fileName[i] - '0') * 10 + (fileName[i + 1] - '0'); };
    year = 2000 + two(0);
    month = two(2);
    day = two(4);
    hour = two(6);
  }
  yearText_ = rightPadded(year, 4);
  monthText_ = rightPadded(month, 2);
  dayText_ = rightPadded(day, 2);
  hourText_ = rightPadded(hour, 2);
  fileHourText_ = yearText_ + monthText_ + dayText_ + hourText_;
  baseTime_ = static_cast<uint64_t>(lenientUtcMillis(year, month - 1, day, hour, 0, 0, 0) * 1000 +
                                    MICROS_TO_1970);

  previousTable_->clear();
  currentTable_->clear();
  const int64_t p = in_->position();
  previousTable_->position = currentTable_->position = p;
  // The head's fast run does not move bytePosition_: a failure inside it resumes from here.
  startPosition_ = currentPosition_ = consumedEnd_ = recordStart_ = bytePosition_ = p;
  lineNumber_ = 0;
  recordCount_ = 0;
  offeredCount_ = 0;
  if (params) {
    delay_ = params->delay;
    maxTokenLength_ = params->maxTokenLength;
    if (maxTokenLength_ == INT32_MAX) {
      tokenLimit_ = INT32_MAX;
    } else {
      const double limit = static_cast<double>(maxTokenLength_) * 1.05;
      tokenLimit_ = limit >= 2147483647.0    ? INT32_MAX
                    : limit <= -2147483648.0 ? INT32_MIN
                                             : static_cast<int32_t>(limit);
    }
  } else {
    delay_ = 0;
    maxTokenLength_ = tokenLimit_ = INT32_MAX;
  }
  propertyIndex_ = -1;
  state_ = tj::HEAD_TIME;
  headLength_ = 0;
  minutes_ = seconds_ = fraction_ = 0;
  justBuilt_ = false;
  stop_ = false;
  endOfData_ = false;
  inLocksValue_ = false;
  lastByte_ = -1;
  bounds_ = &currentTable_->bounds[0];
}

void FastTJParser::read(std::string_view fileName, const std::string& path,
                        const ParserParameters* params) {
  startRead(fileName, params);
  for (;;) {
    try {
      scan();
      return;
    } catch (const ParseException& e) {
      if (state_ == tj::LINE_START && !endOfData_) {
        // The line that failed follows a finished record, which is built before it is skipped.
        const bool goOn = buildRecord();
        justBuilt_ = true;
        if (!goOn) return;  // the spool is full: the broken line is met again next time
      }
      // The failing record's start; the parse's start for its first record.
      const int64_t from = std::max<int64_t>(previousTable_->position - 1, startPosition_);
      const int64_t failedAt = currentPosition_;
      std::string message =
          std::string(e.what()) + " at line " + std::to_string(lineNumber_) + "; file " + path;
      if (endOfData_) {
        // The data ends inside the record: it is still being written and is read again from
        // its start next time. Going on here could step past it once the writer completes it.
        if (logger_.isDebugEnabled()) logger_.debug("Incomplete last record: " + message);
        endOfReading();
        return;
      }
      const Resume next = resume();
      if (params && params->logParseExceptions) dumpFragment(path, from, failedAt, *params);
      logger_.error(message);
      if (next != Resume::GO) return;
    }
  }
}

void FastTJParser::fail(const char* message) { throw ParseException(message); }

void FastTJParser::endOfReading() {
  // The record held for a "Context" event that may complete it is finished once the record
  // after it is known to be another event, also when that one is still incomplete.
  const bool nextKnown =
      (state_ == tj::LINE_START || state_ >= tj::LEVEL) && !currentTable_->contextEvent;
  if ((justBuilt_ || nextKnown) && !previousTable_->complete && !previousTable_->contextEvent)
    onLogRecord(*previousTable_);
  previousTable_->clear();
  currentTable_->clear();
}

// Matches the start of a record head, mm:ss.f...-d...,  at the reading position. Returns 1 on a
// match, -1 at the end of the data, 2 when a line feed broke the match and 0 otherwise.
int FastTJParser::matchRecordHead() {
  Input& in = *in_;
  int phase = 0;  // index into the pattern: D D : D D . D+ - D+ ,
  for (;;) {
    const int b = (in.cur < in.lim || in.refill()) ? *in.cur++ : -1;
    if (b < 0) return -1;
    ++currentPosition_;
    const bool digit = b >= '0' && b <= '9';
    switch (phase) {
      case 0:
      case 1:
      case 3:
      case 4:
        if (!digit) return b == '\n' ? 2 : 0;
        ++phase;
        break;
      case 2:
        if (b != ':') return b == '\n' ? 2 : 0;
        ++phase;
        break;
      case 5:
        if (b != '.') return b == '\n' ? 2 : 0;
        ++phase;
        break;
      case 6:  // first fraction digit
      case 8:  // first duration digit
        if (!digit) return b == '\n' ? 2 : 0;
        ++phase;
        break;
      case 7:
        if (b == '-') {
          ++phase;
          break;
        }
        if (!digit) return b == '\n' ? 2 : 0;
        break;
      default:  // 9: more duration digits, then the comma
        if (b == ',') return 1;
        if (!digit) return b == '\n' ? 2 : 0;
    }
  }
}

// After a parse error: goes on at the next line that begins a record head. When the data ends
// first, the read ends at the start of its last line if that may be a record head still being
// written (or the data ends with a line feed), else at the start of the broken record.
FastTJParser::Resume FastTJParser::resume() {
  Input& in = *in_;
  const int64_t broken = previousTable_->position - 1;
  in.seek(bytePosition_);
  currentPosition_ = in.keepFrom = bytePosition_;
  int64_t candidate = -1;
  bool atEnd = false;
  while (candidate < 0 && !atEnd) {
    const int b = (in.cur < in.lim || in.refill()) ? *in.cur++ : -1;
    if (b < 0) {
      candidate = std::max(broken, startPosition_);
      atEnd = true;
      break;
    }
    ++currentPosition_;
    if (b != '\n') continue;
    ++lineNumber_;
    for (;;) {
      const int64_t lineStart = in.keepFrom = currentPosition_;
      const int r = matchRecordHead();
      if (r == 1 || r == -1) {
        candidate = lineStart;
        atEnd = r == -1;
        break;
      }
      if (r == 2) {
        ++lineNumber_;
        continue;
      }
      break;
    }
  }
  in.seek(candidate);
  // Also where the next failure resumes from when it comes before step() moves this: otherwise a
  // record failing inside its head's fast run would be found and failed again forever.
  currentPosition_ = bytePosition_ = candidate;

  // The record held before the broken one is finished: nothing can be merged into it now.
  bool goOn = true, handedAll = true;
  KeyValuesRecord& held = *previousTable_;
  if (!held.skip && !held.contextEvent && !held.complete) {
    handedAll = recordCount_ < maxRecords_;
    goOn = onLogRecord(held);
  }
  if (handedAll) consumedEnd_ = candidate;
  if (atEnd) return Resume::NONE;
  previousTable_->clear();
  currentTable_->clear();
  previousTable_->position = currentTable_->position = candidate + 1;
  recordStart_ = in_->keepFrom = candidate;
  state_ = tj::HEAD_TIME;
  headLength_ = 0;
  minutes_ = seconds_ = fraction_ = 0;
  justBuilt_ = false;
  propertyIndex_ = -1;
  inLocksValue_ = false;
  lockState_ = LOCKS_DONE;
  lastByte_ = '\n';
  bounds_ = &currentTable_->bounds[0];
  return goOn ? Resume::GO : Resume::STOP;
}
}  // namespace zarvent::parser::onecf
