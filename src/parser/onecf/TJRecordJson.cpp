// JSON straight from the scan: the compact text of a record written from its value positions, key
// for key as the field map would be written.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/TextHash.h"
#include "json/Escape.h"
#include "json/IntegerText.h"
#include "json/Writer.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/TJParserRules.h"
#include "parser/onecf/TJValueText.h"
#include "parser/onecf/Utf8Text.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::textHash;
using json::Array;
using json::Object;
using json::plainWord;
using json::Value;
using namespace tj;

// Room for `need` more bytes at buffer[at..], growing the buffer geometrically when short.
inline char* room(std::string& buffer, size_t at, size_t need) {
  if (buffer.size() - at < need) [[unlikely]]
    buffer.resize(std::max(buffer.size() * 2, at + need + 4096));
  return buffer.data() + at;
}

// Compact JSON written over a buffer whose size is room, as json::writeCompactAt writes it.
inline size_t putRaw(std::string& buffer, size_t at, std::string_view bytes) {
  std::memcpy(room(buffer, at, bytes.size()), bytes.data(), bytes.size());
  return at + bytes.size();
}

inline char* put(char* p, std::string_view bytes) {
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// A member's start copied in blocks of sixteen bytes: `padded` holds `length` bytes and padding to
// a multiple of sixteen, and the room has sixteen bytes to spare.
inline char* putKey(char* p, const std::string& padded, size_t length) {
  const char* from = padded.data();
  for (size_t i = 0; i < length; i += 16) std::memcpy(p + i, from + i, 16);
  return p + length;
}

// Whether the JSON writer would quote `text` as it is: every byte printable ASCII other than the
// quotation mark and the reverse solidus.
inline bool plainText(std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t i = 0;
  uint64_t word;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&word, s + i, 8);
    if (!plainWord(word)) return false;
  }
  if (i == n) return true;
  word = 0x2020202020202020ULL;  // spaces stand for the missing bytes
  std::memcpy(&word, s + i, n - i);
  return plainWord(word);
}

inline char* putQuoted(char* p, std::string_view text) {
  *p++ = '"';
  p = put(p, text);
  *p++ = '"';
  return p;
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
    if (isRecordKey(key) || key.ends_with(".hash()") || fields_->find(key) != &value)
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
  if (!directJson_ || T.contextEvent || !storage_->takesJson()) return false;
  const bool counting = storage_->countsOnly();
  if (filter_ && (counting || filterNeedsMaps_)) return false;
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
  if (fieldKeys_.size() < json::Object::kIndexFrom) {
    for (const std::string& key : fieldKeys_)
      for (int i = 0; i < T.propertyCount; ++i)
        if (T.bounds[static_cast<size_t>(i)].name->name == key) return false;
  } else {
    // Many fields: look each property up in their index rather than comparing every pair.
    for (int i = 0; i < T.propertyCount; ++i)
      if (fields_->contains(T.bounds[static_cast<size_t>(i)].name->name)) return false;
  }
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
  size_t n = writeHeadJson(T);
  for (int i = 0; i < T.propertyCount; ++i)
    n = writeValueJson(T, T.bounds[static_cast<size_t>(i)], n);
  T.jsonEnd = n;
}

