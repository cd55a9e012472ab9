// The constant fields of a configured files entry, copied into every record read from its files.
// The file states of one entry share its map; copy() makes maps that compare equal and hash alike,
// so they can serve as parts of keys. Not changed after it is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/server/TextHash.h"
#include "json/Value.h"

namespace zarvent::agent::server {

class PredefinedFields {
 public:
  // An empty map, no source.
  PredefinedFields();
  // The given entries (texts, or null for a field without value), no source.
  explicit PredefinedFields(json::Object entries);

  const json::Object& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // A new map with the same entries whose source is this map's source, or this map when it has
  // none: every copy, and every copy of a copy, points at the map that was copied first.
  PredefinedFields copy() const;
  bool hasSource() const { return source_ != nullptr; }

  bool operator==(const PredefinedFields& other) const;
  bool operator!=(const PredefinedFields& other) const { return !(*this == other); }
  // The source's map hash when copied, else the sum of (hash(name) XOR hash(value)).
  int32_t hashCode() const;
  // "{name=value, ...}" in entry order.
  std::string toString() const;

 private:
  int32_t mapHash() const;

  json::Object entries_;
  // Stands for this map's identity; a C++ copy of the object keeps it (it is the same map).
  std::shared_ptr<const char> self_;
  std::shared_ptr<const char> source_;
  int32_t sourceHash_ = 0;
};

}  // namespace zarvent::agent::server
