// The platform on Windows, through the Windows API (wide-character names):
// no C runtime stream is written, so nothing translates the bytes written.
// Link with shell32 (CommandLineToArgvW).

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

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

// Reads up to into.size() bytes from `handle`, in pieces that a DWORD can
// count.
ReadResult read_some(HANDLE handle, std::span<char> into) {
  const auto size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  DWORD count = 0;
  if (ReadFile(handle, into.data(), size, &count, nullptr)) return {.count = count};
  // A pipe whose writer has gone is at its end, not broken.
  if (GetLastError() == ERROR_BROKEN_PIPE) return {.count = 0};
  return {.failed = true};
}

std::string utf8_of(const wchar_t* wide) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating zero
  return text;
}

// Opens `path` with `access`, shared with everyone, creating it or not as
// `disposition` says.
HANDLE open_shared(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(wide_path(path).c_str(), access, kShareAll, nullptr, disposition,
                     flags, nullptr);
}

bool identity_of(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {
      info.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

class StandardInput final : public ByteSource {
 public:
  ReadResult read(std::span<char> into) override {
    return read_some(GetStdHandle(STD_INPUT_HANDLE), into);
  }
};

class StandardOutput final : public ByteSink {
 public:
  bool write(std::span<const char> bytes) override {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           write_all(handle, bytes);
  }
};

// Whether a standard handle is missing: none was given, or the one given
// is no file, pipe or console.
bool missing(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  SetLastError(NO_ERROR);
  return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

bool input_closed_at_start = false;
bool output_closed_at_start = false;

// The console shows the output's bytes in its output code page. The degree
// sign is written in Shift_JIS, so while the decoder runs the console is put
// on code page 932, and it is given back when the decoder ends: by returning
// from main, by Ctrl+C or Ctrl+Break, or by the window closing.
constexpr UINT kShiftJis = 932;
UINT original_code_page = 0;

void restore_code_page() {
  if (original_code_page != 0) SetConsoleOutputCP(original_code_page);
}

// Ctrl+C and Ctrl+Break, once deferred, are noted here, and a read sees the
// note before it starts. The input is a file on a disk (open_for_reading
// takes nothing else), whose reads never wait for more input, so the note is
// seen within a read of the file's; CancelSynchronousIo, which would wake a
// read that waits, could as well cut short a write of the table on the same
// thread.
enum class InterruptState { not_deferred, deferred, happened };
std::atomic<InterruptState> interrupt_state = InterruptState::not_deferred;

// Runs on a thread of its own when the user ends the program. The first
// Ctrl+C or Ctrl+Break of a deferring run is noted and handled; for any
// other event, returning FALSE lets Windows go on to end the process as it
// always does.
BOOL WINAPI on_console_event(DWORD event) {
  InterruptState expected = InterruptState::deferred;
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) &&
      interrupt_state.compare_exchange_strong(expected, InterruptState::happened)) {
    return TRUE;
  }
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
  if (interrupt_state.load() == InterruptState::happened) return {.interrupted = true};
  return read_some(native(handle_), into);
}

bool File::write(std::span<const char> bytes) {
  return write_all(native(handle_), bytes);
}

bool File::seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(native(handle_), to, nullptr, FILE_BEGIN) != 0;
}

bool File::size(std::uint64_t& bytes) const {
  LARGE_INTEGER length;
  if (GetFileType(native(handle_)) != FILE_TYPE_DISK ||
      !GetFileSizeEx(native(handle_), &length))
    return false;
  bytes = static_cast<std::uint64_t>(length.QuadPart);
  return true;
}

bool File::identity(FileIdentity& identity) const {
  return identity_of(native(handle_), identity);
}

// As CREATE_ALWAYS does, this empties only a file on a disk: a device (NUL)
// is written as it is.
bool File::truncate() {
  if (GetFileType(native(handle_)) != FILE_TYPE_DISK) return true;
  return seek(0) && SetEndOfFile(native(handle_)) != 0;
}

