#include "agent/server/Failure.h"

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

std::string failureMessage(const std::exception& failure) {
  const char* what = failure.what();
  return what == nullptr || *what == '\0' ? std::string("null") : std::string(what);
}

std::string describeFailure(const std::exception& failure) {
  std::string line = kindOf(failure) + ": " + failureMessage(failure);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace zarvent::agent::server
