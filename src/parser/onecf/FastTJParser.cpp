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
#include "parser/onecf/Utf8Text.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::textHash;
using json::Array;
using json::Object;
using json::Value;

// Byte columns of the reader's transition table.
enum : uint8_t { C_OTHER, C_LF, C_CR, C_DQ, C_AP, C_COMMA, C_HYPHEN, C_EQ };

struct ByteTables {
  uint8_t column[256];
  bool nameStop[256];  // bytes that end a run of plain name bytes
  ByteTables() {
    std::memset(column, C_OTHER, sizeof column);
    column['\n'] = C_LF;
    column['\r'] = C_CR;
    column['"'] = C_DQ;
    column['\''] = C_AP;
    column[','] = C_COMMA;
    column['-'] = C_HYPHEN;
    column['='] = C_EQ;
    for (int b = 0; b < 256; ++b) nameStop[b] = b >= 0x80 || column[b] != C_OTHER;
  }
};
const ByteTables kTables;

// States of the lock-list reader.
enum LockState : int {
  EXPECT_VALUE = 0,
  EXPECT_TYPE = 1,
  EXPECT_FIELD = 2,
  EXPECT_ELEMENT = 3,
  SPACE_NAME = 4,
  FIELD_NAME = 5,
  PLAIN_VALUE = 6,
  DQUOTED_VALUE = 7,
  SQUOTED_VALUE = 8,
  TYPE_NAME = 9,
  AFTER_DQUOTE = 10,
  AFTER_SQUOTE = 11,
  LOCKS_DONE = 12,
  OUTER_DQUOTE_PENDING = 13,
  OUTER_SQUOTE_PENDING = 14,
};

// Reader states of a "Locks" value as a whole (the outer form).
constexpr int OUTER_PLAIN = 11, OUTER_DQUOTED = 12, OUTER_SQUOTED = 14;

// Property names with rules of their own.
enum class Special {
  NONE,
  CONTEXT,
  SQL,
  PROCESS_NAME,
  COMPUTER_NAME,
  USR,
  ESCALATING,
  WAIT_CONNECTIONS,
  LKSRC
};

Special special(std::string_view name) {
  switch (name.size()) {
    case 3:
      if (name == "Sql") return Special::SQL;
      if (name == "Usr") return Special::USR;
      break;
    case 5:
      if (name == "lksrc") return Special::LKSRC;
      break;
    case 7:
      if (name == "Context") return Special::CONTEXT;
      break;
    case 10:
      if (name == "escalating") return Special::ESCALATING;
      break;
    case 13:
      if (name == "p:processName") return Special::PROCESS_NAME;
      break;
    case 14:
      if (name == "t:computerName") return Special::COMPUTER_NAME;
      break;
    case 15:
      if (name == "WaitConnections") return Special::WAIT_CONNECTIONS;
      break;
  }
  return Special::NONE;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a record writes `key` for its head or for a property of another name.
bool isRecordKey(std::string_view key) {
  static constexpr std::string_view keys[] = {
      "dateTime", "onlyTime",      "timestamp", "duration",        "startDateTime",
      "event",    "event.hash()",  "level",     "ContextLastLine", "ContextLastLine.hash()",
      "Sql.p_N",  "Sql.p_N.hash()"};
  for (std::string_view k : keys)
    if (key == k) return true;
  return false;
}

// Compact JSON written over a buffer whose size is room, as json::writeCompactAt writes it.
inline size_t putRaw(std::string& buffer, size_t at, std::string_view bytes) {
  if (buffer.size() - at < bytes.size()) [[unlikely]]
    buffer.resize(std::max(buffer.size() * 2, at + bytes.size() + 4096));
  std::memcpy(buffer.data() + at, bytes.data(), bytes.size());
  return at + bytes.size();
}

// Whether every byte is printable ASCII, DEL, tab, line feed or carriage return (the bytes a
// value is taken unchanged for), with their textHash: eight bytes a step.
inline bool printableAsciiHash(std::string_view bytes, uint32_t& hash) {
  constexpr uint32_t P1 = 31, P2 = P1 * P1, P3 = P2 * P1, P4 = P3 * P1, P5 = P4 * P1, P6 = P5 * P1,
                     P7 = P6 * P1, P8 = P7 * P1;
  constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
  auto printable = [](uint8_t b) {
    return (b >= 0x20 && b < 0x80) || b == 9 || b == 10 || b == 13;
  };
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = p + bytes.size();
  uint32_t h = 0;
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // Some byte is 0x80 or more, or below 0x20: each is looked at.
    if (((w | ((w - ONES * 0x20) & ~w)) & HIGHS) != 0)
      for (int k = 0; k < 8; ++k)
        if (!printable(p[k])) return false;
    h = h * P8 + p[0] * P7 + p[1] * P6 + p[2] * P5 + p[3] * P4 + p[4] * P3 + p[5] * P2 + p[6] * P1 +
        p[7];
  }
  for (; p < end; ++p) {
    if (!printable(*p)) return false;
    h = h * 31 + *p;
  }
  hash = h;
  return true;
}

// Where the parameter block of an SQL text ("\np_0:") starts, or npos. Every line of the text
// begins after a line feed, so the search looks for a line feed and "p" together.
size_t findParameters(std::string_view sql) {
  constexpr std::string_view MARK = "\np_0:";
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), p = _mm_set1_epi8('p');
  for (; i + 17 <= sql.size(); i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sql.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sql.data() + i + 1));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, p))));
    for (; hits != 0; hits &= hits - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(hits));
      if (sql.substr(at, MARK.size()) == MARK) return at;
    }
  }
#endif
  return sql.find(MARK, i);
}

inline int popcount16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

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

int32_t listHash(const std::vector<std::string>& items) {
  uint32_t h = 1;
  for (const auto& s : items) h = 31 * h + static_cast<uint32_t>(textHash(s));
  return static_cast<int32_t>(h);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (;;) {
    size_t k = text.find(from, i);
    if (k == std::string_view::npos) break;
    out.append(text.substr(i, k - i));
    out.append(to);
    i = k + from.size();
  }
  out.append(text.substr(i));
  return out;
}

// The text without its first `n` and last `n` characters ("" when it is not that long).
std::string_view dropEnds(std::string_view text, size_t n) {
  size_t b = 0, e = text.size();
  for (size_t k = 0; k < n && b < e; ++k) {
    ++b;
    while (b < e && (static_cast<uint8_t>(text[b]) & 0xC0) == 0x80) ++b;
  }
  for (size_t k = 0; k < n && e > b; ++k) {
    --e;
    while (e > b && (static_cast<uint8_t>(text[e]) & 0xC0) == 0x80) --e;
  }
  return text.substr(b, e - b);
}

