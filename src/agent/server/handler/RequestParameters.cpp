#include "agent/server/handler/RequestParameters.h"

#include "base/Ascii.h"
#include "json/Reader.h"
#include "json/Writer.h"

namespace zarvent::agent::server::handler {

static const std::string kEmpty;

RequestParameters::RequestParameters(std::shared_ptr<const HttpRequest> request)
    : request_(std::move(request)) {}

const std::string& RequestParameters::contentOf() const {
  return request_->method == "GET" ? kEmpty : request_->body;
}

const json::Object& RequestParameters::contentParameters() const {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    loaded_ = true;
    try {
      const std::string& body = contentOf();
      if (!body.empty()) {
        json::Value value = json::parse(body, json::ReadMode::STRICT);
        if (value.isObject()) {
          members_ = std::move(value.asObject());
        } else if (!value.isNull()) {
          throw RequestBodyError("request body is not a JSON object");
        }
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
  return members_;
}

std::optional<json::Value> RequestParameters::get(std::string_view name,
                                                  std::optional<json::Value> fallback) const {
  if (const std::string* value = request_->queryValue(name)) return json::Value(*value);
  const json::Object& members = contentParameters();
  const json::Value* member = members.find(name);
  if (member == nullptr) return fallback;
  if (member->isNull()) return std::nullopt;
  return *member;
}

std::optional<std::string> RequestParameters::getText(std::string_view name,
                                                      std::optional<std::string> fallback) const {
  std::optional<json::Value> value =
      get(name, fallback ? std::optional<json::Value>(json::Value(*fallback)) : std::nullopt);
  if (!value) return std::nullopt;
  if (!value->isString()) {
    throw ParameterTypeError("parameter \"" + std::string(name) + "\" is not a text");
  }
  return value->asString();
}

bool RequestParameters::flag(std::string_view name) const {
  std::optional<json::Value> value = get(name, json::Value("false"));
  if (!value) return false;
  std::string text = value->isString() ? value->asString() : json::toCompact(*value);
  return !base::equalsIgnoreCaseAscii(text, "false");
}

}  // namespace zarvent::agent::server::handler
