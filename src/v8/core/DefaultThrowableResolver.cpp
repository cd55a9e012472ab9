#include "v8/core/DefaultThrowableResolver.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "v8/core/CoreExceptions.h"
#include "v8/core/Log.h"
#include "v8/core/security/SaslException.h"

namespace zarvent::v8::core {

namespace {

struct Entry {
  DefaultThrowableResolver::MakeWithout without;
  DefaultThrowableResolver::MakeWith with;
};

class Registry {
 public:
  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  void put(std::string_view name, Entry entry) {
    std::unique_lock lock(mutex_);
    entries_[std::string(name)] = std::move(entry);
  }

  std::optional<Entry> find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  template <class T>
  void add() {
    entries_[std::string(T::kQualifiedName)] =
        Entry{[] { return ExceptionPtr(std::make_shared<T>()); },
              [](const std::string& m) {
                return ExceptionPtr(std::make_shared<T>(std::optional<std::string>(m)));
              }};
  }

  Registry() {
    add<Exception>();
    add<RuntimeException>();
    add<IllegalStateException>();
    add<IllegalArgumentException>();
    add<NumberFormatException>();
    add<ClassCastException>();
    add<UnsupportedOperationException>();
    add<BufferUnderflowException>();
    add<BufferOverflowException>();
    add<IndexOutOfBoundsException>();
    add<NegativeArraySizeException>();
    add<NullPointerException>();
    add<DataFormatException>();
    add<IOException>();
    add<ConnectException>();
    add<UnknownHostException>();
    add<TimeoutException>();
    add<security::SaslException>();
  }

  mutable std::shared_mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

const Logger& logger() {
  static const Logger log = getLogger("onec.v8.core.DefaultThrowableResolver");
  return log;
}

}  // namespace

void DefaultThrowableResolver::registerKind(std::string_view qualifiedName, MakeWithout without,
                                            MakeWith with) {
  Registry::instance().put(qualifiedName, Entry{std::move(without), std::move(with)});
}

bool DefaultThrowableResolver::isRegistered(std::string_view qualifiedName) {
  return Registry::instance().find(qualifiedName).has_value();
}

std::optional<std::string> DefaultThrowableResolver::resolveName(const Exception& throwable) const {
  return std::string(throwable.qualifiedName());
}

ExceptionPtr DefaultThrowableResolver::resolveThrowable(
    std::string_view name, const std::optional<std::string>& message) const {
  ExceptionPtr failure;
  try {
    auto entry = Registry::instance().find(name);
    if (entry) {
      if (message && entry->with) return entry->with(*message);
      if (!message && entry->without) return entry->without();
      failure = std::make_shared<IllegalArgumentException>(
          std::string("no constructor ") + (message ? "with" : "without") + " a message");
    } else {
      failure = std::make_shared<IllegalArgumentException>("unknown type " + std::string(name));
    }
  } catch (...) {
    failure = currentException();
  }
  logger().warning("Unresolved throwable: '" + std::string(name) + "' with message: '" +
                       (message ? *message : std::string("null")) + "'",
                   failure.get());
  return nullptr;
}

}  // namespace zarvent::v8::core