// A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so it
// fails here; so does anything else that is not a file on a disk.
File open_for_reading(const char* path) {
  HANDLE handle = open_shared(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  File file(reinterpret_cast<std::intptr_t>(handle));
  if (file.is_open() && GetFileType(handle) != FILE_TYPE_DISK) return File();
  return file;
}

// OPEN_ALWAYS keeps what an existing file holds: a file that another
// program holds without sharing write access, or that is read-only, cannot be
// opened and is left as it was.
File open_for_writing(const char* path) {
  HANDLE handle = open_shared(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  return File(reinterpret_cast<std::intptr_t>(handle));
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, as
// the file is then, even while another program appends too.
File open_for_appending(const char* path) {
  HANDLE handle = open_shared(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL);
  return File(reinterpret_cast<std::intptr_t>(handle));
}

// The read end as a C runtime descriptor, which owns its handle from then on.
InProcessPipe open_pipe() {
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) return {};
  const int descriptor =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(read_end), _O_RDONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return {};
  }
  return {.read_descriptor = descriptor,
          .write_end = File(reinterpret_cast<std::intptr_t>(write_end))};
}

void close_descriptor(int descriptor) { _close(descriptor); }

bool standard_input_is_file() {
  return GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_DISK;
}

// ReOpenFile gives a handle with a file pointer of its own; where it cannot
// (Wine's handles for the files it was given), a duplicate shares the
// pointer.
File reopen_standard_input() {
  if (!standard_input_is_file()) return File();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE handle = ReOpenFile(input, GENERIC_READ, kShareAll, 0);
  if (handle == INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &handle, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return File();
  return File(reinterpret_cast<std::intptr_t>(handle));
}

ByteSink& standard_output() {
  static StandardOutput output;
  return output;
}

ByteSource& standard_input() {
  static StandardInput input;
  return input;
}

void binary_standard_input() { _setmode(_fileno(stdin), _O_BINARY); }

bool standard_output_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool standard_error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

PathStatus path_status(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide_path(path).c_str(), GetFileExInfoStandard, &data))
    return {};
  PathStatus status;
  status.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? PathStatus::Kind::kDirectory
                    : PathStatus::Kind::kFile;
  // FILETIME counts 100 ns since 1601; 11644473600 s lie between 1601 and 1970.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  status.modified_seconds = static_cast<double>(ticks) * 1e-7 - 11644473600.0;
  // FILE_FLAG_BACKUP_SEMANTICS opens directories too; no access right is
  // needed to read the identity.
  HANDLE handle = open_shared(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle != INVALID_HANDLE_VALUE) {
    if (GetFileType(handle) != FILE_TYPE_DISK) status.kind = PathStatus::Kind::kOther;
    identity_of(handle, status.identity);
    CloseHandle(handle);
  }
  return status;
}

bool standard_input_identity(FileIdentity& identity) {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_DISK && identity_of(handle, identity);
}

bool standard_output_identity(FileIdentity& identity) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_DISK && identity_of(handle, identity);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::wstring wide_path(const std::string& path) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
  wide.pop_back();
  return wide;
}

// Writes to a pipe whose reader has gone fail with an error, so nothing else
// is needed for them. Standard handles never stand in for files here.
void prepare_process() {
  input_closed_at_start = missing(STD_INPUT_HANDLE);
  output_closed_at_start = missing(STD_OUTPUT_HANDLE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (!standard_output_is_terminal()) return;
  const UINT code_page = GetConsoleOutputCP();
  if (code_page == kShiftJis || !SetConsoleOutputCP(kShiftJis)) return;
  original_code_page = code_page;
  std::atexit(restore_code_page);
}

void defer_interrupts() { interrupt_state.store(InterruptState::deferred); }

// The status that Windows gives a process that Ctrl+C ends.
void end_as_interrupted() {
  restore_code_page();
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

bool standard_input_was_closed() { return input_closed_at_start; }

bool standard_output_was_closed() { return output_closed_at_start; }

std::string last_system_error() {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? utf8_of(text) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  return message;
}

void wait_forever() {
  InterruptState expected = InterruptState::deferred;
  if (!interrupt_state.compare_exchange_strong(expected, InterruptState::not_deferred) &&
      expected == InterruptState::happened) {
    end_as_interrupted();
  }
  for (;;) Sleep(INFINITE);
}

bool interrupted() { return interrupt_state.load() == InterruptState::happened; }

QuietStandardError::QuietStandardError() {
  std::fflush(stderr);
  const int null = _open("NUL", _O_WRONLY);
  if (null == -1) return;
  saved_ = _dup(2);
  if (saved_ != -1) {
    _dup2(null, 2);
    const int copy = _dup(saved_);
    if (copy != -1) visible_ = _fdopen(copy, "w");
    if (copy != -1 && visible_ == nullptr) _close(copy);
    if (visible_ != nullptr) std::setvbuf(visible_, nullptr, _IONBF, 0);
  }
  _close(null);
}

QuietStandardError::~QuietStandardError() {
  if (visible_ != nullptr) std::fclose(visible_);
  if (saved_ == -1) return;
  std::fflush(stderr);
  _dup2(saved_, 2);
  _close(saved_);
}

}  // namespace cw
