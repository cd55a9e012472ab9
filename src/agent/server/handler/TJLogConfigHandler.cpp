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
#include "agent/server/Server.h"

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

// Unicode code points of the bytes 0x80..0xFF; -1 for a byte the encoding leaves undefined.
constexpr int kWindows1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    -1,     0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
constexpr int kKoi8R[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580,
    0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451,
    0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x00A9, 0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441,
    0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};
constexpr int kIbm866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

const int* singleByteTable(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "windows-1251" || lower == "cp1251") return kWindows1251;
  if (lower == "koi8-r") return kKoi8R;
  if (lower == "ibm866" || lower == "cp866") return kIbm866;
  return nullptr;
}

int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  const int* table = name ? singleByteTable(name) : nullptr;
  if (!table) return XML_STATUS_ERROR;
  for (int i = 0; i < 128; ++i) info->map[i] = i;
  for (int i = 0; i < 128; ++i) info->map[128 + i] = table[i];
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
  std::string checked(name);
  for (char& c : checked) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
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
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return readFailed(std::strerror(errno));
  return HttpReply::streamed(200, "text/plain", std::move(body));
}

HttpReply writeFile(const std::string& name, const std::string& data) {
  try {
    TJLogConfigHandler::readXml(data);
  } catch (const XmlParseException&) {
    return refuse(kDataNotXml);
  } catch (const XmlSetupException&) {
    return refuse(kDataNotXml);
  }
  for (int attempt = 1;; ++attempt) {
    try {
      AtomicFile::write(name, data, AtomicFile::Attributes::KEEP);
      return HttpReply::text(200, "text/plain", "OK");
    } catch (const IOException&) {
      if (attempt == kWriteAttempts) return refuse(kWriteFailed);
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
  route.initServer().waitForUnpause();
  std::shared_ptr<RequestParameters> params = parameters();
  try {
    std::optional<std::string> name = textParameter(*params, "filename");
    if (!name) return refuse(kNoName);
    if (!namesLogCfg(*name)) return refuse(kWrongName);
    std::optional<std::string> data = textParameter(*params, "filedata");
    if (data && !data->empty()) return writeFile(*name, *data);
    return readFile(*name);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
}

}  // namespace zarvent::agent::server::handler
