#include "ui/qt_main_thread_queue.h"

#include <QCoreApplication>
#include <QThread>

namespace vantrel {

void TQtMainThreadQueue::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(FContext, std::move(task), Qt::QueuedConnection);
}

bool TQtMainThreadQueue::IsMainThread() const {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace vantrel