// The head's members, from "{" to "level". Its texts are mostly plain ASCII: then one look at
// their bytes, one room check and copies; the JSON writer otherwise.
size_t FastTJParser::writeHeadJson(KeyValuesRecord& T) {
  std::string& b = T.json;
  const std::string& started = startDateTime(T.timestamp, T.duration);
  const std::string_view event = T.hasEvent ? std::string_view(T.event) : std::string_view();
  if (plainText(T.dateTime) && plainText(T.onlyTime) && plainText(started) && plainText(event)) {
    char* const first = room(b, 2,
                             T.dateTime.size() + T.onlyTime.size() + started.size() + event.size() +
                                 128 + 4 * json::kIntegerTextRoom);
    char* p = put(first, "{\"dateTime\":");
    p = putQuoted(p, T.dateTime);
    p = put(p, ",\"onlyTime\":");
    p = putQuoted(p, T.onlyTime);
    p = put(p, ",\"timestamp\":");
    p += json::writeIntText(static_cast<int64_t>(T.timestamp), p);
    p = put(p, ",\"duration\":");
    p += json::writeIntText(T.duration, p);
    p = put(p, ",\"startDateTime\":");
    p = putQuoted(p, started);
    if (T.hasEvent) {
      p = put(p, ",\"event\":");
      p = putQuoted(p, event);
      p = put(p, ",\"event.hash()\":");
      const uint32_t h =
          agent::server::hashAscii(0, reinterpret_cast<const uint8_t*>(event.data()), event.size());
      p += json::writeInt32Text(static_cast<int32_t>(h), p);
    } else {
      p = put(p, ",\"event\":null,\"event.hash()\":0");
    }
    p = put(p, ",\"level\":");
    p += json::writeIntText(static_cast<int32_t>(T.level), p);
    return 2 + static_cast<size_t>(p - first);
  }
  size_t n = putRaw(b, 2, "{\"dateTime\":");
  n = json::writeQuotedAt(b, n, T.dateTime);
  n = putRaw(b, n, ",\"onlyTime\":");
  n = json::writeQuotedAt(b, n, T.onlyTime);
  {
    char* const start = room(b, n, 64);
    char* p = put(start, ",\"timestamp\":");
    p += json::writeIntText(static_cast<int64_t>(T.timestamp), p);
    p = put(p, ",\"duration\":");
    p += json::writeIntText(T.duration, p);
    p = put(p, ",\"startDateTime\":");
    n += static_cast<size_t>(p - start);
  }
  n = json::writeQuotedAt(b, n, started);
  n = putRaw(b, n, ",\"event\":");
  if (T.hasEvent) {
    n = json::writeQuotedAt(b, n, T.event);
    n = putRaw(b, n, ",\"event.hash()\":");
    n = json::writeIntAt(b, n, textHash(T.event));
  } else {
    n = putRaw(b, n, "null,\"event.hash()\":0");
  }
  {
    char* const start = room(b, n, 32);
    char* p = put(start, ",\"level\":");
    p += json::writeIntText(static_cast<int32_t>(T.level), p);
    n += static_cast<size_t>(p - start);
  }
  return n;
}

std::string_view FastTJParser::valueBytes(const KeyValueBounds& kv, bool& cut) {
  const int64_t n = std::max<int64_t>(kv.valueEnd - kv.valueStart, 0);
  cut = n > tokenLimit_;
  const size_t length = static_cast<size_t>(cut ? std::max<int32_t>(maxTokenLength_, 0) : n);
  const Input& in = *in_;
  if (kv.valueStart >= in.windowOffset &&
      kv.valueStart + static_cast<int64_t>(length) <= in.limOffset)
    return stripNewLines(
        {reinterpret_cast<const char*>(in.lim - (in.limOffset - kv.valueStart)), length});
  return stripNewLines(in_->bytesAt(kv.valueStart, length));
}

// A text member and its hash member: `bytes` decoded (or, being decoded already, taken as they
// are: decoding a well-formed text without `xmlCharsOnly` changes nothing), escaped and hashed in
// one walk. `cutOf` is the value whose length limit cut `bytes`, whose note ends the text.
size_t FastTJParser::writeTextMember(std::string& b, size_t n, const PropertyName& property,
                                     std::string_view bytes, bool xml,
                                     const KeyValueBounds* cutOf) {
  char* const start = room(
      b, n, property.jsonKeyLength + property.jsonHashKeyLength + valueTextRoom(bytes.size()) + 96);
  char* p = putKey(start, property.jsonKey, property.jsonKeyLength);
  *p++ = '"';
  uint32_t h = 0;
  p = writeValueText(p, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), xml, h);
  if (cutOf) {
    const int64_t rest =
        std::max<int64_t>(cutOf->valueEnd - cutOf->valueStart, 0) - maxTokenLength_;
    char* const note = p;
    p = put(p, " (... ещё ");
    p += json::writeIntText(rest, p);
    p = put(p, " симв.)");
    h = agent::server::continueTextHash(h, std::string_view(note, static_cast<size_t>(p - note)));
  }
  *p++ = '"';
  p = putKey(p, property.jsonHashKey, property.jsonHashKeyLength);
  p += json::writeInt32Text(static_cast<int32_t>(h), p);
  return n + static_cast<size_t>(p - start);
}

