#pragma once

// The one form of every message the listener's programs write on standard
// error: "PROGRAM: MESSAGE" on a line of its own. A message may hold a
// reason in the system's or a library's own words, and on Windows those end
// in a period and CR LF ("The system cannot find the file specified.\r\n"),
// which would leave what follows them, a ")" or nothing, on a line of its
// own. Every message goes through message_line(), which makes it one line
// whatever it holds.

#include <string>
#include <string_view>

namespace cw::cli {

// "PROGRAM: MESSAGE\n", the message on one line: a line end (with the
// spaces around it) at the end of the message or before a closing bracket
// goes, with a period just before it; any other goes to one space.
std::string message_line(std::string_view program, std::string_view message);

// Writes message_line() on standard error.
void say(std::string_view program, std::string_view message);

}  // namespace cw::cli
