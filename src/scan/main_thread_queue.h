#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel {

// Runs tasks on the owner's main thread, in the order posted. Workers reach the window only
// through it. The window posts through its event loop; the command line and tests use
// TPumpedQueue below.
class TMainThreadQueue {
 public:
  virtual ~TMainThreadQueue() = default;
  virtual void Post(std::function<void()> task) = 0;
  virtual bool IsMainThread() const = 0;
};

// A queue that the main thread drains itself.
class TPumpedQueue : public TMainThreadQueue {
 public:
  TPumpedQueue() : FOwner(std::this_thread::get_id()) {}
  void Post(std::function<void()> task) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == FOwner; }

  // Runs every task posted so far (and those they post); returns how many ran.
  int RunPending();
  // Waits up to `timeoutMs` for a task, then runs what is pending; returns how many ran.
  int WaitAndRun(int timeoutMs);

 private:
  std::thread::id FOwner;
  std::mutex FLock;
  std::condition_variable FPosted;
  std::deque<std::function<void()>> FTasks;
};

}  // namespace vantrel
