// The writing end of a record pipe, fed by the /logrecords task (through the stream storage).
// A write blocks while the pipe is full: that is the reply's back-pressure. Destroying it closes
// it, so the reader sees the end even when the task fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/server/piped/PipeBuffer.h"

namespace zarvent::agent::server::piped {

class ParserPipedOutputStream {
 public:
  explicit ParserPipedOutputStream(std::shared_ptr<PipeBuffer> buffer);
  ~ParserPipedOutputStream();
  ParserPipedOutputStream(const ParserPipedOutputStream&) = delete;
  ParserPipedOutputStream& operator=(const ParserPipedOutputStream&) = delete;

  // Throws IOException("Pipe closed") once either end is closed.
  void write(const char* bytes, int32_t offset, int32_t length) {
    buffer_->write(bytes + offset, static_cast<size_t>(length));
  }
  void write(std::string_view bytes) { buffer_->write(bytes.data(), bytes.size()); }
  // What is buffered stays readable; the reader then sees the end.
  void close() { buffer_->closeWriter(); }
  // True once the reading end was closed (the reply ended or the client left).
  bool readerClosed() const { return buffer_->readerClosed(); }
  // Pauses up to `pause`, ending at once when the reader closes; true when it has closed.
  bool pause(std::chrono::milliseconds pause) { return buffer_->awaitReaderClosed(pause); }

 private:
  std::shared_ptr<PipeBuffer> buffer_;
};

}  // namespace zarvent::agent::server::piped
