#include "agent/server/config/FilesConfig.h"

#include "agent/server/config/ConfigurationException.h"
#include "json/Writer.h"

namespace zarvent::agent::server::config {

namespace {

// A 32-bit decimal integer with an optional sign, or the number-format failure.
int64_t parseIntPart(const std::string& s) {
  auto fail = [&]() -> int64_t {
    throw filter::NumberFormatException("For input string: \"" + s + "\"");
  };
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return fail();
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return fail();
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return fail();
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return fail();
  return v;
}

}  // namespace

void FilesConfig::setSection(Text section) {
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