std::string enclose(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

// A lock-record value as its flag says it was written.
std::string convertLockValue(std::string_view text, int32_t flag) {
  switch (flag) {
    case 3:
      return enclose(replaceAll(replaceAll(dropEnds(text, 1), "''", "'"), "\"", "\"\""));
    case 4:
    case 5:
      return replaceAll(text, "\"\"", "\"");
    case 6:
      return enclose(replaceAll(dropEnds(text, 1), "''", "'"));
    case 7:
    case 8:
      return replaceAll(text, "''", "'");
    case 9:
      return enclose(replaceAll(replaceAll(dropEnds(text, 2), "''''", "'"), "\"", "\"\""));
    default:
      return std::string(text);
  }
}

const std::string* textMember(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  return v && v->isString() ? &v->asString() : nullptr;
}

bool sameOptionalText(const std::string* a, const std::string* b) {
  if (!a || !b) return a == b;
  return *a == *b;
}

// Members of a lock element as a set: space, type and the field names of its first record;
// an absent value is a member of its own.
using LockMemberId = std::vector<std::optional<std::string>>;

LockMemberId lockMemberId(const Object& element) {
  LockMemberId id;
  auto add = [&](const Value* v) {
    if (v && v->isString())
      id.emplace_back(v->asString());
    else
      id.emplace_back(std::nullopt);
  };
  add(element.find("space"));
  add(element.find("type"));
  const Value* records = element.find("records");
  if (records && records->isArray() && !records->asArray().empty()) {
    const Value& first = records->asArray().front();
    if (first.isObject())
      for (const auto& m : first.asObject()) id.emplace_back(m.first);
  }
  std::sort(id.begin(), id.end());
  id.erase(std::unique(id.begin(), id.end()), id.end());
  return id;
}

int32_t recordsListHash(const Array& records) {
  uint32_t h = 1;
  for (const Value& r : records) {
    uint32_t mh = 0;
    if (r.isObject())
      for (const auto& m : r.asObject())
        mh += static_cast<uint32_t>(textHash(m.first)) ^
              static_cast<uint32_t>(m.second.isString() ? textHash(m.second.asString()) : 0);
    h = 31 * h + mh;
  }
  return static_cast<int32_t>(h);
}

int64_t intMember(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  return v && v->isInt() ? v->asInt() : 0;
}

// The reader's input over a file stream. The window is filled with block reads of the stream and
// keeps the bytes of the record being read, so record building takes every value straight from
// memory; only a record longer than MAX_KEEP is read back through the stream.
class StreamInput : public FastTJParser::Input {
 public:
  static constexpr size_t MAX_KEEP = 64u << 20;

  StreamInput(agent::server::BufferedRandomAccessFileStream& stream, std::vector<uint8_t>& buffer)
      : stream_(stream), buffer_(buffer) {
    if (buffer_.size() < static_cast<size_t>(FastTJParser::STREAM_BUFFER_SIZE))
      buffer_.resize(static_cast<size_t>(FastTJParser::STREAM_BUFFER_SIZE));
    base_ = limOffset = keepFrom = stream_.getPosition();
    cur = lim = buffer_.data();
  }

  bool refill() override {
    const int64_t keep = std::clamp(keepFrom, base_, limOffset);
    size_t kept = static_cast<size_t>(limOffset - keep);
    if (kept > MAX_KEEP) kept = 0;
    if (kept > 0 && keep > base_)
      std::memmove(buffer_.data(), buffer_.data() + (keep - base_), kept);
    base_ = limOffset - static_cast<int64_t>(kept);
    if (buffer_.size() - kept < buffer_.size() / 2) buffer_.resize(buffer_.size() * 2);
    const size_t room = std::min<size_t>(buffer_.size() - kept, INT32_MAX);
    const int32_t n = stream_.read(reinterpret_cast<char*>(buffer_.data()),
                                   static_cast<int32_t>(kept), static_cast<int32_t>(room));
    const size_t filled = kept + static_cast<size_t>(std::max(n, 0));
    cur = buffer_.data() + kept;
    lim = buffer_.data() + filled;
    limOffset = base_ + static_cast<int64_t>(filled);
    return n > 0;
  }

  std::string_view bytesAt(int64_t off, size_t n) override {
    if (off >= base_ && off + static_cast<int64_t>(n) <= limOffset)
      return {reinterpret_cast<const char*>(buffer_.data() + (off - base_)), n};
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
      cur = buffer_.data() + (off - base_);
      return;
    }
    stream_.seek(off);
    base_ = limOffset = off;
    cur = lim = buffer_.data();
  }

 private:
  agent::server::BufferedRandomAccessFileStream& stream_;
  std::vector<uint8_t>& buffer_;
  int64_t base_ = 0;  // file offset of buffer_[0]
  std::string scratch_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pooled lock objects and tables.

const FastTJParser::Token& FastTJParser::LockElement::addToken(int64_t start, int64_t end,
                                                               int8_t kind, int32_t index,
                                                               int32_t flag) {
  if (static_cast<size_t>(used) == tokens.size()) tokens.emplace_back();
  Token& t = tokens[static_cast<size_t>(used++)];
  t.start = start;
  t.end = end;
  t.kind = kind;
  t.index = index;
  t.flag = flag;
  return t;
}

FastTJParser::LockElement& FastTJParser::Lock::addLockElement() {
  if (static_cast<size_t>(used) == elements.size()) {
    elements.emplace_back();
    ++used;
    return elements.back();
  }
  LockElement& e = elements[static_cast<size_t>(used++)];
  e.reinit();
  return e;
}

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
  auto combined =
      agent::server::filter::Filter::and_(state.getFilter(), filter ? filter->copy() : nullptr);
  agent::server::BufferedRandomAccessFileStream stream(file, STREAM_BUFFER_SIZE);
  const std::string path = state.getFile() ? state.getFile()->string() : std::string();
  const std::string name = state.getFileName() ? *state.getFileName() : std::string();
  try {
    stream.seek(start);
    StreamInput input(stream, window_);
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

void FastTJParser::parseInput(Input& input, std::string_view fileName, const std::string& path,
                              int32_t maxRecords, agent::server::filter::FilterPtr filter,
                              const json::Object* fields, const ParserParameters* params) {
  startPosition_ = consumedEnd_ = input.position();
  if (maxRecords < 1) return;
  maxRecords_ = maxRecords;
  fields_ = fields;
  filter_ = std::move(filter);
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
}

bool FastTJParser::onLogRecord(KeyValuesRecord& table) {
  if (recordCount_ >= maxRecords_) return false;
  if (table.skip) return true;
  consumedEnd_ = table.position - 1;
  OneCTJRecord& rec = table.record;
  Object& map = rec.map();
  bool result = true;
  Value* locks = !table.direct && rec.hasLocks ? map.find("Locks") : nullptr;
  if (table.direct) {
    result = storeRecordJson(table);
  } else if (!rec.hasLocks) {
    result = filterAndStoreRecord(map);
  } else if (!locks || !locks->isArray() || locks->asArray().empty()) {
    map.set("Locks", "");
    result = filterAndStoreRecord(map);
  } else {
    Array elements = std::move(locks->asArray());
    bool sameSpace = false;
    for (size_t i = 0; i < elements.size() && !sameSpace; ++i)
      for (size_t j = i + 1; j < elements.size() && !sameSpace; ++j)
        sameSpace = sameOptionalText(textMember(elements[i].asObject(), "space"),
                                     textMember(elements[j].asObject(), "space"));
    if (elements.size() >= 2 && sameSpace) {
      std::vector<LockMemberId> ids{lockMemberId(elements[0].asObject())};
      size_t i = 1;
      while (i < elements.size()) {
        LockMemberId id = lockMemberId(elements[i].asObject());
        auto same = std::find(ids.begin(), ids.end(), id);
        if (same == ids.end()) {
          ids.push_back(std::move(id));
          ++i;
          continue;
        }
        Object& target = elements[static_cast<size_t>(same - ids.begin())].asObject();
        Object& merged = elements[i].asObject();
        Array& into = target.find("records")->asArray();
        for (Value& r : merged.find("records")->asArray()) into.push_back(std::move(r));
        target.set("recordsCount",
                   intMember(target, "recordsCount") + intMember(merged, "recordsCount"));
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (size_t k = 0; k < elements.size(); ++k) {
      if (k >= 1) {
        map.set("timestamp", std::to_string(rec.recordTimestamp + static_cast<int64_t>(k)));
        map.set("duration", std::to_string(table.duration + static_cast<int64_t>(k)));
      }
      Object& e = elements[k].asObject();
      e.set("granularity", rec.escalating || intMember(e, "recordsCount") == 0 ? "table" : "field");
      e.set("records.hash()", recordsListHash(e.find("records")->asArray()));
      map.set("Locks", std::move(e));
      if (!filterAndStoreRecord(map)) result = false;
    }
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
// Parse-error dumps.

std::string FastTJParser::makeParserErrorsLogDir(const ParserParameters& params) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Without a working directory the dumps go where relative paths lead, never to the root.
  std::string dir = ec ? params.parserErrorLog : cwd.string() + "/" + params.parserErrorLog;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

bool FastTJParser::copyFileFragment(const std::string& source, int64_t from, int64_t to,
                                    const std::string& target) {
  if (from < 0) return false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Never write through an existing file or a link placed at the dump's name.
  const int out =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[8192];
  int64_t offset = from;
  int64_t remaining = to - from;
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, sizeof buffer));
    const ssize_t got = ::pread(in, buffer, want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
    offset += got;
    remaining -= got;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

namespace {

// Whether the regular file `target` holds exactly bytes [from, to) of `source` (fewer when the
// source ends first).
bool sameFragment(const std::string& source, int64_t from, int64_t to, const std::string& target) {
  auto slurp = [](int fd, int64_t offset, int64_t limit, std::string& out) {
    char buffer[8192];
    while (limit > 0) {
      const ssize_t got =
          ::pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(limit, sizeof buffer)), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      out.append(buffer, static_cast<size_t>(got));
      offset += got;
      limit -= got;
    }
    return true;
  };
  const int t = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (t < 0) return false;
  const int s = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  std::string a, b;
  const bool ok = s >= 0 && slurp(t, 0, to - from + 1, a) && slurp(s, from, to - from, b);
  ::close(t);
  if (s >= 0) ::close(s);
  return ok && a == b;
}

}  // namespace

void FastTJParser::dumpFragment(const std::string& path, int64_t from, int64_t failedAt,
                                const ParserParameters& params) {
  const std::string base = makeParserErrorsLogDir(params) + "/" + fileName_ + "." +
                           std::to_string(from) + "." + std::to_string(failedAt) + ".parse_error";
  // A name already taken holds the same fragment when the same failure is met again; another
  // file of that name and range (after a rotation) gets the next free numeric suffix.
  for (int k = 0; k < 1000; ++k) {
    const std::string target = k == 0 ? base : base + "." + std::to_string(k);
    if (copyFileFragment(path, from, failedAt + 256, target)) return;
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || sameFragment(path, from, failedAt + 256, target))
      return;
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
  startPosition_ = currentPosition_ = consumedEnd_ = recordStart_ = p;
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
  state_ = 1;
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
      if (state_ == 0 && !endOfData_) {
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
  const bool nextKnown = (state_ == 0 || state_ >= 7) && !currentTable_->contextEvent;
  if ((justBuilt_ || nextKnown) && !previousTable_->complete && !previousTable_->contextEvent)
    onLogRecord(*previousTable_);
  previousTable_->clear();
  currentTable_->clear();
}

void FastTJParser::scan() {
  Input& in = *in_;
  for (;;) {
    if (state_ >= 1 && state_ <= 7) fastHead();
    if (state_ == 8) fastProperties();
    if (!inLocksValue_) {
      if (state_ == 11 || state_ == 12 || state_ == 14)
        fastValue();
      else if (state_ == 9)
        fastName();
    }
    bytePosition_ = currentPosition_;
    int b = (in.cur < in.lim || in.refill()) ? *in.cur++ : -1;
    ++currentPosition_;
    uint8_t bytes[4];
    int n = 1;
    if (b >= 0x80) {
      n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
      if (n == 0) fail("wrong utf-8 symbol");
      bytes[0] = static_cast<uint8_t>(b);
      for (int k = 1; k < n; ++k) {
        const int c = (in.cur < in.lim || in.refill()) ? *in.cur++ : -1;
        ++currentPosition_;
        if (c < 0) endOfData_ = true;
        if (c < 0 || (c & 0xC0) != 0x80) fail("wrong utf-8 symbol");
        bytes[k] = static_cast<uint8_t>(c);
      }
    } else if (b >= 0) {
      bytes[0] = static_cast<uint8_t>(b);
    } else {
      endOfData_ = true;
    }
    step(b, n, bytes);
    lastByte_ = b;
    if (stop_ || b < 0) {
      endOfReading();
      return;
    }
  }
}

// The first byte from p on that needs a look in a value: `stop1`, `stop2`, a byte that does not
// begin a well-formed character lying wholly before `lim`, or `lim`. Line feeds passed are counted
// into `lines` when `countLines` is set.
static const uint8_t* scanValue(const uint8_t* p, const uint8_t* const lim, const uint8_t stop1,
                                const uint8_t stop2, const bool countLines, int64_t& lines) {
  for (;;) {
#if defined(__SSE2__)
    const __m128i s1 = _mm_set1_epi8(static_cast<char>(stop1));
    const __m128i s2 = _mm_set1_epi8(static_cast<char>(stop2));
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i leadBits = _mm_set1_epi8(static_cast<char>(0xE0)),
                  lead = _mm_set1_epi8(static_cast<char>(0xC0)),
                  contBits = _mm_set1_epi8(static_cast<char>(0xC0)),
                  cont = _mm_set1_epi8(static_cast<char>(0x80));
    while (lim - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      unsigned stops = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, s1), _mm_cmpeq_epi8(v, s2))));
      if (high != 0) {
        // Two-byte characters (Cyrillic text) that lie wholly in the block need no look.
        const unsigned leads = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, leadBits), lead)));
        const unsigned conts = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, contBits), cont)));
        const unsigned pairs = leads & (conts >> 1);
        stops |= high & ~(pairs | (pairs << 1));
      }
      const unsigned lfs =
          countLines ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl))) : 0;
      if (stops == 0) {
        if (lfs) lines += popcount16(lfs);
        p += 16;
        continue;
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
      if (lfs) lines += popcount16(lfs & ((1u << k) - 1));
      p += k;
      break;
    }
