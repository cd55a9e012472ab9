#include "agent/server/handler/Http.h"

#include "base/Ascii.h"
#include "json/Writer.h"

namespace zarvent::agent::server::handler {

std::ptrdiff_t BodySource::lendWithin(std::vector<Piece>& pieces, std::chrono::milliseconds wait) {
  // Reads of a block each, gathered up to three blocks while each read comes back full.
  constexpr std::size_t kRead = 65536;
  constexpr std::size_t kGathered = 3 * kRead;
  if (lent_.size() < kGathered) lent_.resize(kGathered);
  std::ptrdiff_t n = readWithin(lent_.data(), kRead, wait);
  if (n < 1) return n;
  auto have = static_cast<std::size_t>(n);
  while (static_cast<std::size_t>(n) >= kRead / 2 && have + kRead <= kGathered) {
    n = readSoon(lent_.data() + have, kRead);
    if (n < 1) break;
    have += static_cast<std::size_t>(n);
  }
  pieces.push_back({lent_.data(), have});
  return static_cast<std::ptrdiff_t>(have);
}

const std::string* HttpRequest::queryValue(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return &value;
  }
  return nullptr;
}

const std::string* HttpRequest::header(std::string_view lowerCaseName) const {
  for (const auto& [key, value] : headers) {
    if (key == lowerCaseName) return &value;
  }
  return nullptr;
}

// Percent-decoding; a malformed escape is kept as it is.
static std::string percentDecode(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && base::hexDigitValue(s[i + 1]) >= 0 &&
               base::hexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(base::hexDigitValue(s[i + 1]) * 16 + base::hexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string HttpRequest::decodePath(std::string_view path) { return percentDecode(path, false); }

static std::string trimmed(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<std::pair<std::string, std::string>> HttpRequest::parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> result;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string name = trimmed(percentDecode(part.substr(0, eq), true));
      std::string value =
          eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1), true);
      if (!name.empty()) result.emplace_back(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return result;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

std::string statusJsonBody(int status, const std::string& message) {
  std::string body = "{\"description\":";
  json::appendQuoted(body, std::to_string(status) + " " + std::string(reasonPhrase(status)));
  body += ",\"message\":";
  json::appendQuoted(body, message);
  body += ",\"status\":" + std::to_string(status) + "}";
  return body;
}

}  // namespace zarvent::agent::server::handler
