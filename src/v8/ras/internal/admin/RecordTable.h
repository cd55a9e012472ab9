// The field-descriptor model of the administration records. Every record kind (sessions,
// licenses, clusters, information bases, ...) is one RecordDescriptor: a table of fields with
// their wire kind, wire position, text position, first protocol version, default and JSON name.
// One generic decoder (RecordCodec) reads any record in wire order under the version gates, and
// two generic writers give the text form and the JSON form; no record kind has code of its own.
//
// Descriptors are built once (function-local statics) and live for the whole process; records
// point at theirs. Records are immutable values and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "v8/core/UUID.h"
#include "v8/ras/internal/admin/Dates.h"

namespace zarvent::v8::ras::internal::admin {

class Record;
class RecordDescriptor;

// How a field travels. Integers of every width are held as int64_t.
enum class WireKind : uint8_t {
  Uuid,        // 16 bytes, most significant half first
  String,      // nullable-size length + UTF-8; may be absent
  Bool,        // 1 byte, 0 or 1 ("boolean expected" otherwise)
  I8,          // 1 byte, signed
  U8,          // 1 byte, 0..255
  I32,         // 4 bytes, signed
  U16,         // 2 bytes, 0..65535
  I64,         // 8 bytes, signed
  Date,        // an I64 tick count made into a Date
  Double,      // 8 bytes, IEEE 754
  I32AsI64,    // 4 bytes, sign-extended to 64 bits
  I64Low32,    // 8 bytes of which only the low 32 count, as a signed 32-bit number
  RecordList,  // count, then that many records of the field's nested descriptor
  UuidList,    // count, then that many UUIDs
};

// The value a version-gated field keeps when its group is not on the wire.
enum class Default : uint8_t {
  Zero,    // 0 (0.0 for doubles)
  False,   // false
  Absent,  // an absent string (text "null", JSON null)
  Empty,   // the empty text ""
  None,    // no value (a date that prints "null")
};

struct FieldDescriptor {
  std::string_view name;  // the field's name and its label in the text form
  WireKind kind = WireKind::I32;
  int wire = 0;   // 1-based position on the wire
  int text = 0;   // 1-based position in the text form
  int since = 3;  // first protocol version whose body carries the field
  Default byDefault = Default::Zero;
  std::string_view json;                     // property name in the JSON form; empty means `name`
  bool hidden = false;                       // never printed: not in the text form, not in JSON
  const RecordDescriptor* nested = nullptr;  // element descriptor of a RecordList
  bool ownEmptyList = false;  // a count of 0 gives a list of the record's own, not the shared one

  std::string_view jsonName() const { return json.empty() ? name : json; }
};

// One record kind. The constructor checks the table: wire and text positions are each a
// permutation of 1..n, version gates never decrease along the wire, lists name their element
// kind; a bad table throws std::logic_error when it is first built.
class RecordDescriptor {
 public:
  RecordDescriptor(std::string_view simpleName, std::vector<FieldDescriptor> fields);

  std::string_view simpleName() const { return simpleName_; }
  std::span<const FieldDescriptor> fields() const { return fields_; }
  // Field indexes sorted by wire position and by text position.
  std::span<const size_t> wireOrder() const { return wireOrder_; }
  std::span<const size_t> textOrder() const { return textOrder_; }
  // The index of the field called `name`; throws std::out_of_range for an unknown name.
  size_t indexOf(std::string_view name) const;
  // The highest first version of any field (3 when nothing is gated).
  int lastGate() const { return lastGate_; }

 private:
  std::string_view simpleName_;
  std::vector<FieldDescriptor> fields_;
  std::vector<size_t> wireOrder_;
  std::vector<size_t> textOrder_;
  int lastGate_ = 3;
};

using RecordList = std::shared_ptr<const std::vector<Record>>;
using UuidList = std::shared_ptr<const std::vector<core::UUID>>;

// A field's value. monostate is an absent string or a date of none.
using FieldValue = std::variant<std::monostate, bool, int64_t, double, std::string, core::UUID,
                                Date, RecordList, UuidList>;

// The one shared, unmodifiable empty list that every count of 0 gives.
const RecordList& sharedEmptyRecordList();

class Record {
 public:
  // `values` holds one value per field of the descriptor, in table order.
  Record(const RecordDescriptor& descriptor, std::vector<FieldValue> values);

  const RecordDescriptor& descriptor() const { return *descriptor_; }
  const FieldValue& value(size_t field) const { return values_[field]; }
  const FieldValue& value(std::string_view name) const {
    return values_[descriptor_->indexOf(name)];
  }

  // Typed reads; each expects the field's kind (std::bad_variant_access otherwise).
  std::optional<std::string> text(size_t field) const;
  int64_t integer(size_t field) const { return std::get<int64_t>(values_[field]); }
  bool flag(size_t field) const { return std::get<bool>(values_[field]); }
  double real(size_t field) const { return std::get<double>(values_[field]); }
  const core::UUID& uuid(size_t field) const { return std::get<core::UUID>(values_[field]); }
  std::optional<Date> date(size_t field) const;
  const RecordList& records(size_t field) const { return std::get<RecordList>(values_[field]); }
  const UuidList& uuids(size_t field) const { return std::get<UuidList>(values_[field]); }

  // "SimpleName [a=1, b=null, ...]" in text order, hidden fields left out.
  std::string toString() const;

 private:
  const RecordDescriptor* descriptor_;
  std::vector<FieldValue> values_;
};

}  // namespace zarvent::v8::ras::internal::admin
