// Parsing into the JSON stream storage over a reply pipe that a second thread drains as the HTTP
// side would, for the parser benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "agent/server/piped/ParserPipedStream.h"
#include "parser/reader/ParserStreamStorage.h"

namespace zarvent::bench {

// Calls `parse(storage)` with a stream storage over a fresh pipe and returns the records it
// stored; the pipe is closed and drained to its end before this returns.
template <class Parse>
int64_t parseIntoDrainedPipe(Parse&& parse) {
  zarvent::agent::server::piped::ParserPipedStream pipe(600000);
  std::thread drain([in = pipe.input()] {
    // As the HTTP side does: the blocks are lent, not copied.
    std::vector<zarvent::agent::server::piped::PipeBuffer::Piece> pieces;
    while (in->lendWithin(pieces, std::chrono::milliseconds(600000)) > 0) pieces.clear();
  });
  int64_t records = 0;
  {
    zarvent::parser::reader::ParserStreamStorage storage(pipe.output());
    parse(storage);
    records = storage.storedCount();
  }
  pipe.output()->close();
  drain.join();
  return records;
}

}  // namespace zarvent::bench
