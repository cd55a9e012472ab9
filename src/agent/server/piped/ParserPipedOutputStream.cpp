/*
 * Closing the writer on destruction ends the stream for the reader on every path, exceptions
 * included.
 */
#include "agent/server/piped/ParserPipedOutputStream.h"

namespace zarvent::agent::server::piped {

ParserPipedOutputStream::ParserPipedOutputStream(std::shared_ptr<PipeBuffer> buffer)
    : buffer_(std::move(buffer)) {}

ParserPipedOutputStream::~ParserPipedOutputStream() { buffer_->closeWriter(); }

}  // namespace zarvent::agent::server::piped
