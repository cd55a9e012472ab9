#include "v8/swp/internal/SocketChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp::internal {

namespace {

std::string systemText(int error) {
  char buf[256];
  const char* text = strerror_r(error, buf, sizeof buf);
  return text;
}

int64_t remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max<int64_t>(0, left.count());
}

// One connect attempt to one address; -1 and `error` set on failure (ETIMEDOUT for the limit).
int connectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline, int& error) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      ::close(fd);
      return -1;
    }
    while (true) {
      pollfd p{fd, POLLOUT, 0};
      int64_t wait = remainingMs(deadline);
      int rc = wait > 0 ? ::poll(&p, 1, static_cast<int>(wait)) : 0;
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) {
        error = rc == 0 ? ETIMEDOUT : errno;
        ::close(fd);
        return -1;
      }
      break;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
      error = soError;
      ::close(fd);
      return -1;
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{static_cast<time_t>(SocketChannel::kSendTimeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace

std::shared_ptr<SocketChannel> SocketChannel::connect(const std::string& host, uint16_t port,
                                                      std::chrono::milliseconds timeout) {
  std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) throw core::UnknownHostException(host);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int error = ECONNREFUSED;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = connectOne(ai, deadline, error);
    if (fd >= 0) {
      return std::shared_ptr<SocketChannel>(
          new SocketChannel(fd, "[id: " + std::to_string(fd) + " => " + where + "]"));
    }
    if (error == ETIMEDOUT) break;
  }
  if (error == ETIMEDOUT) {
    throw core::ConnectException("connect timed out after " + std::to_string(timeout.count()) +
                                 " ms (" + where + ")");
  }
  throw core::ConnectException(systemText(error) + " (" + where + ")");
}

SocketChannel::SocketChannel(int fd, std::string description)
    : description_(std::move(description)), fd_(fd) {
  pipeline_.setSink(this);
}

SocketChannel::~SocketChannel() {
  requestClose();
  {
    std::lock_guard lock(threadMutex_);
    if (reader_.joinable()) {
      // Only the reader itself can drop the last reference while it runs: it is ending.
      if (reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();
      } else {
        reader_.join();
      }
    }
  }
  std::unique_lock lock(fdMutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void SocketChannel::start(std::function<void()> onClosed) {
  onClosed_ = std::move(onClosed);
  pipeline_.setOwner(weak_from_this());
  std::lock_guard lock(threadMutex_);
  reader_ = std::thread([self = shared_from_this()] { self->readLoop(); });
}

void SocketChannel::join() {
  std::thread t;
  {
    std::lock_guard lock(threadMutex_);
    if (!reader_.joinable()) return;
    if (reader_.get_id() == std::this_thread::get_id()) return;
    t = std::move(reader_);
  }
  t.join();
}

void SocketChannel::requestClose() {
  closeRequested_ = true;
  std::shared_lock lock(fdMutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void SocketChannel::readLoop() {
  std::vector<uint8_t> buf(65536);
  int fd;
  {
    std::shared_lock lock(fdMutex_);
    fd = fd_;
  }
  while (!closeRequested_) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    UpstreamEvent e{
        UpstreamEvent::Kind::BYTES,
        ChannelBuffer::copiedBuffer(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))),
        nullptr,
        nullptr,
        {}};
    try {
      pipeline_.sendUpstream(e);
    } catch (...) {
      pipeline_.fireExceptionCaught(core::currentException());
    }
  }
  connected_ = false;
  {
    // Under the lock writes hold, so a write in progress finishes first and later ones fail.
    std::unique_lock lock(fdMutex_);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
  UpstreamEvent gone{UpstreamEvent::Kind::DISCONNECTED, {}, nullptr, nullptr, {}};
  try {
    pipeline_.sendUpstream(gone);
  } catch (...) {
  }
  if (onClosed_) {
    try {
      onClosed_();
    } catch (...) {
    }
  }
}

void SocketChannel::eventSunk(DownstreamEvent& event) {
  if (event.kind == DownstreamEvent::Kind::CLOSE) {
    requestClose();
    if (event.completion) event.completion(nullptr);
    return;
  }
  ExceptionPtr failure = send(event.frame);
  if (event.completion) event.completion(failure);
}

ExceptionPtr SocketChannel::send(const std::vector<ChannelBuffer>& frame) {
  std::lock_guard writing(writeMutex_);
  std::shared_lock lock(fdMutex_);
  if (fd_ < 0 || !connected_ || closeRequested_) {
    return std::make_shared<core::IOException>(std::string("connection closed"));
  }
  std::vector<iovec> iov;
  for (const auto& b : frame) {
    auto s = b.readableSpan();
    if (!s.empty()) iov.push_back({const_cast<uint8_t*>(s.data()), s.size()});
  }
  size_t first = 0;
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = iov.size() - first;
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::shutdown(fd_, SHUT_RDWR);  // a half-written frame leaves the stream unusable
      if (error == EAGAIN || error == EWOULDBLOCK) {
        return std::make_shared<core::TimeoutException>(
            "write timed out after " + std::to_string(kSendTimeout.count()) + " s");
      }
      return std::make_shared<core::IOException>(systemText(error));
    }
    auto sent = static_cast<size_t>(n);
    while (first < iov.size() && sent >= iov[first].iov_len) {
      sent -= iov[first].iov_len;
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + sent;
      iov[first].iov_len -= sent;
    }
  }
  return nullptr;
}

}  // namespace zarvent::v8::swp::internal
