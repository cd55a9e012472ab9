/*
 * Speaks the server side of the protocol for an administration client, using RasAdminService for
 * the content of the answers. Each connection runs serve() on its own thread: greeting, the chosen
 * handshake outcome, then a loop over frames. An accepted endpoint open sets the version and
 * compression used for later messages on that connection. The lists of versions and requests are
 * shared by the connections and guarded by lock_, which is released before the service is called.
 */
#include "standins/RasAdminStandIn.h"

namespace zarvent::testing {

using namespace std::chrono_literals;
using test::StandInConnection;

RasAdminStandIn::RasAdminStandIn(RasAdminService& service)
    : service_(service),
      ras_(std::make_unique<test::RasStandIn>([this](StandInConnection& c) { serve(c); })) {}

std::vector<std::string> RasAdminStandIn::openedVersions() const {
  std::lock_guard hold(lock_);
  return versions_;
}

std::vector<std::pair<uint16_t, std::vector<uint8_t>>> RasAdminStandIn::requests() const {
  std::lock_guard hold(lock_);
  return requests_;
}

void RasAdminStandIn::serve(StandInConnection& c) {
  if (!c.expectHello()) return;
  // Read once per connection, after its greeting, so a later setHandshake() does not affect a
  // connection already past this point.
  switch (handshake_.load()) {
    case Handshake::Close:
      c.close();
      return;
    case Handshake::Disconnect:
      c.disconnect(std::string("swp.Connection"), std::string("server shuts down"));
      // Returning would close the socket at once; draining leaves it to the client to hang up
      // after the message.
      c.drainUntilEof(30s);
      return;
    case Handshake::Silent:
      c.drainUntilEof(60s);
      return;
    case Handshake::Ack:
      break;
  }
  c.connectAck();
  // Applies to a message that comes before any accepted open.
  int version = 10;
  bool compressed = false;
  for (;;) {
    std::optional<test::StandInFrame> f = c.readFrame(120s);
    if (!f) return;
    if (f->type == 11) {  // ENDPOINT_OPEN
      test::wire::Reader in{f->body};
      std::string name = in.string().value_or("");
      std::string offered = in.string().value_or("");
      {
        std::lock_guard hold(lock_);
        versions_.push_back(offered);
      }
      RasVersionPolicy policy = service_.versionPolicy();
      if (policy.accepted.count(offered)) {
        // Takes the major part alone: "10.0" gives 10.
        version = std::stoi(offered.substr(0, offered.find('.')));
        // Sampled at the open, so setCompression() affects later opens and not an endpoint already
        // acknowledged.
        compressed = compression_;
        c.endpointOpenAck(*f, 1, compressed ? std::optional<std::string>("deflate") : std::nullopt);
      } else {
        c.endpointFailure(std::make_pair(name, offered), std::nullopt, policy.refusalName,
                          policy.refusalMessage);
      }
    } else if (f->type == 14) {  // ENDPOINT_MESSAGE
      test::wire::Reader in{f->body};
      uint32_t endpoint = in.nullableSize().value_or(0);
      uint16_t flag = in.shortValue();
      std::vector<uint8_t> payload = in.rest();
      // A body that does not inflate becomes an empty payload, which the service answers with its
      // format error.
      if (flag & 1) payload = test::wire::inflateRaw(payload).value_or(std::vector<uint8_t>{});
      {
        std::lock_guard hold(lock_);
        requests_.emplace_back(flag, payload);
      }
      std::optional<RasAnswer> answer = service_.answer(payload, version);
      // Silence keeps the connection open and goes on reading, so the client must run into its own
      // time-out.
      if (!answer) continue;
      if (answer->rawBytes) {
        c.send(*answer->rawBytes);
      } else if (answer->preDeflated) {
        c.reply(endpoint, *answer->payload, false, 1);
      } else {
        // The flag follows what is really done to the body, so an answer marked uncompressed goes
        // out plain with flag 0 even on a compressed endpoint.
        bool deflate = compressed && answer->compressed;
        c.reply(endpoint, *answer->payload, deflate, deflate ? 1 : 0);
      }
    }
  }
}

}  // namespace zarvent::testing