// The members putValue() makes of one property, in its order.
size_t FastTJParser::writeValueJson(KeyValuesRecord& T, const KeyValueBounds& kv, size_t n) {
  std::string& b = T.json;
  const PropertyName& property = *kv.name;
  const auto rule = static_cast<Special>(property.rule);
  auto number = [&](std::string_view member, int64_t value) {
    char* const start = room(b, n, member.size() + json::kIntegerTextRoom);
    char* p = put(start, member);
    p += json::writeIntText(value, p);
    n += static_cast<size_t>(p - start);
  };
  if (kv.valueStart < 1) {
    char* const start = room(b, n, property.jsonKeyLength + property.jsonHashKeyLength + 48);
    char* p = putKey(start, property.jsonKey, property.jsonKeyLength);
    p = put(p, rule == Special::WAIT_CONNECTIONS ? std::string_view("[]") : "null");
    p = putKey(p, property.jsonHashKey, property.jsonHashKeyLength);
    *p++ = '0';
    return n + static_cast<size_t>(p - start);
  }
  bool cut = false;
  switch (rule) {
    case Special::NONE: {
      const std::string_view bytes = valueBytes(kv, cut);
      return writeTextMember(b, n, property, bytes, true, cut ? &kv : nullptr);
    }
    case Special::CONTEXT: {
      std::string_view text = valueBytes(kv, cut);
      if (cut) {
        // The last line is that of the text with its note: the text is made first.
        valueText_.clear();
        readValue(kv, false, valueText_);
        text = valueText_;
      }
      // Decoding keeps every ASCII byte where it is and makes none of other bytes, and the
      // last line and emptiness only depend on ASCII bytes: both are found in the bytes.
      T.hasContext = true;
      T.emptyContext = text.empty();
      n = writeTextMember(b, n, property, text, false, nullptr);
      static const PropertyName kLastLine = [] {
        PropertyName name;
        name.assign("ContextLastLine");
        return name;
      }();
      return writeTextMember(b, n, kLastLine, lastLine(text), false, nullptr);
    }
    case Special::SQL: {
      std::string_view text = valueBytes(kv, cut);
      if (cut) {
        valueText_.clear();
        readValue(kv, false, valueText_);
        text = valueText_;
      }
      // The parameters start at a line feed, which decoding keeps in place.
      const size_t k = findParameters(text);
      if (k == std::string::npos) return writeTextMember(b, n, property, text, false, nullptr);
      static const PropertyName kParameters = [] {
        PropertyName name;
        name.assign("Sql.p_N");
        return name;
      }();
      n = writeTextMember(b, n, property, text.substr(0, k), false, nullptr);
      return writeTextMember(b, n, kParameters, text.substr(k + 1), false, nullptr);
    }
    case Special::PROCESS_NAME:
    case Special::COMPUTER_NAME:
    case Special::USR:
    case Special::ESCALATING: {
      // The merge of a "Context" event compares the first three: their texts are kept.
      OptionalText* slot = rule == Special::PROCESS_NAME    ? &T.processName
                           : rule == Special::COMPUTER_NAME ? &T.computerName
                           : rule == Special::USR           ? &T.user
                                                            : nullptr;
      std::string& s = slot ? slot->text : valueText_;
      s.clear();
      readValue(kv, false, s);
      if (slot) slot->present = true;
      return writeTextMember(b, n, property, s, false, nullptr);
    }
    case Special::WAIT_CONNECTIONS:
    case Special::LKSRC: {
      std::string& s = valueText_;
      s.clear();
      readValue(kv, false, s);
      const std::vector<std::string> items = uniqueArray(s);
      n = putRaw(b, n, std::string_view(property.jsonKey.data(), property.jsonKeyLength));
      n = putRaw(b, n, "[");
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) n = putRaw(b, n, ",");
        n = json::writeQuotedAt(b, n, items[i]);
      }
      n = putRaw(b, n, "]");
      number(std::string_view(property.jsonHashKey.data(), property.jsonHashKeyLength),
             listHash(items));
      return n;
    }
  }
  return n;
}

