#include "agent/server/LogFormat.h"

#include <pcre2.h>

#include <exception>
#include <memory>
#include <string>

#include "agent/server/RandomAccessFile.h"
#include "base/Charset.h"

namespace zarvent::agent::server::logformat {

namespace {

// A compiled pattern that is only read after it is built, so threads share it.
class Pattern {
 public:
  explicit Pattern(std::string_view source) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF,
                          &error, &offset, nullptr);
    if (code_ == nullptr) std::terminate();  // the two patterns are constants
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the pattern occurs anywhere in `text` (valid UTF-8).
  bool find(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         PCRE2_NO_UTF_CHECK, data.get(), nullptr);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& tjPattern() {
  static const Pattern pattern(TJ_PATTERN);
  return pattern;
}

const Pattern& pmPattern() {
  static const Pattern pattern(PM_PATTERN);
  return pattern;
}

std::optional<LogFormat> detect(const std::filesystem::path& file, base::Charset charset,
                                const logging::Logger& log) {
  std::string head;
  int64_t length = 0;
  try {
    RandomAccessFilePtr raf = RandomAccessFile::open(file);
    length = raf->size();
    head.resize(static_cast<size_t>(length < MAX_SCAN_BYTES ? length : MAX_SCAN_BYTES));
    head.resize(
        static_cast<size_t>(readFully(*raf, head.data(), static_cast<int64_t>(head.size()))));
    raf->close();
  } catch (const std::exception& e) {
    log.error(e.what());
    head.clear();
    length = 0;
  }
  std::string text = base::decode(head, charset);
  if (tjPattern().find(text)) return LogFormat::ONE_C_TECH_JOURNAL;
  if (pmPattern().find(text)) return LogFormat::PERFOMANCE_MONITOR;
  if (length > MAX_SCAN_BYTES) return LogFormat::UNKNOWN;
  return std::nullopt;
}

}  // namespace

std::string_view name(LogFormat format) {
  switch (format) {
    case LogFormat::ONE_C_TECH_JOURNAL:
      return "ONE_C_TECH_JOURNAL";
    case LogFormat::PERFOMANCE_MONITOR:
      return "PERFOMANCE_MONITOR";
    case LogFormat::UNKNOWN:
      break;
  }
  return "UNKNOWN";
}

std::optional<LogFormat> valueOf(std::string_view text) {
  for (LogFormat f : values())
    if (name(f) == text) return f;
  return std::nullopt;
}

std::optional<LogFormat> determine(const std::filesystem::path& file, const logging::Logger& log) {
  std::optional<LogFormat> format = detect(file, base::Charset::UTF_8, log);
  if (!format) format = detect(file, base::Charset::US_ASCII, log);
  return format;
}

}  // namespace zarvent::agent::server::logformat
