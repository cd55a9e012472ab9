// A small SQL Server stand-in that speaks TDS 7.4 on 127.0.0.1 (a free port), built from the
// public description of the protocol, for the SQL Server driver's tests. It answers PRELOGIN
// with "encryption not supported", checks LOGIN7's password (a wrong one gets error 18456),
// answers SQL batches from a script and ATTENTION with a DONE carrying the attention flag, and
// records what it was sent. A batch that is not in the script gets a bare final DONE.
//
//   TdsStandIn server("s3cret");
//   server.script("select 1", TdsReply().columns({tds::intn("a", 4)}).row({tds::i4(1)}).done(1));
//   ... jdbc:sqlserver://127.0.0.1:<server.port()>;password=s3cret ...
//   server.logins()[0].user, server.batches(), server.attentions()
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarvent::testing {

using Bytes = std::vector<uint8_t>;

// One column of a scripted result set: its name, TDS type token and the type information that
// follows the token in COLMETADATA.
struct TdsColumn {
  std::string name;
  uint8_t type = 0;
  Bytes info;
};

// A cell's value bytes without their length prefix; std::nullopt is NULL.
using TdsCell = std::optional<Bytes>;

// A token stream for one reply.
class TdsReply {
 public:
  TdsReply& columns(std::vector<TdsColumn> columns);
  TdsReply& row(const std::vector<TdsCell>& cells);     // ROW
  TdsReply& nbcRow(const std::vector<TdsCell>& cells);  // NBCROW: NULLs in the bitmap
  // DONE (0xFD) or DONEINPROC (0xFF); a count sets the count flag; `more` another result follows.
  TdsReply& done(std::optional<uint64_t> count = std::nullopt, bool more = false);
  TdsReply& doneInProc(std::optional<uint64_t> count = std::nullopt);
  TdsReply& error(int32_t number, const std::string& message, uint8_t severity = 16);
  // The reply stops here until the client sends ATTENTION (then DONE with the attention flag).
  TdsReply& waitForAttention();

  struct Part {
    Bytes tokens;
    bool waitsForAttention = false;
  };
  const std::vector<Part>& parts() const { return parts_; }

 private:
  Bytes& tokens();
  std::vector<TdsColumn> columns_;
  std::vector<Part> parts_{Part{}};
};

// Column types and cell encoders.
namespace tds {
TdsColumn intn(const std::string& name, uint8_t size);
TdsColumn bitn(const std::string& name);
TdsColumn decimaln(const std::string& name, uint8_t precision, uint8_t scale);
TdsColumn numericn(const std::string& name, uint8_t precision, uint8_t scale);
TdsColumn moneyn(const std::string& name, uint8_t size);
TdsColumn fltn(const std::string& name, uint8_t size);
TdsColumn nvarchar(const std::string& name);
TdsColumn varchar(const std::string& name);  // Latin-1 collation
TdsColumn varbinary(const std::string& name);
TdsColumn datetimen(const std::string& name, uint8_t size);
TdsColumn daten(const std::string& name);
TdsColumn timen(const std::string& name, uint8_t scale);
TdsColumn datetime2n(const std::string& name, uint8_t scale);
TdsColumn datetimeoffsetn(const std::string& name, uint8_t scale);
TdsColumn guid(const std::string& name);

TdsCell integer(int64_t value, uint8_t size);
TdsCell bit(bool value);
// Sign and magnitude of the unscaled value, in `size` bytes after the sign byte.
TdsCell decimal(bool negative, uint64_t magnitude, uint8_t size = 16);
TdsCell money8(int64_t tenThousandths);
TdsCell money4(int32_t tenThousandths);
TdsCell float4(float value);
TdsCell float8(double value);
TdsCell ucs2(const std::string& utf8);
TdsCell bytes(const std::string& raw);
TdsCell datetime8(int32_t daysSince1900, uint32_t ticks300);
TdsCell datetime4(uint16_t daysSince1900, uint16_t minutes);
// Days since 0001-01-01; time in units of 10^-scale seconds.
TdsCell date(uint32_t days);
TdsCell time(uint64_t units, uint8_t scale);
TdsCell datetime2(uint64_t units, uint8_t scale, uint32_t days);
// Date and time in UTC plus the offset in minutes.
TdsCell datetimeoffset(uint64_t units, uint8_t scale, uint32_t days, int16_t offsetMinutes);
// The 16 bytes of a GUID in wire order (first three groups little-endian) from its text.
TdsCell guidOf(const std::string& text);
}  // namespace tds

class TdsStandIn {
 public:
  struct Login {
    std::string user, password, database, application, host, library;
    uint32_t tdsVersion = 0;  // as the client wrote it, e.g. 0x74000004
  };

  explicit TdsStandIn(std::string password = "secret");
  ~TdsStandIn();
  TdsStandIn(const TdsStandIn&) = delete;
  TdsStandIn& operator=(const TdsStandIn&) = delete;

  int port() const { return port_; }
  // Accept connections and never answer anything.
  void setSilent(bool silent) { silent_ = silent; }
  // The reply to a batch whose text is exactly `sql`.
  void script(const std::string& sql, TdsReply reply);

  std::vector<Login> logins() const;
  std::vector<std::string> batches() const;
  int attentions() const { return attentions_.load(); }
  int connections() const { return connections_.load(); }
  // Waits until `count` ATTENTIONs have arrived; false on time-out.
  bool awaitAttentions(int count, std::chrono::milliseconds timeout) const;

 private:
  void acceptLoop();
  void serve(int fd);

  std::string password_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> silent_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> attentions_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, TdsReply> script_;
  std::vector<Login> logins_;
  std::vector<std::string> batches_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace zarvent::testing
