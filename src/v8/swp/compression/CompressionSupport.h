// Raw DEFLATE (no zlib header or trailer) of endpoint payloads, one complete stream per
// payload, no state between calls: a support may be shared by every thread of its endpoint.
// Inflating is capped at kMaxInflatedBytes and refuses a stream that ends before its final
// block or asks for a preset dictionary, so hostile input can neither blow up memory nor make
// it wait for input that never comes.
#pragma once

#include <memory>
#include <string_view>

#include "v8/core/ChannelBuffer.h"

namespace zarvent::v8::swp::compression {

using core::ChannelBuffer;

class IChannelBufferDeflater {
 public:
  virtual ~IChannelBufferDeflater() = default;
  // The readable bytes as one raw DEFLATE stream; an empty payload stays empty.
  virtual ChannelBuffer deflateBuffer(const ChannelBuffer& payload) const = 0;
};

class IChannelBufferInflater {
 public:
  virtual ~IChannelBufferInflater() = default;
  // Fails with CompressionException; bytes after the stream's end are ignored.
  virtual ChannelBuffer inflateBuffer(const ChannelBuffer& payload) const = 0;
};

class ZlibChannelBufferDeflater : public IChannelBufferDeflater {
 public:
  explicit ZlibChannelBufferDeflater(int level = -1) : level_(level) {}
  ChannelBuffer deflateBuffer(const ChannelBuffer& payload) const override;

 private:
  int level_;
};

class ZlibChannelBufferInflater : public IChannelBufferInflater {
 public:
  static constexpr size_t kMaxInflatedBytes = 64u << 20;

  explicit ZlibChannelBufferInflater(size_t maxInflatedBytes = kMaxInflatedBytes)
      : max_(maxInflatedBytes) {}
  ChannelBuffer inflateBuffer(const ChannelBuffer& payload) const override;

 private:
  size_t max_;
};

class ICompressionSupport {
 public:
  virtual ~ICompressionSupport() = default;
  virtual const IChannelBufferDeflater& getDeflater() const = 0;
  virtual const IChannelBufferInflater& getInflater() const = 0;
};

class CompressionSupport : public ICompressionSupport {
 public:
  CompressionSupport(std::unique_ptr<IChannelBufferDeflater> deflater,
                     std::unique_ptr<IChannelBufferInflater> inflater)
      : deflater_(std::move(deflater)), inflater_(std::move(inflater)) {}
  const IChannelBufferDeflater& getDeflater() const override { return *deflater_; }
  const IChannelBufferInflater& getInflater() const override { return *inflater_; }

 private:
  std::unique_ptr<IChannelBufferDeflater> deflater_;
  std::unique_ptr<IChannelBufferInflater> inflater_;
};

class ICompressionSupportFactory {
 public:
  virtual ~ICompressionSupportFactory() = default;
  virtual std::shared_ptr<ICompressionSupport> createCompression(
      std::string_view encoding) const = 0;
};

// "deflate" in any letter case gives a new support; every other encoding gives none.
class CompressionSupportFactory : public ICompressionSupportFactory {
 public:
  std::shared_ptr<ICompressionSupport> createCompression(std::string_view encoding) const override;
};

}  // namespace zarvent::v8::swp::compression
