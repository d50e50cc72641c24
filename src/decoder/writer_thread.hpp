#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "decoder/byte_stream.hpp"
#include "decoder/text_writer.hpp"

namespace cw {

// A channel that writes to the sink on a thread of its own, so that the
// caller goes on filling the next buffer while the system takes the last one.
// It has kBufferCount buffers, used in turn: the caller fills one while the
// thread writes those passed on before it, and waits only when all the others
// are still waiting to be written. Nothing is allocated after construction.
class WriterThread final : public OutputChannel {
 public:
  // One buffer being filled and three passed on: enough for the thread to
  // go on writing through a burst of work in the caller, while a pipe holds
  // no more than one buffer anyway.
  static constexpr std::size_t kBufferCount = 4;

  explicit WriterThread(ByteSink& sink);
  // Writes everything passed on, then ends the thread.
  ~WriterThread();

  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  char* buffer() override {
    return buffer_at(passed_on_.load(std::memory_order_relaxed));
  }
  void pass_on(std::size_t size) override;
  bool settle() override;
  bool ok() const override { return ok_.load(std::memory_order_acquire); }

 private:
  using Count = std::uint32_t;

  char* buffer_at(Count count) {
    return storage_.get() + (count % kBufferCount) * kBufferSize;
  }
  // Hands buffer passed_on_ to the thread; a size of 0 tells it to end.
  void hand_over(std::size_t size);
  // Sleeps on `wakeup` until `ready()`, which looks at the counts.
  template <typename Ready>
  void sleep_until(std::condition_variable& wakeup, Ready ready);
  // Wakes the other side after a change of the counts.
  void wake(std::condition_variable& wakeup);
  // The thread's work: writes the buffers in the order they were passed on.
  void write_all();

  ByteSink& sink_;
  std::unique_ptr<char[]> storage_;

  // Buffer n of the turn is buffer_at(n). passed_on_ counts the buffers
  // passed on, and only the caller changes it; written_ counts those that
  // the thread is done with, and only the thread changes it. Both wrap
  // around, and only their difference, at most kBufferCount, is used. The
  // size of a buffer, and its bytes, are set before it is counted as passed
  // on, and the thread reads them only after it has seen that count.
  std::atomic<Count> passed_on_ = 0;
  std::atomic<Count> written_ = 0;
  std::array<std::size_t, kBufferCount> sizes_{};
  std::atomic<bool> ok_ = true;

  // For sleeping: each side sleeps on its own condition until the other
  // changes a count. The counts are atomic, and looked at without the mutex
  // as long as there is no need to sleep.
  std::mutex mutex_;
  std::condition_variable to_thread_;
  std::condition_variable to_caller_;

  std::thread thread_;
};

}  // namespace cw