#endif
    while (p < lim) {
      const uint8_t c = *p;
      if (c >= 0x80 || c == stop1 || c == stop2) break;
      lines += c == '\n' && countLines;
      ++p;
    }
    if (p >= lim || *p < 0x80) return p;
    const uint8_t c = *p;
    const int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || lim - p < n) return p;
    for (int k = 1; k < n; ++k)
      if ((p[k] & 0xC0) != 0x80) return p;
    p += n;
  }
}

// Runs of value bytes that change nothing but the position (and the line count) are skipped
// in bulk; the character that ends the run is left to step().
void FastTJParser::fastValue() {
  Input& in = *in_;
  const uint8_t* const start = in.cur;
  int64_t lines = 0;
  const uint8_t stop1 = state_ == 11 ? ',' : state_ == 12 ? '"' : '\'';
  const uint8_t* p =
      scanValue(start, in.lim, stop1, state_ == 11 ? '\n' : stop1, state_ != 11, lines);
  if (p != start) {
    lastByte_ = p[-1];
    currentPosition_ += p - start;
    lineNumber_ += lines;
    in.cur = p;
  }
}

// The record head, mm:ss.ffffff-d,EVENT,L, in one-byte characters: the same transitions as
// step() takes for them. Returns at the first byte of another kind, left to step().
void FastTJParser::fastHead() {
  Input& in = *in_;
  const uint8_t* const start = in.cur;
  const uint8_t* const lim = in.lim;
  const uint8_t* p = start;
  for (; p < lim; ++p) {
    const uint8_t c = *p;
    const bool plain = c < 0x80 && kTables.column[c] == C_OTHER;
    const uint64_t d = static_cast<uint64_t>(static_cast<int64_t>(c) - 48);
    switch (state_) {
      case 1:
        if (plain) {
          timePart(c);
          continue;
        }
        if (c == '-') {
          state_ = 2;
          continue;
        }
        break;
      case 2:
        if (!plain) break;
        shortTimeFormat_ = headLength_ < 12;
        if (shortTimeFormat_) fraction_ *= 100;
        timestamp_ = (minutes_ * 60 + seconds_) * 1000000 + baseTime_ + fraction_;
        duration_ = d;
        state_ = 3;
        continue;
      case 3:
        if (plain) {
          duration_ = duration_ * 10 + d;
          continue;
        }
        if (c == ',') {
          state_ = 4;
          continue;
        }
        break;
      case 4:
        if (!plain) break;
        if (shortTimeFormat_) duration_ *= 100;
        nameCount_ = 0;
        nameAppend(p, 1);
        state_ = 5;
        continue;
      case 5:
        if (plain) {
          nameAppend(p, 1);
          continue;
        }
        if (c == ',') {
          state_ = 6;
          continue;
        }
        break;
      case 6:
        if (!plain) break;
        if (!eventName_) eventName_.emplace();
        nameText(*eventName_);
        currentTable_->contextEvent = *eventName_ == "Context";
        level_ = static_cast<uint32_t>(d);
        state_ = 7;
        continue;
      case 7:
        if (plain) {
          level_ = level_ * 10 + static_cast<uint32_t>(d);
          continue;
        }
        if (c == ',') {
          state_ = 8;
          ++p;
        }
        break;
    }
    break;
  }
  if (p != start) {
    lastByte_ = p[-1];
    currentPosition_ += p - start;
    in.cur = p;
  }
}

