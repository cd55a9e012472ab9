#include "standins/TdsStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zarvent::testing {

namespace {

// Message types of the packet header.
constexpr uint8_t kSqlBatch = 0x01, kReply = 0x04, kAttention = 0x06, kLogin7 = 0x10,
                  kPrelogin = 0x12;
constexpr uint8_t kEndOfMessage = 0x01;
// Tokens.
constexpr uint8_t kColMetadata = 0x81, kRow = 0xD1, kNbcRow = 0xD2, kDone = 0xFD,
                  kDoneInProc = 0xFF, kError = 0xAA, kLoginAck = 0xAD, kEnvChange = 0xE3;
constexpr uint16_t kDoneMore = 0x0001, kDoneError = 0x0002, kDoneCount = 0x0010,
                   kDoneAttention = 0x0020;
// Latin-1 (code page 1252) general collation.
const Bytes kCollation = {0x09, 0x04, 0xD0, 0x00, 0x34};

void put16(Bytes& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void putN(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F, n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string toUtf8(const uint8_t* p, size_t chars) {
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t cp = p[2 * i] | (p[2 * i + 1] << 8);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < chars) {
      uint32_t lo = p[2 * i + 2] | (p[2 * i + 3] << 8);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void putUcs2(Bytes& b, const std::u16string& s) {
  for (char16_t c : s) put16(b, c);
}
// B_VARCHAR: a character count byte, then UCS-2.
void putBVarchar(Bytes& b, const std::string& utf8) {
  std::u16string s = toUtf16(utf8);
  b.push_back(static_cast<uint8_t>(s.size()));
  putUcs2(b, s);
}
// US_VARCHAR: a 2-byte character count, then UCS-2.
void putUsVarchar(Bytes& b, const std::string& utf8) {
  std::u16string s = toUtf16(utf8);
  put16(b, static_cast<uint16_t>(s.size()));
  putUcs2(b, s);
}

// Whether values of this type carry a 2-byte length (0xFFFF for NULL) rather than one byte.
bool ushortLength(uint8_t type) { return type == 0xE7 || type == 0xA7 || type == 0xA5; }

bool readFully(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One whole client message: its type and payload (packets joined).
bool readMessage(int fd, uint8_t& type, Bytes& payload) {
  payload.clear();
  for (;;) {
    uint8_t header[8];
    if (!readFully(fd, header, 8)) return false;
    type = header[0];
    size_t length = (header[2] << 8) | header[3];
    if (length < 8) return false;
    size_t at = payload.size();
    payload.resize(at + length - 8);
    if (!readFully(fd, payload.data() + at, length - 8)) return false;
    if (header[1] & kEndOfMessage) return true;
  }
}

void sendReply(int fd, const Bytes& tokens, bool last) {
  constexpr size_t kPacket = 4096;
  size_t at = 0;
  uint8_t id = 1;
  do {
    size_t n = std::min(kPacket - 8, tokens.size() - at);
    bool end = at + n == tokens.size();
    Bytes packet{kReply,
                 static_cast<uint8_t>(end && last ? kEndOfMessage : 0),
                 static_cast<uint8_t>((n + 8) >> 8),
                 static_cast<uint8_t>((n + 8) & 0xFF),
                 0,
                 0,
                 id++,
                 0};
    packet.insert(packet.end(), tokens.begin() + at, tokens.begin() + at + n);
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    at += n;
  } while (at < tokens.size());
}

Bytes doneToken(uint8_t token, uint16_t status, uint64_t count) {
  Bytes b{token};
  put16(b, status);
  put16(b, 0xC1);  // current command: SELECT
  put64(b, count);
  return b;
}

std::string ucs2Field(const Bytes& login, size_t at) {
  if (at + 4 > login.size()) return "";
  size_t offset = login[at] | (login[at + 1] << 8);
  size_t chars = login[at + 2] | (login[at + 3] << 8);
  if (offset + 2 * chars > login.size()) return "";
  return toUtf8(login.data() + offset, chars);
}

}  // namespace

// ---- replies ----

Bytes& TdsReply::tokens() { return parts_.back().tokens; }

TdsReply& TdsReply::columns(std::vector<TdsColumn> columns) {
  columns_ = std::move(columns);
  Bytes& b = tokens();
  b.push_back(kColMetadata);
  put16(b, static_cast<uint16_t>(columns_.size()));
  for (const TdsColumn& c : columns_) {
    put32(b, 0);       // user type
    put16(b, 0x0009);  // nullable, updatable unknown
    b.push_back(c.type);
    b.insert(b.end(), c.info.begin(), c.info.end());
    putBVarchar(b, c.name);
  }
  return *this;
}

TdsReply& TdsReply::row(const std::vector<TdsCell>& cells) {
  Bytes& b = tokens();
  b.push_back(kRow);
  for (size_t i = 0; i < cells.size(); ++i) {
    const bool wide = ushortLength(columns_.at(i).type);
    if (!cells[i]) {
      if (wide)
        put16(b, 0xFFFF);
      else
        b.push_back(0);
      continue;
    }
    if (wide)
      put16(b, static_cast<uint16_t>(cells[i]->size()));
    else
      b.push_back(static_cast<uint8_t>(cells[i]->size()));
    b.insert(b.end(), cells[i]->begin(), cells[i]->end());
  }
  return *this;
}

TdsReply& TdsReply::nbcRow(const std::vector<TdsCell>& cells) {
  Bytes& b = tokens();
  b.push_back(kNbcRow);
  Bytes bitmap((cells.size() + 7) / 8, 0);
  for (size_t i = 0; i < cells.size(); ++i)
    if (!cells[i]) bitmap[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  b.insert(b.end(), bitmap.begin(), bitmap.end());
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i]) continue;
    if (ushortLength(columns_.at(i).type))
      put16(b, static_cast<uint16_t>(cells[i]->size()));
    else
      b.push_back(static_cast<uint8_t>(cells[i]->size()));
    b.insert(b.end(), cells[i]->begin(), cells[i]->end());
  }
  return *this;
}

TdsReply& TdsReply::done(std::optional<uint64_t> count, bool more) {
  uint16_t status = (count ? kDoneCount : 0) | (more ? kDoneMore : 0);
  Bytes t = doneToken(kDone, status, count.value_or(0));
  tokens().insert(tokens().end(), t.begin(), t.end());
  return *this;
}

TdsReply& TdsReply::doneInProc(std::optional<uint64_t> count) {
  uint16_t status = kDoneMore | (count ? kDoneCount : 0);
  Bytes t = doneToken(kDoneInProc, status, count.value_or(0));
  tokens().insert(tokens().end(), t.begin(), t.end());
  return *this;
}

TdsReply& TdsReply::error(int32_t number, const std::string& message, uint8_t severity) {
  Bytes body;
  put32(body, static_cast<uint32_t>(number));
  body.push_back(1);  // state
  body.push_back(severity);
  putUsVarchar(body, message);
  putBVarchar(body, "standin");
  putBVarchar(body, "");
  put32(body, 1);  // line
  Bytes& b = tokens();
  b.push_back(kError);
  put16(b, static_cast<uint16_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return *this;
}

TdsReply& TdsReply::waitForAttention() {
  parts_.back().waitsForAttention = true;
  parts_.push_back(Part{});
  return *this;
}

// ---- types and cells ----

namespace tds {

TdsColumn intn(const std::string& name, uint8_t size) { return {name, 0x26, {size}}; }
TdsColumn bitn(const std::string& name) { return {name, 0x68, {1}}; }
TdsColumn decimaln(const std::string& name, uint8_t precision, uint8_t scale) {
  return {name, 0x6A, {17, precision, scale}};
}
TdsColumn numericn(const std::string& name, uint8_t precision, uint8_t scale) {
  return {name, 0x6C, {17, precision, scale}};
}
TdsColumn moneyn(const std::string& name, uint8_t size) { return {name, 0x6E, {size}}; }
TdsColumn fltn(const std::string& name, uint8_t size) { return {name, 0x6D, {size}}; }
TdsColumn nvarchar(const std::string& name) {
  Bytes info;
  put16(info, 8000);
  info.insert(info.end(), kCollation.begin(), kCollation.end());
  return {name, 0xE7, info};
}
TdsColumn varchar(const std::string& name) {
  Bytes info;
  put16(info, 8000);
  info.insert(info.end(), kCollation.begin(), kCollation.end());
  return {name, 0xA7, info};
}
TdsColumn varbinary(const std::string& name) {
  Bytes info;
  put16(info, 8000);
  return {name, 0xA5, info};
}
TdsColumn datetimen(const std::string& name, uint8_t size) { return {name, 0x6F, {size}}; }
TdsColumn daten(const std::string& name) { return {name, 0x28, {}}; }
TdsColumn timen(const std::string& name, uint8_t scale) { return {name, 0x29, {scale}}; }
TdsColumn datetime2n(const std::string& name, uint8_t scale) { return {name, 0x2A, {scale}}; }
TdsColumn datetimeoffsetn(const std::string& name, uint8_t scale) { return {name, 0x2B, {scale}}; }
TdsColumn guid(const std::string& name) { return {name, 0x24, {16}}; }

TdsCell integer(int64_t value, uint8_t size) {
  Bytes b;
  putN(b, static_cast<uint64_t>(value), size);
  return b;
}
TdsCell bit(bool value) { return Bytes{static_cast<uint8_t>(value ? 1 : 0)}; }
TdsCell decimal(bool negative, uint64_t magnitude, uint8_t size) {
  Bytes b{static_cast<uint8_t>(negative ? 0 : 1)};
  for (int i = 0; i < size; ++i)
    b.push_back(i < 8 ? static_cast<uint8_t>(magnitude >> (8 * i)) : 0);
  return b;
}
TdsCell money8(int64_t v) {
  Bytes b;
  put32(b, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  put32(b, static_cast<uint32_t>(v & 0xFFFFFFFF));
  return b;
}
TdsCell money4(int32_t v) {
  Bytes b;
  put32(b, static_cast<uint32_t>(v));
  return b;
}
TdsCell float4(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  Bytes b;
  put32(b, bits);
  return b;
}
TdsCell float8(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  Bytes b;
  put64(b, bits);
  return b;
}
TdsCell ucs2(const std::string& utf8) {
  Bytes b;
  putUcs2(b, toUtf16(utf8));
  return b;
}
TdsCell bytes(const std::string& raw) { return Bytes(raw.begin(), raw.end()); }
TdsCell datetime8(int32_t days, uint32_t ticks300) {
  Bytes b;
  put32(b, static_cast<uint32_t>(days));
  put32(b, ticks300);
  return b;
}
TdsCell datetime4(uint16_t days, uint16_t minutes) {
  Bytes b;
  put16(b, days);
  put16(b, minutes);
  return b;
}
TdsCell date(uint32_t days) {
  Bytes b;
  putN(b, days, 3);
  return b;
}
static int timeBytes(uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }
TdsCell time(uint64_t units, uint8_t scale) {
  Bytes b;
  putN(b, units, timeBytes(scale));
  return b;
}
TdsCell datetime2(uint64_t units, uint8_t scale, uint32_t days) {
  Bytes b;
  putN(b, units, timeBytes(scale));
  putN(b, days, 3);
  return b;
}
TdsCell datetimeoffset(uint64_t units, uint8_t scale, uint32_t days, int16_t offsetMinutes) {
  Bytes b;
  putN(b, units, timeBytes(scale));
  putN(b, days, 3);
  put16(b, static_cast<uint16_t>(offsetMinutes));
  return b;
}
TdsCell guidOf(const std::string& text) {
  Bytes raw;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    raw.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  if (raw.size() != 16) throw std::invalid_argument("not a GUID: " + text);
  Bytes b{raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6]};
  b.insert(b.end(), raw.begin() + 8, raw.end());
  return b;
}

}  // namespace tds

// ---- the server ----

TdsStandIn::TdsStandIn(std::string password) : password_(std::move(password)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the TDS stand-in cannot listen");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TdsStandIn::~TdsStandIn() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
  for (int fd : clients_) ::close(fd);
}

void TdsStandIn::script(const std::string& sql, TdsReply reply) {
  std::lock_guard lock(mutex_);
  script_[sql] = std::move(reply);
}

std::vector<TdsStandIn::Login> TdsStandIn::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

std::vector<std::string> TdsStandIn::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

bool TdsStandIn::awaitAttentions(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return attentions_.load() >= count; });
}

void TdsStandIn::acceptLoop() {
  for (;;) {
    pollfd p{listener_, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (stopping_) return;
    if (ready <= 0) continue;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    clients_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TdsStandIn::serve(int fd) {
  uint8_t type = 0;
  Bytes payload;
  bool loggedIn = false;
  while (!stopping_) {
    if (silent_) {
      // Holds the connection open and says nothing, until the stand-in goes away.
      char sink[512];
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
      continue;
    }
    if (!readMessage(fd, type, payload)) return;
    if (type == kPrelogin) {
      // VERSION, ENCRYPTION (2: not supported), INSTOPT, THREADID, MARS, then the data.
      Bytes b;
      const uint8_t options[][2] = {{0, 6}, {1, 1}, {2, 1}, {3, 0}, {4, 1}};
      uint16_t offset = 5 * 5 + 1;
      for (const auto& o : options) {
        b.push_back(o[0]);
        b.push_back(static_cast<uint8_t>(offset >> 8));
        b.push_back(static_cast<uint8_t>(offset & 0xFF));
        b.push_back(0);
        b.push_back(o[1]);
        offset += o[1];
      }
      b.push_back(0xFF);
      Bytes data{16, 0, 0x10, 0x00, 0, 0, /*encryption*/ 2, /*instance*/ 0, /*mars*/ 0};
      b.insert(b.end(), data.begin(), data.end());
      sendReply(fd, b, true);
    } else if (type == kLogin7) {
      Login login;
      if (payload.size() >= 94) {
        login.tdsVersion = payload[4] | (payload[5] << 8) | (payload[6] << 16) |
                           (static_cast<uint32_t>(payload[7]) << 24);
        login.host = ucs2Field(payload, 36);
        login.user = ucs2Field(payload, 40);
        // The password's bytes are obfuscated: nibbles swapped, then XOR 0xA5.
        size_t offset = payload[44] | (payload[45] << 8);
        size_t chars = payload[46] | (payload[47] << 8);
        Bytes clear;
        for (size_t i = 0; i < 2 * chars && offset + i < payload.size(); ++i) {
          uint8_t x = payload[offset + i] ^ 0xA5;
          clear.push_back(static_cast<uint8_t>((x << 4) | (x >> 4)));
        }
        login.password = toUtf8(clear.data(), clear.size() / 2);
        login.application = ucs2Field(payload, 48);
        login.library = ucs2Field(payload, 60);
        login.database = ucs2Field(payload, 68);
      }
      {
        std::lock_guard lock(mutex_);
        logins_.push_back(login);
      }
      Bytes b;
      if (login.password != password_) {
        TdsReply r;
        r.error(18456, "Login failed for user '" + login.user + "'.", 14);
        b = r.parts()[0].tokens;
        Bytes d = doneToken(kDone, kDoneError, 0);
        b.insert(b.end(), d.begin(), d.end());
        sendReply(fd, b, true);
        return;
      }
      auto envchange = [&](uint8_t kind, const std::string& value) {
        Bytes body{kind};
        putBVarchar(body, value);
        putBVarchar(body, "");
        b.push_back(kEnvChange);
        put16(b, static_cast<uint16_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
      };
      envchange(1, login.database.empty() ? "master" : login.database);
      {
        Bytes body{7, 5};
        body.insert(body.end(), kCollation.begin(), kCollation.end());
        body.push_back(0);
        b.push_back(kEnvChange);
        put16(b, static_cast<uint16_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
      }
      envchange(4, "4096");
      Bytes ack{1, 0x74, 0x00, 0x00, 0x04};
      putBVarchar(ack, "Microsoft SQL Server");
      ack.insert(ack.end(), {16, 0, 0x10, 0x00});
      b.push_back(kLoginAck);
      put16(b, static_cast<uint16_t>(ack.size()));
      b.insert(b.end(), ack.begin(), ack.end());
      Bytes d = doneToken(kDone, 0, 0);
      b.insert(b.end(), d.begin(), d.end());
      sendReply(fd, b, true);
      loggedIn = true;
    } else if (type == kSqlBatch && loggedIn) {
      size_t at = 0;
      // ALL_HEADERS: a total length that covers itself.
      if (payload.size() >= 4) {
        size_t total = payload[0] | (payload[1] << 8) | (payload[2] << 16) |
                       (static_cast<size_t>(payload[3]) << 24);
        if (total >= 4 && total <= payload.size()) at = total;
      }
      std::string sql = toUtf8(payload.data() + at, (payload.size() - at) / 2);
      TdsReply reply;
      {
        std::lock_guard lock(mutex_);
        batches_.push_back(sql);
        auto it = script_.find(sql);
        if (it != script_.end()) {
          reply = it->second;
        } else {
          reply.done();
        }
      }
      bool cancelled = false;
      for (const TdsReply::Part& part : reply.parts()) {
        if (!part.waitsForAttention) {
          sendReply(fd, part.tokens, true);
          break;
        }
        sendReply(fd, part.tokens, false);
        // Until ATTENTION: anything else is read and dropped.
        for (;;) {
          if (!readMessage(fd, type, payload)) return;
          if (type == kAttention) break;
        }
        {
          std::lock_guard lock(mutex_);
          ++attentions_;
        }
        changed_.notify_all();
        sendReply(fd, doneToken(kDone, kDoneAttention, 0), true);
        cancelled = true;
        break;
      }
      (void)cancelled;
    } else if (type == kAttention) {
      {
        std::lock_guard lock(mutex_);
        ++attentions_;
      }
      changed_.notify_all();
      sendReply(fd, doneToken(kDone, kDoneAttention, 0), true);
    } else {
      TdsReply r;
      r.error(4000, "unsupported request type " + std::to_string(type));
      Bytes b = r.parts()[0].tokens;
      Bytes d = doneToken(kDone, kDoneError, 0);
      b.insert(b.end(), d.begin(), d.end());
      sendReply(fd, b, true);
    }
  }
}

}  // namespace zarvent::testing
