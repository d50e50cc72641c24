/*
 * Turns declared options into table entries, and reads argv and writes the usage from those
 * entries. Each declaring method packs its texts with a reader, a closure that checks a value's
 * text and stores it in the caller's variable. parse() walks argv once from left to right, finds
 * the entry for each option and hands it the text; a non-empty answer from the reader ends the
 * parse as an error. usage() prints the stored texts and runs no reader. Declarations therefore
 * come before either call, and the callers' variables must outlive parse(), since only references
 * and pointers to them are kept.
 */
#include "command_line/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#ifndef CW_VERSION
#error "CW_VERSION, the project's version, comes from the build"
#endif

namespace cw::cli {

namespace {

// The column where the help of an option begins in the usage, and the
// width its lines are wrapped to: a terminal's 80 columns.
constexpr std::size_t kHelpColumn = 20;
constexpr std::size_t kUsageWidth = 80;

// `text` from the help column on, wrapped at spaces; the first line goes on
// from what is already written.
std::string wrapped(std::string_view text) {
  std::string out;
  std::size_t column = kHelpColumn;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The 1 is the space before the word. At column 70 a word of 9 letters still fits (70 + 1 + 9
    // = 80), while one of 10 starts a new line. The first word of a line is placed without this
    // test, so a word wider than the column runs over the width instead of looping or being cut.
    if (column > kHelpColumn && column + 1 + word.size() > kUsageWidth) {
      out += "\n" + std::string(kHelpColumn, ' ');
      column = kHelpColumn;
    } else if (column > kHelpColumn) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    text = space == text.npos ? std::string_view() : text.substr(space + 1);
  }
  return out + "\n";
}

template <typename Whole>
bool read_whole(std::string_view text, Whole& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The test of `stop` refuses trailing text: "12x" parses as 12 but stops at the x. A number too
  // large for the type comes back as an error, not wrapped round.
  return error == std::errc() && stop == end && !text.empty();
}

template <typename Whole>
ValueReader whole_reader(const std::string& name, Whole& target, Whole min, Whole max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  return [name, &target, min, max, range](std::string_view text) -> std::string {
    // Parsed into a local, so that a refused text leaves the target at its earlier value.
    Whole value{};
    if (!read_whole(text, value) || value < min || value > max) {
      return "option " + name + ": '" + std::string(text) +
             "' is not a whole number from " + range;
    }
    target = value;
    return {};
  };
}

}  // namespace

// `value` may be changed even when the result is false: "12x" leaves 12 in it, and "inf" is stored
// before it is refused. Callers that must keep an old value read into a local first.
bool read_number(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars takes "inf" and "nan", which no option means.
  return error == std::errc() && stop == end && !text.empty() && std::isfinite(value);
}

std::string format_number(double value) {
  char text[32];
  // Six significant digits at most: 96000 stays "96000", 0.000001 becomes "1e-06" and 1234567
  // becomes "1.23457e+06".
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

CommandLine::CommandLine(std::string program, std::string about)
    : program_(std::move(program)), about_(std::move(about)) {}

void CommandLine::usage_line(std::string line) {
  usage_lines_.push_back(std::move(line));
}

void CommandLine::add(Entry entry) { entries_.push_back(std::move(entry)); }

void CommandLine::number(std::string name, std::string value, std::string help,
                         double& target, double min, double max) {
  add_number(std::move(name), std::move(value), std::move(help), target, min, max, false,
             false);
}

void CommandLine::number_or_zero(std::string name, std::string value, std::string help,
                                 double& target, double min, double max, bool below_max) {
  add_number(std::move(name), std::move(value), std::move(help), target, min, max, true,
             below_max);
}

void CommandLine::add_number(std::string name, std::string value, std::string help,
                             double& target, double min, double max, bool zero_too,
                             bool below_max) {
  // With min 200, max 96000, `zero_too` and `below_max`, this gives "200 to below 96000", and
  // `accepts` becomes "0, or 200 to below 96000". The reader below then takes 0, 200 and 95999.5,
  // but refuses 199 and 96000.
  const std::string range =
      format_number(min) + (below_max ? " to below " : " to ") + format_number(max);
  const std::string accepts = zero_too ? "0, or " + range : range;
  const std::string refusal = zero_too ? "' is neither 0 nor a number from " + range
                                       : "' is not a number from " + range;
  ValueReader reader = [name, &target, min, max, zero_too, below_max,
                        refusal](std::string_view text) {
    double number = 0;
    const bool read = read_number(text, number);
    const bool in_range = number >= min && (below_max ? number < max : number <= max);
    if (!read || !(in_range || (zero_too && number == 0))) {
      return "option " + name + ": '" + std::string(text) + refusal;
    }
    target = number;
    // Spelled out rather than `{}` because the lambda's return type is deduced, and both returns
    // must agree on std::string.
    return std::string();
  };
  // The default's text is taken from the target here, at declaration, so the target must already
  // hold its default; a later change to it would not show in the usage.
  add({name, std::move(value), std::move(help), accepts, format_number(target),
       std::move(reader)});
}

void CommandLine::integer(std::string name, std::string value, std::string help,
                          int& target, int min, int max, std::string default_text) {
  if (default_text.empty()) default_text = std::to_string(target);
  // `name` is copied, not moved, because whole_reader still needs it: the elements of a braced
  // list are evaluated from left to right, and a move here would leave that call a moved-from
  // name.
  add({name, std::move(value), std::move(help),
       std::to_string(min) + " to " + std::to_string(max), std::move(default_text),
       whole_reader(name, target, min, max)});
}

void CommandLine::integer(std::string name, std::string value, std::string help,
                          std::uint64_t& target, std::uint64_t min, std::uint64_t max) {
  add({name, std::move(value), std::move(help),
       std::to_string(min) + " to " + std::to_string(max), std::to_string(target),
       whole_reader(name, target, min, max)});
}

void CommandLine::text(std::string name, std::string value, std::string help,
                       std::string& target, std::string default_text) {
  // The closure takes its own copies of `name` and `value` before they are moved into the entry
  // below.
  ValueReader reader = [name, value, &target](std::string_view text) {
    if (text.empty()) return "option " + name + " needs a " + value + ", not ''";
    target = text;
    return std::string();
  };
  add({std::move(name),
       std::move(value),
       std::move(help),
       {},
       std::move(default_text),
       std::move(reader)});
}

void CommandLine::custom(std::string name, std::string value, std::string help,
                         std::string accepts, std::string default_text,
                         ValueReader reader) {
  add({std::move(name), std::move(value), std::move(help), std::move(accepts),
       std::move(default_text), std::move(reader)});
}

void CommandLine::flag(std::string name, std::string help, bool& target) {
  ValueReader reader = [&target](std::string_view) {
    target = true;
    return std::string();
  };
  // The empty value name is what marks a flag for parse() and usage(), so an option that takes a
  // value must be declared with a non-empty one.
  add({std::move(name), {}, std::move(help), {}, {}, std::move(reader)});
}

// The reader cannot tell "--name" from "--name=", as both reach it as "". A value after a space is
// not taken either: in "--name x", x is parsed as the next argument.
void CommandLine::optional(std::string name, std::string value, std::string help,
                           std::string default_text, ValueReader reader) {
  Entry entry{std::move(name),         std::move(value), std::move(help), {},
              std::move(default_text), std::move(reader)};
  entry.value_optional = true;
  add(std::move(entry));
}

void CommandLine::argument(std::string name, std::string help, std::string& target,
                           bool required) {
  arguments_.push_back({std::move(name), std::move(help), &target, required});
}

// The first entry of that name wins, since add() does not look for duplicates. The pointer stays
// valid during parse(), which adds no entries.
const CommandLine::Entry* CommandLine::find(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Targets are written as the walk goes, so after an error, or a --help further on, the options
// before it have already been set. The first problem met decides the outcome.
Parsed CommandLine::parse(int argc, const char* const* argv) const {
  std::size_t arguments = 0;
  std::vector<const Entry*> given;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && arg == "--help") return {Outcome::kHelp, {}};
    if (!options_ended && arg == "--version") return {Outcome::kVersion, {}};
    // "-" and an empty string count as arguments because they are shorter than 2, and so does
    // everything after "--", a second "--" included. "-5" standing alone is looked up as an
    // option.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (arguments == arguments_.size()) {
        const std::string last =
            arguments_.empty() ? "no argument" : "one " + arguments_.back().name;
        return {Outcome::kError, "'" + std::string(arg) + "' is one argument too many (" +
                                     last + " at a time)"};
      }
      *arguments_[arguments++].target = arg;
      continue;
    }
    // Only names beginning with "--" are split at "="; "-x=1" is looked up whole. Without "=" this
    // is npos, and substr then gives the full text.
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : arg.npos;
    const std::string_view name = arg.substr(0, equals);
    const Entry* entry = find(name);
    if (entry == nullptr) {
      return {Outcome::kError,
              "unknown option '" + std::string(name) + "' (--help lists them)"};
    }
    // A second value would silently replace the first.
    if (std::find(given.begin(), given.end(), entry) != given.end())
      return {Outcome::kError, "option " + entry->name + " is given twice"};
    given.push_back(entry);
    std::string_view value;
    if (entry->value.empty()) {
      // Tests for the "=" itself, not for text after it, so that "--flag=" is refused too.
      if (equals != arg.npos)
        return {Outcome::kError, "option " + entry->name + " takes no value"};
    } else if (equals != arg.npos) {
      value = arg.substr(equals + 1);
    } else if (entry->value_optional) {
      // No value: the reader is told so with "".
    } else if (i + 1 < argc) {
      // The next word is taken whatever it looks like. This lets "--offset -5" give a negative
      // number, but also makes the --help in "--tone --help" a value for --tone.
      value = argv[++i];
    } else {
      const std::string accepts = entry->accepts.empty() ? "" : ", " + entry->accepts;
      return {Outcome::kError, "option " + entry->name + " needs a value (" +
                                   entry->value + accepts + ")"};
    }
    std::string problem = entry->reader(value);
    if (!problem.empty()) return {Outcome::kError, std::move(problem)};
  }
  // Arguments are filled in order and a required one does not follow an optional one, so looking
  // at the first unfilled one is enough. The size test comes first to keep the index in range.
  if (arguments < arguments_.size() && arguments_[arguments].required) {
    return {Outcome::kError, "no " + arguments_[arguments].name +
                                 " given (--help says how to call " + program_ + ")"};
  }
  return {Outcome::kRun, {}};
}

