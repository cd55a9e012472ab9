// Parse-error dumps: the fragment of a record that failed, copied into the dump directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "parser/onecf/FastTJParser.h"

namespace zarvent::parser::onecf {

// ---------------------------------------------------------------------------------------------
// Parse-error dumps.

std::string FastTJParser::makeParserErrorsLogDir(const ParserParameters& params) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Without a working directory the dumps go where relative paths lead, never to the root.
  std::string dir = ec ? params.parserErrorLog : cwd.string() + "/" + params.parserErrorLog;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

bool FastTJParser::copyFileFragment(const std::string& source, int64_t from, int64_t to,
                                    const std::string& target) {
  if (from < 0) return false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Never write through an existing file or a link placed at the dump's name.
  const int out =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[8192];
  int64_t offset = from;
  int64_t remaining = to - from;
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, sizeof buffer));
    const ssize_t got = ::pread(in, buffer, want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
    offset += got;
    remaining -= got;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

namespace {

// Whether the regular file `target` holds exactly bytes [from, to) of `source` (fewer when the
// source ends first).
bool sameFragment(const std::string& source, int64_t from, int64_t to, const std::string& target) {
  auto slurp = [](int fd, int64_t offset, int64_t limit, std::string& out) {
    char buffer[8192];
    while (limit > 0) {
      const ssize_t got =
          ::pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(limit, sizeof buffer)), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      out.append(buffer, static_cast<size_t>(got));
      offset += got;
      limit -= got;
    }
    return true;
  };
  const int t = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (t < 0) return false;
  const int s = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  std::string a, b;
  const bool ok = s >= 0 && slurp(t, 0, to - from + 1, a) && slurp(s, from, to - from, b);
  ::close(t);
  if (s >= 0) ::close(s);
  return ok && a == b;
}

}  // namespace

void FastTJParser::dumpFragment(const std::string& path, int64_t from, int64_t failedAt,
                                const ParserParameters& params) {
  const std::string base = makeParserErrorsLogDir(params) + "/" + fileName_ + "." +
                           std::to_string(from) + "." + std::to_string(failedAt) + ".parse_error";
  // A name already taken holds the same fragment when the same failure is met again; another
  // file of that name and range (after a rotation) gets the next free numeric suffix.
  for (int k = 0; k < 1000; ++k) {
    const std::string target = k == 0 ? base : base + "." + std::to_string(k);
    if (copyFileFragment(path, from, failedAt + 256, target)) return;
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || sameFragment(path, from, failedAt + 256, target))
      return;
  }
}
}  // namespace zarvent::parser::onecf
