/*
 * Validates the section name, turns the dead time text into seconds and renders an entry as text.
 * The dead time is stored unparsed, so a malformed one shows up only when the seconds are asked
 * for.
 */
#include "agent/server/config/FilesConfig.h"

#include "agent/server/config/ConfigurationException.h"
#include "base/Decimal.h"
#include "json/Writer.h"

namespace zarvent::agent::server::config {

namespace {

// Widens the 32-bit result so that the caller multiplies in 64 bits.
int64_t parseIntPart(const std::string& s) {
  std::optional<int32_t> value = base::parseInt32(s);
  if (!value) throw filter::NumberFormatException("For input string: \"" + s + "\"");
  return *value;
}

}  // namespace

void FilesConfig::setSection(Text section) {
  // The length 3 is given explicitly, since otherwise the set would end before its NUL character.
  if (section && section->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    throw ConfigurationException("Section name \"" + *section +
                                 "\" must not contain \"/\", \"\\\" or a NUL character");
  }
  section_ = std::move(section);
}

int64_t FilesConfig::parseDeadTime(const std::string& text) {
  // Products are formed in 64 bits, so a long dead time never wraps into a negative one.
  static constexpr struct {
    char unit;
    int64_t seconds;
  } kUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
  // Each unit found consumes the text up to and including its letter. "1d12h" gives 86400, leaves
  // "12h", then adds 43200 for 129600. A text without a unit letter, such as "15", gives 0.
  std::string rest = text;
  int64_t sum = 0;
  for (const auto& u : kUnits) {
    size_t at = rest.find(u.unit);
    if (at == std::string::npos) continue;
    sum += parseIntPart(rest.substr(0, at)) * u.seconds;
    rest = rest.substr(at + 1);
    if (u.unit == 's') break;
  }
  return sum;
}

int64_t FilesConfig::getDeadTimeInSeconds() const {
  if (!deadTime_) throw filter::NumberFormatException("The dead time is null");
  return parseDeadTime(*deadTime_);
}

std::string FilesConfig::toString() const {
  auto text = [](const Text& t) { return t ? *t : std::string("null"); };
  std::string s = "FilesConfig{paths=";
  if (paths_) {
    s += "[";
    for (size_t i = 0; i < paths_->size(); ++i) s += (i ? ", " : "") + (*paths_)[i];
    s += "]";
  } else {
    s += "null";
  }
  s += ", fields=" + (fields_ ? json::toCompact(*fields_) : std::string("null"));
  s += ", dead time=" + text(deadTime_);
  s += ", filter=" + (filter_ ? filter_->toString() : std::string("null"));
  s += ", encoding=" + text(encoding_) + "}";
  return s;
}

}  // namespace zarvent::agent::server::config
