#include "ui/qt_main_thread_queue.h"

#include <mutex>

#include <QCoreApplication>
#include <QThread>

namespace vantrel {

void TQtMainThreadQueue::Post(std::function<void()> task) {
  // Qt's event queue already runs the task after all the posting thread did before this call, but
  // through locks inside Qt that ThreadSanitizer cannot see. This lock, held until the task is
  // queued and taken again before it runs, states the same order where it can see it.
  std::lock_guard<std::mutex> lock(*FHandOver);
  QMetaObject::invokeMethod(
      FContext,
      [handOver = FHandOver, task = std::move(task)] {
        { std::lock_guard<std::mutex> queued(*handOver); }
        task();
      },
      Qt::QueuedConnection);
}

bool TQtMainThreadQueue::IsMainThread() const {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace vantrel
