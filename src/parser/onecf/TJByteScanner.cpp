// Scanning the bytes: the reader's state machine over a record's characters, with the runs of
// head, name and value bytes that change nothing but positions taken in bulk.
#include <cstring>

#include "parser/ParseException.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/TJParserRules.h"
#include "parser/onecf/TJVectorScan.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {

namespace {

using namespace tj;

// Byte columns of the reader's transition table.
enum : uint8_t { C_OTHER, C_LF, C_CR, C_DQ, C_AP, C_COMMA, C_HYPHEN, C_EQ };

struct ByteTables {
  uint8_t column[256];
  bool nameStop[256];  // bytes that end a run of plain name bytes
  ByteTables() {
    std::memset(column, C_OTHER, sizeof column);
    column[uint8_t('\n')] = C_LF;
    column[uint8_t('\r')] = C_CR;
    column[uint8_t('"')] = C_DQ;
    column[uint8_t('\'')] = C_AP;
    column[uint8_t(',')] = C_COMMA;
    column[uint8_t('-')] = C_HYPHEN;
    column[uint8_t('=')] = C_EQ;
    for (int b = 0; b < 256; ++b) nameStop[b] = b >= 0x80 || column[b] != C_OTHER;
  }
};
const ByteTables kTables;

}  // namespace

