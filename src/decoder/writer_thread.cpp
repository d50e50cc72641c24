#include "decoder/writer_thread.hpp"

namespace cw {

namespace {

// How many times the thread gives way to other threads, when it has
// written everything, before it sleeps until the next buffer: some 120 us
// on the development machine (a virtual one), where the caller fills a
// buffer in about 30 us. Falling asleep and being woken once for every
// buffer cost more there: pinned to two cores, the benchmark's run took
// 0.53 s without the yields against 0.46 s with them (medians of 15, on a
// loaded machine).
constexpr int kYieldsBeforeSleep = 300;

}  // namespace

WriterThread::WriterThread(ByteSink& sink)
    : sink_(sink),
      storage_(std::make_unique_for_overwrite<char[]>(kBufferCount * kBufferSize)),
      thread_([this] { write_all(); }) {}

WriterThread::~WriterThread() {
  hand_over(0);
  thread_.join();
}

void WriterThread::pass_on(std::size_t size) {
  if (size > 0) hand_over(size);
}

void WriterThread::hand_over(std::size_t size) {
  const Count passed_on = passed_on_.load(std::memory_order_relaxed);
  sizes_[passed_on % kBufferCount] = size;
  passed_on_.store(passed_on + 1, std::memory_order_release);
  wake(to_thread_);
  // The next buffer of the turn is free once the thread has written what it
  // held the last time round.
  sleep_until(to_caller_, [&] {
    return passed_on + 1 - written_.load(std::memory_order_acquire) < kBufferCount;
  });
}

bool WriterThread::settle() {
  const Count passed_on = passed_on_.load(std::memory_order_relaxed);
  sleep_until(to_caller_,
              [&] { return written_.load(std::memory_order_acquire) == passed_on; });
  return ok();
}

template <typename Ready>
void WriterThread::sleep_until(std::condition_variable& wakeup, Ready ready) {
  if (ready()) return;
  std::unique_lock lock(mutex_);
  wakeup.wait(lock, ready);
}

void WriterThread::wake(std::condition_variable& wakeup) {
  // The sleeper looks at the counts with the mutex held and keeps it until
  // it sleeps; taking the mutex here, after the change, means that it has
  // either seen the change or is asleep and gets the notification.
  { std::lock_guard lock(mutex_); }
  wakeup.notify_one();
}

void WriterThread::write_all() {
  for (Count written = 0;; ++written) {
    auto ready = [&] { return passed_on_.load(std::memory_order_acquire) != written; };
    for (int i = 0; i < kYieldsBeforeSleep && !ready(); ++i) std::this_thread::yield();
    sleep_until(to_thread_, ready);
    const std::size_t size = sizes_[written % kBufferCount];
    if (size == 0) return;
    // Once a write has failed, the rest is dropped.
    if (ok() && !sink_.write({buffer_at(written), size})) {
      ok_.store(false, std::memory_order_release);
    }
    written_.store(written + 1, std::memory_order_release);
    wake(to_caller_);
  }
}

}  // namespace cw
