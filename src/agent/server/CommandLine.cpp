/*
 * Splits the argument list into options with their values and an unprocessed rest, and lays out
 * the usage text. parse() walks the arguments once and looks each one up by its exact name; the
 * first one not found ends the walk. formatUsage() pads the option names to one width and leaves
 * the line breaks to appendWrapped().
 */
#include "agent/server/CommandLine.h"

#include <algorithm>
#include <cctype>

#include "base/Ascii.h"

namespace zarvent::agent::server {

static const Option* findOption(const std::vector<Option>& options, std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return nullptr;
  std::string_view name = argument.substr(1);
  for (const Option& option : options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

CommandLine CommandLine::parse(const std::vector<std::string>& arguments,
                               const std::vector<Option>& options) {
  CommandLine result;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const Option* option = findOption(options, arguments[i]);
    if (option == nullptr) {
      result.rest_.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    std::string value;
    if (option->hasValue()) {
      if (i + 1 == arguments.size()) {
        throw CommandLineError("Missing argument for option: " + option->name);
      }
      // The next argument is taken as the value even when it looks like an option: if "-a" needs a
      // value, "-a -b" gives it the value "-b".
      value = arguments[++i];
    }
    result.given_.emplace(option->name, std::move(value));  // keeps the first value
  }
  return result;
}

std::string CommandLine::value(std::string_view name) const {
  auto it = given_.find(std::string(name));
  return it == given_.end() ? std::string() : it->second;
}

static std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

static std::string rtrimmed(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

// Appends `text` broken into lines of at most `width` characters; continuation lines start with
// `indent` blanks. A line breaks at its last blank past `minBreak`, else after `width` characters.
static void appendWrapped(std::string& out, std::string text, size_t width, size_t indent) {
  size_t minBreak = 1;
  if (indent >= width) indent = 1;
  while (text.size() > width) {
    // The search starts one past the last column, so a blank right after a word that ends at the
    // width still allows a full line.
    size_t pos = width;
    while (pos >= minBreak && text[pos] != ' ') --pos;
    if (pos < minBreak) pos = width;
    out += rtrimmed(std::string_view(text).substr(0, pos));
    out += '\n';
    text = std::string(indent, ' ') + trimmed(std::string_view(text).substr(pos));
    // From the second line on the text starts with the indent; without this bound the search could
    // pick one of those blanks and put out an empty line.
    minBreak = indent > 0 ? indent : 1;
  }
  out += text;
}

std::string formatUsage(std::string_view command, const std::vector<Option>& options,
                        size_t width) {
  std::vector<const Option*> sorted;
  for (const Option& option : options) sorted.push_back(&option);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) {
    return base::toLowerAscii(a->name) < base::toLowerAscii(b->name);
  });

  std::vector<std::string> columns;
  size_t widest = 0;
  for (const Option* option : sorted) {
    std::string column = " -" + option->name;
    if (option->hasValue()) column += " <" + option->valueName + ">";
    widest = std::max(widest, column.size());
    columns.push_back(std::move(column));
  }

  std::string out;
  appendWrapped(out, "usage: " + std::string(command), width, 0);
  out += '\n';
  const size_t descriptionColumn = widest + 3;
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string entry = columns[i];
    entry.append(widest - entry.size(), ' ');
    entry += "   ";
    entry += sorted[i]->description;
    appendWrapped(out, std::move(entry), width, descriptionColumn);
    out += '\n';
  }
  return out;
}

}  // namespace zarvent::agent::server
