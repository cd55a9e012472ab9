/*
 * Parses a journal file with a fresh parser and gathers records, position, log and errors into one
 * result that tests can inspect. The comparison half walks two JSON values together: `sameJson`
 * hands objects to `recordDifference`, which calls `sameJson` for each shared member, so nesting
 * of any depth is covered. A guard object switches the process's working directory and puts it
 * back.
 */
#include "parser/onecf/TJTestSupport.h"

#include <map>

#include "agent/server/FileState.h"
#include "agent/server/PredefinedFields.h"
#include "parser/ParseException.h"
#include "parser/onecf/FastTJParser.h"

namespace zarvent::parser::onecf::testing {

namespace {

// For failure messages only: strings are not escaped and a comma follows each element, as in
// [1,2,].
std::string show(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
      return "null";
    case json::Value::Type::Bool:
      return v.asBool() ? "true" : "false";
    case json::Value::Type::Int:
      return std::to_string(v.asInt());
    case json::Value::Type::Double:
      return std::to_string(v.asDouble());
    case json::Value::Type::String:
      return "\"" + v.asString() + "\"";
    case json::Value::Type::Array: {
      std::string s = "[";
      for (const auto& e : v.asArray()) s += show(e) + ",";
      return s + "]";
    }
    case json::Value::Type::Object: {
      std::string s = "{";
      for (const auto& m : v.asObject()) s += m.first + ":" + show(m.second) + ",";
      return s + "}";
    }
  }
  return "?";
}

}  // namespace

// Types are compared first, so the integer 1 and the double 1.0 are different values.
bool sameJson(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.isArray()) {
    // Arrays are ordered, and equal sizes make indexing `b` valid.
    if (a.asArray().size() != b.asArray().size()) return false;
    for (size_t i = 0; i < a.asArray().size(); ++i)
      if (!sameJson(a.asArray()[i], b.asArray()[i])) return false;
    return true;
  }
  if (a.isObject()) return recordDifference(a.asObject(), b.asObject()).empty();
  return a == b;
}

std::string recordDifference(const json::Object& expected, const json::Object& actual) {
  for (const auto& [name, value] : expected) {
    const json::Value* got = actual.find(name);
    if (!got) return "missing field " + name;
    if (!sameJson(value, *got))
      return "field " + name + ": expected " + show(value) + ", got " + show(*got);
  }
  // The first pass can't see extra members: expecting {a:1} and getting {a:1,b:2} fails only here.
  for (const auto& m : actual)
    if (!expected.contains(m.first)) return "unexpected field " + m.first + " = " + show(m.second);
  return "";
}

ParseRun parseFile(const std::filesystem::path& file, const ParseOptions& options) {
  agent::server::FileState state(file);
  if (options.fields)
    state.setFields(std::make_shared<agent::server::PredefinedFields>(*options.fields));
  using agent::server::logging::Level;
  // Keeps every entry, whatever its level.
  struct Capture : agent::server::logging::LoggerNode {
    bool isEnabled(Level) const override { return true; }
    void write(Level level, std::string_view message) const override {
      entries.emplace_back(level, std::string(message));
    }
    // Mutable because `write` is const in the interface.
    mutable std::vector<std::pair<Level, std::string>> entries;
  };
  auto capture = std::make_shared<Capture>();
  FastTJParser parser{agent::server::logging::Logger(capture)};
  CollectingStorage storage;
  parser.setStorage(&storage);
  ParseRun run;
  try {
    parser.parse(state, "UTF-8", options.start, options.maxRecords, options.filter,
                 options.params ? &*options.params : nullptr);
  } catch (const ParseException& e) {
    run.error = e.what();
  } catch (const std::exception& e) {
    run.otherError = e.what();
  }
  run.logged = capture->entries;
  // A ParseException takes precedence; without one, the first ERROR entry becomes the error.
  if (!run.error)
    for (const auto& [level, message] : run.logged)
      if (level == Level::ERROR) {
        run.error = message;
        break;
      }
  // Records stored before an exception are kept.
  run.records = std::move(storage.records);
  run.bytesConsumed = parser.bytesConsumed();
  return run;
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  // If this throws, the destructor does not run, and the directory has not changed.
  std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ec;
  // The overload with an error code does not throw for a directory that is gone; an exception
  // leaving a destructor would end the program.
  std::filesystem::current_path(previous_, ec);
}

}  // namespace zarvent::parser::onecf::testing
