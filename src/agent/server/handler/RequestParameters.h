// The parameters of one request: the first query-string value of a name, otherwise the member
// of that name of the JSON object in the body. The body is parsed at most once, by the first
// look-up that misses the query string; a failed parse fails that and every later body look-up.
// Safe to use from the connection thread and a worker task at the same time.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/server/handler/Http.h"
#include "json/Value.h"

namespace zarvent::agent::server::handler {

// A body that is JSON but neither an object nor null.
class RequestBodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parameter whose value has a type the caller cannot use.
class ParameterTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RequestParameters {
 public:
  explicit RequestParameters(std::shared_ptr<const HttpRequest> request);

  // The query value (text) or the body member (any JSON type) of `name`; `fallback` when the
  // request has neither; std::nullopt for a body member that is JSON null. Throws
  // json::ParseError or RequestBodyError when the body has to be read and is not usable.
  std::optional<json::Value> get(std::string_view name,
                                 std::optional<json::Value> fallback = std::nullopt) const;
  // As get(), for a value that must be text; throws ParameterTypeError for another JSON type.
  std::optional<std::string> getText(std::string_view name,
                                     std::optional<std::string> fallback = std::nullopt) const;
  // A flag is set for any value but "false" (any case); an absent flag is not set. A bare name
  // in the query string is set. Body booleans and numbers count by their JSON text.
  bool flag(std::string_view name) const;

  // The body members in document order, parsed on first use.
  const json::Object& contentParameters() const;
  // The body bytes; empty for a GET, whose body is never read.
  const std::string& contentOf() const;
  const HttpRequest& request() const { return *request_; }

 private:
  std::shared_ptr<const HttpRequest> request_;
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable std::exception_ptr failure_;
  mutable json::Object members_;
};

}  // namespace zarvent::agent::server::handler
