#include "fourier/latent_estimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "fourier/fft_toolkit.h"
#include "tests/fourier/test_support.h"

namespace kestrel {
namespace {

using testing::circularConvolve;
using testing::circularCorrelate;
using testing::interiorPsnr;
using testing::motionKernel;
using testing::Plane;
using testing::randomPlane;
using testing::syntheticPicture;
using testing::wrap;

// The weight the multi-scale driver uses.
constexpr double kDriverWeight = 0.002;
// Cost gradient at the estimate relative to the cost gradient at x = 0:
// rounding of a few transforms and a division, measured 6e-16.
constexpr double kOptimalityTolerance = 1e-10;
// One forward and one backward transform of a small grid of values of
// order 1, divided by the cell count.
constexpr double kRoundTripTolerance = 1e-13;
// Interior PSNR gained over the blurred picture with the true kernel:
// measured 14.5 dB (19.6 dB to 34.0 dB). Deconvolving with the kernel
// flipped gives 18.8 dB and with the kernel moved by one cell 19.8 dB, no
// gain at all, so 8 dB separates a working estimate from a misplaced or
// unconjugated kernel with a wide margin.
constexpr double kMinimumPsnrGain = 8.0;

Plane run(const Plane& kernel, int kernelRows, int kernelCols, LevelSpectra& s, int rows,
          int cols, double weight) {
  Plane latent(static_cast<std::size_t>(rows) * cols, -5.0);
  estimateLatent(kernel.data(), latent.data(), s, rows, cols, kernelRows, kernelCols, weight);
  return latent;
}

Plane prepared(const Plane& image, int rows, int cols, const Plane& kernel, int kernelRows,
               int kernelCols, LevelSpectra& s) {
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, kernelCols, kernelRows, s);
  Plane tapered(image.size());
  edgeTaper(image.data(), tapered.data(), kernel.data(), rows, cols, kernelRows, kernelCols);
  return tapered;
}

Plane normalised(Plane k) {
  double sum = 0.0;
  for (double v : k) sum += v;
  for (double& v : k) v /= sum;
  return k;
}

// A circular difference operator: (D x)[r][c] = sum of w x[r + dr][c + dc].
struct Tap {
  int dr, dc;
  double w;
};
using Stencil = std::vector<Tap>;

Plane apply(const Stencil& d, const Plane& x, int rows, int cols, bool adjoint) {
  Plane out(x.size(), 0.0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (const Tap& t : d) {
        const int rr = adjoint ? r - t.dr : r + t.dr, cc = adjoint ? c - t.dc : c + t.dc;
        out[r * cols + c] += t.w * x[wrap(rr, rows) * cols + wrap(cc, cols)];
      }
  return out;
}

// Gradient of  sum_D w_D |D(k*x - y)|^2 + weight (|dx x|^2 + |dy x|^2).
Plane costGradient(const Plane& x, const Plane& y, const Plane& kernel, int kernelRows,
                   int kernelCols, int rows, int cols, double weight) {
  const Stencil identity = {{0, 0, 1.0}};
  const Stencil dx = {{0, 1, 1.0}, {0, 0, -1.0}};
  const Stencil dy = {{1, 0, 1.0}, {0, 0, -1.0}};
  const Stencil dxx = {{0, 2, 1.0}, {0, 1, -2.0}, {0, 0, 1.0}};
  const Stencil dyy = {{2, 0, 1.0}, {1, 0, -2.0}, {0, 0, 1.0}};
  const Stencil dxy = {{1, 1, 1.0}, {1, 0, -1.0}, {0, 1, -1.0}, {0, 0, 1.0}};
  const std::pair<const Stencil*, double> data[] = {{&identity, 1.0}, {&dx, 0.5},   {&dy, 0.5},
                                                    {&dxx, 0.25},     {&dyy, 0.25}, {&dxy, 0.25}};

  Plane error = circularConvolve(x, rows, cols, kernel, kernelRows, kernelCols);
  for (std::size_t i = 0; i < error.size(); ++i) error[i] -= y[i];
  Plane weighted(x.size(), 0.0);
  for (const auto& [d, w] : data) {
    const Plane back = apply(*d, apply(*d, error, rows, cols, false), rows, cols, true);
    for (std::size_t i = 0; i < back.size(); ++i) weighted[i] += w * back[i];
  }
  Plane gradient = circularCorrelate(weighted, rows, cols, kernel, kernelRows, kernelCols);
  for (const Stencil* d : {&dx, &dy}) {
    const Plane back = apply(*d, apply(*d, x, rows, cols, false), rows, cols, true);
    for (std::size_t i = 0; i < back.size(); ++i) gradient[i] += weight * back[i];
  }
  for (double& g : gradient) g *= 2.0;
  return gradient;
}

// On a level whose sides are fast transform lengths, the level grid is the
// level itself.
TEST(EstimateLatent, IsTheExactMinimiserOfTheWeightedDeconvolutionCost) {
  const int rows = 18, cols = 16, kernelRows = 3, kernelCols = 5;
  const double pi = std::acos(-1.0);
  // Smooth, mid-grey content keeps the estimate clear of the clamp.
  Plane image(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      image[r * cols + c] =
          0.5 + 0.1 * std::sin(2 * pi * r / rows) + 0.08 * std::cos(2 * pi * 2 * c / cols + 1.0);
  const Plane kernel = normalised(randomPlane(kernelRows, kernelCols, 1u, 0.2, 1.0));
  for (double weight : {kDriverWeight, 0.1}) {
    LevelSpectra s;
    const Plane y = prepared(image, rows, cols, kernel, kernelRows, kernelCols, s);
    const Plane x = run(kernel, kernelRows, kernelCols, s, rows, cols, weight);
    for (double v : x) {
      EXPECT_GT(v, 0.0) << weight;
      EXPECT_LT(v, 1.0) << weight;
    }
    const Plane atZero =
        costGradient(Plane(x.size(), 0.0), y, kernel, kernelRows, kernelCols, rows, cols, weight);
    const Plane atEstimate = costGradient(x, y, kernel, kernelRows, kernelCols, rows, cols, weight);
    double scale = 0.0, residual = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      scale = std::max(scale, std::fabs(atZero[i]));
      residual = std::max(residual, std::fabs(atEstimate[i]));
    }
    EXPECT_LT(residual, kOptimalityTolerance * scale) << weight;
  }
}

// Any other level is estimated as its picture bridged across the wrap onto
// the next fast lengths, and cut back to its corner.
TEST(EstimateLatent, EstimatesALevelOfAnySizeAsItsBridgedFastGrid) {
  const int rows = 21, cols = 29, gridRows = 24, gridCols = 30;
  const Plane image = randomPlane(rows, cols, 3u, 0.2, 0.8);
  Plane bridged(static_cast<std::size_t>(gridRows) * gridCols);
  bridgeAcrossWrap(image.data(), rows, cols, bridged.data(), gridRows, gridCols);
  // A unit impulse to start from leaves the picture untapered.
  Plane impulse(9, 0.0);
  impulse[4] = 1.0;
  const Plane kernel = normalised(randomPlane(5, 3, 4u, 0.2, 1.0));
  LevelSpectra level, grid;
  prepared(image, rows, cols, impulse, 3, 3, level);
  prepared(bridged, gridRows, gridCols, impulse, 3, 3, grid);
  ASSERT_EQ(level.gridRows, gridRows);
  ASSERT_EQ(level.gridCols, gridCols);
  const Plane corner = run(kernel, 5, 3, level, rows, cols, kDriverWeight);
  const Plane whole = run(kernel, 5, 3, grid, gridRows, gridCols, kDriverWeight);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      EXPECT_NEAR(corner[r * cols + c], whole[r * gridCols + c], kRoundTripTolerance);
    }
  }
}

