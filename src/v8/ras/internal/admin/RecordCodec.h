// The generic decoder of administration records: reads any record kind of RecordTable from a
// reply body in wire order, taking a version-gated field only when the protocol version is at
// least its first version, and lists as a count followed by that many records. It checks no
// value of its own: a failing primitive (codec error, or a body that ends too early) passes out
// and no record is made. Lists are never reserved from a count read off the wire.
#pragma once

#include <cstdint>

#include "v8/core/ChannelBuffer.h"
#include "v8/ras/internal/admin/RecordTable.h"
#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::ras::internal::admin {

using v8::swp::codec::IServiceWireDecoder;

Record decodeRecord(const RecordDescriptor& descriptor, core::ChannelBuffer& buffer,
                    const IServiceWireDecoder& decoder, int32_t version);

// A count, then that many records: 0 gives the shared empty list, a negative count a new empty
// list with nothing more read.
RecordList decodeRecordList(const RecordDescriptor& element, core::ChannelBuffer& buffer,
                            const IServiceWireDecoder& decoder, int32_t version);

// The value a field keeps when its version group is not on the wire.
FieldValue defaultValue(const FieldDescriptor& field);

}  // namespace zarvent::v8::ras::internal::admin
