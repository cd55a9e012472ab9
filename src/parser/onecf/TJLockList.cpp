// Lock lists: the reader of a "Locks" value's elements and tokens, their maps, and one stored
// record per element.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/TextHash.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/TJParserRules.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::textHash;
using json::Array;
using json::Object;
using json::Value;
using namespace tj;

// Replaces from left to right and never rescans what it has written: four double quotes with the
// pair-to-one rule become two, not one. `from` must not be empty, because the search position
// would then never advance and the loop would not end.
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
  // `b` and `e` bound the part that is kept. Both move by whole UTF-8 characters, so a multi-byte
  // character at either end is not cut in half.
  size_t b = 0, e = text.size();
  for (size_t k = 0; k < n && b < e; ++k) {
    ++b;
    while (b < e && (static_cast<uint8_t>(text[b]) & 0xC0) == 0x80) ++b;
  }
  // From the end, the step goes back over continuation bytes (10xxxxxx) until it lands on the lead
  // byte. The `e > b` tests stop it at the front bound, so a short text gives an empty view
  // instead of a negative length.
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
  // The flags are set in locksValueRead() and combine the quoting of the value with that of the
  // whole list. With flag 3, 'a''b"c' loses its ends, becomes a'b"c, then a'b""c, and is enclosed
  // last so that the new outer quotes are not doubled themselves. Flags 1 and 2 come from an
  // unquoted list and need no change.
  switch (flag) {
    case 3:
      return enclose(replaceAll(replaceAll(dropEnds(text, 1), "''", "'"), "\"", "\"\""));
    case 4:
    case 5:
      return replaceAll(text, "\"\"", "\"");
    case 6:
      // Double quotes are not doubled here: inside a double-quoted list they already stand doubled
      // in the text.
      return enclose(replaceAll(dropEnds(text, 1), "''", "'"));
    case 7:
    case 8:
      return replaceAll(text, "''", "'");
    case 9:
      // In a list that is itself in apostrophes, the value's delimiters are two apostrophes each
      // and an inner apostrophe is four: ''a''''b'' becomes "a'b".
      return enclose(replaceAll(replaceAll(dropEnds(text, 2), "''''", "'"), "\"", "\"\""));
    default:
      return std::string(text);
  }
}

// The result points into the object, so it must not be used after that member is changed or moved
// away. A member that is not a string counts as absent.
const std::string* textMember(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  return v && v->isString() ? &v->asString() : nullptr;
}

bool sameOptionalText(const std::string* a, const std::string* b) {
  // With at least one pointer null, the comparison is true only when both are, so two elements
  // without a space count as having the same one.
  if (!a || !b) return a == b;
  return *a == *b;
}

// Members of a lock element as a set: space, type and the field names of its first record;
// an absent value is a member of its own.
using LockMemberId = std::vector<std::optional<std::string>>;

// Only field names of the first record go in, not their values: space T, type Exclusive and a
// record {A:1, B:2} give {A, B, Exclusive, T}. An element without records is identified by space
// and type alone.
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
  // Sorting makes the order of fields irrelevant to the comparison, and std::unique needs it
  // because it removes only adjacent duplicates.
  std::sort(id.begin(), id.end());
  id.erase(std::unique(id.begin(), id.end()), id.end());
  return id;
}

// Combines as Java's List and Map hash codes do: the order of records counts, the order of members
// within a record does not. An empty list gives 1. The arithmetic is unsigned so that overflow
// wraps instead of being undefined.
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

