#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "deep/boot_sector.h"
#include "deep/carving.h"
#include "deep/source_pass.h"

namespace vantrel {

// Runs a carver on a thread of its own, fed with the reads of a deep scan's pass in order: the pass
// hands each read on and goes on reading while the walkers follow what the carver found. The
// carver sees the same boundaries with the same bytes as inline, so it finds the same files. At
// most kQueuedReads reads wait (copied, a pass read's size each); the pass waits for room beyond
// that. The carver must read the source through a handle of its own.
class TCarvingWorker {
 public:
  static constexpr size_t kQueuedReads = 3;

  // `stop` is asked before each read is carved; once it says yes, reads are dropped.
  TCarvingWorker(TCarver& carver, std::function<bool()> stop);
  ~TCarvingWorker();
  TCarvingWorker(const TCarvingWorker&) = delete;
  TCarvingWorker& operator=(const TCarvingWorker&) = delete;

  // Hands on one read and the boot sectors the pass parsed at its boundaries, by offset in order.
  void Add(const TPassChunk& chunk, std::vector<std::pair<uint64_t, TBootSectorInfo>> boots);
  // Waits until every read handed on was carved or dropped and ends the thread; rethrows what the
  // carver threw. The carver's results are the caller's to read after it.
  void Finish();
  // The files carved so far, for progress.
  size_t FoundCount() const { return FFound.load(std::memory_order_relaxed); }

 private:
  struct TRead {
    std::vector<uint8_t> Bytes;
    TPassChunk Chunk;  // Held points into Bytes
    std::vector<std::pair<uint64_t, TBootSectorInfo>> Boots;
  };

  void Run();
  void Carve(const TRead& read);

  TCarver& FCarver;
  std::function<bool()> FStop;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TRead> FQueue;
  std::vector<std::vector<uint8_t>> FSpare;  // buffers of carved reads, for the next ones
  bool FClosed = false;
  std::exception_ptr FError;
  std::atomic<size_t> FFound{0};
  std::thread FThread;
};

}  // namespace vantrel
