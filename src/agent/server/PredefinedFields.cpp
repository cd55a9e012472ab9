#include "agent/server/PredefinedFields.h"

#include "agent/server/Charset.h"

namespace zarvent::agent::server {

int32_t textHash(std::string_view utf8) {
  std::string valid = decode(utf8, Charset::UTF_8);
  uint32_t h = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  size_t n = valid.size();
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    unsigned char b = p[i];
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if (b < 0xE0) {
      cp = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
      i += 2;
    } else if (b < 0xF0) {
      cp = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
      i += 3;
    } else {
      cp = (b & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 | (p[i + 2] & 0x3Fu) << 6 |
           (p[i + 3] & 0x3Fu);
      i += 4;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      h = 31 * h + (0xD800 + (cp >> 10));
      h = 31 * h + (0xDC00 + (cp & 0x3FF));
    } else {
      h = 31 * h + cp;
    }
  }
  return static_cast<int32_t>(h);
}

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
