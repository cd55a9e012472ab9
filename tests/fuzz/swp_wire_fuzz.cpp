// Arbitrary bytes as a server's service-wire stream. The first two bytes pick split points; the
// stream is decoded twice, in one piece and in pieces cut at those points (and then one byte at
// a time past the second), and both decodings must give the same messages and errors. Every
// ENDPOINT_MESSAGE payload also goes through inflate and through the remote-error reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "v8/core/Exception.h"
#include "v8/core/Log.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"
#include "v8/swp/compression/CompressionSupport.h"
#include "v8/swp/internal/MessageDecoderHandler.h"
#include "v8/swp/messages/WireFormatUtils.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace {

using namespace zarvent::v8;

std::shared_ptr<const swp::messages::WireFormatV1_0> wireFormat() {
  static const auto f = std::make_shared<const swp::messages::WireFormatV1_0>(
      std::make_shared<swp::codec::BinaryCodecFactory>(), nullptr);
  return f;
}

std::string describePayload(const swp::messages::EndpointMessage& m) {
  static const swp::compression::ZlibChannelBufferInflater inflater;
  static const swp::codec::BinaryCodecV1_0 codec;
  std::string out;
  try {
    out += " inflated=" + std::to_string(inflater.inflateBuffer(m.getPayload()).readableBytes());
  } catch (const core::Exception& e) {
    out += " inflate failed: " + e.toString();
  }
  try {
    core::ChannelBuffer b = m.getPayload().slice();
    auto e = swp::messages::WireFormatUtils::parseThrowable(
        b, codec, *swp::messages::WireFormatV1_0::defaultResolverChain());
    out += e ? " error=" + e->toString() : " no error";
  } catch (const core::Exception& e) {
    out += " error read failed: " + e.toString();
  }
  return out;
}

std::vector<std::string> decode(const uint8_t* data, size_t size, size_t cut1, size_t cut2) {
  swp::internal::MessageDecoderHandler decoder(wireFormat());
  std::vector<std::string> events;
  swp::internal::MessageDecoderHandler::Sink sink{
      [&](swp::messages::MessagePtr m) {
        std::string s = m->toString();
        if (auto* em = dynamic_cast<const swp::messages::EndpointMessage*>(m.get())) {
          s += describePayload(*em);
        }
        events.push_back(std::move(s));
      },
      [&](const core::ExceptionPtr& e) { events.push_back("error " + e->toString()); },
      [&](const std::string& reason) { events.push_back("refused " + reason); }};
  auto feed = [&](size_t from, size_t to) {
    if (to > from) {
      decoder.feed(
          core::ChannelBuffer::copiedBuffer(std::span<const uint8_t>(data + from, to - from)),
          sink);
    }
  };
  if (cut1 == 0 && cut2 == 0) {
    feed(0, size);
  } else {
    feed(0, cut1);
    feed(cut1, cut2);
    for (size_t i = cut2; i < size && i < cut2 + 64; ++i) feed(i, i + 1);
    feed(std::min(size, cut2 + 64), size);
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Unknown remote names are warned about on every input; the warnings only slow the run.
  core::setLogThreshold(core::LogLevel::SEVERE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t rest = size - 2;
  size_t cut1 = rest ? data[0] % (rest + 1) : 0;
  size_t cut2 = rest ? cut1 + data[1] % (rest - cut1 + 1) : 0;
  const uint8_t* stream = data + 2;
  auto whole = decode(stream, rest, 0, 0);
  auto split = decode(stream, rest, cut1, cut2);
  if (whole != split) std::abort();
  return 0;
}
