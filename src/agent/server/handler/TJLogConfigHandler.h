// Route "/tjlogconfig": reads or replaces the technological-journal settings file "logcfg.xml"
// that "filename" names. A read streams the file, once it has been checked as well-formed XML,
// from the same descriptor it checked; a write ("filedata") checks the text as XML and replaces
// the file atomically, keeping its mode, owner and group, never through a symbolic link. Where
// the system refuses the replace (no new file allowed beside it, or its owner cannot be kept) the
// file is rewritten in place through the descriptor checked, with a warning in the process log.
// Up to 5 attempts a second apart; a refused permission ends them at once. Refusals are 400 with
// a plain-text message.
#pragma once

#include <stdexcept>
#include <string_view>

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

// Input that is not well-formed XML.
class XmlParseException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The XML parser could not be made.
class XmlSetupException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TJLogConfigHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;

  // Checks one XML document; nothing external is loaded and no entity is expanded.
  // The text form takes the bytes as UTF-8 whatever their declaration says.
  static void readXml(std::string_view text);
  // The file form reads `fd` to its end and honours the declared encoding (expat's own, plus
  // windows-1251, koi8-r and ibm866). Throws IOException when reading fails.
  static void readXml(int fd);
};

}  // namespace zarvent::agent::server::handler
