/*
 * Reads a log line by line, cuts each line at its tabs, drops the first and last UTF-16 unit of
 * each value and builds a record that is reused from row to row. parse drives the loop and passes
 * every row that is not blank to the good-row or bad-row callback, whose answer decides whether
 * reading goes on. parseRow must set error_ before it returns false, because parse then reads it.
 * columns_ counts the current row's values, while keyed_ counts the leading members of the record
 * that have column keys.
 */
#include "parser/perfmon/PerfMon.h"

#include <memory>

#include "base/Utf8.h"
#include "parser/perfmon/PerfMonConstants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvent::parser::perfmon {

namespace {

using K = PerfMonConstants;

constexpr std::string_view BOM_BYTES = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// compare cuts the range at the end of the text, so fewer than three bytes left simply do not
// match; i may equal the size but not pass it.
bool bomAt(std::string_view t, size_t i) { return t.compare(i, 3, BOM_BYTES) == 0; }

// Index of the first tab or U+FEFF in t[from..), or t.size().
size_t findSeparator(std::string_view t, size_t from) {
  const char* p = t.data();
  const size_t n = t.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, ef))));
    // 0xEF also leads other characters, such as U+FFFD, so each candidate is checked in full, and
    // a false one is cleared from the mask to reach the next. The check may read on into the next
    // block, so a U+FEFF across the edge is found too.
    while (mask != 0) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(mask));
      if (p[k] == '\t' || bomAt(t, k)) return k;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == '\t' || (static_cast<unsigned char>(p[i]) == 0xEF && bomAt(t, i))) return i;
  return n;
}

size_t sequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The UTF-16 units of the first `limit` units of `text` (fewer when it is shorter).
size_t utf16Units(std::string_view text, size_t limit, uint16_t* units) {
  size_t n = 0;
  for (size_t i = 0; i < text.size() && n < limit;) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t len = sequenceLength(lead);
    uint32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // For example, U+1F600 leaves 0xF600 and gives the units 0xD83D and 0xDE00. If the limit
      // falls between the halves, the first is stored alone.
      cp -= 0x10000;
      units[n++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
      if (n < limit) units[n++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units[n++] = static_cast<uint16_t>(cp);
    }
  }
  return n;
}

// Appends UTF-16 units as UTF-8; a half of a pair without its other half becomes U+FFFD.
void appendUnits(std::string& out, const uint16_t* units, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      base::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      base::appendUtf8(out, u);  // a lone half comes out as U+FFFD
    }
  }
}

// The positions (from 0) of year, month, day, hour, minute and second in "MM/dd/yyyy HH:mm:ss".
constexpr int STAMP_ORDER[14] = {6, 7, 8, 9, 0, 1, 3, 4, 11, 12, 14, 15, 17, 18};
constexpr size_t STAMP_LENGTH = 19;

}  // namespace

// Counts one unit for each byte that begins a character and one more for a four-byte lead, so "A"
// followed by U+1F600 gives 3. The text must be well-formed UTF-8.
size_t utf16Length(std::string_view text) {
  size_t n = 0;
  for (unsigned char b : text) {
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;
  }
  return n;
}

std::string PerfMon::shortValueMessage(int32_t line, int32_t column, std::string_view text) {
  return "PDH value shorter than 2 characters at line " + std::to_string(line) + ", column " +
         std::to_string(column) + ": \"" + ParseException::add_escapes(text) + "\"";
}

std::string PerfMon::longRowMessage(int32_t line) {
  return "PDH row longer than " + std::to_string(SimpleCharStream::MAX_LINE_BYTES) +
         " bytes at line " + std::to_string(line);
}

