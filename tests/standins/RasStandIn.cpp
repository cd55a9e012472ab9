/*
 * Runs a scripted server on a loopback TCP port. The acceptor gives each connection a transcript
 * and a worker thread, which wraps the socket in a StandInConnection and calls the script.
 * Received bytes go through fill() into both the transcript and a pending buffer, from which
 * parseFrame() cuts frames; replies are built with the wire functions and leave through send(). A
 * script must take the preamble, as expectHello() does, before it reads frames. Each transcript
 * has its own mutex because tests read it while the script is still running.
 */
#include "standins/RasStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace zarvent::test {

namespace wire {

// Seven bits per byte, lowest group first, with 0x80 set while more follow: 300 becomes 0xAC 0x02.
// The loop runs at least once, so zero still takes one byte.
void putSize(Bytes& out, uint32_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

// The first byte has room for six bits, as 0x80 marks null and 0x40 says that more follows. So 63
// is the single byte 0x3F, and 64 is 0x40 0x01.
void putNullableSize(Bytes& out, std::optional<uint32_t> v) {
  if (!v) {
    out.push_back(0x80);
    return;
  }
  uint32_t rest = *v >> 6;
  out.push_back(static_cast<uint8_t>((*v & 0x3F) | (rest ? 0x40 : 0)));
  if (rest) putSize(out, rest);
}

// Null and empty stay distinct: null is 0x80, while an empty string is a length of 0x00 with
// nothing after it.
void putString(Bytes& out, const std::optional<std::string>& s) {
  if (!s) {
    out.push_back(0x80);
    return;
  }
  putNullableSize(out, static_cast<uint32_t>(s->size()));
  out.insert(out.end(), s->begin(), s->end());
}

void putShort(Bytes& out, uint16_t v) {
  out.push_back(v >> 8);
  out.push_back(v & 0xFF);
}

void putInt(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back((v >> (8 * i)) & 0xFF);
}

void putLong(Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back((v >> (8 * i)) & 0xFF);
}

// The leading type byte is what sets a parameter value apart from its key, which is written with
// plain putString().
void putTypedString(Bytes& out, const std::string& s) {
  out.push_back(10);
  putString(out, s);
}

// After name and message come a frame count of zero and a null in the place of a cause, so the
// error ends here.
void putError(Bytes& out, const std::string& name, const std::optional<std::string>& message) {
  putString(out, name);
  putString(out, message);
  putSize(out, 0);
  out.push_back(0x80);
}

Bytes frame(uint8_t type, const Bytes& body) {
  Bytes out{type};
  putSize(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Negative window bits make zlib write a raw stream with no header or checksum; inflateRaw() must
// use the same setting.
Bytes deflateRaw(const Bytes& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() covers the worst case, so a single call with Z_FINISH can complete the stream.
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Gives a result only if the stream reaches its proper end. Truncated, damaged and empty input all
// give nullopt, and bytes after the end of the stream are ignored.
std::optional<Bytes> inflateRaw(const Bytes& data) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out;
  uint8_t area[16384];
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    z.next_out = area;
    z.avail_out = sizeof area;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), area, area + (sizeof area - z.avail_out));
    // Limits the output to 256 MiB: the forced error both stops the loop and makes the result
    // nullopt.
    if (out.size() > (256u << 20)) rc = Z_DATA_ERROR;
  } while (rc == Z_OK && !(z.avail_in == 0 && z.avail_out != 0));
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Reading past the end clears ok and yields 0. Nothing sets ok again, so a caller can make several
// reads and check once at the end. The 0 has no continuation bit, which also stops the size loops.
uint8_t Reader::byte() {
  if (pos >= b.size()) {
    ok = false;
    return 0;
  }
  return b[pos++];
}

uint32_t Reader::size() {
  uint32_t v = 0;
  for (int shift = 0; ok; shift += 7) {
    uint8_t x = byte();
    // The remainder keeps the shift below 32, as a larger one would be undefined for an overlong
    // encoding.
    v += static_cast<uint32_t>(x & 0x7F) << (shift % 32);
    if (!(x & 0x80)) break;
  }
  return v;
}

std::optional<uint32_t> Reader::nullableSize() {
  uint8_t first = byte();
  if (first & 0x80) {
    // Null has one valid form, 0x80; other bits beside it mark the input as malformed.
    if (first != 0x80) ok = false;
    return std::nullopt;
  }
  uint32_t v = first & 0x3F;
  if (first & 0x40) {
    for (int shift = 6; ok; shift += 7) {
      uint8_t x = byte();
      v += static_cast<uint32_t>(x & 0x7F) << (shift % 32);
      if (!(x & 0x80)) break;
    }
  }
  return v;
}

// Null and malformed input both give nullopt, and only ok tells them apart.
std::optional<std::string> Reader::string() {
  auto n = nullableSize();
  if (!n || !ok) return std::nullopt;
  // Compared by subtraction, which cannot wrap because pos never passes the end.
  if (*n > b.size() - pos) {
    ok = false;
    return std::nullopt;
  }
  std::string s(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + *n));
  pos += *n;
  return s;
}

uint16_t Reader::shortValue() {
  // Read in its own statement because the operands of | have no fixed order of evaluation, and the
  // two bytes could be swapped.
  uint16_t hi = byte();
  return static_cast<uint16_t>((hi << 8) | byte());
}

uint64_t Reader::longValue() {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
  return v;
}

Bytes Reader::rest() {
  Bytes r(b.begin() + static_cast<long>(pos), b.end());
  pos = b.size();
  return r;
}

}  // namespace wire

