// One technological-journal record as the parser builds it: the field map that filters and
// storages see, plus the timestamp and the two lock flags record hand-off needs. The parser
// refills the same record again and again; members, their key strings and their text values
// are overwritten in place, so a steady stream of records costs no allocation. Records of
// different events have different fields, so the record keeps one field map per recent event:
// a map refilled by a record of its own event finds its keys and value types already in place.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"

namespace zarvent::parser::onecf {

class OneCTJRecord {
 public:
  OneCTJRecord() { select({}); }
  OneCTJRecord(const OneCTJRecord&) = delete;
  OneCTJRecord& operator=(const OneCTJRecord&) = delete;

  int64_t recordTimestamp = 0;
  bool hasLocks = false;
  bool escalating = false;

  // Starts a new record of event `event`: the fields written from here on replace the old ones
  // of the map kept for that event, which holds them until finish().
  void clear(std::string_view event = {}) {
    select(event);
    used_ = 0;
    prefix_ = layout_->count > 0;
    if (++generation_ == 0) {  // wrapped: forget every slot for good
      for (auto& slot : index_) slot.generation = 0;
      generation_ = 1;
    }
    recordTimestamp = 0;
    hasLocks = false;
    escalating = false;
  }

  // The value slot of `key` while building: a new member at the end, or the existing member of
  // that name (a later field of the same name replaces the earlier one in its place).
  json::Value& put(std::string_view key) { return put(key, keyHash(key)); }
  // The same with the key's keyHash, which callers that put the same key often keep.
  json::Value& put(std::string_view key, uint32_t hash) {
    // Most often the key is the one at the same place in the last record of the event.
    if (prefix_ && used_ < layout_->count && layout_->hashes[used_] == hash) {
      json::Member& member = layout_->map.members()[used_];
      if (member.first.size() == key.size() &&
          sameBytes(member.first.data(), key.data(), key.size())) {
        ++used_;
        return member.second;
      }
    }
    return putElsewhere(key, hash);
  }

  // Equality of two byte runs of length n, without a call for the short keys of records.
  static bool sameBytes(const char* a, const char* b, size_t n) {
    if (n < 8) {
      for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
      return true;
    }
    if (n <= 32) {
      // Eight-byte words from both ends, overlapping in the middle.
      for (size_t i = 0; i + 8 < n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
      }
      uint64_t x, y;
      std::memcpy(&x, a + n - 8, 8);
      std::memcpy(&y, b + n - 8, 8);
      return x == y;
    }
    return std::memcmp(a, b, n) == 0;
  }

  // A hash of a key that tells field names apart: its length and first and last eight bytes.
  static uint32_t keyHash(std::string_view key) {
    const size_t n = key.size();
    uint64_t a = 0, b = 0;
    if (n >= 8) {
      std::memcpy(&a, key.data(), 8);
      std::memcpy(&b, key.data() + n - 8, 8);
    } else {
      std::memcpy(&a, key.data(), n);
    }
    uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ULL) ^ n) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 29;
    return static_cast<uint32_t>(h) | 1u;
  }

  // Ends building: drops the members that the new record did not overwrite (kept for reuse).
  void finish();

  json::Object& map() { return layout_->map; }
  const json::Object& map() const { return layout_->map; }

  // Writes text into a slot, reusing the slot's string when it already holds one.
  static std::string& text(json::Value& slot) {
    if (!slot.isString()) [[unlikely]]
      slot = json::Value(std::string());
    std::string& s = slot.asString();
    s.clear();
    return s;
  }
  static void setText(json::Value& slot, std::string_view value) { text(slot).assign(value); }

 private:
  // Open-addressing index of the keys written since clear(), valid while its generation is.
  struct Slot {
    uint32_t generation = 0;
    uint32_t hash = 0;
    uint32_t member = 0;
  };
  static constexpr size_t INDEX_SIZE = 256;  // twice the most members a record can have

  // The field map of one event and what its last record wrote.
  struct Layout {
    std::string event;
    json::Object map;
    std::vector<uint32_t> hashes;  // keyHash of each member written
    // While the keys written repeat those of the last record in order (`prefix_`), they are
    // distinct as those were and need no look-up; `count` is how many keys that record had.
    size_t count = 0;
  };
  static constexpr size_t MAX_LAYOUTS = 16;  // events kept at once; others take turns

  void index(uint32_t hash, size_t member);
  json::Value& putElsewhere(std::string_view key, uint32_t hash);
  void select(std::string_view event);

  std::vector<std::unique_ptr<Layout>> layouts_;
  Layout* layout_ = nullptr;
  size_t nextEvicted_ = 0;
  std::vector<json::Member> spare_;
  size_t used_ = 0;
  bool prefix_ = false;
  uint32_t generation_ = 1;
  Slot index_[INDEX_SIZE];
};

}  // namespace zarvent::parser::onecf
