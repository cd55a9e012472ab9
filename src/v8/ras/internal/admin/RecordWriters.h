// The two generic writers of administration records: the text form (simple class name, then
// "name=value" entries in text order joined by ", " inside "[" and "]") and the JSON form (one
// property per field under its JSON name). Hidden fields (passwords, access codes) are in
// neither.
#pragma once

#include <string>

#include "json/Value.h"
#include "v8/ras/internal/admin/RecordTable.h"

namespace zarvent::v8::ras::internal::admin {

void appendText(std::string& out, const Record& record);
// A value in the text form: UUIDs in lower case, absent values as "null", dates in the date
// text form, lists as "[a, b]".
void appendValueText(std::string& out, const FieldValue& value);

// UUIDs as lower-case text, absent texts and dates of none as null, dates as milliseconds,
// lists as arrays (records as objects).
json::Object toJson(const Record& record);
json::Value valueToJson(const FieldValue& value);

}  // namespace zarvent::v8::ras::internal::admin
