/*
 * Compresses and expands whole payloads as raw DEFLATE through zlib. Both directions set up a
 * z_stream on the stack for the call, pass the data through a 32768-byte area and append what
 * comes out to a growing buffer. The factory pairs a deflater and an inflater into one support
 * when the encoding name matches.
 */
#include "v8/swp/compression/CompressionSupport.h"

#include <zlib.h>

#include "base/Ascii.h"
#include "v8/core/CoreExceptions.h"
#include "v8/swp/compression/CompressionException.h"

namespace zarvent::v8::swp::compression {

namespace {

constexpr size_t kChunk = 32768;

// Owns the zlib state for one call, so a throw halfway still frees it. The zeroed z_stream makes
// zlib use its default allocator, and ready is set only after a successful init, so the destructor
// never ends a stream that was not set up.
struct DeflateStream {
  z_stream z{};
  bool ready = false;
  ~DeflateStream() {
    if (ready) deflateEnd(&z);
  }
};

struct InflateStream {
  z_stream z{};
  bool ready = false;
  ~InflateStream() {
    if (ready) inflateEnd(&z);
  }
};

}  // namespace

ChannelBuffer ZlibChannelBufferDeflater::deflateBuffer(const ChannelBuffer& payload) const {
  if (!payload.readable()) return ChannelBuffer::emptyBuffer();
  DeflateStream s;
  // Negative window bits select raw DEFLATE with a 32 KiB window; the inflater must use the same
  // sign, or it would look for a zlib header.
  if (deflateInit2(&s.z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw core::IllegalStateException(std::string("deflate initialisation failed"));
  }
  s.ready = true;
  ChannelBuffer out = ChannelBuffer::dynamicBuffer(256);
  auto in = payload.readableSpan();
  unsigned char area[kChunk];
  size_t offset = 0;
  while (true) {
    size_t piece = std::min(kChunk, in.size() - offset);
    // For 70000 bytes the pieces are 32768, 32768 and 4464, and the third is last. For exactly
    // 65536 the second is already last, so no empty piece follows.
    bool last = offset + piece == in.size();
    s.z.next_in = const_cast<Bytef*>(in.data() + offset);
    s.z.avail_in = static_cast<uInt>(piece);
    offset += piece;
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      s.z.next_out = area;
      s.z.avail_out = kChunk;
      rc = deflate(&s.z, flush);
      if (rc == Z_STREAM_ERROR) {
        throw core::IllegalStateException(std::string("deflate failed"));
      }
      // A full area may mean that more output is waiting, so deflate runs again. After the last
      // piece the loop also goes on until Z_STREAM_END, since only then is the final block
      // written.
      out.writeBytes(area, kChunk - s.z.avail_out);
    } while (s.z.avail_out == 0 || (last && rc != Z_STREAM_END));
    if (last) break;
  }
  return out;
}

ChannelBuffer ZlibChannelBufferInflater::inflateBuffer(const ChannelBuffer& payload) const {
  if (!payload.readable()) return ChannelBuffer::emptyBuffer();
  InflateStream s;
  if (inflateInit2(&s.z, -15) != Z_OK) {
    throw CompressionException(std::string("inflate initialisation failed"));
  }
  s.ready = true;
  auto in = payload.readableSpan();
  ChannelBuffer out = ChannelBuffer::dynamicBuffer(std::min(in.size(), max_));
  s.z.next_in = const_cast<Bytef*>(in.data());
  s.z.avail_in = static_cast<uInt>(in.size());
  unsigned char area[kChunk];
  size_t total = 0;
  while (true) {
    s.z.next_out = area;
    s.z.avail_out = kChunk;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    size_t produced = kChunk - s.z.avail_out;
    if (rc == Z_DATA_ERROR) {
      auto cause = std::make_shared<core::DataFormatException>(
          std::string(s.z.msg ? s.z.msg : "invalid deflate data"));
      throw CompressionException(cause);
    }
    if (rc == Z_NEED_DICT) {
      throw CompressionException(std::string("deflate stream asks for a preset dictionary"));
    }
    if (rc == Z_MEM_ERROR) throw CompressionException(std::string("out of memory"));
    total += produced;
    // The cap is checked before the append, so the result never holds more than max_ bytes. With
    // the default of 67108864, 2048 full areas pass and one more byte fails.
    if (total > max_) {
      throw CompressionException("inflated payload exceeds " + std::to_string(max_) + " bytes");
    }
    out.writeBytes(area, produced);
    // This test must come before the next one: a complete stream also tends to finish with no
    // input left and room in the area, which would otherwise count as cut short.
    if (rc == Z_STREAM_END) return out;
    // All input used and nothing more to flush: the stream ended before its final block.
    if (rc == Z_BUF_ERROR || (s.z.avail_in == 0 && s.z.avail_out != 0)) {
      throw CompressionException(std::string("deflate stream ends before its final block"));
    }
  }
}

std::shared_ptr<ICompressionSupport> CompressionSupportFactory::createCompression(
    std::string_view encoding) const {
  // Null means no compression for this encoding; the caller has to check for it.
  if (!base::equalsIgnoreCaseAscii(encoding, "deflate")) return nullptr;
  return std::make_shared<CompressionSupport>(std::make_unique<ZlibChannelBufferDeflater>(-1),
                                              std::make_unique<ZlibChannelBufferInflater>());
}

}  // namespace zarvent::v8::swp::compression