void PerfMon::parse(agent::server::RandomAccessFile& file, int64_t offset, bool headless,
                    CharDecoder& decoder) {
  headless_ = headless;
  rowCount_ = 0;
  columns_ = 0;
  decoder.reset();
  stream_.reset(&file, offset, &decoder);
  SimpleCharStream::Line ln;
  int32_t line = 0;
  bool blankPending = false;  // blank lines read since the last row
  int32_t lastLine = 0, lastColumn = 0;
  while (stream_.nextLine(ln)) {
    ++line;
    const Row row{ln.begin, ln.end};
    if (ln.tooLong) {
      blankPending = false;
      if (!onBadRow(row, ParseException(longRowMessage(line)))) return;
      continue;
    }
    // Leading U+FEFFs are stepped over, not cut off, so reported columns still count them; a line
    // with nothing else is blank.
    size_t pos = 0;
    while (bomAt(ln.text, pos)) pos += BOM_BYTES.size();
    if (pos == ln.text.size()) {
      blankPending = true;
      lastLine = line;
      // The column of the line end's last character: an empty line ended by CR LF gives 2.
      lastColumn = static_cast<int32_t>(utf16Length(ln.text) + ln.eol.size());
      continue;
    }
    blankPending = false;
    error_.reset();
    if (!parseRow(ln.text, pos, ln.eol, line)) {
      if (!onBadRow(row, *error_)) return;
      continue;
    }
    // The header is known by rowCount_ == 0 while its handler runs.
    const bool more = onLogRecord(row);
    ++rowCount_;
    if (!more) return;
  }
  // A partial line after the blank ones means that a row is already being written, so there is
  // nothing to report.
  if (blankPending && !stream_.holdsPartialLine()) {
    generated(K::EOF_KIND, "", lastLine, lastColumn, {K::EOL, K::BOM, K::VALUE});
    onEndAfterBlankLines(*error_);
  }
}

void PerfMon::generated(int32_t kind, std::string_view image, int32_t line, int32_t column,
                        std::initializer_list<int32_t> kinds) {
  auto consumed = std::make_shared<Token>();
  auto offending = std::make_shared<Token>();
  offending->kind = kind;
  offending->image = std::string(image);
  offending->beginLine = line;
  offending->beginColumn = column;
  // The offending token hangs from an empty consumed one, and each expected kind becomes a
  // sequence of one. The exception is kept in error_, not thrown.
  consumed->next = offending;
  std::vector<std::vector<int32_t>> expected;
  for (int32_t k : kinds) expected.push_back({k});
  error_.emplace(consumed, std::move(expected), K::tokenImage());
}

bool PerfMon::parseRow(std::string_view t, size_t pos, std::string_view eol, int32_t line) {
  // Columns count from 1 in UTF-16 units. Each call measures from the start of the line, which is
  // affordable because only error paths make it.
  auto column = [&](size_t i) { return static_cast<int32_t>(utf16Length(t.substr(0, i)) + 1); };
  columns_ = 0;
  auto& members = logRecord_.members();
  // These must go before any value is set: setValue appends new keys at the end and finds old ones
  // by index, so leftovers would shift the columns.
  if (members.size() > keyed_)  // what a handler appended to the last row
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(keyed_), members.end());
  const bool sample = rowCount_ >= 1 || headless_;
  if (t[pos] == '\t') {
    generated(K::TAB, "\t", line, column(pos), {K::EOL, K::BOM, K::VALUE});
    return false;
  }
  // On each turn t[pos] begins a value: the checks before the loop and at its end rule out a tab,
  // a U+FEFF and the end of the text, so setValue gets at least one byte.
  for (;;) {
    const size_t j = findSeparator(t, pos);
    if (!setValue(t.substr(pos, j - pos), sample && columns_ == 0)) {
      error_.emplace(shortValueMessage(line, column(pos), t.substr(pos, j - pos)));
      return false;
    }
    if (j == t.size()) {
      if (columns_ >= 2) break;
      generated(K::EOL, eol, line, column(j), {K::TAB});
      return false;
    }
    if (t[j] != '\t') {
      // After two values the row could also have ended here, so the end kinds are expected besides
      // the tab.
      if (columns_ < 2)
        generated(K::BOM, BOM_BYTES, line, column(j), {K::TAB});
      else
        generated(K::BOM, BOM_BYTES, line, column(j), {K::EOF_KIND, K::EOL, K::TAB});
      return false;
    }
    pos = j + 1;
    if (pos == t.size()) {
      generated(K::EOL, eol, line, column(pos), {K::VALUE});
      return false;
    }
    if (t[pos] == '\t') {
      generated(K::TAB, "\t", line, column(pos), {K::VALUE});
      return false;
    }
    if (bomAt(t, pos)) {
      generated(K::BOM, BOM_BYTES, line, column(pos), {K::VALUE});
      return false;
    }
  }
  // After a row of 5 columns, a row of 3 drops keys "3" and "4". A bad row returns before this,
  // and the next good one does the trimming.
  if (keyed_ > columns_) {  // the keys of a wider row before
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(columns_), members.end());
    keyed_ = columns_;
  }
  return true;
}

