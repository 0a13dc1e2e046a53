#include "app/memory_budget.h"

#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <string>
#include <vector>

namespace kestrel {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(MemorySize, ReadsDecimalsWithBinarySuffixes) {
  const std::vector<std::pair<std::string, std::uint64_t>> sizes = {
      {"1048576", kMiB},       {"1M", kMiB},         {"512m", 512 * kMiB},
      {"1.5G", 1536 * kMiB},   {"4GiB", 4096 * kMiB}, {"2gb", 2048 * kMiB},
      {"1024T", kMiB << 30},   {"2048K", 2 * kMiB},
  };
  for (const auto& [text, expected] : sizes) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(parseMemorySize(text, bytes)) << text;
    EXPECT_EQ(bytes, expected) << text;
  }
}

TEST(MemorySize, RefusesWhatIsNotASizeOrLiesOutsideItsRange) {
  for (const char* text : {"", "G", "-1G", "+1G", " 1G", "1G ", "0", "0.99M", "1023K", "1025T",
                           "0x10G", "1e3G", "1.2.3M", "4Q", "4iB", "4MiBB", "nanG", "infG"}) {
    std::uint64_t bytes = 7;
    EXPECT_FALSE(parseMemorySize(text, bytes)) << text;
    EXPECT_EQ(bytes, 7u) << text;
  }
}

TEST(MemorySize, TextKeepsTwoOrThreeFigures) {
  EXPECT_EQ(memorySizeText(kMiB / 2), "0.5 MiB");
  EXPECT_EQ(memorySizeText(950 * kMiB), "950 MiB");
  EXPECT_EQ(memorySizeText(1024 * kMiB), "1.0 GiB");
  EXPECT_EQ(memorySizeText(4506 * kMiB), "4.4 GiB");
  EXPECT_EQ(memorySizeText(kMiB << 30), "1.0 PiB");
}

TEST(PeakEstimate, GrowsWithThePictureThePlanesAndThePlanesInFlight) {
  RunShape grey{1000, 1000, 1, 31, 31, 1, false};
  RunShape colour = grey;
  colour.planes = 3;
  RunShape larger = colour;
  larger.width = 2000;
  for (Workload workload :
       {Workload::ClassicBlind, Workload::SparseBlind, Workload::Marlin, Workload::Osprey}) {
    EXPECT_LT(estimatedPeakBytes(workload, grey), estimatedPeakBytes(workload, colour));
    EXPECT_LT(estimatedPeakBytes(workload, colour), estimatedPeakBytes(workload, larger));
  }
  // The non-blind commands deconvolve one plane per thread, so threads beyond
  // the plane count change nothing.
  RunShape threaded = colour;
  threaded.threads = 3;
  EXPECT_LT(estimatedPeakBytes(Workload::Marlin, colour),
            estimatedPeakBytes(Workload::Marlin, threaded));
  const std::uint64_t threePlanes = estimatedPeakBytes(Workload::Osprey, threaded);
  threaded.threads = 64;
  EXPECT_EQ(estimatedPeakBytes(Workload::Osprey, threaded), threePlanes);
  RunShape robust = colour;
  robust.robust = true;
  EXPECT_LT(estimatedPeakBytes(Workload::ClassicBlind, colour),
            estimatedPeakBytes(Workload::ClassicBlind, robust));
}

// Below the tiles the classic run peaks in its final stage, as the sparse
// one does: its estimation holds the colour planes packed as their samples
// meanwhile. Measured with two threads on a photo of 2 megapixels: 437 MiB
// in colour, 336 MiB in grey, 578 and 457 MiB with the robust
// deconvolution.
TEST(PeakEstimate, ClassicNeedBelowTheTilesIsItsFinalStages) {
  const RunShape colour{1633, 1225, 3, 31, 31, 2, false};
  RunShape grey = colour;
  grey.planes = 1;
  const auto within = [](const RunShape& shape, bool robust, double measuredMiB) {
    RunShape run = shape;
    run.robust = robust;
    const double ratio =
        static_cast<double>(estimatedPeakBytes(Workload::ClassicBlind, run)) / (measuredMiB * kMiB);
    EXPECT_GT(ratio, 0.9) << measuredMiB;
    EXPECT_LT(ratio, 1.1) << measuredMiB;
  };
  within(colour, false, 437);
  within(grey, false, 336);
  within(colour, true, 578);
  within(grey, true, 457);
}

// Above 4 megapixels the blind commands deconvolve tile by tile: the need
// still grows with the picture, but far more slowly than one whole canvas's.
// The classic estimator's own peak, over the whole picture, is then the
// larger one, so tiles spare it less than the sparse estimator.
TEST(PeakEstimate, TiledPicturesNeedTheMemoryOfOneTileForTheFinalStage) {
  const RunShape atLimit{2000, 2000, 3, 31, 31, 2, false};
  RunShape above = atLimit;
  above.width = 2001;
  RunShape twelve = atLimit;
  twelve.width = 4000;
  twelve.height = 3000;
  EXPECT_LT(estimatedPeakBytes(Workload::SparseBlind, above),
            estimatedPeakBytes(Workload::SparseBlind, atLimit));
  for (Workload workload : {Workload::ClassicBlind, Workload::SparseBlind}) {
    EXPECT_LT(estimatedPeakBytes(workload, above), estimatedPeakBytes(workload, twelve));
  }
  // Measured at 12 megapixels: 982 MiB for the sparse estimator, 1297 to
  // 1394 MiB in three runs for the classic one.
  EXPECT_LT(estimatedPeakBytes(Workload::SparseBlind, twelve), 1024 * kMiB);
  EXPECT_GT(estimatedPeakBytes(Workload::SparseBlind, twelve), 700 * kMiB);
  EXPECT_LT(estimatedPeakBytes(Workload::ClassicBlind, twelve), 1550 * kMiB);
  EXPECT_GT(estimatedPeakBytes(Workload::ClassicBlind, twelve), 1200 * kMiB);
}

