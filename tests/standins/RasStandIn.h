// A stand-in RAS server for the wire tests. It listens on 127.0.0.1 on a free port and runs a
// script on its own thread for every accepted connection. A script reads the client's bytes
// strictly (preamble, then whole frames; anything malformed is recorded as an error) and
// answers, politely or not: it can stall, close mid-frame, write any bytes, split writes into
// single bytes with gaps or coalesce several frames into one write. Each connection keeps a
// transcript: every chunk received with its time, the frames parsed, whether EOF was seen.
//
// The stand-in has a small codec of its own and includes nothing of the client, so a fault of
// the client cannot hide in a shared encoder. Scripts are plain functions of a
// StandInConnection; the administration service grows on top of the same calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarvent::test {

using Bytes = std::vector<uint8_t>;

// The stand-in's own wire codec.
namespace wire {
void putSize(Bytes& out, uint32_t v);
void putNullableSize(Bytes& out, std::optional<uint32_t> v);
void putString(Bytes& out, const std::optional<std::string>& s);
void putShort(Bytes& out, uint16_t v);
void putInt(Bytes& out, uint32_t v);
void putLong(Bytes& out, uint64_t v);
// A typed text value (type 10).
void putTypedString(Bytes& out, const std::string& s);
// A remote error without frames: name, message, 0 frames, then the cause chain's end (80).
void putError(Bytes& out, const std::string& name, const std::optional<std::string>& message);
Bytes frame(uint8_t type, const Bytes& body);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes deflateRaw(const Bytes& data);
// Empty when `data` is not one whole raw deflate stream.
std::optional<Bytes> inflateRaw(const Bytes& data);

// A reader over a body; every read fails (returns false) when bytes run out.
struct Reader {
  const Bytes& b;
  size_t pos = 0;
  bool ok = true;
  uint8_t byte();
  uint32_t size();
  std::optional<uint32_t> nullableSize();
  std::optional<std::string> string();
  uint16_t shortValue();
  uint64_t longValue();
  Bytes rest();
};
}  // namespace wire

// One frame as the stand-in parsed it.
struct StandInFrame {
  uint8_t type = 0;
  Bytes body;
  std::chrono::steady_clock::time_point at;
};

// What the stand-in saw of one connection.
struct Transcript {
  mutable std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, Bytes>> chunks;
  Bytes received;  // every byte, in order
  bool preambleSeen = false;
  std::vector<StandInFrame> frames;
  std::vector<std::string> errors;  // strict-parse failures
  bool eof = false;

  Bytes allBytes() const;
  std::vector<StandInFrame> framesCopy() const;
  std::vector<std::string> errorsCopy() const;
  bool sawEof() const;
  size_t countFrames(uint8_t type) const;
};

class StandInConnection {
 public:
  StandInConnection(int fd, std::shared_ptr<Transcript> transcript, std::atomic<bool>& stopping);
  ~StandInConnection();

  // Reads the 8-byte preamble; false when it is not 1C 53 57 50 01 00 01 00 or missing.
  bool expectPreamble(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next whole frame, or none on EOF, time-out or a malformed frame.
  std::optional<StandInFrame> readFrame(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads frames until one of `type` arrives (KEEP_ALIVE frames are skipped unless asked for).
  std::optional<StandInFrame> expectFrame(
      uint8_t type, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The handshake's usual first half: preamble and CONNECT.
  bool expectHello();

  // Writing.
  void send(const Bytes& bytes);
  void sendFrame(uint8_t type, const Bytes& body) { send(wire::frame(type, body)); }
  // One byte per write with `gap` between them.
  void sendTrickle(const Bytes& bytes, std::chrono::milliseconds gap);
  // CONNECT_ACK with the map (absent: 80), e.g. {{"keep_alive.timeout", "1"}}.
  void connectAck(std::optional<std::map<std::string, std::string>> params =
                      std::map<std::string, std::string>{});
  // ENDPOINT_OPEN_ACK echoing the service of `open` (an ENDPOINT_OPEN frame).
  void endpointOpenAck(const StandInFrame& open, uint32_t endpointId,
                       std::optional<std::string> encoding = std::nullopt);
  void endpointFailure(std::optional<std::pair<std::string, std::string>> service,
                       std::optional<uint32_t> endpointId, const std::string& errorName,
                       const std::optional<std::string>& message);
  void disconnect(const std::optional<std::string>& errorName = std::nullopt,
                  const std::optional<std::string>& message = std::nullopt);
  // An ENDPOINT_MESSAGE: the payload deflated when `deflate`, with the flag given.
  void reply(uint32_t endpointId, const Bytes& payload, bool deflate, uint16_t flag);

  // Reading ENDPOINT_MESSAGE requests: the payload, inflated when bit 0 of the flag is set.
  struct Request {
    uint32_t endpointId = 0;
    uint16_t flag = 0;
    Bytes payload;  // as sent
    Bytes plain;    // inflated when flagged
    bool inflateFailed = false;
  };
  std::optional<Request> expectRequest(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits without reading (bytes stay in the socket).
  void stall(std::chrono::milliseconds d);
  // Reads and records everything until EOF or the time-out; true on EOF.
  bool drainUntilEof(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void close();
  int fd() const { return fd_; }

 private:
  // Reads more bytes into the pending buffer; false on EOF, error, stop or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);
  bool parseFrame(StandInFrame& out, bool& malformed);

  int fd_;
  std::shared_ptr<Transcript> transcript_;
  std::atomic<bool>& stopping_;
  Bytes pending_;
  size_t offset_ = 0;  // parse position in pending_
};

class RasStandIn {
 public:
  using Script = std::function<void(StandInConnection&)>;

  explicit RasStandIn(Script script);
  ~RasStandIn();
  RasStandIn(const RasStandIn&) = delete;
  RasStandIn& operator=(const RasStandIn&) = delete;

  uint16_t port() const { return port_; }
  // The transcript of the n-th accepted connection, waiting for it to be accepted.
  std::shared_ptr<Transcript> transcript(
      size_t n = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until every script has returned and its connection is closed.
  bool waitForScripts(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  size_t accepted() const;

 private:
  void acceptLoop();

  Script script_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Transcript>> transcripts_;
  std::vector<std::thread> workers_;
  size_t running_ = 0;
};

// The usual polite server: hello, CONNECT_ACK, then each ENDPOINT_OPEN acked with endpoint
// `endpointId` and each request answered by `answer` (plain, flag 0), until EOF.
RasStandIn::Script politeServer(std::function<Bytes(const Bytes&)> answer, uint32_t endpointId = 1,
                                std::optional<std::string> encoding = std::nullopt);

}  // namespace zarvent::test
