#include "parser/onecf/OneCTJRecord.h"

namespace zarvent::parser::onecf {

namespace {

inline uint64_t bloomBit(std::string_view key) {
  const size_t n = key.size();
  const unsigned h = n == 0 ? 0
                            : static_cast<unsigned>(n * 7 + static_cast<uint8_t>(key[0]) * 3 +
                                                    static_cast<uint8_t>(key[n - 1]));
  return uint64_t{1} << (h & 63);
}

}  // namespace

json::Value& OneCTJRecord::put(std::string_view key) {
  auto& members = map_.members();
  const uint64_t bit = bloomBit(key);
  if (bloom_ & bit) {
    for (size_t i = 0; i < used_; ++i)
      if (members[i].first == key) return members[i].second;
  }
  bloom_ |= bit;
  if (used_ < members.size()) {
    members[used_].first.assign(key);
  } else if (!spare_.empty()) {
    members.push_back(std::move(spare_.back()));
    spare_.pop_back();
    members.back().first.assign(key);
  } else {
    members.emplace_back(std::string(key), json::Value());
  }
  return members[used_++].second;
}

void OneCTJRecord::finish() {
  auto& members = map_.members();
  while (members.size() > used_) {
    spare_.push_back(std::move(members.back()));
    members.pop_back();
  }
}

}  // namespace zarvent::parser::onecf
