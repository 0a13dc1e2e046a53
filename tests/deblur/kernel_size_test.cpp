#include "deblur/kernel_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace {

std::vector<double> horizontalLine(int side, int length) {
  std::vector<double> kernel(static_cast<std::size_t>(side) * side, 0.0);
  for (int i = 0; i < length; ++i) {
    kernel[static_cast<std::size_t>(side / 2) * side + side / 2 - length / 2 + i] = 1.0 / length;
  }
  return kernel;
}

TEST(KernelExtent, HoldsTheBlurPathWithAMarginAndIgnoresFaintSpecks) {
  std::vector<double> kernel = horizontalLine(41, 21);
  // Reach 10 each way, plus a margin of 2: 25 wide; one row plus 2 each way.
  const KernelSize line = kernelExtent(kernel.data(), 41, 41);
  EXPECT_EQ(line.width, 25);
  EXPECT_EQ(line.height, 5);
  kernel[0] = 0.004;
  const KernelSize specked = kernelExtent(kernel.data(), 41, 41);
  EXPECT_EQ(specked.width, line.width);
  EXPECT_EQ(specked.height, line.height);
}

// A noisy estimate scatters specks over its whole grid; together they may
// outweigh the path, but each stands alone.
TEST(KernelExtent, FollowsThePathThroughScatteredNoise) {
  std::vector<double> kernel = horizontalLine(41, 11);
  for (int y = 0; y < 41; y += 6) {
    for (int x = 0; x < 41; x += 6) kernel[static_cast<std::size_t>(y) * 41 + x] += 0.25 / 11;
  }
  const KernelSize extent = kernelExtent(kernel.data(), 41, 41);
  EXPECT_EQ(extent.width, 15);
  EXPECT_EQ(extent.height, 5);
}

// A camera that dwells and darts: a bright blob of 3 x 3 cells, and a
// stroke whose cells hold a twentieth of the blob's mass each, leading away
// from it. The stroke counts where it joins the blob; a short stroke as
// bright standing alone does not.
TEST(KernelExtent, KeepsAFaintStrokeJoinedToABrightBlob) {
  constexpr int kSide = 41;
  std::vector<double> kernel(kSide * kSide, 0.0);
  const int centre = kSide / 2;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) kernel[(centre + dy) * kSide + centre + dx] = 1.0;
  }
  const KernelSize blob = kernelExtent(kernel.data(), kSide, kSide);
  for (int x = centre + 2; x <= centre + 12; ++x) kernel[centre * kSide + x] = 0.45;
  const KernelSize stroked = kernelExtent(kernel.data(), kSide, kSide);
  EXPECT_GT(stroked.width, blob.width + 2 * 8);
  EXPECT_EQ(stroked.height, blob.height);
  for (int x = centre - 1; x <= centre + 1; ++x) kernel[(centre - 15) * kSide + x] = 0.45;
  const KernelSize specked = kernelExtent(kernel.data(), kSide, kSide);
  EXPECT_EQ(specked.width, stroked.width);
  EXPECT_EQ(specked.height, stroked.height);
}

TEST(KernelExtent, StaysOddAndWithinTheGrid) {
  const std::vector<double> full(15 * 9, 1.0);
  const KernelSize whole = kernelExtent(full.data(), 9, 15);
  EXPECT_EQ(whole.width, 15);
  EXPECT_EQ(whole.height, 9);
  std::vector<double> point(15 * 9, 0.0);
  point[4 * 15 + 7] = 1.0;
  const KernelSize delta = kernelExtent(point.data(), 9, 15);
  EXPECT_EQ(delta.width, 5);
  EXPECT_EQ(delta.height, 5);
}

TEST(ProbeKernelSide, GrowsWithThePictureWithinItsBounds) {
  EXPECT_EQ(probeKernelSide(4000, 3000), 75);
  EXPECT_EQ(probeKernelSide(255, 255), 51);
  EXPECT_EQ(probeKernelSide(320, 40), 15);
  EXPECT_EQ(probeKernelSide(12, 12), 11);
  EXPECT_EQ(probeKernelSide(4, 4), 3);
  EXPECT_EQ(probeKernelSide(2, 50), 0);
}

// Blurs by the L-shaped path, which spans 2 * (side / 2 - 1) + 1 columns,
// and measures: the size found must hold the path but not much more.
TEST(MeasureKernelSize, FindsTheExtentOfKnownBlurs) {
  constexpr int kScene = 200;
  for (int side : {9, 15, 21}) {
    const int span = 2 * (side / 2 - 1) + 1;
    const int big = kScene + 2 * side;
    const std::vector<double> scene = testing::sharpScene(big, big);
    std::vector<double> blurred = testing::validBlur(scene, big, big, testing::shakeKernel(side),
                                                     side, side);
    testing::addNoise(blurred, 0.002, 3);
    const int rows = big - side + 1;
    const KernelSize measured = measureKernelSize(blurred.data(), rows, rows, 1, {}, true, true,
                                                  0.002);
    EXPECT_GE(measured.width, span) << side;
    EXPECT_LE(measured.width, span + 10) << side;
    EXPECT_GE(measured.height, 3) << side;
    EXPECT_LE(measured.height, side + 10) << side;
    EXPECT_EQ(measured.width % 2, 1);
    EXPECT_EQ(measured.height % 2, 1);
  }
}

// The window of the measured size, centred on the kernel's centre of mass as
// the estimators centre their kernels, must hold every cell of the path down
// to 2 % of its peak: the faint stroke and loop as well as the two blobs.
TEST(MeasureKernelSize, HoldsTheFaintStrokesOfUnevenShake) {
  for (int side : {25, 27}) {
    const std::vector<double> truth = testing::dwellKernel(side);
    const int big = 220 + 2 * side;
    std::vector<double> blurred = testing::validBlur(testing::deadLeavesScene(big, big, 5), big,
                                                     big, truth, side, side);
    testing::addNoise(blurred, 0.002, 9);
    const int rows = big - side + 1;
    const KernelSize measured = measureKernelSize(blurred.data(), rows, rows, 1, {}, true, true,
                                                  0.002);
    double peak = 0.0, sum = 0.0, meanRow = 0.0, meanCol = 0.0;
    for (int r = 0; r < side; ++r) {
      for (int c = 0; c < side; ++c) {
        const double v = truth[static_cast<std::size_t>(r) * side + c];
        peak = std::max(peak, v);
        sum += v;
        meanRow += v * r;
        meanCol += v * c;
      }
    }
    const long centreRow = std::lround(meanRow / sum);
    const long centreCol = std::lround(meanCol / sum);
    int outside = 0;
    for (int r = 0; r < side; ++r) {
      for (int c = 0; c < side; ++c) {
        if (truth[static_cast<std::size_t>(r) * side + c] < 0.02 * peak) continue;
        if (std::labs(r - centreRow) > measured.height / 2 ||
            std::labs(c - centreCol) > measured.width / 2) {
          ++outside;
        }
      }
    }
    EXPECT_EQ(outside, 0) << side << ": measured " << measured.width << " x " << measured.height;
    EXPECT_LE(measured.width, side + 12) << side;
    EXPECT_LE(measured.height, side + 12) << side;
  }
}

TEST(MeasureKernelSize, KeepsAGivenSide) {
  const int rows = 120;
  const std::vector<double> scene = testing::sharpScene(rows, rows);
  const KernelSize measured = measureKernelSize(scene.data(), rows, rows, 1, {7, 0}, false, true,
                                                0.0);
  EXPECT_EQ(measured.width, 7);
  EXPECT_GE(measured.height, 3);
}

}  // namespace
}  // namespace kestrel
