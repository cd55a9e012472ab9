// The agent's command-line syntax: every option is one dash and a one-word name, and a value
// option takes the next argument as its value. Processing stops, without an error, at the first
// argument that is no known option ("--", "-name=value" and plain words included); it and all
// after it are ignored. An option given twice keeps its first value.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarvent::agent::server {

struct Option {
  std::string name;
  std::string valueName;  // empty for an option without a value
  std::string description;

  bool hasValue() const { return !valueName.empty(); }
};

// A bad command line; what() is the message the user sees.
class CommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandLine {
 public:
  // Reads `arguments` (without the program name) against `options`. Throws CommandLineError
  // "Missing argument for option: <name>" for a value option without its value.
  static CommandLine parse(const std::vector<std::string>& arguments,
                           const std::vector<Option>& options);

  bool has(std::string_view name) const { return given_.count(std::string(name)) != 0; }
  // The first value given for `name`; "" when it was not given.
  std::string value(std::string_view name) const;
  // The arguments from the first one that ended option processing.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  std::map<std::string, std::string> given_;
  std::vector<std::string> rest_;
};

// "usage: <command>" and one entry per option, sorted by name without regard to case, the
// descriptions aligned in one column and wrapped at `width` characters.
std::string formatUsage(std::string_view command, const std::vector<Option>& options,
                        size_t width = 74);

}  // namespace zarvent::agent::server