// Whole properties, name=value followed by a comma, in the common forms: the same transitions
// as step() takes for them, without a call per byte. Returns at the first byte that is not one of
// these forms, which step() handles; the reader's state is then exactly as step() leaves it.
void FastTJParser::fastProperties() {
  Input& in = *in_;
  const uint8_t* const start = in.cur;
  const uint8_t* const lim = in.lim;
  const uint8_t* p = start;
  const int64_t base = currentPosition_;
  int64_t lines = 0;
  auto pos = [&](const uint8_t* q) { return base + (q - start); };
  while (state_ == 8 && p < lim && !kTables.nameStop[*p] &&
         propertyIndex_ + 1 < KeyValuesRecord::MAX_PROPERTIES) {
    // State 8, then 9: the name.
    ++propertyIndex_;
    bounds_ = &currentTable_->bounds[static_cast<size_t>(propertyIndex_)];
    bounds_->valueStart = 0;
    const uint8_t* q = p + 1;
    while (q < lim && !kTables.nameStop[*q]) ++q;
    nameCount_ = 0;
    nameAppend(p, static_cast<size_t>(q - p));
    state_ = 9;
    if (q >= lim || *q != '=') {
      p = q;
      break;
    }
    // The name is ASCII without hyphens here: its text is its bytes.
    setName(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p)));
    p = q;
    state_ = 10;
    ++p;
    if (bounds_->isLocks || p >= lim) break;
    // State 10: the first byte of the value.
    const uint8_t c = *p;
    if (c == '"' || c == '\'') {
      state_ = c == '"' ? 12 : 14;
      bounds_->valueStart = pos(p) + 1;
      inLocksValue_ = false;
      ++p;
      for (;;) {
        p = scanValue(p, lim, c, c, true, lines);
        if (p >= lim || *p != c) break;  // state 12 or 14 goes on in step()
        if (p + 1 >= lim) break;
        if (p[1] == c) {  // a doubled quote: state 13 or 15, then back
          p += 2;
          continue;
        }
        const uint8_t after = p[1];
        if (after == ',') {
          bounds_->valueEnd = pos(p + 1) - 1;
          state_ = 8;
          p += 2;
        } else if (after == '\n') {
          bounds_->valueEnd = pos(p + 1) - 1;
          ++lines;
          state_ = 0;
          p += 2;
        }
        break;  // anything else after the closing quote is step()'s
      }
      if (state_ != 8) break;
      continue;
    }
    if (c >= 0x80 || kTables.column[c] != C_OTHER) break;
    // A plain value.
    bounds_->valueStart = pos(p);
    state_ = 11;
    inLocksValue_ = false;
    p = scanValue(p + 1, lim, ',', '\n', false, lines);
    if (p >= lim || *p >= 0x80) break;
    if (*p == ',') {
      bounds_->valueEnd = pos(p);
      state_ = 8;
      ++p;
      continue;
    }
    bounds_->valueEnd = p[-1] == '\r' ? pos(p) - 1 : pos(p);  // the line feed
    ++lines;
    state_ = 0;
    ++p;
    break;
  }
  if (p != start) {
    lastByte_ = p[-1];
    currentPosition_ = pos(p);
    lineNumber_ += lines;
    in.cur = p;
  }
}

void FastTJParser::fastName() {
  Input& in = *in_;
  const uint8_t* p = in.cur;
  const uint8_t* const start = p;
  while (p < in.lim && !kTables.nameStop[*p]) ++p;
  if (p != start) {
    nameAppend(start, static_cast<size_t>(p - start));
    lastByte_ = p[-1];
    currentPosition_ += p - start;
    in.cur = p;
  }
}

void FastTJParser::PropertyName::assign(std::string_view text) {
  name.assign(text);
  hashKey.assign(text).append(".hash()");
  nameHash = OneCTJRecord::keyHash(name);
  hashKeyHash = OneCTJRecord::keyHash(hashKey);
  rule = static_cast<int>(special(name));
  isLocks = name == "Locks";
  jsonKey.clear();
  json::appendQuoted(jsonKey, name);
  jsonKey += ':';
  jsonHashKey.clear();
  json::appendQuoted(jsonHashKey, hashKey);
  jsonHashKey += ':';
  plain = !isLocks && !isRecordKey(name) && !name.ends_with(".hash()");
}

const FastTJParser::PropertyName& FastTJParser::KeyValueBounds::noName() {
  static const PropertyName none = [] {
    PropertyName n;
    n.assign({});
    return n;
  }();
  return none;
}

const FastTJParser::PropertyName& FastTJParser::PropertyNames::get(std::string_view text,
                                                                   PropertyName& fallback) {
  const uint32_t hash = OneCTJRecord::keyHash(text);
  size_t i = hash & (SLOTS - 1);
  for (; slots_[i] != 0; i = (i + 1) & (SLOTS - 1)) {
    const PropertyName& known = names_[slots_[i] - 1];
    if (known.nameHash == hash && known.name.size() == text.size() &&
        OneCTJRecord::sameBytes(known.name.data(), text.data(), text.size()))
      return known;
  }
  // A file may name any number of properties: past the table's size they are not kept.
  PropertyName& entry = names_.size() < MAX_NAMES ? names_.emplace_back() : fallback;
  entry.assign(text);
  if (&entry != &fallback) slots_[i] = static_cast<uint32_t>(names_.size());
  return entry;
}

void FastTJParser::setName(std::string_view text) {
  const PropertyName& current = *bounds_->name;
  if (text.size() != current.name.size() ||
      !OneCTJRecord::sameBytes(text.data(), current.name.data(), text.size()))
    bounds_->name = &names_.get(text, bounds_->own);
  bounds_->isLocks = bounds_->name->isLocks;
}

void FastTJParser::nameAppend(const uint8_t* bytes, size_t n) {
  // A capacity limit fails the record like malformed data, so reading goes on after it.
  if (nameCount_ + n > sizeof name_)
    fail("a name of a technological-journal record is longer than 128 bytes");
  if (n == 1)  // head bytes come one at a time: no call for them
    name_[nameCount_] = *bytes;
  else
    std::memcpy(name_ + nameCount_, bytes, n);
  nameCount_ += n;
}

void FastTJParser::nameText(std::string& out) const {
  out.clear();
  appendDecoded(out, name_, nameCount_, false);
}

void FastTJParser::assignName(std::optional<std::string>& out) const {
  if (!out) out.emplace();
  if (nameCount_ == 2 && out->size() == 2) {  // the two digits of minutes or seconds
    (*out)[0] = static_cast<char>(name_[0]);
    (*out)[1] = static_cast<char>(name_[1]);
    return;
  }
  out->assign(reinterpret_cast<const char*>(name_), nameCount_);
}

void FastTJParser::timePart(int b) {
  justBuilt_ = false;
  ++headLength_;
  const uint64_t d = static_cast<uint64_t>(static_cast<int64_t>(b) - 48);
  const uint8_t byte = static_cast<uint8_t>(b);
  switch (headLength_) {
    case 1:
      nameCount_ = 0;
      nameAppend(&byte, 1);
      minutes_ = d;
      break;
    case 2:
      nameAppend(&byte, 1);
      // Head bytes are ASCII: the text is the bytes themselves.
      assignName(minutesText_);
      minutes_ = minutes_ * 10 + d;
      break;
    case 3:
      break;
    case 4:
      nameCount_ = 0;
      nameAppend(&byte, 1);
      seconds_ = d;
      break;
    case 5:
      nameAppend(&byte, 1);
      assignName(secondsText_);
      seconds_ = seconds_ * 10 + d;
      break;
    case 6:
      nameCount_ = 0;
      break;
    default:
      nameAppend(&byte, 1);
      fraction_ = fraction_ * 10 + d;
  }
}

void FastTJParser::enterLockMode(int outerState) {
  inLocksValue_ = true;
  currentLock_ = &currentTable_->lockList;
  currentLock_->reinit();
  lockState_ = EXPECT_ELEMENT;
  lockOuter_ = outerState;
  orphanElement_.reinit();
  lockElement_ = &orphanElement_;
}

