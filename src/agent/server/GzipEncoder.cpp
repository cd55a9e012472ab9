/*
 * Picks gzip by the request's headers and the reply's content type, and drives ISA-L's igzip to
 * make the stream. Adding, flushing and finishing share one loop, run(), and differ in the input,
 * flush mode and end mark they give it. Compressor state carries over between calls, so pieces go
 * in body order and finish() comes last.
 */
#include "agent/server/GzipEncoder.h"

#include <isa-l/igzip_lib.h>

#include <stdexcept>
#include <vector>

namespace zarvent::agent::server {

struct GzipEncoder::State {
  isal_zstream z;
  // The compressor keeps a pointer into this buffer, so it must not be resized while z is in use.
  std::vector<uint8_t> levelBuffer = std::vector<uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

bool GzipEncoder::applies(const handler::HttpRequest& request, std::string_view contentType) {
  const bool text = contentType.starts_with("text/") ||
                    contentType.starts_with("application/json") ||
                    contentType.starts_with("application/xml") ||
                    contentType.starts_with("application/javascript");
  if (!text) return false;
  // HttpServer lower-cases header names when it builds the request, so an exact comparison is
  // enough here.
  for (const auto& [name, value] : request.headers)
    if (name == "accept-encoding" && value.find("gzip") != std::string::npos) return true;
  return false;
}

std::string GzipEncoder::compress(std::string_view text) {
  GzipEncoder encoder;
  std::string out;
  encoder.add(text.data(), text.size(), out);
  encoder.finish(out);
  return out;
}

GzipEncoder::GzipEncoder() : state_(std::make_unique<State>()) {
  isal_zstream& z = state_->z;
  isal_deflate_init(&z);
  // These settings must follow isal_deflate_init, which resets them.
  z.gzip_flag = IGZIP_GZIP;
  z.level = 1;
  z.level_buf = state_->levelBuffer.data();
  z.level_buf_size = static_cast<uint32_t>(state_->levelBuffer.size());
  z.flush = NO_FLUSH;
}

GzipEncoder::~GzipEncoder() = default;

void GzipEncoder::add(const char* data, size_t size, std::string& out) {
  run(data, size, Step::KEEP, out);
}

void GzipEncoder::flush(std::string& out) { run(nullptr, 0, Step::FLUSH, out); }

void GzipEncoder::finish(std::string& out) { run(nullptr, 0, Step::FINISH, out); }

void GzipEncoder::run(const char* data, size_t size, Step step, std::string& out) {
  isal_zstream& z = state_->z;
  z.flush = step == Step::KEEP ? NO_FLUSH : SYNC_FLUSH;
  z.end_of_stream = step == Step::FINISH ? 1 : 0;
  uint8_t buffer[16384];
  auto* next = reinterpret_cast<const uint8_t*>(data);
  size_t left = size;
  // The compressor takes at most 4 GiB a call; its output is all out once a call leaves room in
  // the output buffer (and, at the finish, once the stream has reached its end).
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      // For 5 GiB the first slice is 4294967295 bytes and the second the remaining 1073741825.
      const uint32_t take = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
      z.next_in = const_cast<uint8_t*>(next);
      z.avail_in = take;
      next += take;
      left -= take;
    }
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    if (isal_deflate(&z) != COMP_OK) throw std::runtime_error("gzip compression failed");
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
    // A completely filled buffer may mean more output is pending, so the loop calls again even
    // with no input left.
    if (z.avail_out == 0 || z.avail_in > 0 || left > 0) continue;
    if (step == Step::FINISH && z.internal_state.state != ZSTATE_END) continue;
    return;
  }
}

}  // namespace zarvent::agent::server
