#pragma once
#include <memory>
#include <mutex>

#include <QObject>

#include "scan/main_thread_queue.h"

namespace vantrel {

// Posts tasks through the Qt event loop of the thread that owns `context`; tasks posted after the
// context object is gone are dropped with it.
class TQtMainThreadQueue : public TMainThreadQueue {
 public:
  explicit TQtMainThreadQueue(QObject* context) : FContext(context) {}
  void Post(std::function<void()> task) override;
  bool IsMainThread() const override;

 private:
  QObject* FContext;
  std::shared_ptr<std::mutex> FHandOver = std::make_shared<std::mutex>();  // shared with queued tasks
};

}  // namespace vantrel