TEST(EstimateLatent, ReturnsTheClampedImageForAUnitImpulseAndNoWeight) {
  const int rows = 16, cols = 21;
  const Plane image = randomPlane(rows, cols, 2u, -0.3, 1.3);
  Plane impulse(9, 0.0);
  impulse[4] = 1.0;
  LevelSpectra s;
  const Plane tapered = prepared(image, rows, cols, impulse, 3, 3, s);
  const Plane latent = run(impulse, 3, 3, s, rows, cols, 0.0);
  for (std::size_t i = 0; i < image.size(); ++i) {
    EXPECT_NEAR(tapered[i], image[i], kRoundTripTolerance);
    EXPECT_NEAR(latent[i], std::clamp(image[i], 0.0, 1.0), kRoundTripTolerance);
  }
}

TEST(EstimateLatent, SharpensAPictureBlurredWithTheKnownKernel) {
  const int size = 112, margin = 10, kernelSize = 13;
  const Plane sharp = syntheticPicture(size, size, margin);
  const Plane truth = motionKernel();
  const Plane blurred = circularConvolve(sharp, size, size, truth, kernelSize, kernelSize);
  LevelSpectra s;
  prepareLevelSpectra(blurred.data(), truth.data(), size, size, kernelSize, kernelSize, s);
  const Plane latent = run(truth, kernelSize, kernelSize, s, size, size, kDriverWeight);
  // The taper only touches a band of the kernel's width at the borders.
  const double before = interiorPsnr(blurred, sharp, size, size, kernelSize);
  const double after = interiorPsnr(latent, sharp, size, size, kernelSize);
  EXPECT_GT(after - before, kMinimumPsnrGain) << before << " dB -> " << after << " dB";
}

