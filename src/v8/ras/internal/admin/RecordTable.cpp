#include "v8/ras/internal/admin/RecordTable.h"

#include <algorithm>
#include <stdexcept>

#include "v8/ras/internal/admin/RecordWriters.h"

namespace zarvent::v8::ras::internal::admin {

namespace {

void fail(std::string_view record, const std::string& what) {
  throw std::logic_error("record table " + std::string(record) + ": " + what);
}

std::vector<size_t> orderBy(const std::vector<FieldDescriptor>& fields, int FieldDescriptor::*pos,
                            std::string_view record, const char* what) {
  std::vector<size_t> order(fields.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    int p = fields[i].*pos;
    if (p < 1 || static_cast<size_t>(p) > fields.size() || order[p - 1] != fields.size()) {
      fail(record, std::string(what) + " position of " + std::string(fields[i].name) +
                       " is out of range or taken twice");
    }
    order[p - 1] = i;
  }
  return order;
}

}  // namespace

RecordDescriptor::RecordDescriptor(std::string_view simpleName, std::vector<FieldDescriptor> fields)
    : simpleName_(simpleName), fields_(std::move(fields)) {
  wireOrder_ = orderBy(fields_, &FieldDescriptor::wire, simpleName_, "wire");
  textOrder_ = orderBy(fields_, &FieldDescriptor::text, simpleName_, "text");
  int gate = 0;
  for (size_t i : wireOrder_) {
    const FieldDescriptor& f = fields_[i];
    if (f.since < gate) {
      fail(simpleName_, "field " + std::string(f.name) + " is read before a later version");
    }
    gate = f.since;
    lastGate_ = std::max(lastGate_, f.since);
    if ((f.kind == WireKind::RecordList) != (f.nested != nullptr)) {
      fail(simpleName_, "field " + std::string(f.name) + " needs a nested record iff a list");
    }
  }
}

size_t RecordDescriptor::indexOf(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return i;
  }
  throw std::out_of_range(std::string(simpleName_) + " has no field " + std::string(name));
}

const RecordList& sharedEmptyRecordList() {
  static const RecordList kEmpty = std::make_shared<const std::vector<Record>>();
  return kEmpty;
}

Record::Record(const RecordDescriptor& descriptor, std::vector<FieldValue> values)
    : descriptor_(&descriptor), values_(std::move(values)) {
  if (values_.size() != descriptor.fields().size()) {
    throw std::logic_error("a " + std::string(descriptor.simpleName()) +
                           " needs one value per field");
  }
}

std::optional<std::string> Record::text(size_t field) const {
  const FieldValue& v = values_[field];
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<std::string>(v);
}

std::optional<Date> Record::date(size_t field) const {
  const FieldValue& v = values_[field];
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<Date>(v);
}

std::string Record::toString() const {
  std::string out;
  appendText(out, *this);
  return out;
}

}  // namespace zarvent::v8::ras::internal::admin
