#include "agent/server/filter/FilterValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "agent/server/TextHash.h"
#include "base/Decimal.h"
#include "json/Writer.h"

namespace zarvent::agent::server::filter {

namespace {

using Op = FilterValue::Operation;

constexpr const char* kOperationTexts[] = {
    "=",  "<",   "<=", ">",   ">=", "like", "contains", "empty", "filled", "s=",
    "s>", "s>=", "s<", "s<=", "n=", "n>",   "n>=",      "n<",    "n<=",    "d=",
    "d>", "d>=", "d<", "d<=", "l=", "l>",   "l>=",      "l<",    "l<=",
};
constexpr size_t kOperationCount = sizeof kOperationTexts / sizeof kOperationTexts[0];
static_assert(kOperationCount == 29);

[[noreturn]] void inputStringError(std::string_view text) {
  throw NumberFormatException("For input string: \"" + std::string(text) + "\"");
}

bool isFieldChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r' ||
           c == '.' || c == '[' || c == ']');
}

// Decodes the code point starting at s[i] (a lead byte); malformed bytes count as themselves.
uint32_t codePointAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) -> uint32_t {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  uint32_t c = b(i);
  if (c < 0x80) return c;
  if (c >= 0xF0)
    return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
           (b(i + 3) & 0x3F);
  if (c >= 0xE0) return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  if (c >= 0xC0) return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  return c;
}

// Sort key of a code point's first UTF-16 unit relative to other code points: supplementary
// characters start with a high surrogate and so sort below U+E000..U+FFFF.
uint32_t utf16Key(uint32_t cp) { return cp >= 0x10000 ? 0xD800 + ((cp - 0x10000) >> 10) : cp; }

// Order of UTF-16 code units, as the text comparisons are defined, on UTF-8 texts.
int compareUtf16(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  // Back up to the start of the differing character (shared continuation bytes).
  size_t start = i;
  while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80) --start;
  uint32_t ca = codePointAt(a, start);
  uint32_t cb = codePointAt(b, start);
  bool supA = ca >= 0x10000, supB = cb >= 0x10000;
  if (supA != supB) {
    uint32_t ka = utf16Key(ca), kb = utf16Key(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  return ca < cb ? -1 : 1;
}

// A member value as the leaf reads it: texts unchanged, other values by their JSON text.
std::string memberText(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::String:
      return v.asString();
    case json::Value::Type::Double:
      return json::doubleToString(v.asDouble());
    default:
      return json::toCompact(v);
  }
}

bool textIsTrue(std::string_view s) {
  return s.size() == 4 && (s[0] | 0x20) == 't' && (s[1] | 0x20) == 'r' && (s[2] | 0x20) == 'u' &&
         (s[3] | 0x20) == 'e';
}

}  // namespace

int64_t parseLongText(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) inputStringError(text);
  uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') inputStringError(text);
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) inputStringError(text);
    v = v * 10 + d;
  }
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

