// What a route handler sees of one HTTP request and what it hands back: a fixed text reply or a
// streamed one whose body is read from a BodySource until a read returns less than 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvent::agent::server::handler {

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string path;    // percent-decoded, without the query string; "/" when empty
  // Query parameters percent-decoded ("+" read as a blank), names trimmed, in request order; a
  // name without "=" has the empty value.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // The body bytes for methods that carry one; a GET body is never read.
  std::string body;
  // Tells whether the client has closed its connection; set by the server (never true
  // without it). A handler that waits long asks it now and then to give up for a client gone.
  std::function<bool()> clientGone;

  bool clientLeft() const { return clientGone && clientGone(); }

  // The first query value of `name`, or nullptr.
  const std::string* queryValue(std::string_view name) const;
  // The first header of `lowerCaseName`, or nullptr.
  const std::string* header(std::string_view lowerCaseName) const;

  // Splits a raw query string ("a=1&b&c=x%20y").
  static std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);
  // Percent-decodes a raw path ("+" stays as it is; a malformed escape is kept as it is).
  static std::string decodePath(std::string_view path);
};

// The reading side of a streamed reply body. read() returns the number of bytes put into
// `buffer` (at most `size`), or less than 1 at the end; close() is called once sending is over,
// also when the client went away.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
  // Like read(), but gives 0 rather than waiting more than a moment, also at the end. A source
  // that cannot tell says 0 at once; the server then sends what it holds before it reads.
  virtual std::ptrdiff_t readSoon(char* /*buffer*/, std::size_t /*size*/) { return 0; }
  // Like read(), but waits at most `wait` for the first byte and gives kNotYet when none came by
  // then. The server reads in such steps and watches its client in between: when the client
  // has left, it closes the source at once. A source that cannot wait in steps waits as read().
  static constexpr std::ptrdiff_t kNotYet = -2;
  virtual std::ptrdiff_t readWithin(char* buffer, std::size_t size,
                                    std::chrono::milliseconds /*wait*/) {
    return read(buffer, size);
  }
  virtual void close() {}

  // Bytes of the body lent to the server where they lie.
  struct Piece {
    const char* data;
    std::size_t size;
  };
  // Waits as readWithin() does, then lends what the source has ready: appends it to `pieces` in
  // order and returns its size (less than 1 and kNotYet as readWithin()). The pieces stay valid
  // until giveBack(), the next lend or close(). This one reads into a buffer of its own, going
  // on with readSoon() while the source fills its reads, so pieces are gathered into larger
  // sends while the source keeps up; a source that holds its bytes in memory lends them as they
  // are instead.
  virtual std::ptrdiff_t lendWithin(std::vector<Piece>& pieces, std::chrono::milliseconds wait);
  // The lent pieces were sent: the source may reuse their room.
  virtual void giveBack() {}
  // True once every byte was lent and no more come, so the pieces just lent end the body.
  virtual bool ended() const { return false; }

  // Sends pieces lent by the source at once (none: the reply's head alone); false when they
  // could not be sent (the client has left, the server stops).
  using Flush = std::function<bool(const std::vector<Piece>& pieces)>;
  // A source whose bytes are made on the sending thread itself makes them here, handing what
  // fills its room to `flush` before it goes on; the server then lends the rest as from any
  // source. A source fed from another thread has nothing to do here.
  virtual void produceHere(const Flush& /*flush*/) {}

 private:
  std::vector<char> lent_;  // what the default lendWithin() lends
};

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain";
  std::string body;                    // fixed-length replies
  std::shared_ptr<BodySource> stream;  // when set, the body is sent chunked from it

  static HttpReply text(int status, std::string contentType, std::string body) {
    HttpReply r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.body = std::move(body);
    return r;
  }
  static HttpReply streamed(int status, std::string contentType,
                            std::shared_ptr<BodySource> source) {
    HttpReply r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.stream = std::move(source);
    return r;
  }
};

// Thrown by a handler that gives up its request because the client has left; the server then
// closes the connection without a reply.
class ClientLeft : public std::runtime_error {
 public:
  ClientLeft() : std::runtime_error("the client has left") {}
};

// The reason phrase of an HTTP status code ("OK", "Method Not Allowed", ...).
std::string_view reasonPhrase(int status);

// The body of a status reply:
// {"description":"<code> <reason>","message":"<message>","status":<code>}.
std::string statusJsonBody(int status, const std::string& message);

}  // namespace zarvent::agent::server::handler
