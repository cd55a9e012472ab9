// The error base of the 1C client: an optional message, an optional cause and the call-stack
// frames a remote error brought with it. Every kind has a qualified type name ("onec.v8...")
// and a kind tag, one per class, so resolvers can match an error's exact kind without
// dynamic_cast. The text form (and what()) is the name, then ": " and the message when there is
// one. Errors are thrown by value; a cause or a stored failure is held as an ExceptionPtr, made
// with clone() and thrown again with its own kind by rethrow().
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvent::v8::core {

// One frame of a recorded call stack, as it travels in a remote error.
struct StackTraceElement {
  std::string className;
  std::string methodName;
  std::optional<std::string> fileName;
  int32_t lineNumber = 0;
  bool operator==(const StackTraceElement&) const = default;
};

// The identity of an error kind; compared by address, one object per class.
struct ExceptionKind {
  std::string_view qualifiedName;
};

class Exception;
using ExceptionPtr = std::shared_ptr<Exception>;

class Exception : public std::exception {
 public:
  static constexpr std::string_view kQualifiedName = "onec.v8.core.Exception";

  Exception();
  explicit Exception(std::optional<std::string> message);
  Exception(std::optional<std::string> message, ExceptionPtr cause);
  // Made from a cause alone: the message is the cause's text form (absent without a cause).
  explicit Exception(ExceptionPtr cause);
  ~Exception() override = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  static const ExceptionKind& staticKind();
  virtual const ExceptionKind& kind() const { return staticKind(); }
  std::string_view qualifiedName() const { return kind().qualifiedName; }
  // True when this error is exactly of kind T (not of a kind derived from it).
  template <class T>
  bool isExactly() const {
    return &kind() == &T::staticKind();
  }

  const std::optional<std::string>& getMessage() const { return message_; }
  const ExceptionPtr& getCause() const { return cause_; }
  void setCause(ExceptionPtr cause) { cause_ = std::move(cause); }
  const std::vector<StackTraceElement>& getStackTrace() const { return frames_; }
  void setStackTrace(std::vector<StackTraceElement> frames) { frames_ = std::move(frames); }

  // The qualified name, then ": " and the message when there is one.
  std::string toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // A copy of the same kind, sharing the cause.
  virtual ExceptionPtr clone() const { return std::make_shared<Exception>(*this); }
  [[noreturn]] virtual void rethrow() const { throw *this; }

 protected:
  void refreshText(std::string_view qualifiedName);

 private:
  std::optional<std::string> message_;
  ExceptionPtr cause_;
  std::vector<StackTraceElement> frames_;
  std::string text_;
};

// Gives a kind `Self` its tag, text, clone and rethrow on top of `Base`. A kind is declared as
//   class IllegalStateException : public ExceptionOf<IllegalStateException, RuntimeException> {
//    public:
//     static constexpr std::string_view kQualifiedName = "onec.v8.core.IllegalStateException";
//     using ExceptionOf::ExceptionOf;
//   };
template <class Self, class Base>
class ExceptionOf : public Base {
 public:
  ExceptionOf() : Base() { this->refreshText(Self::kQualifiedName); }
  explicit ExceptionOf(std::optional<std::string> message) : Base(std::move(message)) {
    this->refreshText(Self::kQualifiedName);
  }
  ExceptionOf(std::optional<std::string> message, ExceptionPtr cause)
      : Base(std::move(message), std::move(cause)) {
    this->refreshText(Self::kQualifiedName);
  }
  explicit ExceptionOf(ExceptionPtr cause) : Base(std::move(cause)) {
    this->refreshText(Self::kQualifiedName);
  }

  static const ExceptionKind& staticKind() {
    static const ExceptionKind kind{Self::kQualifiedName};
    return kind;
  }
  const ExceptionKind& kind() const override { return staticKind(); }
  ExceptionPtr clone() const override {
    return std::make_shared<Self>(static_cast<const Self&>(*this));
  }
  [[noreturn]] void rethrow() const override { throw static_cast<const Self&>(*this); }
};

// The error as an ExceptionPtr: a copy of an Exception, or a RuntimeException carrying the
// what() of any other std::exception.
ExceptionPtr toExceptionPtr(const std::exception& error);
// The same for the exception being handled (inside a catch block).
ExceptionPtr currentException();

}  // namespace zarvent::v8::core
