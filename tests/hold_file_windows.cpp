// Holds a file open the way another program would, until its standard input
// ends, for the end-to-end tests of the Windows build:
//
//   cw_hold_file receiver|spreadsheet|reader PATH
//
// receiver: appends to the file, sharing reading and writing (a receiver
// program writing its log); spreadsheet: reads and writes it, sharing only
// reading (as spreadsheets hold an open table); reader: reads it, sharing
// everything. Prints "holding" once the file is open; exits 1 when the open
// fails.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  DWORD access = 0;
  DWORD share = 0;
  if (std::strcmp(argv[1], "receiver") == 0) {
    access = FILE_APPEND_DATA;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (std::strcmp(argv[1], "spreadsheet") == 0) {
    access = GENERIC_READ | GENERIC_WRITE;
    share = FILE_SHARE_READ;
  } else if (std::strcmp(argv[1], "reader") == 0) {
    access = GENERIC_READ;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else {
    return 2;
  }
  HANDLE file = CreateFileA(argv[2], access, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::printf("holding\n");
  std::fflush(stdout);
  char buffer[64];
  DWORD count = 0;
  while (
      ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
      count > 0) {
  }
  CloseHandle(file);
  return 0;
}
