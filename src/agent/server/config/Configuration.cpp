/*
 * Flattens the nested files entries into one list and renders the configuration as a one-line
 * text. In both, the two top-level lists are optional.
 */
#include "agent/server/config/Configuration.h"

namespace zarvent::agent::server::config {

std::vector<std::shared_ptr<const FilesConfig>> Configuration::allFilesEntries() const {
  std::vector<std::shared_ptr<const FilesConfig>> all;
  if (files_) all.insert(all.end(), files_->begin(), files_->end());
  if (oneCServers_) {
    for (const auto& server : *oneCServers_) {
      // A server without a files list adds nothing.
      if (server && server->getFiles())
        all.insert(all.end(), server->getFiles()->begin(), server->getFiles()->end());
    }
  }
  return all;
}

std::string Configuration::toString() const {
  std::string s = "Configuration{1c servers=";
  if (oneCServers_) {
    s += "[";
    // Servers appear by id only, files entries in full; an unset list prints as null, an empty one
    // as [].
    for (size_t i = 0; i < oneCServers_->size(); ++i)
      s += (i ? ", " : "") + (*oneCServers_)[i]->getId();
    s += "]";
  } else {
    s += "null";
  }
  s += ", files=";
  if (files_) {
    s += "[";
    for (size_t i = 0; i < files_->size(); ++i) s += (i ? ", " : "") + (*files_)[i]->toString();
    s += "]";
  } else {
    s += "null";
  }
  return s + "}";
}

}  // namespace zarvent::agent::server::config
