#include "v8/ras/ReplyFixtures.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "json/Reader.h"
#include "support/TempDir.h"

namespace zarvent::v8::ras::fixtures {
namespace {

namespace fs = std::filesystem;

fs::path dir() { return fs::path(ZARVENT_FIXTURES_DIR) / "ras-replies"; }

json::Value readJson(const fs::path& path) {
  const std::string text = zarvent::testing::readFile(path);
  if (text.empty()) throw std::runtime_error("cannot read " + path.string());
  return json::parse(text);
}

const json::Value& member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m) throw std::runtime_error("fixture member missing: " + std::string(key));
  return *m;
}

// Appends the pieces of annotated lines to `bytes`.
void readLines(const json::Value* lines, std::string& bytes, std::vector<Piece>* pieces) {
  if (!lines) return;
  for (const json::Value& line : lines->asArray()) {
    const std::string& text = line.asString();
    const size_t bar = text.find('|');
    Piece piece;
    piece.offset = bytes.size();
    bytes += hexBytes(std::string_view(text).substr(0, bar));
    piece.size = bytes.size() - piece.offset;
    if (bar != std::string::npos) {
      std::string note = text.substr(bar + 1);
      note.erase(0, note.find_first_not_of(' '));
      const size_t blank = note.find(' ');
      piece.type = note.substr(0, blank);
      if (blank != std::string::npos) {
        piece.field = note.substr(blank + 1);
        piece.field.erase(piece.field.find_last_not_of(' ') + 1);
      }
    }
    if (pieces) pieces->push_back(std::move(piece));
  }
}

ExpectedRecord readRecord(const json::Value& v) {
  ExpectedRecord r;
  r.fields = member(v, "fields").asObject();
  r.text = member(v, "text").asString();
  if (const json::Value* s = v.find("secrets")) r.secrets = s->asObject();
  return r;
}

ReplyCase readCase(const std::string& file, const json::Value& v) {
  ReplyCase c;
  c.file = file;
  c.name = member(v, "name").asString();
  for (const json::Value& k : member(v, "kinds").asArray())
    c.kinds.push_back(static_cast<int>(k.asInt()));
  const json::Array& versions = member(v, "versions").asArray();
  c.minVersion = static_cast<int>(versions.at(0).asInt());
  c.maxVersion = static_cast<int>(versions.at(1).asInt());
  readLines(v.find("body"), c.body, &c.pieces);
  readLines(v.find("trailing"), c.trailing, nullptr);
  if (const json::Value* list = v.find("list")) {
    c.outcome = ReplyCase::Outcome::LIST;
    for (const json::Value& r : list->asArray()) c.records.push_back(readRecord(r));
    if (const json::Value* shared = v.find("sharedEmpty")) c.sharedEmpty = shared->asBool();
  } else if (const json::Value* record = v.find("record")) {
    c.outcome = ReplyCase::Outcome::RECORD;
    c.records.push_back(readRecord(*record));
  } else if (const json::Value* uuid = v.find("uuid")) {
    c.outcome = ReplyCase::Outcome::IDENTIFIER;
    c.uuid = uuid->asString();
  } else if (const json::Value* text = v.find("versionText")) {
    c.outcome = ReplyCase::Outcome::VERSION_TEXT;
    if (!text->isNull()) c.versionText = text->asString();
  } else {
    const std::string& failure = member(v, "failure").asString();
    if (failure == "read") {
      c.outcome = ReplyCase::Outcome::READ_FAILURE;
    } else {
      c.outcome = ReplyCase::Outcome::CODEC_FAILURE;
      c.codecMessage = member(v, "message").asString();
    }
  }
  return c;
}

}  // namespace

std::string hexBytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char ch : hex) {
    if (ch == ' ') continue;
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      throw std::invalid_argument("not hex: " + std::string(hex));
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>(high << 4 | d);
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex digit count: " + std::string(hex));
  return out;
}

std::string ReplyCase::message(int kind) const {
  return std::string(1, static_cast<char>(kind)) + body + trailing;
}

std::vector<std::string> ReplyCase::secretTexts() const {
  std::vector<std::string> texts;
  for (const ExpectedRecord& r : records)
    for (const auto& [name, value] : r.secrets)
      if (value.isString() && !value.asString().empty())
        texts.push_back(hexBytes(value.asString()));
  return texts;
}

std::vector<ReplyKind> loadReplyKinds() {
  std::vector<ReplyKind> kinds;
  const json::Value doc = readJson(dir() / "kinds.json");
  for (const json::Value& v : member(doc, "replies").asArray()) {
    ReplyKind k;
    k.code = static_cast<int>(member(v, "code").asInt());
    k.kind = member(v, "kind").asString();
    k.className = member(v, "class").asString();
    k.shape = member(v, "shape").asString();
    k.takesVersion = member(v, "takesVersion").asBool();
    kinds.push_back(std::move(k));
  }
  return kinds;
}

std::vector<ReplyCase> loadReplyCases(std::string_view file) {
  std::vector<ReplyCase> cases;
  const json::Value doc = readJson(dir() / file);
  for (const json::Value& v : member(doc, "cases").asArray())
    cases.push_back(readCase(std::string(file), v));
  return cases;
}

std::vector<ReplyCase> loadReplyCases() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".json" && name != "kinds.json") files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  std::vector<ReplyCase> cases;
  for (const std::string& f : files)
    for (ReplyCase& c : loadReplyCases(f)) cases.push_back(std::move(c));
  return cases;
}

}  // namespace zarvent::v8::ras::fixtures
