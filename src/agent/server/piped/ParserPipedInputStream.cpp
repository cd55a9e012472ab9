#include "agent/server/piped/ParserPipedInputStream.h"

namespace zarvent::agent::server::piped {

ParserPipedInputStream::ParserPipedInputStream(std::shared_ptr<PipeBuffer> buffer,
                                               int32_t timeoutMs)
    : buffer_(std::move(buffer)), timeout_(timeoutMs) {}

ParserPipedInputStream::~ParserPipedInputStream() { buffer_->closeReader(); }

}  // namespace zarvent::agent::server::piped
