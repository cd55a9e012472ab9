// The gzip content coding of the HTTP server's replies: whether a reply goes compressed (the
// request accepts gzip and the reply is text), and the compressor that turns its body, whole or
// piece by piece, into one gzip stream. Compression runs at the fastest level, so that it costs
// less than making the records it carries. One encoder serves one reply on one thread; the bytes
// given to add() must stay valid until the call returns only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "agent/server/handler/Http.h"

namespace zarvent::agent::server {

class GzipEncoder {
 public:
  // Whether the reply of `contentType` to `request` is sent gzip-compressed: an Accept-Encoding
  // header contains "gzip" and the type is a text kind.
  static bool applies(const handler::HttpRequest& request, std::string_view contentType);
  // The whole of `text` as one gzip stream.
  static std::string compress(std::string_view text);

  // Throws std::runtime_error when the compressor cannot start.
  GzipEncoder();
  ~GzipEncoder();
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;

  // Compresses `size` bytes and appends what is ready of the output to `out`.
  void add(const char* data, size_t size, std::string& out);
  // Appends everything added so far, byte-aligned, so a client can decode it before more comes.
  void flush(std::string& out);
  // Appends the rest of the stream and its trailer; nothing may be added after.
  void finish(std::string& out);

 private:
  enum class Step { KEEP, FLUSH, FINISH };
  void run(const char* data, size_t size, Step step, std::string& out);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zarvent::agent::server