std::string CommandLine::usage() const {
  std::vector<std::string> lines = usage_lines_;
  if (lines.empty()) {
    std::string line = "[OPTIONS]";
    for (const Argument& a : arguments_) line += " " + a.name;
    lines.push_back(line);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += (i == 0 ? "Usage: " : "       ") + program_ + " " + lines[i] + "\n";
  out += about_ + "\n";
  // A name column, then the help; a name too long for it has its help on
  // the next line, and what an option accepts and its default follow it.
  auto item = [&out](const std::string& name, const std::string& help) {
    out += "  " + name;
    const std::size_t used = 2 + name.size();
    // Leaves at least two spaces between name and help: a name of 16 characters uses 18 columns
    // and stays on the line, one of 17 uses 19 and sends its help to the next.
    out += used + 1 < kHelpColumn ? std::string(kHelpColumn - used, ' ')
                                  : "\n" + std::string(kHelpColumn, ' ');
    out += wrapped(help);
  };
  const std::string indent(kHelpColumn, ' ');
  if (!arguments_.empty()) out += "\nArguments:\n";
  for (const Argument& a : arguments_) item(a.name, a.help);
  out += "\nOptions:\n";
  for (const Entry& e : entries_) {
    const std::string value = e.value_optional ? " [" + e.value + "]" : " " + e.value;
    item(e.value.empty() ? e.name : e.name + value, e.help);
    std::string detail;
    if (!e.accepts.empty()) detail += e.accepts;
    if (!e.default_text.empty())
      detail += (detail.empty() ? "default: " : "; default: ") + e.default_text;
    // wrapped() counts from the help column without writing the indent of its first line, so that
    // is added here.
    if (!detail.empty()) out += indent + wrapped(detail);
  }
  // These three are handled inside parse() and have no table entry, so their lines are written by
  // hand and must follow any change there.
  item("--help", "show this and exit");
  item("--version", "show the version and exit");
  item("--", "end the options: what follows is an argument, though it begins with -");
  return out;
}

std::string CommandLine::version_line() const { return program_ + " " + CW_VERSION; }

}  // namespace cw::cli
