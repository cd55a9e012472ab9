#include "agent/server/handler/TJLogConfigHandler.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "agent/server/AtomicFile.h"
#include "agent/server/IOException.h"
#include "agent/server/handler/Agent.h"
#include "base/Ascii.h"
#include "base/SingleByteCharset.h"

namespace zarvent::agent::server::handler {

namespace {

constexpr std::string_view kNoName = "Не указан параметр \"filename\" в запросе";
constexpr std::string_view kWrongName = "Нельзя обращаться к файлу, отличному от \"logcfg.xml\"";
constexpr std::string_view kDataNotXml = "Данные для записи не в формате XML";
constexpr std::string_view kWriteFailed = "Ошибка при записи данных в logcfg.xml";
constexpr std::string_view kNotFound = "Не найден файл \"logcfg.xml\"";
constexpr std::string_view kFileNotXml = "Файл \"logcfg.xml\" не распознан как файл формата XML";

constexpr int kWriteAttempts = 5;
constexpr auto kWritePause = std::chrono::milliseconds(1000);
constexpr size_t kStreamChunk = 16384;
constexpr size_t kParseBlock = 65536;

// Any single-byte encoding the system knows that keeps ASCII as it is, which the XML parser
// requires of an encoding it does not know itself.
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  std::optional<base::SingleByteTable> table = name ? base::singleByteTable(name) : std::nullopt;
  if (!table || !base::extendsAscii(*table)) return XML_STATUS_ERROR;
  static_assert(base::kNoCharacter == -1, "the XML parser marks a byte of no character by -1");
  for (size_t b = 0; b < table->size(); ++b) info->map[b] = (*table)[b];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Takes whatever the parser does not report otherwise, so internal entities stay unexpanded.
void XMLCALL ignore(void*, const XML_Char*, int) {}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

ParserPtr makeParser(const XML_Char* encoding) {
  ParserPtr parser(XML_ParserCreate(encoding));
  if (!parser) throw XmlSetupException("Cannot create the XML parser");
  // No external entity handler: external entities and the external subset are never read.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetDefaultHandler(parser.get(), ignore);
  return parser;
}

[[noreturn]] void parseFailed(XML_Parser parser) {
  throw XmlParseException(std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                          std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                          std::to_string(XML_GetCurrentColumnNumber(parser)));
}

// A text parameter, absent when the request has none (or JSON null).
std::optional<std::string> textParameter(const RequestParameters& parameters,
                                         std::string_view name) {
  std::optional<json::Value> value = parameters.get(name);
  if (!value) return std::nullopt;
  if (!value->isString())
    throw ParameterTypeError("parameter \"" + std::string(name) + "\" is not text");
  return value->asString();
}

// Only names of a file "logcfg.xml" may be used, whatever their letter case or separators.
bool namesLogCfg(std::string_view name) {
  std::string checked = base::toLowerAscii(name);
  for (char& c : checked)
    if (c == '\\') c = '/';
  constexpr std::string_view suffix = "/logcfg.xml";
  return checked.size() >= suffix.size() &&
         checked.compare(checked.size() - suffix.size(), suffix.size(), suffix) == 0;
}

HttpReply refuse(std::string_view message) {
  return HttpReply::text(400, "text/plain", std::string(message));
}

HttpReply readFailed(const std::string& reason) {
  return refuse("Ошибка при чтении файла \"logcfg.xml\" (" + reason + ")");
}

// The checked file, from its start; owns the descriptor until the reply ends.
class FileBody final : public BodySource {
 public:
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody() override { close(); }
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (fd_ < 0) return -1;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, std::min(size, kStreamChunk));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  // A file never makes the reader wait.
  std::ptrdiff_t readSoon(char* buffer, std::size_t size) override {
    return std::max<std::ptrdiff_t>(read(buffer, size), 0);
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

HttpReply readFile(const std::string& name) {
  if (name.find('\0') != std::string::npos) return refuse(kNotFound);
  // No link at the name, and no wait on a FIFO or a device: only a regular file is served.
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(kNotFound);
  auto body = std::make_shared<FileBody>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(kNotFound);
  try {
    TJLogConfigHandler::readXml(fd);
  } catch (const XmlParseException&) {
    return refuse(kFileNotXml);
  } catch (const XmlSetupException&) {
    return refuse(kFileNotXml);
  } catch (const IOException& e) {
    return readFailed(e.what());
  }
  // What is served is what was checked: the same descriptor, from its start.
  if (::lseek(fd, 0, SEEK_SET) != 0) return readFailed(std::strerror(errno));
  return HttpReply::streamed(200, "text/plain", std::move(body));
}

void writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IOException(name + ": " + std::strerror(errno), errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Truncates and rewrites the file through one descriptor, the one whose file was checked to be
// a regular file (no link followed, no wait on a FIFO).
void writeInPlace(const std::string& name, std::string_view bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) throw IOException(name + ": " + std::strerror(errno), errno);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw IOException(name + ": " + std::strerror(errno), errno);
  if (!S_ISREG(st.st_mode)) throw IOException(name + ": not a regular file");
  if (::ftruncate(fd, 0) != 0) throw IOException(name + ": " + std::strerror(errno), errno);
  writeAll(fd, bytes, name);
  if (::fsync(fd) != 0) throw IOException(name + ": " + std::strerror(errno), errno);
  closer.fd = -1;
  if (::close(fd) != 0) throw IOException(name + ": " + std::strerror(errno), errno);
}

// Waiting does not give the agent a permission it lacks.
bool isFinal(const IOException& failure) {
  return failure.error() == EACCES || failure.error() == EPERM;
}

HttpReply writeFile(const std::string& name, const std::string& data,
                    const logging::Logger& logger) {
  try {
    TJLogConfigHandler::readXml(data);
  } catch (const XmlParseException&) {
    return refuse(kDataNotXml);
  } catch (const XmlSetupException&) {
    return refuse(kDataNotXml);
  }
  for (int attempt = 1;; ++attempt) {
    try {
      try {
        AtomicFile::write(name, data, AtomicFile::Attributes::KEEP);
      } catch (const AtomicFile::ReplaceRefused& refused) {
        writeInPlace(name, data);
        logger.warn(name + " was written in place, not replaced: " + refused.what());
      }
      return HttpReply::text(200, "text/plain", "OK");
    } catch (const IOException& e) {
      if (attempt == kWriteAttempts || isFinal(e)) {
        logger.error("Cannot write " + name + " (attempt " + std::to_string(attempt) +
                     "): " + e.what());
        return refuse(kWriteFailed);
      }
    }
    std::this_thread::sleep_for(kWritePause);
  }
}

}  // namespace

void TJLogConfigHandler::readXml(std::string_view text) {
  ParserPtr parser = makeParser("UTF-8");
  constexpr size_t kPiece = 1 << 20;
  do {
    const size_t n = std::min(text.size(), kPiece);
    const bool last = n == text.size();
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(n), last) != XML_STATUS_OK)
      parseFailed(parser.get());
    text.remove_prefix(n);
  } while (!text.empty());
}

