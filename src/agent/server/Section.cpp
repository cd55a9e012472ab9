#include "agent/server/Section.h"

#include "agent/server/PredefinedFields.h"

namespace zarvent::agent::server {

int32_t Section::hashCode() const {
  return static_cast<int32_t>(205u + static_cast<uint32_t>(textHash(name_)));
}

SectionPtr Section::byName(const std::optional<std::string>& name) {
  return SectionRegistry::global().byName(name);
}

SectionPtr SectionRegistry::byName(const std::optional<std::string>& name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(lock_);
  auto it = sections_.find(*name);
  if (it != sections_.end()) return it->second;
  auto section = std::make_shared<const Section>(*name);
  sections_.emplace(*name, section);
  return section;
}

SectionPtr Section::find(const std::optional<std::string>& name) {
  return SectionRegistry::global().find(name);
}

SectionPtr SectionRegistry::find(const std::optional<std::string>& name) {
  if (!name) return nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = sections_.find(*name);
    if (it != sections_.end()) return it->second;
  }
  return std::make_shared<const Section>(*name);
}

SectionRegistry& SectionRegistry::global() {
  // Never destroyed: sections outlive every thread that may still hold one at exit.
  static SectionRegistry* registry = new SectionRegistry();
  return *registry;
}

}  // namespace zarvent::agent::server
