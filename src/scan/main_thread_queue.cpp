/*
 * Post appends a task under the lock and wakes one waiter. The owning thread drains the deque one
 * task at a time, running each outside the lock so a task may post more, and the same loop then
 * runs those too.
 */
#include "scan/main_thread_queue.h"

#include <chrono>

namespace vantrel {

void TPumpedQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTasks.push_back(std::move(task));
  }
  FPosted.notify_one();
}

int TPumpedQueue::RunPending() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FTasks.empty()) return ran;
      task = std::move(FTasks.front());
      FTasks.pop_front();
    }
    task();
    ++ran;
  }
}

int TPumpedQueue::WaitAndRun(int timeoutMs) {
  {
    std::unique_lock<std::mutex> lock(FLock);
    FPosted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !FTasks.empty(); });
  }
  return RunPending();
}

}  // namespace vantrel
