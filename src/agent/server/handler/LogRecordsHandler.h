// Route "/logrecords": streams the new records of one section (or of every section) as a JSON
// array. The connection thread makes the pipe and returns a streamed reply that reads it; the
// producer task runs on that thread itself while the reply is sent when the pull is small (at
// most INLINE_RECORDS records, no pause between them), else on the worker pool, so that a large
// reply goes out while it is made. The task takes the section's lock (or the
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
  // The largest pull made on its request's own thread.
  static constexpr int32_t INLINE_RECORDS = 4096;

  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;

 private:
  // The producer task: writes the whole reply body into `out` and closes it, in every case.
  void produce(Agent& server, const std::shared_ptr<piped::ParserPipedOutputStream>& out);
};

}  // namespace zarvent::agent::server::handler
