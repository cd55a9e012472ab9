// Property names: each text met is looked up once in the parser's table of names, straight from
// the scanned bytes, and carries the keys and rule that building its values needs.
#include "json/Writer.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/TJParserRules.h"

namespace zarvent::parser::onecf {

using namespace tj;

void FastTJParser::PropertyName::assign(std::string_view text) {
  name.assign(text);
  hashKey.assign(text).append(".hash()");
  nameHash = OneCTJRecord::keyHash(name);
  hashKeyHash = OneCTJRecord::keyHash(hashKey);
  rule = static_cast<int>(special(name));
  isLocks = name == "Locks";
  auto member = [](std::string& out, uint32_t& length, std::string_view key) {
    out.assign(1, ',');
    json::appendQuoted(out, key);
    out += ':';
    length = static_cast<uint32_t>(out.size());
    out.resize((out.size() + 15) / 16 * 16);
  };
  member(jsonKey, jsonKeyLength, name);
  member(jsonHashKey, jsonHashKeyLength, hashKey);
  plain = !name.empty() && !isLocks && !isRecordKey(name) && !name.ends_with(".hash()");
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
  for (; slots_[i].hash != 0; i = (i + 1) & (SLOTS - 1)) {
    const Slot& slot = slots_[i];
    if (slot.hash == hash && slot.length == text.size() &&
        OneCTJRecord::sameBytes(slot.name->name.data(), text.data(), text.size()))
      return *slot.name;
  }
  // A file may name any number of properties: past the table's size they are not kept.
  PropertyName& entry = names_.size() < MAX_NAMES ? names_.emplace_back() : fallback;
  entry.assign(text);
  if (&entry != &fallback) slots_[i] = {hash, static_cast<uint32_t>(text.size()), &entry};
  return entry;
}

void FastTJParser::setName(std::string_view text) {
  const PropertyName& current = *bounds_->name;
  if (text.size() != current.name.size() ||
      !OneCTJRecord::sameBytes(text.data(), current.name.data(), text.size()))
    bounds_->name = &names_.get(text, bounds_->own);
  bounds_->isLocks = bounds_->name->isLocks;
}
}  // namespace zarvent::parser::onecf