// Copies under the lock, so a test can look at the bytes while the connection is still receiving.
Bytes Transcript::allBytes() const {
  std::lock_guard lock(mutex);
  return received;
}

std::vector<StandInFrame> Transcript::framesCopy() const {
  std::lock_guard lock(mutex);
  return frames;
}

std::vector<std::string> Transcript::errorsCopy() const {
  std::lock_guard lock(mutex);
  return errors;
}

bool Transcript::sawEof() const {
  std::lock_guard lock(mutex);
  return eof;
}

size_t Transcript::countFrames(uint8_t type) const {
  std::lock_guard lock(mutex);
  size_t n = 0;
  for (const auto& f : frames) n += f.type == type;
  return n;
}

// Takes ownership of fd, which the destructor closes. The stopping flag is held by reference and
// must outlive the connection.
StandInConnection::StandInConnection(int fd, std::shared_ptr<Transcript> transcript,
                                     std::atomic<bool>& stopping)
    : fd_(fd), transcript_(std::move(transcript)), stopping_(stopping) {}

StandInConnection::~StandInConnection() { close(); }

void StandInConnection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the socket as gone, so a second close() does nothing and fill() and send() stop
    // instead of using a descriptor number that may have been reused.
    fd_ = -1;
  }
}

// Takes one chunk from the socket and appends it to the transcript and to pending_. False means
// stopping, a closed socket, the deadline, an error or the end of the stream; sawEof() narrows
// that down.
bool StandInConnection::fill(std::chrono::steady_clock::time_point deadline) {
  while (!stopping_ && fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Waits in slices of at most 50 ms, so that a stop is noticed soon even under a long deadline.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long>(left, 50)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (rc == 0) continue;
    uint8_t buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Taken only after recv() has returned, so readers of the transcript are not held up by
    // waiting for the network.
    std::lock_guard lock(transcript_->mutex);
    // A failed receive, such as a reset, is recorded as the end of the stream too.
    if (n <= 0) {
      transcript_->eof = true;
      return false;
    }
    Bytes chunk(buf, buf + n);
    transcript_->chunks.emplace_back(std::chrono::steady_clock::now(), chunk);
    transcript_->received.insert(transcript_->received.end(), chunk.begin(), chunk.end());
    pending_.insert(pending_.end(), chunk.begin(), chunk.end());
    return true;
  }
  return false;
}

