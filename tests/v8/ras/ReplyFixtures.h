// The administration reply fixtures under tests/fixtures/ras-replies: one file per record family,
// each a list of cases. A case is a reply body written as annotated hex ("A0 01 | uuid name"),
// the kinds and protocol versions under which it decodes as given, and what it decodes to: a
// list or one record (field values and the exact text form), an identifier, a version text, or
// a failure. kinds.json lists the 47 reply kinds with their classes and shapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"

namespace zarvent::v8::ras::fixtures {

struct ReplyKind {
  int code = 0;
  std::string kind;       // "GET_LOCKS_RESPONSE"
  std::string className;  // "GetLocksResponse"
  std::string shape;      // "list", "record", "identifier" or "string"
  bool takesVersion = false;
};

// One annotated piece of a body: its place, its wire type ("uuid", "string", "bool", "i8",
// "u8", "u16", "i32", "i64", "date", "double", "count", "ignored") and the field it holds.
struct Piece {
  size_t offset = 0;
  size_t size = 0;
  std::string type;
  std::string field;
};

struct ExpectedRecord {
  json::Object fields;   // field name -> value; dates in ms, doubles as their text form
  std::string text;      // the exact text form
  json::Object secrets;  // never-printed fields: name -> hex of the UTF-8 text, or null
};

struct ReplyCase {
  enum class Outcome { LIST, RECORD, IDENTIFIER, VERSION_TEXT, READ_FAILURE, CODEC_FAILURE };

  std::string file;  // "locks.json"
  std::string name;
  std::vector<int> kinds;
  int minVersion = 3;
  int maxVersion = 10;
  std::string body;      // the bytes the decoder reads
  std::string trailing;  // bytes after them that it must leave alone
  std::vector<Piece> pieces;
  Outcome outcome = Outcome::LIST;
  std::vector<ExpectedRecord> records;     // LIST: every record; RECORD: the one record
  std::optional<bool> sharedEmpty;         // LIST with no record: the shared empty list or not
  std::string uuid;                        // IDENTIFIER
  std::optional<std::string> versionText;  // VERSION_TEXT: absent for the null string
  std::string codecMessage;                // CODEC_FAILURE: "boolean expected", "null expected"

  bool covers(int version) const { return version >= minVersion && version <= maxVersion; }
  bool decodes() const {
    return outcome != Outcome::READ_FAILURE && outcome != Outcome::CODEC_FAILURE;
  }
  // Kind byte, body and trailing bytes: a whole administration message.
  std::string message(int kind) const;
  // The texts of every never-printed field of the expected records.
  std::vector<std::string> secretTexts() const;
  // "locks.json: two locks in wire order".
  std::string title() const { return file + ": " + name; }
};

std::vector<ReplyKind> loadReplyKinds();
// Every case of every family file, in file name order.
std::vector<ReplyCase> loadReplyCases();
std::vector<ReplyCase> loadReplyCases(std::string_view file);

// "A0 01 ff" -> the three bytes. Throws std::invalid_argument on anything but hex and blanks.
std::string hexBytes(std::string_view hex);

}  // namespace zarvent::v8::ras::fixtures
