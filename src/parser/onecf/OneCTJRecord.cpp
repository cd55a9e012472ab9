/*
 * Refills pooled field maps in place, one per event, with spare members shared among them. clear()
 * selects the map, put() matches keys in the last record's order and comes here once that order
 * breaks, and finish() trims what was not overwritten.
 */
#include "parser/onecf/OneCTJRecord.h"

#include <cstring>

namespace zarvent::parser::onecf {

namespace {

inline bool sameKey(const std::string& s, std::string_view key) {
  return s.size() == key.size() && OneCTJRecord::sameBytes(s.data(), key.data(), key.size());
}

}  // namespace

void OneCTJRecord::index(uint32_t hash, size_t member) {
  // A slot of an older generation counts as free, so clear() need not wipe the index.
  size_t i = hash & (INDEX_SIZE - 1);
  while (index_[i].generation == generation_) i = (i + 1) & (INDEX_SIZE - 1);
  index_[i] = Slot{generation_, hash, static_cast<uint32_t>(member)};
}

void OneCTJRecord::select(std::string_view event) {
  if (layout_ && layout_->event == event) return;
  for (auto& l : layouts_)
    if (l->event == event) {
      layout_ = l.get();
      return;
    }
  if (layouts_.size() < MAX_LAYOUTS) {
    layouts_.push_back(std::make_unique<Layout>());
    layout_ = layouts_.back().get();
  } else {
    // More events than maps: the maps take turns; the one taken keeps its members for reuse.
    layout_ = layouts_[nextEvicted_].get();
    nextEvicted_ = (nextEvicted_ + 1) % MAX_LAYOUTS;
    // A count of 0 keeps clear() from matching the new event's keys against the old event's order.
    layout_->count = 0;
  }
  layout_->event.assign(event);
}

// If the last record had keys A, B, C and this one has A, C, then A matches in place, C breaks the
// order and overwrites member 1, and finish() drops member 2.
json::Value& OneCTJRecord::putElsewhere(std::string_view key, uint32_t hash) {
  auto& members = layout_->map.members();
  auto& hashes_ = layout_->hashes;
  const size_t layoutCount = layout_->count;
  if (prefix_) {
    if (used_ < layoutCount && hashes_[used_] == hash && sameKey(members[used_].first, key))
      return members[used_++].second;
    // The keys differ from the last record's from here on: index those written so far.
    prefix_ = false;
    for (size_t k = 0; k < used_ && k < INDEX_SIZE / 2; ++k) index(hashes_[k], k);
  }
  size_t i = hash & (INDEX_SIZE - 1);
  for (;; i = (i + 1) & (INDEX_SIZE - 1)) {
    Slot& slot = index_[i];
    if (slot.generation != generation_) break;
    if (slot.hash == hash && sameKey(members[slot.member].first, key))
      return members[slot.member].second;
  }
  // At most 128 of the 256 slots are filled, so every probe ends at a free one; members from 128
  // on are found by scanning.
  if (used_ >= INDEX_SIZE / 2) {
    // More keys than the index is made for: look them up one by one.
    for (size_t k = INDEX_SIZE / 2; k < used_; ++k)
      if (sameKey(members[k].first, key)) return members[k].second;
  } else {
    index_[i] = Slot{generation_, hash, static_cast<uint32_t>(used_)};
  }
  // The reused member keeps its earlier value, which the caller must overwrite.
  if (used_ < members.size()) {
    std::string& old = members[used_].first;
    if (!sameKey(old, key)) old.assign(key);
  } else if (!spare_.empty()) {
    members.push_back(std::move(spare_.back()));
    spare_.pop_back();
    members.back().first.assign(key);
  } else {
    members.emplace_back(std::string(key), json::Value());
  }
  if (hashes_.size() <= used_) hashes_.resize(used_ + 16);
  hashes_[used_] = hash;
  return members[used_++].second;
}

void OneCTJRecord::finish() {
  auto& members = layout_->map.members();
  layout_->count = used_;
  prefix_ = false;
  // Keys matched in order were never indexed, so further puts belong after the next clear().
  while (members.size() > used_) {
    spare_.push_back(std::move(members.back()));
    members.pop_back();
  }
}

}  // namespace zarvent::parser::onecf
