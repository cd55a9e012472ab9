// The rules the parts of the technological-journal parser share: the states of the record
// reader and of the lock-list reader, the property names with building rules of their own, and the
// texts of record keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "agent/server/TextHash.h"

namespace zarvent::parser::onecf::tj {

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

// States of the record reader, in the order a record's characters move it through them; the
// head's states (HEAD_TIME to LEVEL) are one range.
enum RecordState : int {
  LINE_START = 0,          // a line has ended; a character other than a line break starts a record
  HEAD_TIME = 1,           // the time, mm:ss.ffff or mm:ss.ffffff, up to its "-"
  DURATION_FIRST = 2,      // after the "-": the first digit of the duration
  DURATION = 3,            // the duration's digits, up to ","
  EVENT_FIRST = 4,         // the first character of the event name
  EVENT = 5,               // the event name, up to ","
  LEVEL_FIRST = 6,         // the first digit of the nesting level
  LEVEL = 7,               // the level's digits, up to ","
  NAME_FIRST = 8,          // after a ",": the first character of a property name
  NAME = 9,                // a property name, up to "="
  VALUE_FIRST = 10,        // after the "=": the first character of the value
  VALUE_PLAIN = 11,        // an unquoted value, up to "," or a line break
  VALUE_DQUOTED = 12,      // a value in double quotes
  VALUE_DQUOTE_SEEN = 13,  // a double quote inside it: doubled, or the closing one
  VALUE_SQUOTED = 14,      // a value in apostrophes
  VALUE_SQUOTE_SEEN = 15,  // an apostrophe inside it: doubled, or the closing one
};

// Reader states of a "Locks" value as a whole (the outer form).
constexpr int OUTER_PLAIN = VALUE_PLAIN, OUTER_DQUOTED = VALUE_DQUOTED,
              OUTER_SQUOTED = VALUE_SQUOTED;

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

inline Special special(std::string_view name) {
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

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a record writes `key` for its head or for a property of another name.
inline bool isRecordKey(std::string_view key) {
  static constexpr std::string_view keys[] = {
      "dateTime", "onlyTime",      "timestamp", "duration",        "startDateTime",
      "event",    "event.hash()",  "level",     "ContextLastLine", "ContextLastLine.hash()",
      "Sql.p_N",  "Sql.p_N.hash()"};
  for (std::string_view k : keys)
    if (key == k) return true;
  return false;
}

// Where the parameter block of an SQL text ("\np_0:") starts, or npos. Every line of the text
// begins after a line feed, so the search looks for a line feed and "p" together.
inline size_t findParameters(std::string_view sql) {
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

inline int32_t listHash(const std::vector<std::string>& items) {
  uint32_t h = 1;
  for (const auto& s : items) h = 31 * h + static_cast<uint32_t>(agent::server::textHash(s));
  return static_cast<int32_t>(h);
}

}  // namespace zarvent::parser::onecf::tj
