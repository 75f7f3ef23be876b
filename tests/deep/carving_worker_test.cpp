// The carver on a worker thread, fed with the pass's reads: what it carves is what it carves inline,
// across the joins of the reads and with volumes met on the way; Stop and a failing walker end it.
#include "deep/carving_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "common/test_support.h"
#include "toy_formats.h"

namespace vantrel {
namespace {

using test::ToyFile;

constexpr char kFakeBoot[] = "FAKEBOOT";
constexpr uint64_t kAreaAt = 10u << 20;
constexpr uint64_t kAreaEnd = 14u << 20;
constexpr uint32_t kCluster = 4096;

bool IsFakeBoot(TBytes bytes) { return std::memcmp(bytes.data(), kFakeBoot, 8) == 0; }

// A "volume" at kAreaAt whose every fourth cluster is in use.
std::optional<TCarveArea> FakeArea(uint64_t offset, const TBootSectorInfo&, TBytes) {
  if (offset != kAreaAt) return std::nullopt;
  TCarveArea area;
  area.VolumeBegin = offset;
  area.ClustersBegin = offset + kCluster;
  area.End = kAreaEnd;
  area.ClusterSize = kCluster;
  area.InUse.assign(area.ClusterCount() / 8 + 1, 0x11);
  return area;
}

struct TCarved {
  std::vector<std::pair<uint64_t, uint64_t>> Extents;
  TCarveVerdict Verdict;
  bool operator==(const TCarved&) const = default;
};

void PrintTo(const TCarved& carved, std::ostream* os) {
  for (const auto& [offset, length] : carved.Extents) *os << offset << "+" << length << " ";
  *os << (carved.Verdict == TCarveVerdict::Whole ? "whole" : "cut");
}

std::vector<TCarved> Summary(const TCarver& carver) {
  std::vector<TCarved> out;
  for (const TCarvedFile& f : carver.Found()) {
    TCarved c{{}, f.Verdict};
    for (const TByteExtent& e : f.Extents) c.Extents.emplace_back(e.Offset, e.Length);
    out.push_back(c);
  }
  return out;
}

class CarvingWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> disk(16u << 20, 0);
    auto put = [&disk](uint64_t at, const std::vector<uint8_t>& bytes, size_t count = SIZE_MAX) {
      std::copy_n(bytes.begin(), std::min(count, bytes.size()), disk.begin() + static_cast<ptrdiff_t>(at));
    };
    put(8192, ToyFile("TOYF", 4, 1));
    put(kPassReadSize - 1024, ToyFile("TOYF", 8, 2));          // across the first read's end
    put(2 * kPassReadSize - 512, ToyFile("TOYJ", 300, 3));     // across the second's, 150 KiB long
    std::vector<uint8_t> cut = ToyFile("TOYF", 6, 4);
    put(5u << 20, cut, 1536);
    std::memcpy(disk.data() + kAreaAt, kFakeBoot, 8);
    put(kAreaAt + 2 * kCluster, ToyFile("TOYF", 3, 5));        // a free cluster
    put(kAreaAt + 5 * kCluster, ToyFile("TOYF", 3, 6));        // cluster 4: in use
    // A photo whose second half went two clusters on, past one in use.
    const std::vector<uint8_t> photo = ToyFile("TOYJ", 16, 7);
    put(kAreaAt + 10 * kCluster, photo, kCluster);
    put(kAreaAt + 11 * kCluster, ToyFile("TOYF", 1, 8));
    std::copy(photo.begin() + kCluster, photo.end(), disk.begin() + kAreaAt + 14 * kCluster);
    put(kAreaEnd + 4096, ToyFile("TOYF", 2, 9));
    test::WriteFileBytes(Dir.File("disk.img"), disk);
  }

  // The carver fed through the pass, inline or through the worker.
  std::vector<TCarved> Carve(bool onWorker, const std::function<bool()>& stop = {},
                             std::span<const TCarveFormat> formats = test::kToyFormats) {
    auto passSource = OpenScanSource(Dir.File("disk.img"));
    auto carveSource = OpenScanSource(Dir.File("disk.img"));
    TCarver carver(*carveSource, FakeArea, formats);
    TBootSectorInfo info;
    std::vector<std::pair<uint64_t, TBootSectorInfo>> boots;
    std::unique_ptr<TCarvingWorker> worker = onWorker ? std::make_unique<TCarvingWorker>(carver, stop) : nullptr;
    ReadSourceOnce(
        *passSource,
        [&](uint64_t offset, TBytes bytes) {
          const bool boot = IsFakeBoot(bytes);
          if (!onWorker) carver.Look(offset, bytes, boot ? &info : nullptr);
          if (onWorker && boot) boots.emplace_back(offset, info);
        },
        {}, stop,
        [&](const TPassChunk& chunk) {
          if (worker) worker->Add(chunk, std::exchange(boots, {}));
        });
    if (worker) {
      worker->Finish();
      EXPECT_EQ(worker->FoundCount(), carver.Found().size());
    }
    return Summary(carver);
  }

  test::TTempDir Dir;
};

TEST_F(CarvingWorker, CarvesWhatTheCarverCarvesInline) {
  const std::vector<TCarved> inline_ = Carve(false);
  const std::vector<TCarved> expected = {
      {{{8192, 2048}}, TCarveVerdict::Whole},
      {{{kPassReadSize - 1024, 4096}}, TCarveVerdict::Whole},
      {{{5u << 20, 1536}}, TCarveVerdict::Damaged},
      {{{2 * kPassReadSize - 512, 300 * 512}}, TCarveVerdict::Whole},
      {{{kAreaAt + 2 * kCluster, 1536}}, TCarveVerdict::Whole},
      {{{kAreaAt + 10 * kCluster, kCluster}, {kAreaAt + 14 * kCluster, kCluster}}, TCarveVerdict::Whole},
      {{{kAreaAt + 11 * kCluster, 512}}, TCarveVerdict::Whole},
      {{{kAreaEnd + 4096, 1024}}, TCarveVerdict::Whole},
  };
  EXPECT_EQ(inline_, expected);
  EXPECT_EQ(Carve(true), inline_);
}

// Once Stop is asked for (here after the pass's first read), what waits is dropped and the pass ends.
TEST_F(CarvingWorker, StopDropsWhatWaits) {
  std::atomic<int> asked{0};
  EXPECT_TRUE(Carve(true, [&asked] { return ++asked > 1; }).empty());
}

// A walker that throws ends the carving; the pass still reads to the end, and the error comes back
// when the worker finishes.
TEST_F(CarvingWorker, AWalkersErrorComesBackAtTheEnd) {
  static const TCarveFormat kThrowing[] = {
      {"Toy", [](TBytes head) { return test::ToyMagicIs(head, "TOYF"); },
       [](TCarveInput&) -> TCarveResult { throw std::runtime_error("walker failed"); }},
  };
  EXPECT_THROW(Carve(true, {}, kThrowing), std::runtime_error);
}

}  // namespace
}  // namespace vantrel
