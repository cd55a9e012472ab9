/*
 * Builds one PipeBuffer and passes it to both ends; of the two, only the reading end gets the
 * time-out.
 */
#include "agent/server/piped/ParserPipedStream.h"

namespace zarvent::agent::server::piped {

ParserPipedStream::ParserPipedStream(int32_t timeoutMs) : timeout_(timeoutMs) {
  auto buffer = std::make_shared<PipeBuffer>();
  input_ = std::make_shared<ParserPipedInputStream>(buffer, timeoutMs);
  output_ = std::make_shared<ParserPipedOutputStream>(buffer);
}

}  // namespace zarvent::agent::server::piped
