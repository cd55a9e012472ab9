#include "agent/server/Failure.h"

#include "base/ControlEscape.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

namespace zarvent::agent::server {

static std::string kindOf(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

std::string failureKind(const std::exception& failure) { return kindOf(failure); }

std::string failureTimestamp() {
  auto t = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ",%03d", static_cast<int>(millis));
  return text;
}

std::string failureText(const std::exception& failure) {
  if (const auto* whole = dynamic_cast<const WholeMessage*>(&failure)) return whole->message();
  const char* what = failure.what();
  return what == nullptr ? std::string() : std::string(what);
}

std::string failureMessage(const std::exception& failure) {
  std::string text = failureText(failure);
  return text.empty() ? std::string("null") : text;
}

std::string describeFailure(const std::exception& failure) {
  return kindOf(failure) + ": " + base::escapeControls(failureMessage(failure));
}

}  // namespace zarvent::agent::server
