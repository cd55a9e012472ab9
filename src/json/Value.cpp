#include "json/Value.h"

namespace zarvent::json {

const char* typeName(const Value& value, TypeWording wording) {
  const bool bare = wording == TypeWording::Bare;
  switch (value.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return bare ? "boolean" : "a boolean";
    case Value::Type::Int:
    case Value::Type::Double:
      return bare ? "number" : "a number";
    case Value::Type::String:
      return bare ? "string" : "a text";
    case Value::Type::Array:
      return bare ? "array" : "an array";
    case Value::Type::Object:
      return bare ? "object" : "an object";
  }
  return bare ? "value" : "a value";
}

}  // namespace zarvent::json
