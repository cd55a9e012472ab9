#include "v8/swp/ServiceWireThrowableResolver.h"

#include <functional>
#include <map>
#include <mutex>

#include "v8/core/DefaultThrowableResolver.h"
#include "v8/core/Log.h"
#include "v8/core/security/SaslException.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/ServiceWireUnknownThrowable.h"
#include "v8/swp/codec/ServiceWireCodecException.h"
#include "v8/swp/compression/CompressionException.h"

namespace zarvent::v8::swp {

namespace {

using Make = std::function<core::ExceptionPtr(const std::optional<std::string>&)>;

struct Tables {
  std::map<std::string, Make, std::less<>> byName;
  std::map<const core::ExceptionKind*, std::string> byKind;

  template <class T>
  void add(const char* name) {
    byName[name] = [](const std::optional<std::string>& m) -> core::ExceptionPtr {
      return m ? std::make_shared<T>(m) : std::make_shared<T>();
    };
    byKind[&T::staticKind()] = name;
  }
};

const Tables& tables() {
  static const Tables t = [] {
    Tables x;
    x.add<core::IllegalArgumentException>("core.IllegalArgument");
    x.add<core::IllegalStateException>("core.IllegalState");
    x.add<core::UnsupportedOperationException>("core.UnsupportedOperation");
    x.add<core::BufferUnderflowException>("core.buffer.Underflow");
    x.add<core::BufferOverflowException>("core.buffer.Overflow");
    x.add<core::security::SaslException>("secure.SASL");
    x.add<codec::ServiceWireCodecException>("swp.Codec");
    x.add<ServiceWireFormatException>("swp.Format");
    x.add<ServiceWireAccessException>("swp.Access");
    x.add<ServiceWireEndpointException>("swp.Endpoint");
    x.add<ServiceWireConnectionException>("swp.Connection");
    x.add<ServiceWireBindException>("swp.Bind");
    return x;
  }();
  return t;
}

constexpr std::string_view kUnknown = "swp.UnknownThrowable";

}  // namespace

void registerServiceWireExceptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    using core::DefaultThrowableResolver;
    DefaultThrowableResolver::registerKind<ServiceWireException>();
    DefaultThrowableResolver::registerKind<ServiceWireFormatException>();
    DefaultThrowableResolver::registerKind<ServiceWireConnectionException>();
    DefaultThrowableResolver::registerKind<ServiceWireAccessException>();
    DefaultThrowableResolver::registerKind<ServiceWireEndpointException>();
    DefaultThrowableResolver::registerKind<ServiceWireBindException>();
    DefaultThrowableResolver::registerKind<codec::ServiceWireCodecException>();
    DefaultThrowableResolver::registerKind<compression::CompressionException>();
    DefaultThrowableResolver::registerKind(
        ServiceWireUnknownThrowable::kQualifiedName, {}, [](const std::string& m) {
          return core::ExceptionPtr(std::make_shared<ServiceWireUnknownThrowable>(
              std::string(ServiceWireUnknownThrowable::kQualifiedName), m));
        });
  });
}

ServiceWireThrowableResolver::ServiceWireThrowableResolver() { registerServiceWireExceptions(); }

std::optional<std::string> ServiceWireThrowableResolver::resolveName(
    const core::Exception& throwable) const {
  const auto& byKind = tables().byKind;
  auto it = byKind.find(&throwable.kind());
  if (it != byKind.end()) return it->second;
  return std::string(kUnknown);
}

core::ExceptionPtr ServiceWireThrowableResolver::resolveThrowable(
    std::string_view name, const std::optional<std::string>& message) const {
  const auto& byName = tables().byName;
  auto it = byName.find(name);
  if (it != byName.end()) {
    try {
      return it->second(message);
    } catch (...) {
      auto failure = core::currentException();
      static const core::Logger log = core::getLogger("onec.v8.swp.ServiceWireThrowableResolver");
      log.warning("Unresolved throwable: '" + std::string(name) + "' with message: '" +
                      message.value_or("null") + "'",
                  failure.get());
      return nullptr;
    }
  }
  if (name == kUnknown) {
    return std::make_shared<ServiceWireUnknownThrowable>(std::string(name), message);
  }
  return nullptr;
}

}  // namespace zarvent::v8::swp