// An absent or non-integer member reads as 0, which storeLockElements() treats like an element
// without records.
int64_t intMember(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  return v && v->isInt() ? v->asInt() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pooled lock objects and tables.

const FastTJParser::Token& FastTJParser::LockElement::addToken(int64_t start, int64_t end,
                                                               int8_t kind, int32_t index,
                                                               int32_t flag) {
  // Slots are reused and the list grows only when all are taken. A reused slot still holds an
  // older token, so every field is overwritten below.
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
  // A reused element may hold tokens of an earlier list, so it is reset before it is handed out.
  LockElement& e = elements[static_cast<size_t>(used++)];
  e.reinit();
  return e;
}

void FastTJParser::enterLockMode(int outerState) {
  inLocksValue_ = true;
  currentLock_ = &currentTable_->lockList;
  currentLock_->reinit();
  lockState_ = EXPECT_ELEMENT;
  lockOuter_ = outerState;
  // Tokens closed before any space name is complete, as in a list that starts with A=1, go to this
  // spare element. closeToken() thus has a target from the start, and buildLockMaps(), which walks
  // only the lock's own elements, does not see them.
  orphanElement_.reinit();
  lockElement_ = &orphanElement_;
}

// Records only the range [tokenStart_, end) and its labels; the text is fetched from the input
// later, in buildLockMaps(). step() also calls this when the end of the whole value ends the last
// token.
void FastTJParser::closeToken(int64_t end) {
  lastToken_ = lockElement_->addToken(tokenStart_, end, tokenKind_, tokenIndex_, tokenFlag_);
}

// Handles one character that step() passes on while a lock list is being read. Besides its own
// lockState_ it sets the outer state_ when it recognises the end of the list, so the two machines
// must stay in agreement. Carriage returns do not arrive here, since step() drops them first.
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
          // The space after a name proves it was a space name and not a field name, so the element
          // is opened only now, before closeToken(), which must write into the new element.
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
          // What began as a space name turns out to be a field: in T Exclusive A=1,A=2 the second
          // A follows a comma but belongs to the same element. Its kind is corrected and no
          // element is added; tokenIndex_, raised at the comma, marks it as the next record.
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
          // The quote held back was the closing one of the whole list. It lies at P - 1, so the
          // token ends there and the next character starts a property name.
          closeToken(P - 1);
          state_ = NAME_FIRST;
          lockState_ = LOCKS_DONE;
          return;
        default:
          fail("wrong comma appearing");
      }

    case '"':
      // Inside a double-quoted list a literal quote is written twice, so one quote alone may be
      // half of a pair or the end of the list. The pending state waits for the next character: a
      // second quote resumes lockReturnState_, while a comma or line feed ends the list.
      if (lockOuter_ == OUTER_DQUOTED) {
        switch (lockState_) {
          case EXPECT_VALUE:
            // The token starts at the second quote of the opening pair: ""abc"" is kept as "abc"",
            // and flag 5 reduces the closing pair to give "abc".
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
            // No quote pair can begin here, so this one closes the list at once. step() takes over
            // in its quote-seen state and handles the separator that follows.
            closeToken(P);
            state_ = VALUE_DQUOTE_SEEN;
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
        // A quote straight after a closing quote means the two were a doubled quote within the
        // value, so the value goes on.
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
            // Unlike the double-quoted case, the token keeps both opening apostrophes; flag 9 has
            // two characters dropped from each end.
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
            state_ = VALUE_SQUOTE_SEEN;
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
        // A line feed within a quoted value is part of it; step() still counts the line.
        case DQUOTED_VALUE:
        case SQUOTED_VALUE:
          return;
        case OUTER_DQUOTE_PENDING:
        case OUTER_SQUOTE_PENDING:
          // The token ends before the closing quote (and the carriage return, when there is one).
          closeToken(lastByte_ == '\r' ? P - 2 : P - 1);
          state_ = LINE_START;
          lockState_ = LOCKS_DONE;
          return;
        default:
          fail("wrong line break appearing");
      }

    default:
      switch (lockState_) {
        case EXPECT_VALUE:
          // Flags 1, 4 and 7 mark an unquoted value in an unquoted, double-quoted and
          // apostrophe-quoted list. The last two still need their doubled outer quotes reduced.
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
          // Kind 1 is provisional: an equals sign after the name changes it to a field.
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

json::Array FastTJParser::buildLockMaps(const Lock& lock) {
  Array result;
  for (int32_t e = 0; e < lock.used; ++e) {
    const LockElement& element = lock.elements[static_cast<size_t>(e)];
    Object map;
    // Reserves the member that is filled after the token loop, so the find() there, and those in
    // storeLockElements(), succeed even for an element with no fields.
    map.append("records", Array());
    Array records;
    // Token indexes start at 0, so -1 makes the first field open a record.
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
          // A new index opens a new record: T Exclusive A=1 B=2,A=3 has indexes 0, 0 and 1 and
          // gives {A:1, B:2} and {A:3}, with a recordsCount of 2.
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
    // Counted before the array is moved from, when its size is still meaningful.
    const int64_t count = static_cast<int64_t>(records.size());
    *map.find("records") = std::move(records);
    map.set("recordsCount", count);
    result.emplace_back(std::move(map));
  }
  return result;
}

// One record per element of the lock list; elements of the same space with the same members are
// merged into one first.
bool FastTJParser::storeLockElements(KeyValuesRecord& table, json::Array& list) {
  OneCTJRecord& rec = table.record;
  Object& map = rec.map();
  bool result = true;
  // The list is taken over, so the caller must not rely on its contents afterwards.
  Array elements = std::move(list);
  bool sameSpace = false;
  for (size_t i = 0; i < elements.size() && !sameSpace; ++i)
    for (size_t j = i + 1; j < elements.size() && !sameSpace; ++j)
      sameSpace = sameOptionalText(textMember(elements[i].asObject(), "space"),
                                   textMember(elements[j].asObject(), "space"));
  if (elements.size() >= 2 && sameSpace) {
    // ids[k] describes elements[k] for every k below i. Adding an id advances i, and a merge
    // erases the element without adding an id, so the position found in `ids` is also the index of
    // the merge target.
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
      // `i` stays put, as the next element has moved into this place. With elements T{A}, U{B},
      // T{A} of one record each and equal types, the third joins the first and two elements
      // remain, the first with a recordsCount of 2.
      elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (size_t k = 0; k < elements.size(); ++k) {
    // The map is shared by all the stored records. The first keeps its own time values and later
    // ones are shifted by their index: timestamp 1000 and duration 50 become 1001 and 51 for the
    // second element.
    if (k >= 1) {
      map.set("timestamp", std::to_string(rec.recordTimestamp + static_cast<int64_t>(k)));
      map.set("duration", std::to_string(table.duration + static_cast<int64_t>(k)));
    }
    Object& e = elements[k].asObject();
    e.set("granularity", rec.escalating || intMember(e, "recordsCount") == 0 ? "table" : "field");
    // Computed after merging, so it covers the joined records, and before the element is moved
    // into the map.
    e.set("records.hash()", recordsListHash(e.find("records")->asArray()));
    map.set("Locks", std::move(e));
    // A failure is remembered but does not stop the remaining elements from being stored.
    if (!filterAndStoreRecord(map)) result = false;
  }
  return result;
}
}  // namespace zarvent::parser::onecf
