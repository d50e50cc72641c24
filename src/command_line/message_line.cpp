/*
 * Builds a one-line message by copying its characters and treating each run of white space as a
 * unit, then writes the result to standard error in a single call and flushes it.
 */
#include "command_line/message_line.hpp"

#include <cstdio>

namespace cw::cli {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string message_line(std::string_view program, std::string_view message) {
  std::string line(program);
  line += ": ";
  for (std::size_t at = 0; at < message.size();) {
    if (!is_space(message[at])) {
      line += message[at++];
      continue;
    }
    // The whole run up to `end` is judged at once: in "open (not found.\r\n)" it breaks and meets
    // ')', giving "open (not found)".
    std::size_t end = at;
    bool breaks = false;
    for (; end < message.size() && is_space(message[end]); ++end)
      breaks = breaks || message[end] == '\r' || message[end] == '\n';
    const bool closes =
        end == message.size() || message[end] == ')' || message[end] == ']';
    if (!breaks) {
      // Spaces inside a line are the message's own; trailing ones go.
      if (end < message.size()) line.append(message, at, end - at);
    } else if (closes) {
      // One period goes at most, so "wait...\n" becomes "wait..".
      if (line.ends_with('.')) line.pop_back();
    } else {
      line += ' ';
    }
    at = end;
  }
  return line + "\n";
}

void say(std::string_view program, std::string_view message) {
  const std::string line = message_line(program, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace cw::cli