bool StandInConnection::expectPreamble(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pending_.size() - offset_ < 8) {
    if (!fill(deadline)) return false;
  }
  static const Bytes kPreamble{0x1C, 0x53, 0x57, 0x50, 0x01, 0x00, 0x01, 0x00};
  bool ok =
      std::equal(kPreamble.begin(), kPreamble.end(), pending_.begin() + static_cast<long>(offset_));
  // The eight bytes are consumed even when they are wrong; the caller decides whether to go on.
  offset_ += 8;
  std::lock_guard lock(transcript_->mutex);
  transcript_->preambleSeen = ok;
  if (!ok) transcript_->errors.push_back("bad preamble");
  return ok;
}

// Works on a local position and moves offset_ only once a whole frame is there, so a partial frame
// is parsed again from its start when more bytes arrive. False with malformed unset means that
// more bytes are needed.
bool StandInConnection::parseFrame(StandInFrame& out, bool& malformed) {
  malformed = false;
  size_t p = offset_;
  if (p >= pending_.size()) return false;
  uint8_t type = pending_[p++];
  if (type > 16) {
    malformed = true;
    return false;
  }
  uint64_t length = 0;
  for (int i = 0;; ++i) {
    if (p >= pending_.size()) return false;
    uint8_t b = pending_[p++];
    length |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
    // A length may take five bytes at most. Those hold 35 bits, hence the 64-bit variable.
    if (i == 4) {
      malformed = true;
      return false;
    }
  }
  // Refuses bodies over 64 MiB at once instead of waiting for bytes that may never come.
  if (length > (64u << 20)) {
    malformed = true;
    return false;
  }
  if (pending_.size() - p < length) return false;
  out.type = type;
  out.body.assign(pending_.begin() + static_cast<long>(p),
                  pending_.begin() + static_cast<long>(p + length));
  out.at = std::chrono::steady_clock::now();
  offset_ = p + length;
  return true;
}