// The members of a record written straight from the scan, as its map would hold them: the head's
// and those of values taken as text. A record written so has no name twice and none that is a
// head key, so each key names one member. The keys of values that rules turn into more than a
// text (the "Context" and "Sql" members, lists, locks) are left to the map.
class FastTJParser::ScannedMembers : public agent::server::filter::RecordLookup {
 public:
  ScannedMembers(FastTJParser& parser, const KeyValuesRecord& table)
      : parser_(parser), table_(table) {}

  const Value* find(std::string_view key) const override {
    const KeyValuesRecord& T = table_;
    if (isRecordKey(key)) {
      if (key == "dateTime") return &(value_ = Value(T.dateTime));
      if (key == "onlyTime") return &(value_ = Value(T.onlyTime));
      if (key == "timestamp") return &(value_ = Value(static_cast<int64_t>(T.timestamp)));
      if (key == "duration") return &(value_ = Value(T.duration));
      if (key == "startDateTime")
        return &(value_ = Value(parser_.startDateTime(T.timestamp, T.duration)));
      if (key == "event") return &(value_ = T.hasEvent ? Value(T.event) : Value());
      if (key == "event.hash()") return &(value_ = Value(T.hasEvent ? textHash(T.event) : 0));
      if (key == "level")
        return &(value_ = Value(static_cast<int64_t>(static_cast<int32_t>(T.level))));
      markUndecided();
      return nullptr;
    }
    for (int i = 0; i < T.propertyCount; ++i) {
      const KeyValueBounds& kv = T.bounds[static_cast<size_t>(i)];
      const PropertyName& property = *kv.name;
      const bool isName = property.name == key;
      if (!isName && property.hashKey != key) continue;
      const auto rule = static_cast<Special>(property.rule);
      const bool text = rule == Special::NONE || rule == Special::PROCESS_NAME ||
                        rule == Special::COMPUTER_NAME || rule == Special::USR ||
                        rule == Special::ESCALATING;
      if (property.isLocks || !text) {
        markUndecided();
        return nullptr;
      }
      if (kv.valueStart < 1) return &(value_ = isName ? Value() : Value(0));
      std::string s;
      int32_t hash = 0;
      if (rule != Special::NONE || !parser_.readShortPlainValue(kv, s, hash)) {
        parser_.readValue(kv, rule == Special::NONE, s);
        hash = textHash(s);
      }
      return &(value_ = isName ? Value(std::move(s)) : Value(hash));
    }
    return nullptr;
  }

 private:
  FastTJParser& parser_;
  const KeyValuesRecord& table_;
  mutable Value value_;
};

FastTJParser::ScannedVerdict FastTJParser::filterScanned(KeyValuesRecord& T) {
  ScannedMembers members(*this, T);
  try {
    const bool pass = filter_->accept(members);
    if (members.undecided()) return ScannedVerdict::NEEDS_MAP;
    return pass ? ScannedVerdict::PASS : ScannedVerdict::REFUSE;
  } catch (const std::exception&) {
    // A failure after an undecided lookup may not be the map's: the map is asked again.
    if (members.undecided()) return ScannedVerdict::NEEDS_MAP;
    throw;
  }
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
