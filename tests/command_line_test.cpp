// The option table: what it takes, what it refuses and says, and the usage
// it writes; and the one line every message is written as.

#include "command_line/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command_line/message_line.hpp"

namespace {

using cw::cli::CommandLine;
using cw::cli::Outcome;
using cw::cli::Parsed;

// Runs small command lines through a parser built from a fixed option table, and compares the
// outcome, the exact message and the variables written. One helper builds the table over a set of
// plain variables, and another puts a program name in front of the words and parses them, so most
// cases need only list their words. The case of an optional value builds its own table, as the
// shared one has no such option. The last cases leave parsing aside and check how a message is
// turned into a single output line.
struct Targets {
  double tone = 0;
  double wpm = 0;
  double pitch = 0;
  // The starting values double as the defaults the usage prints, so changing 8000 here also
  // changes the expected "default: 8000" there.
  int rate = 8000;
  std::uint64_t seed = 1;
  std::string output;
  bool raw = false;
  std::string input;
  std::string start;
};

// The table keeps referring to t after this returns, since parsing writes the results there. The
// Targets must therefore outlive the CommandLine.
CommandLine table(Targets& t) {
  CommandLine cli("prog", "Does a thing.");
  cli.number("--tone", "HZ", "the tone; 0: found", t.tone, 0, 96000);
  // Zero lies outside 5 to 60 and is accepted besides it, so 0 and 5 pass while 3 is refused.
  cli.number_or_zero("--wpm", "N", "the speed; 0: found", t.wpm, 5, 60);
  // The final true leaves the upper end out: 3999.99 passes, 4000 is refused, and the range is
  // worded "200 to below 4000".
  cli.number_or_zero("--pitch", "HZ", "the pitch; 0: found", t.pitch, 200, 4000, true);
  cli.integer("--rate", "HZ", "samples a second", t.rate, 8000, 192000);
  cli.integer("--seed", "N", "of the noise", t.seed, 0, UINT64_MAX);
  cli.text("-o", "FILE", "append to FILE", t.output, "standard output");
  cli.custom("--start", "TIME", "when it began", "HH:MM:SS", "the clock",
             [&t](std::string_view text) {
               // The reader reports through its return value: text refuses the word and becomes
               // the whole message, with no "option --start:" put before it, while an empty string
               // accepts it.
               if (text != "12:00:00") return std::string("--start: no time");
               t.start = text;
               return std::string();
             });
  cli.flag("--raw", "raw samples", t.raw);
  cli.argument("INPUT", "the input", t.input);
  return cli;
}

// The words are taken by value, so adding the program name leaves the caller's list as it was.
Parsed parse(Targets& t, std::vector<const char*> args) {
  // Parsing expects the program name first, as in main; without it the first real word would be
  // taken for the name.
  args.insert(args.begin(), "prog");
  // No null pointer follows the last word, unlike main's argv, so the count alone marks the end.
  return table(t).parse(static_cast<int>(args.size()), args.data());
}

// The seed is 2^64 - 1, which a double cannot hold exactly, so it survives only if whole numbers
// are never read by way of a double. Both ways of giving a value appear, "--seed N" and
// "--rate=N", and the lone "-" has to count as the INPUT, not as an option.
TEST(CommandLine, SetsEachKindOfOptionAndTheArgument) {
  Targets t;
  const Parsed p =
      parse(t, {"--tone", "700.5", "--rate=48000", "--seed", "18446744073709551615", "-o",
                "log.txt", "--start", "12:00:00", "--raw", "-"});
  ASSERT_EQ(p.outcome, Outcome::kRun) << p.message;
  EXPECT_EQ(t.tone, 700.5);
  EXPECT_EQ(t.rate, 48000);
  EXPECT_EQ(t.seed, UINT64_MAX);
  EXPECT_EQ(t.output, "log.txt");
  EXPECT_EQ(t.start, "12:00:00");
  EXPECT_TRUE(t.raw);
  EXPECT_EQ(t.input, "-");
}

TEST(CommandLine, TakesZeroOrANumberInTheRangeWhereZeroMeansFindIt) {
  for (const char* wpm : {"0", "5", "60", "12.5"}) {
    Targets t;
    // Starts at a value no case expects. With the usual 0, the "0" case would pass even if nothing
    // were written.
    t.wpm = -1;
    const Parsed p = parse(t, {"--wpm", wpm, "in"});
    ASSERT_EQ(p.outcome, Outcome::kRun) << wpm << ": " << p.message;
    EXPECT_EQ(t.wpm, std::stod(wpm));
  }
  for (const char* pitch : {"0", "200", "3999.99"}) {
    Targets t;
    t.pitch = -1;
    const Parsed p = parse(t, {"--pitch", pitch, "in"});
    ASSERT_EQ(p.outcome, Outcome::kRun) << pitch << ": " << p.message;
    EXPECT_EQ(t.pitch, std::stod(pitch));
  }
}

// After "--" every word is an argument, however it begins.
TEST(CommandLine, DoubleDashEndsTheOptions) {
  // Here raw tells whether a --raw was read as an option, which can happen only before the "--".
  struct Case {
    std::vector<const char*> args;
    const char* input;
    bool raw;
  };
  const Case cases[] = {
      {{"--", "-x.wav"}, "-x.wav", false}, {{"--raw", "--", "--help"}, "--help", true},
      {{"--", "--"}, "--", false},         {{"--", "-"}, "-", false},
      {{"--", "--raw"}, "--raw", false},
  };
  for (const Case& c : cases) {
    Targets t;
    const Parsed p = parse(t, c.args);
    ASSERT_EQ(p.outcome, Outcome::kRun) << c.input << ": " << p.message;
    EXPECT_EQ(t.input, c.input);
    EXPECT_EQ(t.raw, c.raw) << c.input;
  }
  Targets t;
  // After "--" the -o is a second argument, so the complaint is about the count and not about a
  // missing FILE.
  EXPECT_EQ(parse(t, {"--", "in", "-o"}).message,
            "'-o' is one argument too many (one INPUT at a time)");
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
  Targets t;
  // Words are read from left to right and the first one that settles the outcome wins: the bad
  // tone stops parsing before --help is seen, and in the next check --help comes first and the
  // tone is never judged.
  EXPECT_EQ(parse(t, {"--tone", "x", "--help"}).outcome, Outcome::kError);
  EXPECT_EQ(parse(t, {"--help", "--tone", "x"}).outcome, Outcome::kHelp);
  // No INPUT is given here, so --version has to take effect before the check for a missing
  // argument.
  EXPECT_EQ(parse(t, {"--version"}).outcome, Outcome::kVersion);
  EXPECT_EQ(table(t).version_line(), std::string("prog ") + CW_VERSION);
}

struct Refusal {
  std::vector<const char*> args;
  const char* message;
};

// Several rows guard against what the C number readers let through: strtod skips the space in "
// 700", stops quietly after the digits of "700Hz" and accepts "inf" and "nan", and a nan is
// neither below nor above a bound. For the seed, strtoull would turn "-1" into
// 18446744073709551615, which is within the range.
TEST(CommandLine, RefusesWithAMessageNamingTheOptionAndWhatItTakes) {
  const Refusal refusals[] = {
      {{"--tone", "abc", "in"}, "option --tone: 'abc' is not a number from 0 to 96000"},
      {{"--tone", "inf", "in"}, "option --tone: 'inf' is not a number from 0 to 96000"},
      {{"--tone", "nan", "in"}, "option --tone: 'nan' is not a number from 0 to 96000"},
      {{"--tone", "700Hz", "in"},
       "option --tone: '700Hz' is not a number from 0 to 96000"},
      {{"--tone", " 700", "in"}, "option --tone: ' 700' is not a number from 0 to 96000"},
      {{"--tone", "", "in"}, "option --tone: '' is not a number from 0 to 96000"},
      {{"--tone", "-1", "in"}, "option --tone: '-1' is not a number from 0 to 96000"},
      {{"--tone=96000.01", "in"},
       "option --tone: '96000.01' is not a number from 0 to 96000"},
      {{"--rate", "1e10", "in"},
       "option --rate: '1e10' is not a whole number from 8000 to 192000"},
      {{"--rate", "0.5", "in"},
       "option --rate: '0.5' is not a whole number from 8000 to 192000"},
      {{"--rate", "99999999999999999999", "in"},
       "option --rate: '99999999999999999999' is not a whole number from 8000 to 192000"},
      {{"--seed", "-1", "in"},
       "option --seed: '-1' is not a whole number from 0 to 18446744073709551615"},
      {{"--start", "noon", "in"}, "--start: no time"},
      {{"--wpm", "3", "in"}, "option --wpm: '3' is neither 0 nor a number from 5 to 60"},
      {{"--wpm", "-0.5", "in"},
       "option --wpm: '-0.5' is neither 0 nor a number from 5 to 60"},
      {{"--wpm", "60.5", "in"},
       "option --wpm: '60.5' is neither 0 nor a number from 5 to 60"},
      {{"--wpm"}, "option --wpm needs a value (N, 0, or 5 to 60)"},
      {{"--pitch", "4000", "in"},
       "option --pitch: '4000' is neither 0 nor a number from 200 to below 4000"},
      {{"--pitch", "199.9", "in"},
       "option --pitch: '199.9' is neither 0 nor a number from 200 to below 4000"},
      {{"-o", "a", "-o", "b", "in"}, "option -o is given twice"},
      {{"--tone", "1", "--tone=1", "in"}, "option --tone is given twice"},
      {{"--raw", "in", "--raw"}, "option --raw is given twice"},
      {{"--start", "12:00:00", "--start", "12:00:00", "in"},
       "option --start is given twice"},
      {{"--tone"}, "option --tone needs a value (HZ, 0 to 96000)"},
      {{"in", "-o"}, "option -o needs a value (FILE)"},
      {{"-o", "", "in"}, "option -o needs a FILE, not ''"},
      {{"--raw=yes", "in"}, "option --raw takes no value"},
      {{"--loud", "in"}, "unknown option '--loud' (--help lists them)"},
      {{"--loud=3", "in"}, "unknown option '--loud' (--help lists them)"},
      {{"in", "more"}, "'more' is one argument too many (one INPUT at a time)"},
      {{}, "no INPUT given (--help says how to call prog)"},
  };
  // Both checks are EXPECT, so one wrong message does not hide the rows after it.
  for (const Refusal& r : refusals) {
    Targets t;
    const Parsed p = parse(t, r.args);
    EXPECT_EQ(p.outcome, Outcome::kError) << r.message;
    EXPECT_EQ(p.message, r.message);
  }
}

// An option whose value may be left out, beside an argument that need not
// be given: the value only after "=", a bare option its reader told "".
TEST(CommandLine, TakesAnOptionalValueOnlyAfterAnEqualsSign) {
  const struct {
    std::vector<const char*> args;
    bool given;
    std::string value;
    std::string argument;
  } cases[] = {
      {{}, false, "", ""},
      {{"--device"}, true, "", ""},
      {{"--device=hw:1"}, true, "hw:1", ""},
      {{"--device", "hw:1"}, true, "", "hw:1"},
      {{"--device", "-o", "log"}, true, "", ""},
  };
  // In the row "--device", "hw:1" the option is read bare and hw:1 becomes the INPUT; in the row
  // with "-o", "log" the -o is still read as an option of its own.
  for (const auto& c : cases) {
    bool given = false;
    // "unset" differs from the "" that a bare option passes, so a reader called with nothing can
    // be told from one never called.
    std::string value = "unset", argument, output;
    CommandLine cli("prog", "Does a thing.");
    cli.optional("--device", "NAME", "a device", "none", [&](std::string_view text) {
      given = true;
      value = text;
      return std::string();
    });
    cli.text("-o", "FILE", "append to FILE", output, "standard output");
    // The false makes the INPUT optional; without it the empty row would be refused.
    cli.argument("INPUT", "the input", argument, false);
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "prog");
    const Parsed p = cli.parse(static_cast<int>(args.size()), args.data());
    ASSERT_EQ(p.outcome, Outcome::kRun) << p.message;
    EXPECT_EQ(given, c.given);
    if (c.given) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(argument, c.argument);
    // The brackets mark the value as optional. Descriptions start after 20 characters: 2 spaces,
    // the 15 of "--device [NAME]", then 3 more.
    EXPECT_NE(cli.usage().find("  --device [NAME]   a device\n"), std::string::npos)
        << cli.usage();
  }
}

