/*
 * Runs a TCarver on its own thread, fed by the pass. Add copies each chunk's held bytes into a
 * queued read, reusing buffers from FSpare. Run carves the reads in order and records how many
 * files were found. Finish closes the queue, waits for the rest, and rethrows the first error a
 * carve threw. The destructor drops whatever is still queued.
 */
#include "deep/carving_worker.h"

namespace vantrel {

TCarvingWorker::TCarvingWorker(TCarver& carver, std::function<bool()> stop)
    : FCarver(carver), FStop(std::move(stop)), FThread([this] { Run(); }) {}

TCarvingWorker::~TCarvingWorker() {
  if (!FThread.joinable()) return;
  {
    // The pass ended early by an error: what waits is dropped.
    std::lock_guard lock(FLock);
    FQueue.clear();
    FClosed = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TCarvingWorker::Add(const TPassChunk& chunk, std::vector<std::pair<uint64_t, TBootSectorInfo>> boots) {
  std::unique_lock lock(FLock);
  // Add blocks while kQueuedReads reads wait, which bounds memory by stalling the pass.
  FChanged.wait(lock, [this] { return FQueue.size() < kQueuedReads; });
  TRead read;
  if (!FSpare.empty()) {
    read.Bytes = std::move(FSpare.back());
    FSpare.pop_back();
  }
  // The copy runs unlocked so the worker can keep taking reads.
  lock.unlock();
  read.Bytes.assign(chunk.Held.begin(), chunk.Held.end());
  read.Chunk = chunk;
  read.Chunk.Held = TBytes(read.Bytes);  // a vector keeps its buffer when moved
  read.Boots = std::move(boots);
  lock.lock();
  FQueue.push_back(std::move(read));
  FChanged.notify_all();
}

void TCarvingWorker::Finish() {
  {
    std::lock_guard lock(FLock);
    FClosed = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
}

void TCarvingWorker::Run() {
  std::unique_lock lock(FLock);
  while (true) {
    FChanged.wait(lock, [this] { return !FQueue.empty() || FClosed; });
    // Run exits only when the queue is closed and empty, so Finish carves every queued read.
    if (FQueue.empty()) return;
    TRead read = std::move(FQueue.front());
    FQueue.pop_front();
    FChanged.notify_all();
    // After an error or a stop, reads are still taken and their buffers recycled but not carved,
    // so Add never waits forever.
    const bool drop = FError != nullptr || (FStop && FStop());
    lock.unlock();
    if (!drop) {
      try {
        Carve(read);
      } catch (...) {
        lock.lock();
        FError = std::current_exception();
        lock.unlock();
      }
    }
    lock.lock();
    FSpare.push_back(std::move(read.Bytes));
  }
}

void TCarvingWorker::Carve(const TRead& read) {
  size_t next = 0;
  VisitPassChunk(read.Chunk, [&](uint64_t offset, TBytes bytes) {
    while (next < read.Boots.size() && read.Boots[next].first < offset) ++next;
    const bool isBoot = next < read.Boots.size() && read.Boots[next].first == offset;
    FCarver.Look(offset, bytes, isBoot ? &read.Boots[next].second : nullptr);
  });
  FFound.store(FCarver.Found().size(), std::memory_order_relaxed);
}

}  // namespace vantrel
