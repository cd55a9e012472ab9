#include "v8/ras/internal/admin/RecordCodec.h"

namespace zarvent::v8::ras::internal::admin {

namespace {

UuidList decodeUuidList(core::ChannelBuffer& buffer, const IServiceWireDecoder& decoder,
                        bool ownEmptyList) {
  static const UuidList kEmpty = std::make_shared<const std::vector<core::UUID>>();
  int32_t count = decoder.decodeSize(buffer);
  if (count <= 0) return ownEmptyList ? std::make_shared<const std::vector<core::UUID>>() : kEmpty;
  auto list = std::make_shared<std::vector<core::UUID>>();
  for (int32_t i = 0; i < count; ++i) list->push_back(decoder.decodeUuid(buffer));
  return list;
}

FieldValue decodeField(const FieldDescriptor& f, core::ChannelBuffer& buffer,
                       const IServiceWireDecoder& decoder, int32_t version) {
  switch (f.kind) {
    case WireKind::Uuid:
      return decoder.decodeUuid(buffer);
    case WireKind::String: {
      std::optional<std::string> s = decoder.decodeString(buffer);
      if (!s) return std::monostate{};
      return std::move(*s);
    }
    case WireKind::Bool:
      return decoder.decodeBoolean(buffer);
    case WireKind::I8:
      return static_cast<int64_t>(decoder.decodeByte(buffer));
    case WireKind::U8:
      return static_cast<int64_t>(decoder.decodeUnsignedByte(buffer));
    case WireKind::I32:
    case WireKind::I32AsI64:
      return static_cast<int64_t>(decoder.decodeInt(buffer));
    case WireKind::U16:
      return static_cast<int64_t>(decoder.decodeUnsignedShort(buffer));
    case WireKind::I64:
      return static_cast<int64_t>(decoder.decodeLong(buffer));
    case WireKind::Date:
      return dateFromTicks(decoder.decodeLong(buffer));
    case WireKind::Double:
      return decoder.decodeDouble(buffer);
    case WireKind::I64Low32:
      return static_cast<int64_t>(static_cast<int32_t>(
          static_cast<uint32_t>(static_cast<uint64_t>(decoder.decodeLong(buffer)))));
    case WireKind::RecordList:
      return decodeRecordList(*f.nested, buffer, decoder, version);
    case WireKind::UuidList:
      return decodeUuidList(buffer, decoder, f.ownEmptyList);
  }
  return std::monostate{};
}

}  // namespace

FieldValue defaultValue(const FieldDescriptor& field) {
  switch (field.byDefault) {
    case Default::Zero:
      if (field.kind == WireKind::Double) return 0.0;
      if (field.kind == WireKind::Date) return Date{0};
      if (field.kind == WireKind::RecordList) return sharedEmptyRecordList();
      if (field.kind == WireKind::UuidList) {
        return UuidList(std::make_shared<const std::vector<core::UUID>>());
      }
      if (field.kind == WireKind::Uuid) return core::UUID();
      if (field.kind == WireKind::Bool) return false;
      return int64_t{0};
    case Default::False:
      return false;
    case Default::Empty:
      return std::string();
    case Default::Absent:
    case Default::None:
      return std::monostate{};
  }
  return std::monostate{};
}

Record decodeRecord(const RecordDescriptor& descriptor, core::ChannelBuffer& buffer,
                    const IServiceWireDecoder& decoder, int32_t version) {
  std::span<const FieldDescriptor> fields = descriptor.fields();
  std::vector<FieldValue> values(fields.size());
  for (size_t i : descriptor.wireOrder()) {
    const FieldDescriptor& f = fields[i];
    values[i] = version >= f.since ? decodeField(f, buffer, decoder, version) : defaultValue(f);
  }
  return Record(descriptor, std::move(values));
}

RecordList decodeRecordList(const RecordDescriptor& element, core::ChannelBuffer& buffer,
                            const IServiceWireDecoder& decoder, int32_t version) {
  int32_t count = decoder.decodeSize(buffer);
  if (count == 0) return sharedEmptyRecordList();
  auto list = std::make_shared<std::vector<Record>>();
  for (int32_t i = 0; i < count; ++i) {
    list->push_back(decodeRecord(element, buffer, decoder, version));
  }
  return list;
}

}  // namespace zarvent::v8::ras::internal::admin