void FastTJParser::closeToken(int64_t end) {
  lastToken_ = lockElement_->addToken(tokenStart_, end, tokenKind_, tokenIndex_, tokenFlag_);
}

void FastTJParser::step(int b, int n, const uint8_t* bytes) {
  const int64_t pos = bytePosition_;
  currentByte_ = b;
  const bool lock = inLocksValue_;
  switch (b < 0 ? static_cast<uint8_t>(C_OTHER) : kTables.column[b]) {
    case C_CR:
      return;

    case C_LF:
      switch (state_) {
        case 9:
          nameText(nameScratch_);
          setName(nameScratch_);
          state_ = 0;
          break;
        case 11:
          bounds_->valueEnd = lastByte_ == '\r' ? pos - 1 : pos;
          if (lock) closeToken(bounds_->valueEnd);
          state_ = 0;
          break;
        case 12:
        case 14:
          if (lock) locksValueRead();
          break;
        case 13:
        case 15:
          bounds_->valueEnd = lastByte_ == '\r' ? pos - 2 : pos - 1;
          if (lock) closeToken(bounds_->valueEnd);
          state_ = 0;
          break;
        default:
          state_ = 0;
      }
      ++lineNumber_;
      return;

    case C_DQ:
      switch (state_) {
        case 10:
          state_ = 12;
          bounds_->valueStart = pos + 1;
          if (bounds_->isLocks)
            enterLockMode(OUTER_DQUOTED);
          else
            inLocksValue_ = false;
          return;
        case 11:
        case 14:
          if (lock) locksValueRead();
          return;
        case 12:
          if (lock)
            locksValueRead();
          else
            state_ = 13;
          return;
        case 13:
          state_ = 12;
          if (lock) locksValueRead();
          return;
        default:
          fail("wrong quotation mark appear");
      }

    case C_AP:
      switch (state_) {
        case 10:
          state_ = 14;
          bounds_->valueStart = pos + 1;
          if (bounds_->isLocks)
            enterLockMode(OUTER_SQUOTED);
          else
            inLocksValue_ = false;
          return;
        case 11:
        case 12:
          if (lock) locksValueRead();
          return;
        case 14:
          if (lock)
            locksValueRead();
          else
            state_ = 15;
          return;
        case 15:
          state_ = 14;
          if (lock) locksValueRead();
          return;
        default:
          fail("wrong apostrophe appear");
      }

    case C_COMMA:
      switch (state_) {
        case 3:
          state_ = 4;
          return;
        case 5:
          state_ = 6;
          return;
        case 7:
          state_ = 8;
          return;
        case 10:
          state_ = 8;
          return;
        case 11:
          bounds_->valueEnd = pos;
          if (lock) closeToken(bounds_->valueEnd);
          state_ = 8;
          return;
        case 12:
        case 14:
          if (lock) locksValueRead();
          return;
        case 13:
        case 15:
          bounds_->valueEnd = pos - 1;
          state_ = 8;
          return;
        default:
          fail("wrong comma appearing");
      }

    case C_HYPHEN:
      switch (state_) {
        case 1:
          state_ = 2;
          return;
        case 5:
        case 9:
          return;
        case 10:
          state_ = 11;
          bounds_->valueStart = pos;
          inLocksValue_ = false;
          return;
        case 11:
        case 12:
        case 14:
          if (lock) locksValueRead();
          return;
        default:
          fail("wrong hyphen appearing");
      }

    case C_EQ:
      switch (state_) {
        case 5:
          return;
        case 9:
          nameText(nameScratch_);
          setName(nameScratch_);
          state_ = 10;
          return;
        case 10:
          state_ = 11;
          bounds_->valueStart = pos;
          inLocksValue_ = false;
          return;
        case 11:
        case 12:
        case 14:
          if (lock) locksValueRead();
          return;
        default:
          fail("wrong equals appearing");
      }

    default:
      break;
  }

  // Any other character, and the end of the data (b < 0).
  const int64_t d = (b < 0 ? -1 : static_cast<int8_t>(b)) - 48;
  const size_t count = b < 0 ? 0 : static_cast<size_t>(n);
  switch (state_) {
    case 0: {
      const bool ok = buildRecord();
      justBuilt_ = true;
      if (!ok) {
        stop_ = true;
        return;
      }
      state_ = 1;
      headLength_ = 0;
      minutes_ = seconds_ = fraction_ = 0;
      recordStart_ = in_->keepFrom = pos;
      if (n == 1 && b >= 0) timePart(b);
      return;
    }
    case 1:
      if (n == 1 && b >= 0) timePart(b);
      return;
    case 2:
      shortTimeFormat_ = headLength_ < 12;
      if (shortTimeFormat_) fraction_ *= 100;
      timestamp_ = (minutes_ * 60 + seconds_) * 1000000 + baseTime_ + fraction_;
      duration_ = 0;
      state_ = 3;
      [[fallthrough]];
    case 3:
      duration_ = duration_ * 10 + static_cast<uint64_t>(d);
      return;
    case 4:
      if (shortTimeFormat_) duration_ *= 100;
      nameCount_ = 0;
      state_ = 5;
      [[fallthrough]];
    case 5:
      nameAppend(bytes, count);
      return;
    case 6: {
      if (!eventName_) eventName_.emplace();
      nameText(*eventName_);
      currentTable_->contextEvent = *eventName_ == "Context";
      level_ = 0;
      state_ = 7;
    }
      [[fallthrough]];
    case 7:
      level_ = level_ * 10 + static_cast<uint32_t>(d);
      return;
    case 8:
      if (propertyIndex_ + 1 >= KeyValuesRecord::MAX_PROPERTIES)
        fail("a technological-journal record has more than 64 properties");
      ++propertyIndex_;
      bounds_ = &currentTable_->bounds[static_cast<size_t>(propertyIndex_)];
      bounds_->valueStart = 0;
      nameCount_ = 0;
      nameAppend(bytes, count);
      state_ = 9;
      return;
    case 9:
      nameAppend(bytes, count);
      return;
    case 10:
      bounds_->valueStart = pos;
      state_ = 11;
      if (bounds_->isLocks) {
        enterLockMode(OUTER_PLAIN);
        locksValueRead();
      } else {
        inLocksValue_ = false;
      }
      return;
    case 11:
    case 12:
    case 14:
      if (lock) locksValueRead();
      return;
    default:  // 13, 15
      fail("wrong symbol appearing");
  }
}