TEST(CommandLine, TheUsageListsEveryOptionWithWhatItTakesAndItsDefault) {
  Targets t;
  // Set before the table is built, to show that the printed default comes from the variable: 0.25
  // appears, not the usual 0.
  t.tone = 0.25;
  // The whole text is compared, so order and spacing count. Options appear in the order they were
  // added, followed by --help, --version and "--", which the parser supplies itself.
  EXPECT_EQ(
      table(t).usage(),
      "Usage: prog [OPTIONS] INPUT\n"
      "Does a thing.\n"
      "\n"
      "Arguments:\n"
      "  INPUT             the input\n"
      "\n"
      "Options:\n"
      "  --tone HZ         the tone; 0: found\n"
      "                    0 to 96000; default: 0.25\n"
      "  --wpm N           the speed; 0: found\n"
      "                    0, or 5 to 60; default: 0\n"
      "  --pitch HZ        the pitch; 0: found\n"
      "                    0, or 200 to below 4000; default: 0\n"
      "  --rate HZ         samples a second\n"
      "                    8000 to 192000; default: 8000\n"
      "  --seed N          of the noise\n"
      "                    0 to 18446744073709551615; default: 1\n"
      "  -o FILE           append to FILE\n"
      "                    default: standard output\n"
      "  --start TIME      when it began\n"
      "                    HH:MM:SS; default: the clock\n"
      "  --raw             raw samples\n"
      "  --help            show this and exit\n"
      "  --version         show the version and exit\n"
      "  --                end the options: what follows is an argument, though it\n"
      "                    begins with -\n");
}

