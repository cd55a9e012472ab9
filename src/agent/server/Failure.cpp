#include "agent/server/Failure.h"

#include <cxxabi.h>

#include <cstdlib>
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
