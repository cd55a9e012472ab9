#include "v8/ras/swp/SupportedVersions.h"

#include <cctype>
#include <vector>

namespace zarvent::v8::ras::swp {

std::set<std::string> detectSupportedVersions(const std::string& message) {
  static const std::string kMarker = " supported=";
  size_t start = message.find(kMarker);
  if (start == std::string::npos) return {};
  size_t end = message.find(']', start);
  if (end == std::string::npos) return {};
  std::string list = message.substr(start + kMarker.size(), end - start - kMarker.size());
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', from)) {
    size_t pieceEnd = comma;
    while (pieceEnd > from && std::isspace(static_cast<unsigned char>(list[pieceEnd - 1]))) {
      --pieceEnd;
    }
    pieces.push_back(list.substr(from, pieceEnd - from));
    from = comma + 1;
    while (from < list.size() && std::isspace(static_cast<unsigned char>(list[from]))) ++from;
  }
  pieces.push_back(list.substr(from));
  // As a regular-expression split does: a text without a comma is one piece, even when empty;
  // otherwise empty pieces at the end go.
  if (pieces.size() > 1) {
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  }
  return std::set<std::string>(pieces.begin(), pieces.end());
}

}  // namespace zarvent::v8::ras::swp
