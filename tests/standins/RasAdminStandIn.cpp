#include "standins/RasAdminStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

namespace zarvent::testing {

namespace {

// Reads exactly n bytes; false at EOF or on an error.
bool readFully(int fd, uint8_t* out, size_t n, std::vector<uint8_t>& log) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    log.insert(log.end(), out + got, out + got + r);
    got += static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body) {
  RasBytes b;
  b.u8(type).size(static_cast<uint32_t>(body.size()));
  b.bytes.insert(b.bytes.end(), body.begin(), body.end());
  return b.bytes;
}

std::vector<uint8_t> inflateRaw(const std::vector<uint8_t>& in) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  std::vector<uint8_t> out;
  uint8_t chunk[16384];
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  return out;
}

// A forward reader of frame bodies.
struct Body {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  uint8_t u8() { return at < b.size() ? b[at++] : throw std::runtime_error("short body"); }
  uint32_t nullableSize(bool* absent) {
    uint8_t first = u8();
    if (first & 0x80) {
      *absent = true;
      return 0;
    }
    *absent = false;
    uint32_t n = first & 0x3F;
    if (first & 0x40) {
      int shift = 6;
      uint8_t c;
      do {
        c = u8();
        n |= static_cast<uint32_t>(c & 0x7F) << shift;
        shift += 7;
      } while (c & 0x80);
    }
    return n;
  }
  std::optional<std::string> str() {
    bool absent;
    uint32_t n = nullableSize(&absent);
    if (absent) return std::nullopt;
    if (at + n > b.size()) throw std::runtime_error("short string");
    std::string s(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    return s;
  }
};

}  // namespace

std::vector<uint8_t> RasAdminStandIn::deflate(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 16);
  z.next_in = const_cast<uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (::deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

RasAdminStandIn::RasAdminStandIn(RasAdminService& service) : service_(service) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener_);
    throw std::runtime_error("stand-in cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RasAdminStandIn::~RasAdminStandIn() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<Peer*> peers;
  {
    std::lock_guard hold(lock_);
    for (auto& p : peers_) {
      ::shutdown(p->fd, SHUT_RDWR);
      peers.push_back(p.get());
    }
  }
  for (Peer* p : peers) {
    p->thread.join();
    ::close(p->fd);
  }
}

void RasAdminStandIn::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard hold(lock_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    peers_.push_back(std::make_unique<Peer>());
    peers_.back()->fd = fd;
    size_t index = peers_.size() - 1;
    peers_.back()->thread = std::thread([this, index] { serve(index); });
  }
}