// With --region the classic estimator works on a window of at most two
// megapixels: measured with two threads on colour photos, 837 MiB at 4
// megapixels and 905 MiB at 12 with the automatic window, against 783 and
// 1297 to 1394 MiB over the whole picture. Below the tiles the final stage
// is the peak either way.
TEST(PeakEstimate, AWindowSparesTheClassicEstimatorItsWholePicturesNeed) {
  const double window = 2.0 * 1024 * 1024;
  const RunShape four{2309, 1732, 3, 31, 31, 2, false};
  const RunShape twelve{4000, 3000, 3, 31, 31, 2, false};
  EXPECT_GT(estimatedWindowedPeakBytes(four, window), 762 * kMiB);
  EXPECT_LT(estimatedWindowedPeakBytes(four, window), 1030 * kMiB);
  EXPECT_GT(estimatedWindowedPeakBytes(twelve, window), 770 * kMiB);
  EXPECT_LT(estimatedWindowedPeakBytes(twelve, window), 1040 * kMiB);
  EXPECT_LT(estimatedWindowedPeakBytes(twelve, window),
            estimatedPeakBytes(Workload::ClassicBlind, twelve) * 3 / 4);
  // A window as large as the picture spares nothing.
  const RunShape two{1633, 1225, 3, 31, 31, 2, false};
  EXPECT_GE(estimatedWindowedPeakBytes(two, window),
            estimatedPeakBytes(Workload::ClassicBlind, two));
}

TEST(PeakEstimate, AnEnormousPictureNeedsFarMoreThanAnyBudgetAllows) {
  // 2^28 pixels, the most a picture may announce: no overflow, and tens of GiB.
  const RunShape bomb{16384, 16384, 3, 31, 31, 4, true};
  const std::uint64_t needed = estimatedPeakBytes(Workload::ClassicBlind, bomb);
  EXPECT_GT(needed, 16 * 1024 * kMiB);
  EXPECT_LT(needed, 1024 * 1024 * kMiB);
}

#if defined(__GLIBC__)
TEST(HeapReuse, APlaneOfAPhotoComesFromTheHeapNotFromAFreshMapping) {
  keepFreedMemoryForReuse();
  const std::size_t mappedBefore = mallinfo2().hblks;
  std::vector<double> plane(2'000'000, 1.0);
  EXPECT_EQ(mallinfo2().hblks, mappedBefore);
  EXPECT_EQ(plane.back(), 1.0);
}
#endif

TEST(MemoryBudget, RefusalNamesTheSizeTheNeedAndTheBudget) {
  const RunShape shape{4000, 3000, 3, 31, 31, 2, false};
  const std::uint64_t needed = estimatedPeakBytes(Workload::SparseBlind, shape);
  std::string reason;
  EXPECT_TRUE(fitsMemory(Workload::SparseBlind, shape, {needed, true}, reason));
  EXPECT_TRUE(fitsMemory(Workload::SparseBlind, shape, {0, false}, reason));
  EXPECT_EQ(reason, "");
  EXPECT_FALSE(fitsMemory(Workload::SparseBlind, shape, {needed - 1, true}, reason));
  EXPECT_EQ(reason, "4000x3000 pixels would need about " + memorySizeText(needed) +
                        " of memory, more than the " + memorySizeText(needed - 1) +
                        " that --max-memory allows");
  EXPECT_FALSE(fitsMemory(Workload::SparseBlind, shape, {kMiB, false}, reason));
  EXPECT_NE(reason.find("more than the 1.0 MiB available (see --max-memory)"), std::string::npos)
      << reason;
}

TEST(MemoryBudget, TheOptionIsTakenOutAndTheLastOneCounts) {
  std::vector<std::string> words = {"in.png", "--max-memory", "2G", "out.png",
                                    "--max-memory=3G"};
  MemoryBudget budget;
  std::string error;
  ASSERT_TRUE(takeMaxMemoryOption(words, budget, error)) << error;
  EXPECT_EQ(words, (std::vector<std::string>{"in.png", "out.png"}));
  EXPECT_TRUE(budget.given);
  EXPECT_EQ(budget.bytes, 3072 * kMiB);

  std::vector<std::string> absent = {"in.png"};
  MemoryBudget machine;
  ASSERT_TRUE(takeMaxMemoryOption(absent, machine, error));
  EXPECT_FALSE(machine.given);
  // Linux always tells what memory is available.
  EXPECT_GT(machine.bytes, 0u);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--max-memory", "0", "in.png"},
        std::vector<std::string>{"in.png", "--max-memory"}}) {
    std::vector<std::string> copy = bad;
    EXPECT_FALSE(takeMaxMemoryOption(copy, budget, error));
    EXPECT_EQ(error.rfind("--max-memory ", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace kestrel
