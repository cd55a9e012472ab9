// JSON straight from the scan: the compact text of a record written from its value positions, key
// for key as the field map would be written.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/TextHash.h"
#include "json/Writer.h"
#include "parser/onecf/FastTJParser.h"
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

// Compact JSON written over a buffer whose size is room, as json::writeCompactAt writes it.
inline size_t putRaw(std::string& buffer, size_t at, std::string_view bytes) {
  if (buffer.size() - at < bytes.size()) [[unlikely]]
    buffer.resize(std::max(buffer.size() * 2, at + bytes.size() + 4096));
  std::memcpy(buffer.data() + at, bytes.data(), bytes.size());
  return at + bytes.size();
}

}  // namespace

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
}  // namespace zarvent::parser::onecf