void RasAdminStandIn::serve(size_t index) {
  Peer* peer;
  {
    std::lock_guard hold(lock_);
    peer = peers_[index].get();
  }
  std::vector<uint8_t> log;
  auto keep = [&] {
    std::lock_guard hold(lock_);
    peer->received.insert(peer->received.end(), log.begin(), log.end());
    log.clear();
  };
  auto end = [&](bool eof) {
    keep();
    std::lock_guard hold(lock_);
    peer->eof = eof;
    peer->ended = true;
    changed_.notify_all();
  };
  const int fd = peer->fd;
  uint8_t preamble[8];
  if (!readFully(fd, preamble, 8, log)) return end(true);
  int endpointVersion = 10;
  bool compressed = false;
  for (;;) {
    keep();
    uint8_t type;
    if (!readFully(fd, &type, 1, log)) return end(true);
    uint32_t length = 0;
    int shift = 0;
    uint8_t b;
    do {
      if (!readFully(fd, &b, 1, log)) return end(true);
      length |= static_cast<uint32_t>(b & 0x7F) << (shift % 32);
      shift += 7;
    } while (b & 0x80);
    if (length > (64u << 20)) return end(false);
    std::vector<uint8_t> body(length);
    if (length && !readFully(fd, body.data(), length, log)) return end(true);
    keep();
    try {
      Body in{body};
      switch (type) {
        case 1: {  // CONNECT
          Handshake h = handshake_;
          if (h == Handshake::Close) {
            ::shutdown(fd, SHUT_RDWR);
            return end(false);
          }
          if (h == Handshake::Disconnect) {
            writeAll(fd, frame(4, RasAdminService::remoteError(
                                      {{"swp.Connection", std::string("server shuts down")}})));
            break;
          }
          if (h == Handshake::Silent) break;
          writeAll(fd, frame(2, {0x00}));  // CONNECT_ACK with an empty parameter map
          break;
        }
        case 11: {  // ENDPOINT_OPEN
          std::string name = in.str().value_or("");
          std::string version = in.str().value_or("");
          {
            std::lock_guard hold(lock_);
            versions_.push_back(version);
          }
          RasVersionPolicy policy = service_.versionPolicy();
          RasBytes id;
          id.str(name).str(version);
          if (policy.accepted.count(version)) {
            size_t dot = version.find('.');
            endpointVersion = std::stoi(version.substr(0, dot));
            compressed = compression_;
            RasBytes ack = id;
            ack.u8(1);  // endpoint id 1
            if (compressed) {
              ack.u8(1).str("endpoint.encoding").u8(0x0A).str("deflate");
            } else {
              ack.u8(0);
            }
            writeAll(fd, frame(12, ack.bytes));
          } else {
            RasBytes failure = id;
            failure.u8(0x80);  // no endpoint id
            std::vector<uint8_t> error =
                RasAdminService::remoteError({{policy.refusalName, policy.refusalMessage}});
            failure.bytes.insert(failure.bytes.end(), error.begin(), error.end());
            writeAll(fd, frame(15, failure.bytes));
          }
          break;
        }
        case 14: {  // ENDPOINT_MESSAGE
          bool absent;
          uint32_t endpoint = in.nullableSize(&absent);
          (void)absent;
          uint16_t flag = static_cast<uint16_t>(in.u8() << 8);
          flag |= in.u8();
          std::vector<uint8_t> payload(body.begin() + static_cast<long>(in.at), body.end());
          if (flag & 1) payload = inflateRaw(payload);
          {
            std::lock_guard hold(lock_);
            requests_.emplace_back(flag, payload);
          }
          std::optional<RasAnswer> answer = service_.answer(payload, endpointVersion);
          if (!answer) break;
          if (answer->rawBytes) {
            writeAll(fd, *answer->rawBytes);
            break;
          }
          bool deflated = answer->preDeflated || (compressed && answer->compressed);
          std::vector<uint8_t> data = answer->preDeflated ? *answer->payload
                                      : deflated          ? deflate(*answer->payload)
                                                          : *answer->payload;
          RasBytes messageBody;
          messageBody.nullableSize(endpoint).i16(deflated ? 1 : 0);
          messageBody.bytes.insert(messageBody.bytes.end(), data.begin(), data.end());
          writeAll(fd, frame(14, messageBody.bytes));
          break;
        }
        default:
          break;  // KEEP_ALIVE and the rest
      }
    } catch (const std::exception&) {
      return end(false);
    }
  }
}

int RasAdminStandIn::connections() const {
  std::lock_guard hold(lock_);
  return static_cast<int>(peers_.size());
}

std::vector<std::string> RasAdminStandIn::openedVersions() const {
  std::lock_guard hold(lock_);
  return versions_;
}

std::vector<uint8_t> RasAdminStandIn::received(int n) const {
  std::lock_guard hold(lock_);
  return static_cast<size_t>(n) < peers_.size() ? peers_[n]->received : std::vector<uint8_t>{};
}

bool RasAdminStandIn::sawEof(int n) const {
  std::lock_guard hold(lock_);
  return static_cast<size_t>(n) < peers_.size() && peers_[n]->eof;
}

std::vector<std::pair<uint16_t, std::vector<uint8_t>>> RasAdminStandIn::requests() const {
  std::lock_guard hold(lock_);
  return requests_;
}

bool RasAdminStandIn::waitForClosed(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock hold(lock_);
  return changed_.wait_for(hold, timeout, [&] {
    int ended = 0;
    for (const auto& p : peers_) ended += p->ended;
    return ended >= n;
  });
}

}  // namespace zarvent::testing
