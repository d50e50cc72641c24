// The platform on Windows, through the Windows API alone: no C runtime stream
// is involved, so nothing translates the bytes written.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "platform.hpp"

namespace cw {

namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Other programs may go on reading, writing and deleting (or renaming) the
// files that the decoder has open, as on POSIX systems: a receiver can keep
// appending to its log while it is decoded.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes all of `bytes` to `handle`, in pieces that a DWORD can count.
bool write_all(HANDLE handle, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), size, &written, nullptr) || written == 0) {
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

class StandardOutput final : public ByteSink {
 public:
  bool write(std::span<const char> bytes) override {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           write_all(handle, bytes);
  }
};

// The console shows the output's bytes in its output code page. The degree
// sign is written in Shift_JIS, so while the decoder runs the console is put
// on code page 932, and it is given back when the decoder ends: by returning
// from main, by Ctrl+C or Ctrl+Break, or by the window closing.
constexpr UINT kShiftJis = 932;
UINT original_code_page = 0;

void restore_code_page() {
  if (original_code_page != 0) SetConsoleOutputCP(original_code_page);
}

// Runs on its own thread when the user ends the decoder; returning FALSE
// lets Windows go on to end the process as it always does.
BOOL WINAPI on_console_event(DWORD) {
  restore_code_page();
  return FALSE;
}

}  // namespace

File::~File() { close(); }

bool File::close() {
  if (!is_open()) return true;
  const bool closed = CloseHandle(native(handle_)) != 0;
  handle_ = kNoHandle;
  return closed;
}

ReadResult File::read(std::span<char> into) {
  const auto size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  DWORD count = 0;
  if (ReadFile(native(handle_), into.data(), size, &count, nullptr))
    return {.count = count};
  // A pipe whose writer has gone is at its end, not broken.
  if (GetLastError() == ERROR_BROKEN_PIPE) return {.count = 0};
  return {.failed = true};
}

bool File::write(std::span<const char> bytes) {
  return write_all(native(handle_), bytes);
}

// A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so it
// fails here; so does anything else that is not a file on a disk.
File open_for_reading(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  File file(reinterpret_cast<std::intptr_t>(handle));
  if (file.is_open() && GetFileType(handle) != FILE_TYPE_DISK) return File();
  return file;
}

// CREATE_ALWAYS empties an existing file only once the open has succeeded: a
// file that another program holds without sharing write access, or that is
// read-only, is left as it was.
File open_for_writing(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(reinterpret_cast<std::intptr_t>(handle));
}

ByteSink& standard_output() {
  static StandardOutput output;
  return output;
}

bool standard_output_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Writes to a pipe whose reader has gone fail with an error, so nothing else
// is needed for them. Standard handles never stand in for files here.
void prepare_process() {
  if (!standard_output_is_terminal()) return;
  const UINT code_page = GetConsoleOutputCP();
  if (code_page == kShiftJis || !SetConsoleOutputCP(kShiftJis)) return;
  original_code_page = code_page;
  std::atexit(restore_code_page);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_forever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace cw
