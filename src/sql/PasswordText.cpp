#include "sql/PasswordText.h"

#include <algorithm>
#include <cctype>

#include "base/Ascii.h"

namespace zarvent::sql {

namespace {

bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (base::toLowerAscii(text[at + i]) != word[i]) return false;
  return true;
}

// Where the value that starts at `at` ends: after its closing brace ("}}" is a brace inside),
// or at ";", "&" or the end.
size_t valueEnd(std::string_view text, size_t at) {
  if (at < text.size() && text[at] == '{') {
    size_t i = at + 1;
    while (i < text.size()) {
      if (text[i] == '}') {
        if (i + 1 < text.size() && text[i + 1] == '}') {
          i += 2;
          continue;
        }
        return i + 1;
      }
      ++i;
    }
    return text.size();
  }
  size_t i = at;
  while (i < text.size() && text[i] != ';' && text[i] != '&') ++i;
  return i;
}

}  // namespace

std::string maskPasswords(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t key = startsWithNoCase(text, i, "password=") ? 9
                 : startsWithNoCase(text, i, "pwd=")    ? 4
                                                        : 0;
    if (key == 0) {
      out += text[i++];
      continue;
    }
    out.append(text, i, key);
    size_t end = valueEnd(text, i + key);
    if (end > i + key) out += kPasswordMask;
    i = end;
  }
  for (const std::string& secret : secrets) {
    if (secret.size() < 4) continue;
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kPasswordMask.size()))
      out.replace(at, secret.size(), kPasswordMask);
  }
  return out;
}

}  // namespace zarvent::sql
