// The floor that the decoder is measured against: reads "inputCW.txt" from
// the current directory to its end and writes the given numbers of bytes to
// standard output and to "outputCW.csv", in large blocks, doing no other work.
//
//   cw_bench_floor CONSOLE_BYTES CSV_BYTES

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t kBlock = 64 * 1024;

bool write_bytes(int fd, const std::vector<char>& block, long long count) {
  while (count > 0) {
    ssize_t written = write(fd, block.data(),
                            static_cast<std::size_t>(std::min<long long>(count, kBlock)));
    if (written <= 0) return false;
    count -= written;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long long console_bytes = std::atoll(argv[1]);
  long long csv_bytes = std::atoll(argv[2]);
  std::vector<char> block(kBlock, 'x');

  int input = open("inputCW.txt", O_RDONLY);
  int csv = open("outputCW.csv", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (input < 0 || csv < 0) return 1;
  // Reads and writes interleave as in the decoder: output in step with input.
  std::vector<char> chunk(kBlock);
  long long console_left = console_bytes;
  long long csv_left = csv_bytes;
  off_t input_size = lseek(input, 0, SEEK_END);
  lseek(input, 0, SEEK_SET);
  long long chunks = std::max<long long>(1, (input_size + kBlock - 1) / kBlock);
  for (long long i = 0; i < chunks; ++i) {
    if (read(input, chunk.data(), kBlock) < 0) return 1;
    long long console_part = console_left / (chunks - i);
    long long csv_part = csv_left / (chunks - i);
    if (!write_bytes(STDOUT_FILENO, block, console_part) ||
        !write_bytes(csv, block, csv_part)) {
      return 1;
    }
    console_left -= console_part;
    csv_left -= csv_part;
  }
  close(csv);
  close(input);
  return 0;
}