struct Message {
  const char* name;
  const char* message;
  const char* line;  // as written, after "prog: "
};

// Windows' own words end in a period and CR LF, which must not leave a ")"
// or an empty line behind.
TEST(MessageLine, EveryMessageIsOneLineWhateverTheSystemsWordsHold) {
  // A period is dropped only together with a line end after it: "specified.\r\n)" becomes
  // "specified)", while "3.5 s. (x.)" stays whole. Inside a message a line end becomes one space,
  // and "\r\n" counts as one line end, not two.
  const Message cases[] = {
      {"Plain", "option -o is given twice", "option -o is given twice"},
      {"WindowsReasonInBrackets",
       "a.wav: not an audio file that can be read (System error : The system cannot "
       "find the file specified.\r\n)",
       "a.wav: not an audio file that can be read (System error : The system cannot "
       "find the file specified)"},
      {"WindowsReasonAtTheEnd", "a.wav: Access is denied.\r\n",
       "a.wav: Access is denied"},
      {"WindowsReasonInSquareBrackets", "x [Access is denied. \r\n]",
       "x [Access is denied]"},
      {"LineEndInside", "the first\r\nthe second", "the first the second"},
      {"BareLineEndsInside", "one\ntwo\rthree", "one two three"},
      {"TrailingSpaces", "said  \t", "said"},
      {"SpacesInsideKept", "a  b", "a  b"},
      {"PeriodsWithoutALineEndKept", "3.5 s. (x.)", "3.5 s. (x.)"},
      {"PosixReason",
       "log.txt: cannot be opened to append to (No such file or directory)",
       "log.txt: cannot be opened to append to (No such file or directory)"},
  };
  for (const Message& m : cases) {
    EXPECT_EQ(cw::cli::message_line("prog", m.message),
              std::string("prog: ") + m.line + "\n")
        << m.name;
  }
}

}  // namespace
