// Makes the message format of a service for the protocol version an endpoint was opened with.
#pragma once

#include <memory>
#include <string>

#include "v8/ras/transport/IV8MessageFormat.h"
#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::ras::swp {

class ISwpV8MessageFormatFactory {
 public:
  virtual ~ISwpV8MessageFormatFactory() = default;
  virtual std::shared_ptr<const transport::IV8MessageFormat> createFormat(
      std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec,
      const std::string& version) const = 0;
};

}  // namespace zarvent::v8::ras::swp