std::optional<StandInFrame> StandInConnection::readFrame(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    StandInFrame f;
    bool malformed = false;
    // Parsing comes before receiving because one chunk can hold several frames; receiving first
    // could wait for bytes that are already here.
    if (parseFrame(f, malformed)) {
      std::lock_guard lock(transcript_->mutex);
      transcript_->frames.push_back(f);
      return f;
    }
    // offset_ stays at the bad frame, so another call fails at the same place.
    if (malformed) {
      std::lock_guard lock(transcript_->mutex);
      transcript_->errors.push_back("malformed frame at byte " + std::to_string(offset_));
      return std::nullopt;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

// One deadline covers all the frames read here, so a stream of keep-alives cannot prolong the
// wait. A frame of another type is consumed and reported as an error.
std::optional<StandInFrame> StandInConnection::expectFrame(uint8_t type,
                                                           std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto f = readFrame(left);
    if (!f) return std::nullopt;
    if (f->type == type) return f;
    if (f->type == 16) continue;  // KEEP_ALIVE may come at any time
    std::lock_guard lock(transcript_->mutex);
    transcript_->errors.push_back("expected frame type " + std::to_string(type) + ", got " +
                                  std::to_string(f->type));
    return std::nullopt;
  }
}

bool StandInConnection::expectHello() { return expectPreamble() && expectFrame(1).has_value(); }

void StandInConnection::send(const Bytes& bytes) {
  size_t off = 0;
  while (off < bytes.size() && fd_ >= 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
    // whole test process. A send may also be partial, hence the loop.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// One byte per send with a pause between them lets a client be tested against frames that arrive
// in pieces.
void StandInConnection::sendTrickle(const Bytes& bytes, std::chrono::milliseconds gap) {
  for (uint8_t b : bytes) {
    send(Bytes{b});
    std::this_thread::sleep_for(gap);
  }
}

// No value writes a null map, whereas an empty map writes a count of zero.
void StandInConnection::connectAck(std::optional<std::map<std::string, std::string>> params) {
  Bytes body;
  if (!params) {
    body.push_back(0x80);
  } else {
    wire::putNullableSize(body, static_cast<uint32_t>(params->size()));
    for (const auto& [k, v] : *params) {
      wire::putString(body, k);
      wire::putTypedString(body, v);
    }
  }
  sendFrame(2, body);
}

// Repeats the service name and version from the open frame. With a null name the version is left
// out, as the null stands for the pair.
void StandInConnection::endpointOpenAck(const StandInFrame& open, uint32_t endpointId,
                                        std::optional<std::string> encoding) {
  wire::Reader r{open.body};
  auto name = r.string();
  auto version = r.string();
  Bytes body;
  wire::putString(body, name);
  if (name) wire::putString(body, version);
  wire::putNullableSize(body, endpointId);
  if (encoding) {
    wire::putNullableSize(body, 1);
    wire::putString(body, std::string("endpoint.encoding"));
    wire::putTypedString(body, *encoding);
  } else {
    wire::putNullableSize(body, 0);
  }
  sendFrame(12, body);
}

void StandInConnection::endpointFailure(std::optional<std::pair<std::string, std::string>> service,
                                        std::optional<uint32_t> endpointId,
                                        const std::string& errorName,
                                        const std::optional<std::string>& message) {
  Bytes body;
  if (service) {
    wire::putString(body, service->first);
    wire::putString(body, service->second);
  } else {
    body.push_back(0x80);
  }
  wire::putNullableSize(body, endpointId);
  wire::putError(body, errorName, message);
  sendFrame(15, body);
}

void StandInConnection::disconnect(const std::optional<std::string>& errorName,
                                   const std::optional<std::string>& message) {
  Bytes body;
  if (errorName) {
    wire::putError(body, *errorName, message);
  } else {
    body.push_back(0x80);
  }
  sendFrame(4, body);
}

// deflate and flag are independent, so a caller can send a body that is already compressed with
// flag 1 and no second compression, or a flag that contradicts the body.
void StandInConnection::reply(uint32_t endpointId, const Bytes& payload, bool deflate,
                              uint16_t flag) {
  Bytes body;
  wire::putNullableSize(body, endpointId);
  wire::putShort(body, flag);
  Bytes data = deflate ? wire::deflateRaw(payload) : payload;
  body.insert(body.end(), data.begin(), data.end());
  sendFrame(14, body);
}

std::optional<StandInConnection::Request> StandInConnection::expectRequest(
    std::chrono::milliseconds timeout) {
  auto f = expectFrame(14, timeout);
  if (!f) return std::nullopt;
  wire::Reader r{f->body};
  Request q;
  auto id = r.nullableSize();
  q.endpointId = id.value_or(0);
  q.flag = r.shortValue();
  q.payload = r.rest();
  // One check covers the three reads above, because a failed read leaves ok cleared.
  if (!r.ok) {
    std::lock_guard lock(transcript_->mutex);
    transcript_->errors.push_back("malformed ENDPOINT_MESSAGE");
    return std::nullopt;
  }
  if (q.flag & 1) {
    auto plain = wire::inflateRaw(q.payload);
    // A body that does not inflate is still returned, with this mark and an empty plain, so the
    // script can choose how to react.
    q.inflateFailed = !plain;
    if (plain) q.plain = std::move(*plain);
  } else {
    q.plain = q.payload;
  }
  return q;
}

void StandInConnection::stall(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Goes on recording frames until the client hangs up. True means that the end of the stream was
// seen; a time-out or a stop before it gives false.
bool StandInConnection::drainUntilEof(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    StandInFrame f;
    bool malformed = false;
    while (parseFrame(f, malformed)) {
      std::lock_guard lock(transcript_->mutex);
      transcript_->frames.push_back(f);
    }
    if (malformed) {
      std::lock_guard lock(transcript_->mutex);
      transcript_->errors.push_back("malformed frame at byte " + std::to_string(offset_));
      // Skips what is buffered; otherwise the same bad bytes would be parsed and reported again
      // with each new chunk.
      offset_ = pending_.size();
    }
    if (!fill(deadline)) return transcript_->sawEof();
  }
}

RasStandIn::RasStandIn(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, so servers running side by side do not collide;
  // getsockname() then tells which it was.
  addr.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket listens and port_ is set. A client may connect as soon as the
  // constructor returns.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first, so no worker can be added afterwards and the listening socket is
// no longer in use when it is closed.
RasStandIn::~RasStandIn() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out so that they can be joined without mutex_. A worker takes that
    // mutex to lower running_, and joining under it would deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void RasStandIn::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The short time-out lets the loop see stopping_ without a connection to wake it.
    int rc = ::poll(&p, 1, 50);
    if (rc <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto transcript = std::make_shared<Transcript>();
    // Held until the worker is stored, so a very quick script cannot lower running_ before the
    // bookkeeping is complete. Transcripts therefore stand in the order of acceptance.
    std::lock_guard lock(mutex_);
    transcripts_.push_back(transcript);
    ++running_;
    workers_.emplace_back([this, fd, transcript] {
      {
        // The inner scope closes the socket before running_ falls, so when waitForScripts()
        // succeeds the connections are closed too.
        StandInConnection c(fd, transcript, stopping_);
        try {
          // An exception that left the thread would end the process; here it becomes an entry in
          // the transcript's errors.
          script_(c);
        } catch (const std::exception& e) {
          std::lock_guard l(transcript->mutex);
          transcript->errors.push_back(std::string("script failed: ") + e.what());
        }
      }
      std::lock_guard l(mutex_);
      --running_;
      changed_.notify_all();
    });
    changed_.notify_all();
  }
}

// Waits for connection n, counted from 0, to be accepted, and gives null if that does not happen
// in time.
std::shared_ptr<Transcript> RasStandIn::transcript(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return transcripts_.size() > n; });
  return transcripts_.size() > n ? transcripts_[n] : nullptr;
}

// Also true at once when no connection has been accepted yet, so a test should first know that its
// client has connected.
bool RasStandIn::waitForScripts(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

size_t RasStandIn::accepted() const {
  std::lock_guard lock(mutex_);
  return transcripts_.size();
}

// Makes a script that accepts each open under one endpoint id and passes request payloads to
// answer. When an encoding is given, replies are deflated and flagged as such. The function may be
// called from several connection threads at once.
RasStandIn::Script politeServer(std::function<Bytes(const Bytes&)> answer, uint32_t endpointId,
                                std::optional<std::string> encoding) {
  return [answer, endpointId, encoding](StandInConnection& c) {
    if (!c.expectHello()) return;
    c.connectAck();
    while (true) {
      auto f = c.readFrame(std::chrono::seconds(30));
      if (!f) break;
      if (f->type == 11) {
        c.endpointOpenAck(*f, endpointId, encoding);
      } else if (f->type == 14) {
        wire::Reader r{f->body};
        // The value is not needed, but it must be read to reach the flag behind it.
        r.nullableSize();
        uint16_t flag = r.shortValue();
        Bytes payload = r.rest();
        if (flag & 1) payload = wire::inflateRaw(payload).value_or(Bytes{});
        c.reply(endpointId, answer(payload), encoding.has_value(), encoding ? 1 : 0);
      }
    }
    // After a time-out or a malformed frame, the connection stays open until the client hangs up
    // or the drain's own limit passes.
    c.drainUntilEof();
  };
}

}  // namespace zarvent::test
