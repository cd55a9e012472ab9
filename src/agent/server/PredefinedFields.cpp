#include "agent/server/PredefinedFields.h"

namespace zarvent::agent::server {

PredefinedFields::PredefinedFields() : self_(std::make_shared<const char>()) {}

PredefinedFields::PredefinedFields(json::Object entries)
    : entries_(std::move(entries)), self_(std::make_shared<const char>()) {}

PredefinedFields PredefinedFields::copy() const {
  PredefinedFields result(entries_);
  result.source_ = source_ ? source_ : self_;
  result.sourceHash_ = source_ ? sourceHash_ : mapHash();
  return result;
}

bool PredefinedFields::operator==(const PredefinedFields& other) const {
  if (this == &other || self_ == other.self_) return true;
  if (source_ && (source_ == other.source_ || source_ == other.self_)) return true;
  if (other.source_ && other.source_ == self_) return true;
  return entries_ == other.entries_;
}

int32_t PredefinedFields::mapHash() const {
  uint32_t sum = 0;
  for (const auto& [name, value] : entries_) {
    uint32_t hv = value.isString() ? static_cast<uint32_t>(textHash(value.asString())) : 0;
    sum += static_cast<uint32_t>(textHash(name)) ^ hv;
  }
  return static_cast<int32_t>(sum);
}

int32_t PredefinedFields::hashCode() const { return source_ ? sourceHash_ : mapHash(); }

std::string PredefinedFields::toString() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : entries_) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += '=';
    if (value.isString())
      out += value.asString();
    else if (value.isNull())
      out += "null";
    else if (value.isBool())
      out += value.asBool() ? "true" : "false";
    else if (value.isInt())
      out += std::to_string(value.asInt());
  }
  out += '}';
  return out;
}

}  // namespace zarvent::agent::server
