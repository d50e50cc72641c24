/*
 * Builds a synthetic receiver log in memory, then writes it out in one call. One generator, seeded
 * once per log, supplies the random choices, so the order of draws shapes the output: adding or
 * moving one changes what follows. Satellite time and reset counters carry over from line to line.
 */
#include "generate_input.hpp"

#include <cstdio>
#include <random>
#include <string_view>

namespace cw::bench {

namespace {

// Uniform integers from a fixed generator with arithmetic of our own, so that
// the file does not depend on how a library implements its distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::int64_t between(std::int64_t low, std::int64_t high) {
    // Both ends are included: between(0, 99) takes the draw modulo 100. `low` must not exceed
    // `high`, as high = low - 1 would divide by zero.
    return low + static_cast<std::int64_t>(engine_() %
                                           static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::mt19937_64 engine_;
};

void put_hex(std::string& line, std::int64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    // Negative values come out in two's complement cut to `digits`: -20000 in four digits is B1E0.
    line += kDigits[(static_cast<std::uint64_t>(value) >> shift) & 0xF];
  }
}

}  // namespace

std::string generate_log(std::int64_t frames, std::uint64_t seed) {
  Random random(seed);
  std::int64_t sattime = 0x00100000;
  int resets[5] = {1, 0, 2, 0, 1};
  std::string log;
  std::string line;
  // Only "02" lines advance `frame`, so the log has more lines than `frames`; zero or less gives
  // an empty log.
  for (std::int64_t frame = 0; frame < frames;) {
    line.clear();
    std::int64_t seconds = sattime % 86400;
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ",
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
    line += stamp;
    std::int64_t kind = random.between(0, 99);
    if (kind < 6) {
      line += "noise, SNR ";
      line += std::to_string(random.between(0, 9));
      line += " dB";
    } else if (kind < 8) {
      // Drops the stamp too, leaving just CR LF.
      line.clear();
    } else {
      line += kind < 9 ? "03" : "02";
      sattime += random.between(10, 20);
      if (random.between(0, 999) == 0) ++resets[random.between(0, 4)];
      put_hex(line, sattime, 8);
      put_hex(line, random.between(0, 255), 2);
      for (int reset : resets) put_hex(line, reset, 2);
      put_hex(line, random.between(3500, 4200), 4);     // vv, mV
      put_hex(line, random.between(50, 900), 4);        // vc, mA
      put_hex(line, random.between(-20000, 45000), 4);  // vt1, m°C
      put_hex(line, random.between(-30000, 30000), 4);  // vt2
      put_hex(line, random.between(-5000, 60000), 4);   // rg1
      put_hex(line, random.between(-32768, 32767), 4);  // rg2
      if (kind >= 9) ++frame;
    }
    line += "\r\n";
    log += line;
  }
  return log;
}

bool write_log(const std::string& path, std::int64_t frames, std::uint64_t seed) {
  std::string log = generate_log(frames, seed);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(log.data(), 1, log.size(), file) == log.size();
  // Closing comes first so that it also happens after a short write; it can itself fail when
  // buffered bytes are flushed.
  return std::fclose(file) == 0 && written;
}

}  // namespace cw::bench
