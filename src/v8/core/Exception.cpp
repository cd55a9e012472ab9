#include "v8/core/Exception.h"

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::core {

Exception::Exception() { refreshText(kQualifiedName); }

Exception::Exception(std::optional<std::string> message) : message_(std::move(message)) {
  refreshText(kQualifiedName);
}

Exception::Exception(std::optional<std::string> message, ExceptionPtr cause)
    : message_(std::move(message)), cause_(std::move(cause)) {
  refreshText(kQualifiedName);
}

Exception::Exception(ExceptionPtr cause) : cause_(std::move(cause)) {
  if (cause_) message_ = cause_->toString();
  refreshText(kQualifiedName);
}

const ExceptionKind& Exception::staticKind() {
  static const ExceptionKind kind{kQualifiedName};
  return kind;
}

void Exception::refreshText(std::string_view qualifiedName) {
  text_.assign(qualifiedName);
  if (message_) {
    text_ += ": ";
    text_ += *message_;
  }
}

ExceptionPtr toExceptionPtr(const std::exception& error) {
  if (auto* own = dynamic_cast<const Exception*>(&error)) return own->clone();
  return std::make_shared<RuntimeException>(std::string(error.what()));
}

ExceptionPtr currentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return toExceptionPtr(e);
  } catch (...) {
    return std::make_shared<RuntimeException>();
  }
}

}  // namespace zarvent::v8::core
