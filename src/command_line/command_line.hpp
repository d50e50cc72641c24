#pragma once

// The command line of a program, declared once as a table: each option's
// name, its value's name, its help, its default and the values it accepts.
// The same table parses the arguments and writes the usage, so that the two
// never disagree. Numbers are read strictly: the whole argument must be a
// finite number in the option's range, or it is refused with a message that
// names the option and the range; the range the usage states is the one the
// check takes, made from the same numbers. An option given twice is refused,
// and "--" ends the options: what follows it are arguments, "-x.wav" too.
// Every error is a value: parse() gives the message, and the program says it
// (message_line.hpp) and ends.
//
//   CommandLine cli("cw_listen", "copies ...");
//   cli.number("--tone", "HZ", "the beacon's tone; 0: found", tone, 0, 96000);
//   cli.flag("--verbose", "say which tone and speed were taken", verbose);
//   cli.argument("RECORDING", "the audio file; - for standard input", input);
//   const Parsed parsed = cli.parse(argc, argv);

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::cli {

// What to do after parsing.
enum class Outcome {
  kRun,      // the options are set: run the program
  kHelp,     // --help: print usage() to standard output, exit 0
  kVersion,  // --version: print version_line() to standard output, exit 0
  kError,    // print the message to standard error, exit 2
};

struct Parsed {
  Outcome outcome;
  std::string message;  // for kError: what was wrong, naming the option
};

// Reads an option's value into its target; gives what is wrong with the
// text, or an empty string when it was taken.
using ValueReader = std::function<std::string(std::string_view text)>;

class CommandLine {
 public:
  // `program`: its name in messages; `about`: what it does, one sentence.
  CommandLine(std::string program, std::string about);

  // A usage line after the program's name, e.g. "[OPTIONS] RECORDING"; the
  // first is made from the table when none is given.
  void usage_line(std::string line);

  // An option with a number in [min, max]. The target's value before
  // parsing is its default.
  void number(std::string name, std::string value, std::string help, double& target,
              double min, double max);
  // The same for a number that is 0 (most often: "find it") or in [min, max]
  // (in [min, max) where `below_max`: "200 to below 96000").
  void number_or_zero(std::string name, std::string value, std::string help,
                      double& target, double min, double max, bool below_max = false);
  // The same for whole numbers; `default_text`, where given, says what
  // holds without the option in place of the target's value.
  void integer(std::string name, std::string value, std::string help, int& target,
               int min, int max, std::string default_text = {});
  void integer(std::string name, std::string value, std::string help,
               std::uint64_t& target, std::uint64_t min, std::uint64_t max);
  // An option with a text, which must not be empty.
  void text(std::string name, std::string value, std::string help, std::string& target,
            std::string default_text);
  // An option whose value is read by `reader`; `accepts` says what it takes
  // (for the usage and for messages), `default_text` what holds without it.
  void custom(std::string name, std::string value, std::string help, std::string accepts,
              std::string default_text, ValueReader reader);
  // An option without a value, which sets its target.
  void flag(std::string name, std::string help, bool& target);
  // An option whose value may be left out: "--name=value" gives one, a bare
  // "--name" calls `reader` with "".
  void optional(std::string name, std::string value, std::string help,
                std::string default_text, ValueReader reader);
  // An argument that is not an option, in the order declared; "-" is an
  // argument, not an option. One not `required` may be left out, but not
  // before one that is.
  void argument(std::string name, std::string help, std::string& target,
                bool required = true);

  // Options may be given as "--name value" or "--name=value", each once.
  Parsed parse(int argc, const char* const* argv) const;

  // The usage: how to call the program, what it does, and every option with
  // its default and what it accepts.
  std::string usage() const;
  // "PROGRAM VERSION", the project's version.
  std::string version_line() const;

 private:
  struct Entry {
    std::string name;
    std::string value;  // empty for a flag
    std::string help;
    std::string accepts;
    std::string default_text;
    ValueReader reader;  // for a flag: called with ""
    bool value_optional = false;
  };
  struct Argument {
    std::string name;
    std::string help;
    std::string* target;
    bool required;
  };
  void add(Entry entry);
  void add_number(std::string name, std::string value, std::string help, double& target,
                  double min, double max, bool zero_too, bool below_max);
  const Entry* find(std::string_view name) const;

  std::string program_;
  std::string about_;
  std::vector<std::string> usage_lines_;
  std::vector<Entry> entries_;
  std::vector<Argument> arguments_;
};

// Strict number reading, shared with the programs' own checks: the whole of
// `text` must be a finite number (no spaces, no trailing text); false when
// it is not.
bool read_number(std::string_view text, double& value);

// A number as the usage writes it: no trailing zeros ("0.5", "96000").
std::string format_number(double value);

}  // namespace cw::cli