void TJLogConfigHandler::readXml(int fd) {
  ParserPtr parser = makeParser(nullptr);
  XML_SetUnknownEncodingHandler(parser.get(), unknownEncoding, nullptr);
  for (;;) {
    void* buffer = XML_GetBuffer(parser.get(), kParseBlock);
    if (!buffer) throw XmlSetupException("Cannot allocate the XML parser's buffer");
    ssize_t n = ::read(fd, buffer, kParseBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IOException(std::strerror(errno));
    if (XML_ParseBuffer(parser.get(), static_cast<int>(n), n == 0) != XML_STATUS_OK)
      parseFailed(parser.get());
    if (n == 0) return;
  }
}

HttpReply TJLogConfigHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  server.waitForUnpause(*request);
  std::shared_ptr<RequestParameters> params = parameters();
  try {
    std::optional<std::string> name = textParameter(*params, "filename");
    if (!name) return refuse(kNoName);
    if (!namesLogCfg(*name)) return refuse(kWrongName);
    std::optional<std::string> data = textParameter(*params, "filedata");
    if (data && !data->empty())
      return writeFile(*name, *data,
                       server.logger("com.zarvent.agent.server.handler.TJLogConfigHandler"));
    return readFile(*name);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
}

}  // namespace zarvent::agent::server::handler
