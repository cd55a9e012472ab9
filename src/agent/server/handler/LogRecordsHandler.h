// Route "/logrecords": streams the new records of one section (or of every section) as a JSON
// array. The connection thread only makes the pipe, hands the producer task to the worker pool
// and returns a streamed reply that reads the pipe; the task takes the section's lock (or the
// agent-wide one) without waiting, commits the pending positions when asked ("ack"), runs a
// change-detection cycle and a read of each watcher under the watcher's lock, and writes the
// records into the pipe. A failure's message ends the body. The task keeps the handler (for its
// request parameters) alive; the Server outlives both.
#pragma once

#include <memory>

#include "agent/server/handler/DefaultResponder.h"
#include "agent/server/piped/ParserPipedOutputStream.h"

namespace zarvent::agent::server::handler {

class LogRecordsHandler : public GetPostResponder {
 public:
  static constexpr std::string_view SECTION_LOCKED = "SECTION_LOCKED";
  // The longest pause between records that a request may ask for ("delay").
  static constexpr int32_t MAX_DELAY_MS = 60'000;

  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;

 private:
  // The producer task: writes the whole reply body into `out` and closes it, in every case.
  void produce(Agent& server, const std::shared_ptr<piped::ParserPipedOutputStream>& out);
};

}  // namespace zarvent::agent::server::handler