bool PerfMon::setValue(std::string_view v, bool timestamp) {
  // Five bytes hold at least two characters, so only shorter values need counting: a lone two-byte
  // letter is one unit and is refused, a lone four-byte character is two and passes.
  if (v.size() < 5 && utf16Length(v) < 2) return false;
  // Drop the first and the last UTF-16 unit; the other half of a pair that loses one becomes
  // U+FFFD.
  std::string_view inner;
  const size_t firstLength = sequenceLength(static_cast<unsigned char>(v.front()));
  size_t lastStart = v.size() - 1;
  while (lastStart > 0 && (static_cast<unsigned char>(v[lastStart]) & 0xC0) == 0x80) --lastStart;
  const size_t lastLength = v.size() - lastStart;
  if (firstLength == 1 && lastLength == 1) {
    inner = v.substr(1, v.size() - 2);
  } else if (firstLength == v.size()) {
    inner = {};  // one character of two units
  } else {
    // For U+1F600 followed by "ab" this gives U+FFFD and "a". inner then points into value_, which
    // must stay unchanged until the value is copied into the record.
    value_.clear();
    if (firstLength == 4) value_ += REPLACEMENT;
    value_.append(v.substr(firstLength, lastStart - firstLength));
    if (lastLength == 4) value_ += REPLACEMENT;
    inner = value_;
  }

  // Declared outside the branches because inner may view it until the copy at the end.
  std::string stamp;
  if (timestamp && inner.size() >= STAMP_LENGTH) {
    if (isAscii(inner.substr(0, STAMP_LENGTH))) {
      char digits[14];
      // "AB/CD/EFGH IJ:KL:MN" becomes "EFGHABCDIJKLMN"; anything after the nineteenth character is
      // dropped.
      for (size_t k = 0; k < 14; ++k) digits[k] = inner[static_cast<size_t>(STAMP_ORDER[k])];
      stamp.assign(digits, 14);
      inner = stamp;
    } else {
      uint16_t units[STAMP_LENGTH];
      // Nineteen bytes can hold fewer than nineteen units, as with two-byte letters; such a value
      // stays in its own order.
      if (utf16Units(inner, STAMP_LENGTH, units) == STAMP_LENGTH) {
        uint16_t picked[14];
        for (size_t k = 0; k < 14; ++k) picked[k] = units[STAMP_ORDER[k]];
        appendUnits(stamp, picked, 14);
        inner = stamp;
      }
    }
  }

  auto& members = logRecord_.members();
  if (columns_ < keyed_) {
    json::Value& slot = members[columns_].second;
    // Assigning reuses the string's storage. A handler may have put a value of another type in
    // this slot for the last row, and that is replaced whole.
    if (slot.isString())
      slot.asString().assign(inner);
    else
      slot = json::Value(std::string(inner));
  } else {
    members.emplace_back(std::to_string(columns_), json::Value(std::string(inner)));
    ++keyed_;
  }
  ++columns_;
  return true;
}

}  // namespace zarvent::parser::perfmon