double parseDoubleText(std::string_view raw) {
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= ' ') --e;
  std::string_view t = raw.substr(b, e - b);
  if (t.empty()) throw NumberFormatException("empty String");

  size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  std::string_view rest = t.substr(i);
  if (rest == "NaN") return std::nan("");
  if (rest == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;

  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hexDigit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  size_t n = rest.size();
  size_t k = 0;
  bool hex = n >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
  size_t numberStart = hex ? 2 : 0;
  k = numberStart;
  size_t mantissaDigits = 0;
  auto isMantissaDigit = [&](char c) { return hex ? hexDigit(c) : digit(c); };
  while (k < n && isMantissaDigit(rest[k])) ++k, ++mantissaDigits;
  if (k < n && rest[k] == '.') {
    ++k;
    while (k < n && isMantissaDigit(rest[k])) ++k, ++mantissaDigits;
  }
  if (mantissaDigits == 0) inputStringError(t);
  char expLetter = hex ? 'p' : 'e';
  bool hasExponent = false;
  if (k < n && (rest[k] | 0x20) == expLetter) {
    ++k;
    if (k < n && (rest[k] == '+' || rest[k] == '-')) ++k;
    size_t expDigits = 0;
    while (k < n && digit(rest[k])) ++k, ++expDigits;
    if (expDigits == 0) inputStringError(t);
    hasExponent = true;
  }
  if (hex && !hasExponent) inputStringError(t);
  size_t numberEnd = k;
  if (k < n && (rest[k] == 'f' || rest[k] == 'F' || rest[k] == 'd' || rest[k] == 'D')) ++k;
  if (k != n) inputStringError(t);

  std::string_view number = rest.substr(numberStart, numberEnd - numberStart);
  double value = 0;
  auto r = std::from_chars(number.data(), number.data() + number.size(), value,
                           hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != number.data() + number.size()) {
    // Out of range: follow strtod (infinity on overflow, zero or a subnormal on underflow).
    std::string copy(hex ? "0x" : "");
    copy.append(number);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

FilterValue::Operation FilterValue::operationFromString(std::string_view text) {
  for (size_t i = 0; i < kOperationCount; ++i)
    if (text == kOperationTexts[i]) return static_cast<Operation>(i);
  return Operation::S_LIKE;
}

const char* FilterValue::operationToString(Operation op) {
  auto i = static_cast<size_t>(op);
  return i < kOperationCount ? kOperationTexts[i] : "like";
}

std::vector<FilterValue::PropertyPart> FilterValue::splitProperty(std::string_view path) {
  std::vector<PropertyPart> parts;
  size_t i = 0;
  auto push = [&](std::string_view name, bool forArray) {
    PropertyPart p;
    p.name = std::string(name);
    p.asInt = base::parseInt32(name).value_or(0);
    p.forArray = forArray;
    p.isAll = name == "*";
    p.isAny = name == "?";
    parts.push_back(std::move(p));
  };
  while (i < path.size()) {
    size_t start = i;
    if (path[i] == '.' && i + 1 < path.size() && isFieldChar(path[i + 1])) start = i + 1;
    if (start < path.size() && isFieldChar(path[start])) {
      size_t end = start;
      while (end < path.size() && isFieldChar(path[end])) ++end;
      push(path.substr(start, end - start), false);
      i = end;
      continue;
    }
    if (path[i] == '[') {
      size_t end = i + 1;
      while (end < path.size() && isFieldChar(path[end])) ++end;
      if (end < path.size() && path[end] == ']') {
        push(path.substr(i + 1, end - i - 1), true);
        i = end + 1;
        continue;
      }
    }
    ++i;  // belongs to no step
  }
  return parts;
}

FilterValue::FilterValue(const json::Object& map) {
  for (const auto& [name, value] : map) {
    if (name == "pattern") {
      strValue_ = memberText(value);
    } else if (name == "operation") {
      operation_ = operationFromString(memberText(value));
    } else if (name == "negate") {
      negate_ = textIsTrue(memberText(value));
    } else if (name == "if-not-exists") {
      ifPropertyNotExists_ = textIsTrue(memberText(value));
    } else if (name == "property") {
      // JSON null means no property, also when a copy writes an absent one back.
      if (value.isNull()) {
        property_.reset();
        properties_.reset();
      } else {
        property_ = memberText(value);
        properties_ = splitProperty(*property_);
      }
    } else {
      throw UnsupportedMemberException(name);
    }
  }

  std::optional<NumberFormatException> integerFailure;
  std::optional<NumberFormatException> floatingFailure;
  try {
    longValue_ = parseLongText(strValue_);
    doubleValue_ = static_cast<double>(longValue_);
  } catch (const NumberFormatException& e) {
    integerFailure = e;
    try {
      doubleValue_ = parseDoubleText(strValue_);
    } catch (const NumberFormatException& f) {
      floatingFailure = f;
    }
  }

  if (operation_ == Op::S_LIKE)
    pattern_ = std::make_shared<JavaPattern>(strValue_.empty() ? "^$" : strValue_);

  if (operation_ == Op::S_EMPTY && !map.contains("if-not-exists")) ifPropertyNotExists_ = true;

  auto typed = [&](Op l, Op d, Op s) {
    if (!integerFailure) return l;
    if (!floatingFailure) return d;
    return s;
  };
  switch (operation_) {
    case Op::EQUALS:
      operation_ = typed(Op::L_EQUALS, Op::D_EQUALS, Op::S_EQUALS);
      break;
    case Op::LESSER:
      operation_ = typed(Op::L_LESSER, Op::D_LESSER, Op::S_LESSER);
      break;
    case Op::LESSER_EQUALS:
      operation_ = typed(Op::L_LESSER_EQUALS, Op::D_LESSER_EQUALS, Op::S_LESSER_EQUALS);
      break;
    case Op::GREATER:
      operation_ = typed(Op::L_GREATER, Op::D_GREATER, Op::S_GREATER);
      break;
    case Op::GREATER_EQUALS:
      operation_ = typed(Op::L_GREATER_EQUALS, Op::D_GREATER_EQUALS, Op::S_GREATER_EQUALS);
      break;
    case Op::N_EQUALS:
      operation_ = integerFailure ? Op::D_EQUALS : Op::L_EQUALS;
      break;
    case Op::N_GREATER:
      operation_ = integerFailure ? Op::D_GREATER : Op::L_GREATER;
      break;
    case Op::N_GREATER_EQUALS:
      operation_ = integerFailure ? Op::D_GREATER_EQUALS : Op::L_GREATER_EQUALS;
      break;
    case Op::N_LESSER:
      operation_ = integerFailure ? Op::D_LESSER : Op::L_LESSER;
      break;
    case Op::N_LESSER_EQUALS:
      operation_ = integerFailure ? Op::D_LESSER_EQUALS : Op::L_LESSER_EQUALS;
      break;
    case Op::D_EQUALS:
    case Op::D_GREATER:
    case Op::D_GREATER_EQUALS:
    case Op::D_LESSER:
    case Op::D_LESSER_EQUALS:
      if (integerFailure && floatingFailure) throw *floatingFailure;
      break;
    case Op::L_EQUALS:
    case Op::L_GREATER:
    case Op::L_GREATER_EQUALS:
    case Op::L_LESSER:
    case Op::L_LESSER_EQUALS:
      if (integerFailure) throw *integerFailure;
      break;
    default:
      break;
  }
}

bool FilterValue::accept(const json::Object& record) const {
  if (!properties_ || properties_->empty())
    throw FilterEvaluationException("The filter " + toString() + " has no property to test");
  return acceptMap(record, 0);
}

bool FilterValue::acceptMap(const json::Object& map, size_t step) const {
  const PropertyPart& part = (*properties_)[step];
  if (part.forArray) return ifPropertyNotExists_;
  if (part.isAll || part.isAny) {
    bool decided = part.isAll;  // the answer that ends the walk early is !decided
    bool any = false;
    for (const auto& member : map) {
      any = true;
      bool r = acceptOne(member.second, step);
      if (r != decided) return r;
    }
    return any ? decided : ifPropertyNotExists_;
  }
  return acceptFound(map.find(part.name), step);
}

bool FilterValue::accept(const RecordLookup& record) const {
  if (!properties_ || properties_->empty())
    throw FilterEvaluationException("The filter " + toString() + " has no property to test");
  const PropertyPart& part = properties_->front();
  if (properties_->size() > 1 || part.forArray || part.isAll || part.isAny) {
    record.markUndecided();
    return false;
  }
  return acceptFound(record.find(part.name), 0);
}

bool FilterValue::acceptFound(const json::Value* v, size_t step) const {
  if (v == nullptr || v->isNull()) return ifPropertyNotExists_;
  if (v->isString() && v->asString().empty()) {
    if (operation_ == Op::S_EMPTY) return true;
    if (operation_ == Op::S_FILLED) return false;
    return ifPropertyNotExists_;
  }
  return acceptOne(*v, step);
}

bool FilterValue::acceptList(const json::Array& list, size_t step) const {
  const PropertyPart& part = (*properties_)[step];
  if (!part.forArray) return ifPropertyNotExists_;
  if (part.isAll || part.isAny) {
    bool decided = part.isAll;
    for (const auto& element : list) {
      bool r = acceptOne(element, step);
      if (r != decided) return r;
    }
    return list.empty() ? ifPropertyNotExists_ : decided;
  }
  int32_t k = part.asInt;
  if (k < 0) {
    throw std::out_of_range("Index " + std::to_string(k) + " out of bounds for length " +
                            std::to_string(list.size()));
  }
  if (static_cast<size_t>(k) >= list.size()) return ifPropertyNotExists_;
  const json::Value& element = list[static_cast<size_t>(k)];
  if (element.isNull()) {
    static const json::Value kEmptyText{std::string()};
    return acceptOne(kEmptyText, step);
  }
  return acceptOne(element, step);
}

bool FilterValue::acceptOne(const json::Value& value, size_t step) const {
  if (step + 1 < properties_->size()) {
    if (value.isObject()) return acceptMap(value.asObject(), step + 1);
    if (value.isArray()) return acceptList(value.asArray(), step + 1);
    return ifPropertyNotExists_;
  }
  bool r = acceptLast(value);
  return negate_ ? !r : r;
}

bool FilterValue::acceptLast(const json::Value& value) const {
  char buf[json::kNumberBufferSize];
  switch (value.type()) {
    case json::Value::Type::String:
      return acceptText(value.asString());
    case json::Value::Type::Null:
      return acceptText("null");
    case json::Value::Type::Bool:
      return acceptText(value.asBool() ? "true" : "false");
    case json::Value::Type::Int:
      return acceptText(std::string_view(buf, json::formatInt(value.asInt(), buf)));
    case json::Value::Type::Double:
      return acceptText(std::string_view(buf, json::formatDouble(value.asDouble(), buf)));
    default:
      return acceptText(json::toCompact(value));
  }
}

bool FilterValue::acceptText(std::string_view t) const {
  switch (operation_) {
    case Op::S_LIKE:
      return pattern_->find(t);
    case Op::S_CONTAINS:
      return t.find(strValue_) != std::string_view::npos;
    case Op::S_EMPTY:
      return t.empty();
    case Op::S_FILLED:
      return !t.empty();
    case Op::S_EQUALS:
      return t == strValue_;
    case Op::S_GREATER:
      return compareUtf16(t, strValue_) > 0;
    case Op::S_GREATER_EQUALS:
      return compareUtf16(t, strValue_) >= 0;
    case Op::S_LESSER:
      return compareUtf16(t, strValue_) < 0;
    case Op::S_LESSER_EQUALS:
      return compareUtf16(t, strValue_) <= 0;
    case Op::D_EQUALS:
      return parseDoubleText(t) == doubleValue_;
    case Op::D_GREATER:
      return parseDoubleText(t) > doubleValue_;
    case Op::D_GREATER_EQUALS:
      return parseDoubleText(t) >= doubleValue_;
    case Op::D_LESSER:
      return parseDoubleText(t) < doubleValue_;
    case Op::D_LESSER_EQUALS:
      return parseDoubleText(t) <= doubleValue_;
    case Op::L_EQUALS:
      return parseLongText(t) == longValue_;
    case Op::L_GREATER:
      return parseLongText(t) > longValue_;
    case Op::L_GREATER_EQUALS:
      return parseLongText(t) >= longValue_;
    case Op::L_LESSER:
      return parseLongText(t) < longValue_;
    case Op::L_LESSER_EQUALS:
      return parseLongText(t) <= longValue_;
    default:
      return false;  // untyped operations never survive building
  }
}

bool FilterValue::equals(const Filter* other) const {
  auto* o = dynamic_cast<const FilterValue*>(other);
  if (o == nullptr) return false;
  if (sameOrigin(*o)) return true;
  return negate_ == o->negate_ && ifPropertyNotExists_ == o->ifPropertyNotExists_ &&
         property_ == o->property_ && operation_ == o->operation_ && strValue_ == o->strValue_;
}

int32_t FilterValue::hashCode() const {
  int32_t h = property_ ? textHash(*property_) : 0;
  auto mix = [&](int32_t v) {
    h = static_cast<int32_t>(static_cast<uint32_t>(h) * 31u + static_cast<uint32_t>(v));
  };
  mix(static_cast<int32_t>(operation_));
  mix(textHash(strValue_));
  mix(negate_ ? 1231 : 1237);
  mix(ifPropertyNotExists_ ? 1231 : 1237);
  return h;
}

std::string FilterValue::toString() const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<uint32_t>(identityHashCode()));
  std::string s = std::string(typeName()) + "@" + hex;
  s += "[property=" + (property_ ? *property_ : std::string("<null>"));
  s += std::string(",negate=") + (negate_ ? "true" : "false");
  s += std::string(",operation=") + operationToString(operation_);
  s += ",pattern=" + (pattern_ ? pattern_->expression() : std::string("<null>"));
  s += std::string(",if-not-exists=") + (ifPropertyNotExists_ ? "true" : "false") + "]";
  return s;
}

json::Value FilterValue::toJson() const {
  json::Object o;
  o.append("property", property_ ? json::Value(*property_) : json::Value());
  o.append("pattern", strValue_);
  o.append("negate", negate_);
  o.append("operation", operationToString(operation_));
  o.append("if-not-exists", ifPropertyNotExists_);
  return o;
}

}  // namespace zarvent::agent::server::filter