TEST(EstimateLatent, KeepsEveryValueWithinZeroAndOne) {
  const int rows = 24, cols = 20;
  unsigned seed = 10;
  for (const auto& [kernelRows, kernelCols] : {std::pair{3, 3}, {5, 2}, {1, 7}, {6, 6}}) {
    // Noise and kernels with negative taps push the raw estimate far past
    // both bounds.
    const Plane image = randomPlane(rows, cols, seed++);
    const Plane kernel = normalised(randomPlane(kernelRows, kernelCols, seed++, -0.3, 1.0));
    LevelSpectra s;
    prepareLevelSpectra(image.data(), kernel.data(), cols, rows, kernelCols, kernelRows, s);
    for (double weight : {0.0, kDriverWeight, 1.0}) {
      const Plane latent = run(kernel, kernelRows, kernelCols, s, rows, cols, weight);
      bool low = false, high = false;
      for (double v : latent) {
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 1.0);
        low = low || v == 0.0;
        high = high || v == 1.0;
      }
      if (weight == 0.0) {
        EXPECT_TRUE(low && high) << "the clamp was not exercised";
      }
    }
  }
}

TEST(EstimateLatent, IgnoresTheMeanForAKernelSummingToZero) {
  // With K(0,0) = 0 the cost does not depend on the mean of x; the estimate
  // leaves it at 0, so brightening the image changes nothing.
  const int rows = 20, cols = 22;
  const Plane image = randomPlane(rows, cols, 20u, 0.2, 0.6);
  Plane brighter = image;
  for (double& v : brighter) v += 0.25;
  const Plane start = normalised(Plane(9, 1.0));
  const Plane zeroSum = {0.0, 1.0, 0.0, 1.0, -4.0, 1.0, 0.0, 1.0, 0.0};
  for (double weight : {kDriverWeight, 0.0}) {
    LevelSpectra s, t;
    prepareLevelSpectra(image.data(), start.data(), cols, rows, 3, 3, s);
    prepareLevelSpectra(brighter.data(), start.data(), cols, rows, 3, 3, t);
    const Plane a = run(zeroSum, 3, 3, s, rows, cols, weight);
    const Plane b = run(zeroSum, 3, 3, t, rows, cols, weight);
    double mean = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_TRUE(std::isfinite(a[i]));
      ASSERT_GE(a[i], 0.0);
      ASSERT_LE(a[i], 1.0);
      EXPECT_NEAR(a[i], b[i], kRoundTripTolerance);
      mean += a[i];
    }
    EXPECT_GT(mean, 0.0) << "the estimate should keep the image's detail";
  }
}

TEST(EstimateLatent, GivesZerosForAKernelOfZerosOrNotANumber) {
  const int rows = 10, cols = 12;
  const Plane image = randomPlane(rows, cols, 30u);
  const Plane start = normalised(Plane(9, 1.0));
  LevelSpectra s;
  prepareLevelSpectra(image.data(), start.data(), cols, rows, 3, 3, s);
  const Plane zeros(9, 0.0);
  Plane broken(9, 0.1);
  broken[2] = std::numeric_limits<double>::quiet_NaN();
  for (const Plane* kernel : {&zeros, static_cast<const Plane*>(&broken)}) {
    for (double weight : {kDriverWeight, 0.0}) {
      const Plane latent = run(*kernel, 3, 3, s, rows, cols, weight);
      for (double v : latent) EXPECT_EQ(v, 0.0);
    }
  }
}

}  // namespace
}  // namespace kestrel