void FastTJParser::locksValueRead() {
  const int b = currentByte_;
  const int64_t P = bytePosition_;
  auto start = [this](int8_t kind, int64_t s, int32_t flag) {
    tokenKind_ = kind;
    tokenStart_ = s;
    tokenFlag_ = flag;
  };
  switch (b) {
    case ' ':
      switch (lockState_) {
        case SPACE_NAME:
          lockElement_ = &currentLock_->addLockElement();
          tokenIndex_ = 0;
          closeToken(P);
          lockState_ = EXPECT_TYPE;
          break;
        case TYPE_NAME:
        case PLAIN_VALUE:
        case AFTER_DQUOTE:
        case AFTER_SQUOTE:
          closeToken(P);
          lockState_ = EXPECT_FIELD;
          break;
        default:
          break;
      }
      return;

    case '=':
      switch (lockState_) {
        case SPACE_NAME:
          tokenKind_ = 3;
          closeToken(P);
          lockState_ = EXPECT_VALUE;
          return;
        case FIELD_NAME:
          closeToken(P);
          lockState_ = EXPECT_VALUE;
          return;
        case DQUOTED_VALUE:
        case SQUOTED_VALUE:
          return;
        default:
          fail("wrong equals appearing");
      }

    case ',':
      switch (lockState_) {
        case PLAIN_VALUE:
        case AFTER_DQUOTE:
        case AFTER_SQUOTE:
          closeToken(P);
          ++tokenIndex_;
          lockState_ = EXPECT_ELEMENT;
          return;
        case TYPE_NAME:
          closeToken(P);
          lockState_ = EXPECT_ELEMENT;
          return;
        case DQUOTED_VALUE:
        case SQUOTED_VALUE:
          return;
        case OUTER_DQUOTE_PENDING:
        case OUTER_SQUOTE_PENDING:
          closeToken(P - 1);
          state_ = 8;
          lockState_ = LOCKS_DONE;
          return;
        default:
          fail("wrong comma appearing");
      }

    case '"':
      if (lockOuter_ == OUTER_DQUOTED) {
        switch (lockState_) {
          case EXPECT_VALUE:
            start(4, P + 1, 5);
            lockReturnState_ = DQUOTED_VALUE;
            lockState_ = OUTER_DQUOTE_PENDING;
            return;
          case PLAIN_VALUE:
          case SQUOTED_VALUE:
            lockReturnState_ = lockState_;
            lockState_ = OUTER_DQUOTE_PENDING;
            return;
          case DQUOTED_VALUE:
            lockReturnState_ = AFTER_DQUOTE;
            lockState_ = OUTER_DQUOTE_PENDING;
            return;
          case AFTER_DQUOTE:
            lockReturnState_ = DQUOTED_VALUE;
            lockState_ = OUTER_DQUOTE_PENDING;
            return;
          case TYPE_NAME:
          case AFTER_SQUOTE:
            closeToken(P);
            state_ = 13;
            lockState_ = LOCKS_DONE;
            return;
          case OUTER_DQUOTE_PENDING:
            lockState_ = lockReturnState_;
            return;
          default:
            fail("wrong quotation mark appear");
        }
      }
      switch (lockState_) {
        case EXPECT_VALUE:
          start(4, P, lockOuter_ == OUTER_PLAIN ? 2 : 8);
          lockState_ = DQUOTED_VALUE;
          return;
        case DQUOTED_VALUE:
          lockState_ = AFTER_DQUOTE;
          return;
        case AFTER_DQUOTE:
          lockState_ = DQUOTED_VALUE;
          return;
        case PLAIN_VALUE:
        case SQUOTED_VALUE:
          return;
        default:
          fail("wrong quotation mark appear");
      }

    case '\'':
      if (lockOuter_ == OUTER_SQUOTED) {
        switch (lockState_) {
          case EXPECT_VALUE:
            start(4, P, 9);
            lockReturnState_ = SQUOTED_VALUE;
            lockState_ = OUTER_SQUOTE_PENDING;
            return;
          case PLAIN_VALUE:
          case DQUOTED_VALUE:
            lockReturnState_ = lockState_;
            lockState_ = OUTER_SQUOTE_PENDING;
            return;
          case SQUOTED_VALUE:
            lockReturnState_ = AFTER_SQUOTE;
            lockState_ = OUTER_SQUOTE_PENDING;
            return;
          case AFTER_SQUOTE:
            lockReturnState_ = SQUOTED_VALUE;
            lockState_ = OUTER_SQUOTE_PENDING;
            return;
          case TYPE_NAME:
          case AFTER_DQUOTE:
            closeToken(P);
            state_ = 15;
            lockState_ = LOCKS_DONE;
            return;
          case OUTER_SQUOTE_PENDING:
            lockState_ = lockReturnState_;
            return;
          default:
            fail("wrong apostrophe appear");
        }
      }
      switch (lockState_) {
        case EXPECT_VALUE:
          start(4, P, lockOuter_ == OUTER_PLAIN ? 3 : 6);
          lockState_ = SQUOTED_VALUE;
          return;
        case SQUOTED_VALUE:
          lockState_ = AFTER_SQUOTE;
          return;
        case AFTER_SQUOTE:
          lockState_ = SQUOTED_VALUE;
          return;
        case PLAIN_VALUE:
        case DQUOTED_VALUE:
          return;
        default:
          fail("wrong apostrophe appear");
      }

    case '\n':
      switch (lockState_) {
        case DQUOTED_VALUE:
        case SQUOTED_VALUE:
          return;
        case OUTER_DQUOTE_PENDING:
        case OUTER_SQUOTE_PENDING:
          // The token ends before the closing quote (and the carriage return, when there is one).
          closeToken(lastByte_ == '\r' ? P - 2 : P - 1);
          state_ = 0;
          lockState_ = LOCKS_DONE;
          return;
        default:
          fail("wrong line break appearing");
      }

    default:
      switch (lockState_) {
        case EXPECT_VALUE:
          start(4, P, lockOuter_ == OUTER_PLAIN ? 1 : lockOuter_ == OUTER_DQUOTED ? 4 : 7);
          lockState_ = PLAIN_VALUE;
          return;
        case EXPECT_TYPE:
          start(2, P, 0);
          lockState_ = TYPE_NAME;
          return;
        case EXPECT_FIELD:
          start(3, P, 0);
          lockState_ = FIELD_NAME;
          return;
        case EXPECT_ELEMENT:
          start(1, P, 0);
          lockState_ = SPACE_NAME;
          return;
        case LOCKS_DONE:
          inLocksValue_ = false;
          return;
        case AFTER_DQUOTE:
        case AFTER_SQUOTE:
        case OUTER_DQUOTE_PENDING:
        case OUTER_SQUOTE_PENDING:
          fail("wrong symbol appearing");
        default:
          return;
      }
  }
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
  currentPosition_ = candidate;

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
  state_ = 1;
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

// ---------------------------------------------------------------------------------------------
// Record building.

// Most values are short runs of printable ASCII: those are taken and hashed in one pass.
bool FastTJParser::readShortPlainValue(const KeyValueBounds& kv, std::string& out, int32_t& hash) {
  const int64_t n = kv.valueEnd - kv.valueStart;
  if (n < 0 || n > 64 || n > tokenLimit_) return false;
  const std::string_view raw = stripNewLines(in_->bytesAt(kv.valueStart, static_cast<size_t>(n)));
  uint32_t h;
  if (!printableAsciiHash(raw, h)) return false;
  out.assign(raw);
  hash = static_cast<int32_t>(h);
  return true;
}

void FastTJParser::readValue(const KeyValueBounds& kv, bool xmlCharsOnly, std::string& out) {
  const int64_t n = std::max<int64_t>(kv.valueEnd - kv.valueStart, 0);
  const bool cut = n > tokenLimit_;
  const size_t length = static_cast<size_t>(cut ? std::max<int32_t>(maxTokenLength_, 0) : n);
  std::string_view raw = stripNewLines(in_->bytesAt(kv.valueStart, length));
  appendDecoded(out, raw, xmlCharsOnly);
  if (cut) {
    out += " (... ещё ";
    out += std::to_string(n - maxTokenLength_);
    out += " симв.)";
  }
}

void FastTJParser::putValue(KeyValuesRecord& table, const KeyValueBounds& kv) {
  OneCTJRecord& rec = table.record;
  const PropertyName& property = *kv.name;
  const std::string& name = property.name;
  const std::string& hashKey = property.hashKey;
  const uint32_t nameHash = property.nameHash, hashKeyHash = property.hashKeyHash;
  if (property.isLocks) {
    rec.put(name, nameHash) = buildLockMaps(table.lockList);
    rec.hasLocks = true;
    return;
  }
  const auto rule = static_cast<Special>(property.rule);
  if (kv.valueStart < 1) {
    if (rule == Special::WAIT_CONNECTIONS)
      rec.put(name, nameHash) = Array();
    else
      rec.put(name, nameHash) = Value();
    rec.put(hashKey, hashKeyHash) = 0;
    return;
  }
  int32_t hash = 0;
  switch (rule) {
    case Special::NONE: {
      std::string& s = OneCTJRecord::text(rec.put(name, nameHash));
      if (!readShortPlainValue(kv, s, hash)) {
        readValue(kv, true, s);
        hash = textHash(s);
      }
      break;
    }
    case Special::CONTEXT: {
      std::string& s = OneCTJRecord::text(rec.put(name, nameHash));
      readValue(kv, false, s);
      hash = textHash(s);
      table.hasContext = true;
      table.emptyContext = s.empty();
      scratch_.assign(lastLine(s));
      rec.put(hashKey, hashKeyHash) = hash;
      OneCTJRecord::setText(rec.put("ContextLastLine"), scratch_);
      rec.put("ContextLastLine.hash()") = textHash(scratch_);
      return;
    }
    case Special::SQL: {
      std::string& s = OneCTJRecord::text(rec.put(name, nameHash));
      readValue(kv, false, s);
      const size_t k = findParameters(s);
      if (k == std::string::npos) {
        hash = textHash(s);
        break;
      }
      scratch_.assign(s, k + 1);
      s.resize(k);
      rec.put(hashKey, hashKeyHash) = textHash(s);
      OneCTJRecord::setText(rec.put("Sql.p_N"), scratch_);
      rec.put("Sql.p_N.hash()") = textHash(scratch_);
      return;
    }
    case Special::PROCESS_NAME:
    case Special::COMPUTER_NAME:
    case Special::USR:
    case Special::ESCALATING: {
      std::string& s = OneCTJRecord::text(rec.put(name, nameHash));
      readValue(kv, false, s);
      hash = textHash(s);
      if (rule == Special::PROCESS_NAME) table.processName.set(s);
      if (rule == Special::COMPUTER_NAME) table.computerName.set(s);
      if (rule == Special::USR) table.user.set(s);
      if (rule == Special::ESCALATING) rec.escalating = true;
      break;
    }
    case Special::WAIT_CONNECTIONS:
    case Special::LKSRC: {
      valueText_.clear();
      readValue(kv, false, valueText_);
      std::vector<std::string> items = uniqueArray(valueText_);
      hash = listHash(items);
      Array list;
      list.reserve(items.size());
      for (auto& item : items) list.emplace_back(std::move(item));
      rec.put(name, nameHash) = std::move(list);
      break;
    }
  }
  rec.put(hashKey, hashKeyHash) = hash;
}

json::Array FastTJParser::buildLockMaps(const Lock& lock) {
  Array result;
  for (int32_t e = 0; e < lock.used; ++e) {
    const LockElement& element = lock.elements[static_cast<size_t>(e)];
    Object map;
    map.append("records", Array());
    Array records;
    int32_t currentIndex = -1;
    std::string fieldName;
    for (int32_t t = 0; t < element.used; ++t) {
      const Token& token = element.tokens[static_cast<size_t>(t)];
      std::string text;
      if (token.end > token.start)
        appendDecoded(text, in_->bytesAt(token.start, static_cast<size_t>(token.end - token.start)),
                      false);
      switch (token.kind) {
        case 1:
          map.set("space", std::move(text));
          break;
        case 2:
          map.set("type", std::move(text));
          break;
        case 3:
          if (token.index != currentIndex) {
            records.emplace_back(Object());
            currentIndex = token.index;
          }
          fieldName = std::move(text);
          break;
        case 4:
          if (!records.empty())
            records.back().asObject().set(fieldName, convertLockValue(text, token.flag));
          break;
        default:
          break;
      }
    }
    const int64_t count = static_cast<int64_t>(records.size());
    *map.find("records") = std::move(records);
    map.set("recordsCount", count);
    result.emplace_back(std::move(map));
  }
  return result;
}

const std::string& FastTJParser::startDateTime(uint64_t timestamp, int64_t duration) {
  // Milliseconds since 1970 (truncated toward zero), formatted with floored calendar fields.
  const int64_t startMillis = static_cast<int64_t>(timestamp - static_cast<uint64_t>(duration) -
                                                   static_cast<uint64_t>(MICROS_TO_1970)) /
                              1000;
  const int64_t second = startMillis >= 0 ? startMillis / 1000 : -((-(startMillis + 1)) / 1000) - 1;
  if (second != cachedSecond_) {
    cachedDateTime_ = formatDateTime14(startMillis);
    cachedSecond_ = second;
  }
  return cachedDateTime_;
}

void FastTJParser::buildMap(KeyValuesRecord& T) {
  OneCTJRecord& rec = T.record;
  rec.clear(T.hasEvent ? std::string_view(T.event) : std::string_view());
  rec.recordTimestamp = static_cast<int64_t>(T.timestamp);
  OneCTJRecord::setText(rec.put("dateTime"), T.dateTime);
  OneCTJRecord::setText(rec.put("onlyTime"), T.onlyTime);
  rec.put("timestamp") = static_cast<int64_t>(T.timestamp);
  rec.put("duration") = T.duration;
  OneCTJRecord::setText(rec.put("startDateTime"), startDateTime(T.timestamp, T.duration));
  if (T.hasEvent) {
    OneCTJRecord::setText(rec.put("event"), T.event);
    rec.put("event.hash()") = textHash(T.event);
  } else {
    rec.put("event") = Value();
    rec.put("event.hash()") = 0;
  }
  rec.put("level") = static_cast<int64_t>(static_cast<int32_t>(T.level));
  T.direct = false;
  T.hasContext = false;
  T.processName.reset();
  T.computerName.reset();
  T.user.reset();
  for (int i = 0; i < T.propertyCount; ++i) putValue(T, T.bounds[static_cast<size_t>(i)]);
  rec.finish();
}

bool FastTJParser::buildRecord() {
  KeyValuesRecord& C = *currentTable_;
  static const std::string kNull = "null";
  const std::string& minutes = minutesText_ ? *minutesText_ : kNull;
  const std::string& seconds = secondsText_ ? *secondsText_ : kNull;
  C.dateTime.assign(fileHourText_).append(minutes).append(seconds);
  C.onlyTime.assign(hourText_).append(minutes).append(seconds);
  C.hasEvent = eventName_.has_value();
  if (C.hasEvent) C.event.assign(*eventName_);
  C.level = level_;
  C.timestamp = timestamp_;
  C.duration = static_cast<int64_t>(duration_);
  C.propertyCount = propertyIndex_ + 1;
  C.position = bytePosition_ + 1;
  C.complete = false;
  C.skip = false;
  if (canWriteDirect(C))
    writeRecordJson(C);
  else
    buildMap(C);

  // The record waits for the next one, which may be the "Context" event that completes it.
  KeyValuesRecord& P = *previousTable_;
  if (!P.contextEvent) {
    if (!C.contextEvent) {
      P.complete = true;
    } else {
      auto agrees = [](const OptionalText& c, const OptionalText& p) {
        return !c.present || (p.present && p.text == c.text);
      };
      if (C.hasContext && (!P.hasContext || P.emptyContext) &&
          agrees(C.processName, P.processName) && agrees(C.computerName, P.computerName) &&
          agrees(C.user, P.user)) {
        // A record written straight to JSON takes the merged values through its map.
        if (P.direct && !storage_->countsOnly()) buildMap(P);
        Object& from = C.record.map();
        Object& to = P.record.map();
        for (const char* key :
             {"Context", "Context.hash()", "ContextLastLine", "ContextLastLine.hash()"}) {
          const Value* v = from.find(key);
          to.set(key, v ? *v : Value());
        }
        P.position = C.position;
        P.complete = true;
      }
    }
  }
  const bool result = P.complete ? onLogRecord(P) : true;
  propertyIndex_ = -1;
  if (P.complete || !C.contextEvent) std::swap(currentTable_, previousTable_);
  // Every record starts with an empty lock list, also one whose "Locks" has no value.
  currentTable_->lockList.reinit();
  return result;
}

// ---------------------------------------------------------------------------------------------
// JSON straight from the scan: a record that needs nothing only its map gives (no filter, no
// lock list, no name met twice or equal to a key the record writes for something else, not a
// "Context" event whose values go into the record before it) is written as the map path would
// write it, key for key, without filling the map.

void FastTJParser::prepareFields() {
  fieldKeys_.clear();
  fieldsJson_.clear();
  fieldsAllowDirect_ = true;
  if (!fields_) return;
  for (const auto& [key, value] : *fields_) {
    // A field that replaces a head key, a hash or another field is set through the map.
    if (isRecordKey(key) || key.ends_with(".hash()") ||
        std::find(fieldKeys_.begin(), fieldKeys_.end(), key) != fieldKeys_.end())
      fieldsAllowDirect_ = false;
    fieldKeys_.push_back(key);
    std::string text(1, ',');
    json::appendQuoted(text, key);
    text += ':';
    json::appendCompact(text, value);
    fieldsJson_ += text;
  }
}

bool FastTJParser::canWriteDirect(const KeyValuesRecord& T) const {
  if (!directJson_ || filter_ || T.contextEvent || !storage_->takesJson()) return false;
  const bool counting = storage_->countsOnly();
  if (!counting && !fieldsAllowDirect_) return false;
  const uint64_t check = ++recordChecks_;
  for (int i = 0; i < T.propertyCount; ++i) {
    const KeyValueBounds& kv = T.bounds[static_cast<size_t>(i)];
    const PropertyName& name = *kv.name;
    if (name.isLocks) return false;
    if (counting) continue;
    if (!name.plain || &name == &kv.own || name.seenIn == check) return false;
    name.seenIn = check;
  }
  for (const std::string& key : fieldKeys_)
    for (int i = 0; i < T.propertyCount; ++i)
      if (T.bounds[static_cast<size_t>(i)].name->name == key) return false;
  return true;
}

// The values a "Context" event's merge compares, for a storage that only counts records.
void FastTJParser::noteMergeValues(KeyValuesRecord& T) {
  for (int i = 0; i < T.propertyCount; ++i) {
    const KeyValueBounds& kv = T.bounds[static_cast<size_t>(i)];
    const auto rule = static_cast<Special>(kv.name->rule);
    if (kv.valueStart < 1) continue;
    switch (rule) {
      case Special::CONTEXT: {
        // A value cut by the length limit keeps its suffix, and decoding keeps every character.
        const int64_t n = std::max<int64_t>(kv.valueEnd - kv.valueStart, 0);
        T.hasContext = true;
        T.emptyContext = n <= tokenLimit_ &&
                         stripNewLines(in_->bytesAt(kv.valueStart, static_cast<size_t>(n))).empty();
        break;
      }
      case Special::PROCESS_NAME:
      case Special::COMPUTER_NAME:
      case Special::USR: {
        valueText_.clear();
        readValue(kv, false, valueText_);
        OptionalText& slot = rule == Special::PROCESS_NAME    ? T.processName
                             : rule == Special::COMPUTER_NAME ? T.computerName
                                                              : T.user;
        slot.set(valueText_);
        break;
      }
      default:
        break;
    }
  }
}

void FastTJParser::writeRecordJson(KeyValuesRecord& T) {
  T.direct = true;
  T.hasContext = false;
  T.processName.reset();
  T.computerName.reset();
  T.user.reset();
  if (storage_->countsOnly()) {
    noteMergeValues(T);
    return;
  }
  std::string& b = T.json;
  if (b.size() < 4096) b.resize(4096);
  size_t n = putRaw(b, 2, "{\"dateTime\":");
  n = json::writeQuotedAt(b, n, T.dateTime);
  n = putRaw(b, n, ",\"onlyTime\":");
  n = json::writeQuotedAt(b, n, T.onlyTime);
  n = putRaw(b, n, ",\"timestamp\":");
  n = json::writeIntAt(b, n, static_cast<int64_t>(T.timestamp));
  n = putRaw(b, n, ",\"duration\":");
  n = json::writeIntAt(b, n, T.duration);
  n = putRaw(b, n, ",\"startDateTime\":");
  n = json::writeQuotedAt(b, n, startDateTime(T.timestamp, T.duration));
  n = putRaw(b, n, ",\"event\":");
  if (T.hasEvent) {
    n = json::writeQuotedAt(b, n, T.event);
    n = putRaw(b, n, ",\"event.hash()\":");
    n = json::writeIntAt(b, n, textHash(T.event));
  } else {
    n = putRaw(b, n, "null,\"event.hash()\":0");
  }
  n = putRaw(b, n, ",\"level\":");
  n = json::writeIntAt(b, n, static_cast<int32_t>(T.level));
  for (int i = 0; i < T.propertyCount; ++i)
    n = writeValueJson(T, T.bounds[static_cast<size_t>(i)], n);
  T.jsonEnd = n;
}

// The members putValue() makes of one property, in its order.
size_t FastTJParser::writeValueJson(KeyValuesRecord& T, const KeyValueBounds& kv, size_t n) {
  std::string& b = T.json;
  const PropertyName& property = *kv.name;
  const auto rule = static_cast<Special>(property.rule);
  auto member = [&](const std::string& jsonKey) {
    n = putRaw(b, n, ",");
    n = putRaw(b, n, jsonKey);
  };
  auto text = [&](const std::string& jsonKey, std::string_view value) {
    member(jsonKey);
    n = json::writeQuotedAt(b, n, value);
  };
  auto number = [&](const std::string& jsonKey, int64_t value) {
    member(jsonKey);
    n = json::writeIntAt(b, n, value);
  };
  if (kv.valueStart < 1) {
    member(property.jsonKey);
    n = putRaw(b, n, rule == Special::WAIT_CONNECTIONS ? "[]" : "null");
    number(property.jsonHashKey, 0);
    return n;
  }
  std::string& s = valueText_;
  s.clear();
  switch (rule) {
    case Special::NONE: {
      int32_t hash = 0;
      if (!readShortPlainValue(kv, s, hash)) {
        readValue(kv, true, s);
        hash = textHash(s);
      }
      text(property.jsonKey, s);
      number(property.jsonHashKey, hash);
      return n;
    }
    case Special::CONTEXT: {
      readValue(kv, false, s);
      T.hasContext = true;
      T.emptyContext = s.empty();
      text(property.jsonKey, s);
      number(property.jsonHashKey, textHash(s));
      const std::string_view last = lastLine(s);
      static const std::string kLastLine = "\"ContextLastLine\":",
                               kLastLineHash = "\"ContextLastLine.hash()\":";
      text(kLastLine, last);
      number(kLastLineHash, textHash(last));
      return n;
    }
    case Special::SQL: {
      readValue(kv, false, s);
      const size_t k = findParameters(s);
      if (k == std::string::npos) {
        text(property.jsonKey, s);
        number(property.jsonHashKey, textHash(s));
        return n;
      }
      const std::string_view sql = std::string_view(s).substr(0, k);
      const std::string_view parameters = std::string_view(s).substr(k + 1);
      static const std::string kParameters = "\"Sql.p_N\":",
                               kParametersHash = "\"Sql.p_N.hash()\":";
      text(property.jsonKey, sql);
      number(property.jsonHashKey, textHash(sql));
      text(kParameters, parameters);
      number(kParametersHash, textHash(parameters));
      return n;
    }
    case Special::PROCESS_NAME:
    case Special::COMPUTER_NAME:
    case Special::USR:
    case Special::ESCALATING: {
      readValue(kv, false, s);
      if (rule == Special::PROCESS_NAME) T.processName.set(s);
      if (rule == Special::COMPUTER_NAME) T.computerName.set(s);
      if (rule == Special::USR) T.user.set(s);
      text(property.jsonKey, s);
      number(property.jsonHashKey, textHash(s));
      return n;
    }
    case Special::WAIT_CONNECTIONS:
    case Special::LKSRC: {
      readValue(kv, false, s);
      const std::vector<std::string> items = uniqueArray(s);
      member(property.jsonKey);
      n = putRaw(b, n, "[");
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) n = putRaw(b, n, ",");
        n = json::writeQuotedAt(b, n, items[i]);
      }
      n = putRaw(b, n, "]");
      number(property.jsonHashKey, listHash(items));
      return n;
    }
  }
  return n;
}

bool FastTJParser::storeRecordJson(KeyValuesRecord& T) {
  try {
    ++recordCount_;
    if (storage_->countsOnly()) {
      storage_->putJson(T.json, 2, 2);
    } else {
      size_t n = putRaw(T.json, T.jsonEnd, fieldsJson_);
      n = putRaw(T.json, n, "}");
      storage_->putJson(T.json, 2, n);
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
// Texts.

std::string FastTJParser::getRidOfUnprintables(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendDecoded(out, text, true);
  return out;
}

std::vector<std::string> FastTJParser::uniqueArray(std::string_view text) {
  if (text.find(',') == std::string_view::npos) return {std::string(text)};
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (c != '\'' && c != '"') cleaned += c;
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = cleaned.find(',', from);
    if (comma == std::string::npos) {
      parts.push_back(cleaned.substr(from));
      break;
    }
    parts.push_back(cleaned.substr(from, comma - from));
    from = comma + 1;
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  std::vector<std::string> unique;
  std::unordered_set<std::string_view> seen;
  for (auto& p : parts)
    if (seen.insert(p).second) unique.push_back(p);
  return unique;
}

}  // namespace zarvent::parser::onecf
