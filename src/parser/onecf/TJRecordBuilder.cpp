// Record building: a record's value positions turned into its field map, the merge of a
// "Context" event into the record before it, and the texts of values.
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/server/TextHash.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/LenientCalendar.h"
#include "parser/onecf/TJParserRules.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::textHash;
using json::Array;
using json::Object;
using json::Value;
using namespace tj;

// Whether every byte is printable ASCII, DEL, tab, line feed or carriage return (the bytes a
// value is taken unchanged for), with their textHash: eight bytes a step.
inline bool printableAsciiHash(std::string_view bytes, uint32_t& hash) {
  // Powers of 31 that wrap modulo 2^32, which lets eight steps of h = h * 31 + byte collapse into
  // one sum below.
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
    // The mask is only a first sieve: the subtraction can borrow into a neighbouring byte, and
    // tabs and line breaks raise a flag too, so a flagged word is settled byte by byte instead of
    // being refused.
    std::memcpy(&w, p, 8);
    // Some byte is 0x80 or more, or below 0x20: each is looked at.
    if (((w | ((w - ONES * 0x20) & ~w)) & HIGHS) != 0)
      for (int k = 0; k < 8; ++k)
        if (!printable(p[k])) return false;
    h = h * P8 + p[0] * P7 + p[1] * P6 + p[2] * P5 + p[3] * P4 + p[4] * P3 + p[5] * P2 + p[6] * P1 +
        p[7];
  }
  // The last zero to seven bytes continue the same hash one at a time: "ab" gives 97 * 31 + 98 =
  // 3105.
  for (; p < end; ++p) {
    if (!printable(*p)) return false;
    h = h * 31 + *p;
  }
  hash = h;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record building.