void FastTJParser::scan() {
  Input& in = *in_;
  for (;;) {
    if (state_ >= HEAD_TIME && state_ <= LEVEL) fastHead();
    if (state_ == NAME_FIRST) fastProperties();
    if (!inLocksValue_) {
      if (state_ == VALUE_PLAIN || state_ == VALUE_DQUOTED || state_ == VALUE_SQUOTED)
        fastValue();
      else if (state_ == NAME)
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

// Runs of value bytes that change nothing but the position (and the line count) are skipped
// in bulk; the character that ends the run is left to step().
void FastTJParser::fastValue() {
  Input& in = *in_;
  const uint8_t* const start = in.cur;
  int64_t lines = 0;
  const uint8_t stop1 = state_ == VALUE_PLAIN ? ',' : state_ == VALUE_DQUOTED ? '"' : '\'';
  const uint8_t* p = vector_scan::valueStop(
      start, in.lim, stop1, state_ == VALUE_PLAIN ? '\n' : stop1, state_ != VALUE_PLAIN, lines);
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
      case HEAD_TIME:
        if (plain) {
          timePart(c);
          continue;
        }
        if (c == '-') {
          state_ = DURATION_FIRST;
          continue;
        }
        break;
      case DURATION_FIRST:
        if (!plain) break;
        shortTimeFormat_ = headLength_ < 12;
        if (shortTimeFormat_) fraction_ *= 100;
        timestamp_ = (minutes_ * 60 + seconds_) * 1000000 + baseTime_ + fraction_;
        duration_ = d;
        state_ = DURATION;
        continue;
      case DURATION:
        if (plain) {
          duration_ = duration_ * 10 + d;
          continue;
        }
        if (c == ',') {
          state_ = EVENT_FIRST;
          continue;
        }
        break;
      case EVENT_FIRST:
        if (!plain) break;
        if (shortTimeFormat_) duration_ *= 100;
        nameCount_ = 0;
        nameAppend(p, 1);
        state_ = EVENT;
        continue;
      case EVENT:
        if (plain) {
          nameAppend(p, 1);
          continue;
        }
        if (c == ',') {
          state_ = LEVEL_FIRST;
          continue;
        }
        break;
      case LEVEL_FIRST:
        if (!plain) break;
        if (!eventName_) eventName_.emplace();
        nameText(*eventName_);
        currentTable_->contextEvent = *eventName_ == "Context";
        level_ = static_cast<uint32_t>(d);
        state_ = LEVEL;
        continue;
      case LEVEL:
        if (plain) {
          level_ = level_ * 10 + static_cast<uint32_t>(d);
          continue;
        }
        if (c == ',') {
          state_ = NAME_FIRST;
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
  while (state_ == NAME_FIRST && p < lim && !kTables.nameStop[*p] &&
         propertyIndex_ + 1 < KeyValuesRecord::MAX_PROPERTIES) {
    // NAME_FIRST, then NAME: the name.
    ++propertyIndex_;
    bounds_ = &currentTable_->bounds[static_cast<size_t>(propertyIndex_)];
    bounds_->valueStart = 0;
    const uint8_t* q = vector_scan::nameEnd(p + 1, lim);
    nameCount_ = 0;
    const size_t length = static_cast<size_t>(q - p);
    if (q >= lim || *q != '=' || length > sizeof name_) {
      // The name goes on in step(), which gathers it in the name buffer (or it is too long).
      // A name too long fails here, and the reader resumes after the failing name as it does
      // from step(): not from an earlier byte, which may lie before a line feed in a quoted
      // value this run passed.
      bytePosition_ = pos(p);
      nameAppend(p, length);
      state_ = NAME;
      p = q;
      break;
    }
    // A whole name in the window is looked up where it lies. It is ASCII without hyphens here:
    // its text is its bytes.
    setName(std::string_view(reinterpret_cast<const char*>(p), length));
    p = q;
    state_ = VALUE_FIRST;
    ++p;
    if (bounds_->isLocks || p >= lim) break;
    // VALUE_FIRST: the first byte of the value.
    const uint8_t c = *p;
    if (c == '"' || c == '\'') {
      state_ = c == '"' ? VALUE_DQUOTED : VALUE_SQUOTED;
      bounds_->valueStart = pos(p) + 1;
      inLocksValue_ = false;
      ++p;
      for (;;) {
        p = vector_scan::valueStop(p, lim, c, c, true, lines);
        if (p >= lim || *p != c) break;  // the quoted value goes on in step()
        if (p + 1 >= lim) break;
        if (p[1] == c) {  // a doubled quote: the quote-seen state, then back
          p += 2;
          continue;
        }
        const uint8_t after = p[1];
        if (after == ',') {
          bounds_->valueEnd = pos(p + 1) - 1;
          state_ = NAME_FIRST;
          p += 2;
        } else if (after == '\n') {
          bounds_->valueEnd = pos(p + 1) - 1;
          ++lines;
          state_ = LINE_START;
          p += 2;
        }
        break;  // anything else after the closing quote is step()'s
      }
      if (state_ != NAME_FIRST) break;
      continue;
    }
    if (c >= 0x80 || kTables.column[c] != C_OTHER) break;
    // A plain value.
    bounds_->valueStart = pos(p);
    state_ = VALUE_PLAIN;
    inLocksValue_ = false;
    p = vector_scan::valueStop(p + 1, lim, ',', '\n', false, lines);
    if (p >= lim || *p >= 0x80) break;
    if (*p == ',') {
      bounds_->valueEnd = pos(p);
      state_ = NAME_FIRST;
      ++p;
      continue;
    }
    bounds_->valueEnd = p[-1] == '\r' ? pos(p) - 1 : pos(p);  // the line feed
    ++lines;
    state_ = LINE_START;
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

[[gnu::always_inline]] inline void FastTJParser::timePart(int b) {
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

void FastTJParser::step(int b, int n, const uint8_t* bytes) {
  const int64_t pos = bytePosition_;
  currentByte_ = b;
  const bool lock = inLocksValue_;
  switch (b < 0 ? static_cast<uint8_t>(C_OTHER) : kTables.column[b]) {
    case C_CR:
      return;

    case C_LF:
      switch (state_) {
        case NAME:
          nameText(nameScratch_);
          setName(nameScratch_);
          state_ = LINE_START;
          break;
        case VALUE_PLAIN:
          bounds_->valueEnd = lastByte_ == '\r' ? pos - 1 : pos;
          if (lock) closeToken(bounds_->valueEnd);
          state_ = LINE_START;
          break;
        case VALUE_DQUOTED:
        case VALUE_SQUOTED:
          if (lock) locksValueRead();
          break;
        case VALUE_DQUOTE_SEEN:
        case VALUE_SQUOTE_SEEN:
          bounds_->valueEnd = lastByte_ == '\r' ? pos - 2 : pos - 1;
          if (lock) closeToken(bounds_->valueEnd);
          state_ = LINE_START;
          break;
        default:
          state_ = LINE_START;
      }
      ++lineNumber_;
      return;

    case C_DQ:
      switch (state_) {
        case VALUE_FIRST:
          state_ = VALUE_DQUOTED;
          bounds_->valueStart = pos + 1;
          if (bounds_->isLocks)
            enterLockMode(OUTER_DQUOTED);
          else
            inLocksValue_ = false;
          return;
        case VALUE_PLAIN:
        case VALUE_SQUOTED:
          if (lock) locksValueRead();
          return;
        case VALUE_DQUOTED:
          if (lock)
            locksValueRead();
          else
            state_ = VALUE_DQUOTE_SEEN;
          return;
        case VALUE_DQUOTE_SEEN:
          state_ = VALUE_DQUOTED;
          if (lock) locksValueRead();
          return;
        default:
          fail("wrong quotation mark appear");
      }

    case C_AP:
      switch (state_) {
        case VALUE_FIRST:
          state_ = VALUE_SQUOTED;
          bounds_->valueStart = pos + 1;
          if (bounds_->isLocks)
            enterLockMode(OUTER_SQUOTED);
          else
            inLocksValue_ = false;
          return;
        case VALUE_PLAIN:
        case VALUE_DQUOTED:
          if (lock) locksValueRead();
          return;
        case VALUE_SQUOTED:
          if (lock)
            locksValueRead();
          else
            state_ = VALUE_SQUOTE_SEEN;
          return;
        case VALUE_SQUOTE_SEEN:
          state_ = VALUE_SQUOTED;
          if (lock) locksValueRead();
          return;
        default:
          fail("wrong apostrophe appear");
      }

    case C_COMMA:
      switch (state_) {
        case DURATION:
          state_ = EVENT_FIRST;
          return;
        case EVENT:
          state_ = LEVEL_FIRST;
          return;
        case LEVEL:
          state_ = NAME_FIRST;
          return;
        case VALUE_FIRST:
          state_ = NAME_FIRST;
          return;
        case VALUE_PLAIN:
          bounds_->valueEnd = pos;
          if (lock) closeToken(bounds_->valueEnd);
          state_ = NAME_FIRST;
          return;
        case VALUE_DQUOTED:
        case VALUE_SQUOTED:
          if (lock) locksValueRead();
          return;
        case VALUE_DQUOTE_SEEN:
        case VALUE_SQUOTE_SEEN:
          bounds_->valueEnd = pos - 1;
          state_ = NAME_FIRST;
          return;
        default:
          fail("wrong comma appearing");
      }

    case C_HYPHEN:
      switch (state_) {
        case HEAD_TIME:
          state_ = DURATION_FIRST;
          return;
        case EVENT:
        case NAME:
          return;
        case VALUE_FIRST:
          state_ = VALUE_PLAIN;
          bounds_->valueStart = pos;
          inLocksValue_ = false;
          return;
        case VALUE_PLAIN:
        case VALUE_DQUOTED:
        case VALUE_SQUOTED:
          if (lock) locksValueRead();
          return;
        default:
          fail("wrong hyphen appearing");
      }

    case C_EQ:
      switch (state_) {
        case EVENT:
          return;
        case NAME:
          nameText(nameScratch_);
          setName(nameScratch_);
          state_ = VALUE_FIRST;
          return;
        case VALUE_FIRST:
          state_ = VALUE_PLAIN;
          bounds_->valueStart = pos;
          inLocksValue_ = false;
          return;
        case VALUE_PLAIN:
        case VALUE_DQUOTED:
        case VALUE_SQUOTED:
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
    case LINE_START: {
      const bool ok = buildRecord();
      justBuilt_ = true;
      if (!ok) {
        stop_ = true;
        return;
      }
      state_ = HEAD_TIME;
      headLength_ = 0;
      minutes_ = seconds_ = fraction_ = 0;
      recordStart_ = in_->keepFrom = pos;
      if (n == 1 && b >= 0) timePart(b);
      return;
    }
    case HEAD_TIME:
      if (n == 1 && b >= 0) timePart(b);
      return;
    case DURATION_FIRST:
      shortTimeFormat_ = headLength_ < 12;
      if (shortTimeFormat_) fraction_ *= 100;
      timestamp_ = (minutes_ * 60 + seconds_) * 1000000 + baseTime_ + fraction_;
      duration_ = 0;
      state_ = DURATION;
      [[fallthrough]];
    case DURATION:
      duration_ = duration_ * 10 + static_cast<uint64_t>(d);
      return;
    case EVENT_FIRST:
      if (shortTimeFormat_) duration_ *= 100;
      nameCount_ = 0;
      state_ = EVENT;
      [[fallthrough]];
    case EVENT:
      nameAppend(bytes, count);
      return;
    case LEVEL_FIRST: {
      if (!eventName_) eventName_.emplace();
      nameText(*eventName_);
      currentTable_->contextEvent = *eventName_ == "Context";
      level_ = 0;
      state_ = LEVEL;
    }
      [[fallthrough]];
    case LEVEL:
      level_ = level_ * 10 + static_cast<uint32_t>(d);
      return;
    case NAME_FIRST:
      if (propertyIndex_ + 1 >= KeyValuesRecord::MAX_PROPERTIES)
        fail("a technological-journal record has more than 64 properties");
      ++propertyIndex_;
      bounds_ = &currentTable_->bounds[static_cast<size_t>(propertyIndex_)];
      bounds_->valueStart = 0;
      nameCount_ = 0;
      nameAppend(bytes, count);
      state_ = NAME;
      return;
    case NAME:
      nameAppend(bytes, count);
      return;
    case VALUE_FIRST:
      bounds_->valueStart = pos;
      state_ = VALUE_PLAIN;
      if (bounds_->isLocks) {
        enterLockMode(OUTER_PLAIN);
        locksValueRead();
      } else {
        inLocksValue_ = false;
      }
      return;
    case VALUE_PLAIN:
    case VALUE_DQUOTED:
    case VALUE_SQUOTED:
      if (lock) locksValueRead();
      return;
    default:  // VALUE_DQUOTE_SEEN, VALUE_SQUOTE_SEEN
      fail("wrong symbol appearing");
  }
}
}  // namespace zarvent::parser::onecf
