#include "agent/server/FileFilter.h"

#include <algorithm>
#include <chrono>

#include "base/Ascii.h"

namespace zarvent::agent::server {
namespace {

char fold(char c, bool ignoreCase) { return ignoreCase ? base::toLowerAscii(c) : c; }

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view text, bool ignoreCase) {
  // Greedy matching with one backtrack point per "*": linear in practice, never exponential.
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      // One character: a whole UTF-8 sequence.
      ++p;
      ++t;
      while (t < text.size() && (static_cast<unsigned char>(text[t]) & 0xC0) == 0x80) ++t;
    } else if (p < pattern.size() && fold(pattern[p], ignoreCase) == fold(text[t], ignoreCase)) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool LastModifiedFileFilter::accept(std::string_view, const FileInfo& info) const {
  if (!info.exists) return false;
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return info.lastModified > now - age_;
}

int64_t LastModifiedFileFilter::acceptedUntil(const FileInfo& info) const {
  // accept() holds while now < lastModified + age.
  if (age_ > 0 && info.lastModified > INT64_MAX - age_) return INT64_MAX;
  return info.lastModified + age_;
}

int64_t AndFileFilter::acceptedUntil(const FileInfo& info) const {
  int64_t until = INT64_MAX;
  for (const auto& f : filters_)
    if (f) until = std::min(until, f->acceptedUntil(info));
  return until;
}

bool AndFileFilter::acceptName(std::string_view name) const {
  for (const auto& f : filters_)
    if (f && !f->acceptName(name)) return false;
  return true;
}

bool AndFileFilter::accept(std::string_view name, const FileInfo& info) const {
  for (const auto& f : filters_)
    if (f && !f->accept(name, info)) return false;
  return true;
}

bool AndFileFilter::regularFilesOnly() const {
  for (const auto& f : filters_)
    if (f && f->regularFilesOnly()) return true;
  return false;
}

}  // namespace zarvent::agent::server
