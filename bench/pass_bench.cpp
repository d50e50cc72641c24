// The pass alone, in memory, without pipes or files: what decoding and
// formatting cost per frame. For profiling; the whole program is measured by
// cw_bench.

#include <benchmark/benchmark.h>

#include <cstddef>

#include "decoder/decoder_pass.hpp"
#include "generate_input.hpp"
#include "memory_streams.hpp"

namespace {

// Takes the bytes and forgets them.
class NullSink final : public cw::ByteSink {
 public:
  bool write(std::span<const char> bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

void BM_Pass(benchmark::State& state) {
  const std::int64_t frames = state.range(0);
  const std::string log = cw::bench::generate_log(frames, 1);
  for (auto _ : state) {
    cw::MemorySource input(log);
    NullSink console_sink;
    NullSink csv_sink;
    cw::DirectOutput console_output(console_sink);
    cw::DirectOutput csv_output(csv_sink);
    cw::TextWriter console(console_output);
    cw::TextWriter csv(csv_output);
    benchmark::DoNotOptimize(cw::run_pass(input, console, csv));
    console.flush();
    benchmark::DoNotOptimize(console_sink.bytes() + csv_sink.bytes());
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
}
BENCHMARK(BM_Pass)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
