// The in-memory byte pipe of one /logrecords reply: the task writes the records into `output()`,
// the HTTP connection sends what it reads or borrows from `input()`. The two ends share one
// PipeBuffer of PIPE_SIZE bytes and may be handed to different owners; each end closes itself
// when destroyed, so hold each only where it is used (a ParserPipedStream kept alive keeps both
// ends open).
#pragma once

#include <cstdint>
#include <memory>

#include "agent/server/piped/ParserPipedInputStream.h"
#include "agent/server/piped/ParserPipedOutputStream.h"

namespace zarvent::agent::server::piped {

class ParserPipedStream {
 public:
  static constexpr int32_t PIPE_SIZE = PipeBuffer::SIZE;
  // The time-out of /logrecords replies.
  static constexpr int32_t LOG_RECORDS_TIMEOUT_MS = 600'000;

  // `timeoutMs`: how long a read waits for the first byte.
  explicit ParserPipedStream(int32_t timeoutMs);

  const std::shared_ptr<ParserPipedInputStream>& input() const { return input_; }
  const std::shared_ptr<ParserPipedOutputStream>& output() const { return output_; }
  int32_t timeout() const { return timeout_; }

 private:
  int32_t timeout_;
  std::shared_ptr<ParserPipedInputStream> input_;
  std::shared_ptr<ParserPipedOutputStream> output_;
};

}  // namespace zarvent::agent::server::piped
