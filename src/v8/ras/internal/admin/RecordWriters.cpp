#include "v8/ras/internal/admin/RecordWriters.h"

#include "base/Overloaded.h"
#include "v8/ras/internal/admin/DoubleText.h"

namespace zarvent::v8::ras::internal::admin {

void appendValueText(std::string& out, const FieldValue& value) {
  std::visit(base::Overloaded{
                 [&](std::monostate) { out += "null"; },
                 [&](bool b) { out += b ? "true" : "false"; },
                 [&](int64_t i) { out += std::to_string(i); },
                 [&](double d) { appendDoubleText(out, d); },
                 [&](const std::string& s) { out += s; },
                 [&](const core::UUID& u) { out += u.toString(); },
                 [&](Date d) { out += dateText(d); },
                 [&](const RecordList& list) {
                   out += '[';
                   bool first = true;
                   for (const Record& r : *list) {
                     if (!first) out += ", ";
                     first = false;
                     appendText(out, r);
                   }
                   out += ']';
                 },
                 [&](const UuidList& list) {
                   out += '[';
                   bool first = true;
                   for (const core::UUID& u : *list) {
                     if (!first) out += ", ";
                     first = false;
                     out += u.toString();
                   }
                   out += ']';
                 },
             },
             value);
}

void appendText(std::string& out, const Record& record) {
  const RecordDescriptor& d = record.descriptor();
  out += d.simpleName();
  out += " [";
  bool first = true;
  for (size_t i : d.textOrder()) {
    const FieldDescriptor& f = d.fields()[i];
    if (f.hidden) continue;
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += '=';
    appendValueText(out, record.value(i));
  }
  out += ']';
}

json::Value valueToJson(const FieldValue& value) {
  return std::visit(base::Overloaded{
                        [](std::monostate) { return json::Value(); },
                        [](bool b) { return json::Value(b); },
                        [](int64_t i) { return json::Value(static_cast<long long>(i)); },
                        [](double d) { return json::Value(d); },
                        [](const std::string& s) { return json::Value(s); },
                        [](const core::UUID& u) { return json::Value(u.toString()); },
                        [](Date d) { return json::Value(static_cast<long long>(d.millis)); },
                        [](const RecordList& list) {
                          json::Array a;
                          for (const Record& r : *list) a.emplace_back(toJson(r));
                          return json::Value(std::move(a));
                        },
                        [](const UuidList& list) {
                          json::Array a;
                          for (const core::UUID& u : *list) a.emplace_back(u.toString());
                          return json::Value(std::move(a));
                        },
                    },
                    value);
}

json::Object toJson(const Record& record) {
  const RecordDescriptor& d = record.descriptor();
  json::Object o;
  o.reserve(d.fields().size());
  for (size_t i : d.textOrder()) {
    const FieldDescriptor& f = d.fields()[i];
    if (f.hidden) continue;
    o.append(std::string(f.jsonName()), valueToJson(record.value(i)));
  }
  return o;
}

}  // namespace zarvent::v8::ras::internal::admin