// Most values are short runs of printable ASCII: those are taken and hashed in one pass.
bool FastTJParser::readShortPlainValue(const KeyValueBounds& kv, std::string& out, int32_t& hash) {
  // On false neither out nor hash has been touched, so putValue() can hand the same string to
  // readValue(), which appends.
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
  // Reversed bounds count as an empty value. The text is appended to out, so callers that reuse
  // valueText_ clear it first.
  const int64_t n = std::max<int64_t>(kv.valueEnd - kv.valueStart, 0);
  const bool cut = n > tokenLimit_;
  const size_t length = static_cast<size_t>(cut ? std::max<int32_t>(maxTokenLength_, 0) : n);
  std::string_view raw = stripNewLines(in_->bytesAt(kv.valueStart, length));
  appendDecoded(out, raw, xmlCharsOnly);
  // The note counts source bytes, before line breaks are stripped or text decoded: a value of 250
  // bytes over tokenLimit_, with maxTokenLength_ 100, ends in a note saying 150.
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
  // Locks are built from the lock list gathered for this table, not from the value's bytes, and
  // get no hash key.
  if (property.isLocks) {
    rec.put(name, nameHash) = buildLockMaps(table.lockList);
    rec.hasLocks = true;
    return;
  }
  const auto rule = static_cast<Special>(property.rule);
  // A start below 1 marks a property without a value: it becomes null, or an empty list for
  // WaitConnections, with hash 0.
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
      // buildRecord() reads these two flags to decide whether a "Context" event may be merged into
      // the record before it.
      table.hasContext = true;
      table.emptyContext = s.empty();
      // The last line is copied to scratch_ before more keys are put, so it does not depend on s
      // staying where it is. This case returns early because its own hash is already stored, ahead
      // of the last line's keys.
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
      // k is the line feed before the parameters and goes to neither part: "SELECT 1\np_0: 5" has
      // k = 8 and splits into "SELECT 1" and "p_0: 5". The tail must be copied before the resize
      // discards it.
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
      // Any value sets the flag, whatever its text says.
      if (rule == Special::ESCALATING) rec.escalating = true;
      break;
    }
    case Special::WAIT_CONNECTIONS:
    case Special::LKSRC: {
      valueText_.clear();
      readValue(kv, false, valueText_);
      std::vector<std::string> items = uniqueArray(valueText_);
      // The hash covers the cleaned, unique items rather than the raw text, and must be taken
      // before the loop below moves the items away.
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

const std::string& FastTJParser::startDateTime(uint64_t timestamp, int64_t duration) {
  // Milliseconds since 1970 (truncated toward zero), formatted with floored calendar fields.
  const int64_t startMillis = static_cast<int64_t>(timestamp - static_cast<uint64_t>(duration) -
                                                   static_cast<uint64_t>(MICROS_TO_1970)) /
                              1000;
  // Floored division, so that times before 1970 fall in the right second: -1 gives -1, -1000 gives
  // -1 and -1500 gives -2. Plain division would put -1 and 1 in the same second and reuse the
  // wrong cached text.
  const int64_t second = startMillis >= 0 ? startMillis / 1000 : -((-(startMillis + 1)) / 1000) - 1;
  if (second != cachedSecond_) {
    cachedDateTime_ = formatDateTime14(startMillis);
    cachedSecond_ = second;
  }
  // The reference is to the cache, which a later call for another second overwrites.
  return cachedDateTime_;
}

// Also called late by buildRecord(), for a record first written as JSON that now needs its map.
// The keys go in the same order as writeHeadJson() writes them.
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
  // Cleared before the properties are read, since putValue() sets these only for properties that
  // are present. emptyContext may stay stale, as it counts only while hasContext is true.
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
  // propertyIndex_ is the index of the last property, so -1 means none.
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
  // A "Context" event already merged can sit in previousTable_ after the swap below. It is never
  // marked complete, so it is not passed on as a record of its own.
  if (!P.contextEvent) {
    if (!C.contextEvent) {
      P.complete = true;
    } else {
      // A value the event lacks agrees with anything; one it has must be present and equal in the
      // earlier record.
      auto agrees = [](const OptionalText& c, const OptionalText& p) {
        return !c.present || (p.present && p.text == c.text);
      };
      if (C.hasContext && (!P.hasContext || P.emptyContext) &&
          agrees(C.processName, P.processName) && agrees(C.computerName, P.computerName) &&
          agrees(C.user, P.user)) {
        // A record written straight to JSON takes the merged values through its map.
        if (P.direct && !storage_->countsOnly()) buildMap(P);
        // The event's map is filled, because canWriteDirect() refuses "Context" events.
        Object& from = C.record.map();
        Object& to = P.record.map();
        for (const char* key :
             {"Context", "Context.hash()", "ContextLastLine", "ContextLastLine.hash()"}) {
          const Value* v = from.find(key);
          to.set(key, v ? *v : Value());
        }
        // The merged record now ends where the event ends, so its position covers both.
        P.position = C.position;
        P.complete = true;
      }
    }
  }
  const bool result = P.complete ? onLogRecord(P) : true;
  propertyIndex_ = -1;
  // The current table becomes the waiting one, unless it is a "Context" event that did not merge:
  // then the earlier record keeps waiting and the event's table is reused, dropping the event.
  if (P.complete || !C.contextEvent) std::swap(currentTable_, previousTable_);
  // Every record starts with an empty lock list, also one whose "Locks" has no value.
  currentTable_->lockList.reinit();
  return result;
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
  // Without a comma the text is the one item, quotes kept, even when empty. With commas, quotes
  // are removed and empty items at the end dropped, but not those in the middle: "'5,,7,5,'" gives
  // 5, an empty item and 7.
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
  // The set holds views into parts, so the strings are copied to unique; moving them out would
  // spoil the views still being compared.
  std::unordered_set<std::string_view> seen;
  for (auto& p : parts)
    if (seen.insert(p).second) unique.push_back(p);
  return unique;
}
}  // namespace zarvent::parser::onecf
