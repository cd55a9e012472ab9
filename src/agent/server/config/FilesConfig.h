// One "files" entry of the configuration: a section's paths with their constant fields, dead
// time, filter and encoding. Built by the configuration reader, then shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/filter/Filter.h"
#include "json/Value.h"

namespace zarvent::agent::server::config {

using Text = std::optional<std::string>;

class FilesConfig {
 public:
  FilesConfig() = default;

  const Text& getSection() const { return section_; }
  const std::optional<std::vector<std::string>>& getPaths() const { return paths_; }
  // Constant fields: member texts (or null) in file order.
  const std::optional<json::Object>& getFields() const { return fields_; }
  const Text& getDeadTime() const { return deadTime_; }
  const filter::FilterPtr& getFilter() const { return filter_; }
  const Text& getEncoding() const { return encoding_; }

  // Refuses a name that could leave the position-store directory ("/", "\" or NUL in it).
  void setSection(Text section);
  void setPaths(std::optional<std::vector<std::string>> paths) { paths_ = std::move(paths); }
  void setFields(std::optional<json::Object> fields) { fields_ = std::move(fields); }
  void setDeadTime(Text deadTime) { deadTime_ = std::move(deadTime); }
  // Builds the entry's filter from its JSON object (nullptr for none).
  void setFilter(const json::Value* filter) { filter_ = filter::Filter::fromMap(filter); }
  void setFilter(filter::FilterPtr filter) { filter_ = std::move(filter); }
  void setEncoding(Text encoding) { encoding_ = std::move(encoding); }

  // The dead time in seconds: up to four parts "<n>d", "<n>h", "<n>m", "<n>s" in that order,
  // text after the last unit ignored. Throws filter::NumberFormatException on a malformed part
  // or when the dead time is none.
  int64_t getDeadTimeInSeconds() const;
  static int64_t parseDeadTime(const std::string& text);

  std::string toString() const;

 private:
  Text section_ = std::string("common");
  std::optional<std::vector<std::string>> paths_;
  std::optional<json::Object> fields_;
  Text deadTime_ = std::string("24h");
  filter::FilterPtr filter_;
  Text encoding_ = std::string("UTF-8");
};

}  // namespace zarvent::agent::server::config
