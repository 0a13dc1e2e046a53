/*
 * Checks the FFT helpers of fourier/fft_toolkit.h against direct evaluations built from the shared
 * test support. Kernels are placed into spectra and read back, and products of kernel and image
 * spectra are compared with direct circular convolution and correlation. Derivative spectra are
 * compared with their closed forms. The edge taper is compared with a reference blend written from
 * its definition, and the wrap bridge is checked for copying, range and smoothness. The qsort
 * comparator is checked on duplicates and on NaN.
 */
#include "fourier/fft_toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "fourier/fftw_resources.h"
#include "tests/fourier/test_support.h"

namespace kestrel {
namespace {

using testing::circularConvolve;
using testing::circularCorrelate;
using testing::naiveDft;
using testing::Plane;
using testing::randomPlane;
using testing::realParts;
using testing::toSpace;

// Two transforms of at most a few hundred cells of values of order 1: a few
// hundred ulps of 1.0 at most.
constexpr double kRoundTripTolerance = 1e-13;
// A product of spectra brought back to space against a direct sum of up to
// a few dozen products per cell.
constexpr double kProductTolerance = 1e-12;
// Closed-form sines against FFT output of small integer filters.
constexpr double kClosedFormTolerance = 1e-12;
// Transforms of an impulse or of filters summing to 0, at the frequencies
// where every twiddle factor is 1: exact but for a stray rounding.
constexpr double kExactCellTolerance = 1e-14;

// Multiplies in std::size_t, so the cell count of a grid is never formed as an int product.
std::size_t cells(int rows, int cols) { return static_cast<std::size_t>(rows) * cols; }

// Writes only the real parts of the input buffer and runs the forward 2-D transform into a
// separate buffer. Tests then multiply the result cell by cell with a spectrum from the toolkit.
FftwBuffer forward(const Plane& plane, int rows, int cols) {
  FftwBuffer input(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) input[i][0] = plane[i];
  FftwBuffer spectrum(plane.size());
  transform2d(rows, cols, input.data(), spectrum.data(), FFTW_FORWARD);
  return spectrum;
}

// Every kernel size up to 7x7 that fits is run on every pair of grid sizes, odd and even. The seed
// grows by one per case, so each case gets a fresh kernel.
TEST(KernelToSpectrum, IsUndoneBySpectrumToKernelForEveryKernelThatFits) {
  const int gridSizes[] = {2, 3, 4, 5, 7, 8, 12, 15};
  const int kernelSizes[] = {1, 2, 3, 4, 5, 6, 7};
  unsigned seed = 1;
  for (int rows : gridSizes) {
    for (int cols : gridSizes) {
      for (int kernelRows : kernelSizes) {
        for (int kernelCols : kernelSizes) {
          // Kernels larger than the grid wrap onto themselves and cannot round-trip. That case is
          // covered by the wrap test further down.
          if (kernelRows > rows || kernelCols > cols) continue;
          const Plane kernel = randomPlane(kernelRows, kernelCols, seed++, -1.0, 1.0);
          FftwBuffer spectrum(cells(rows, cols));
          kernelToSpectrum(kernel.data(), spectrum.data(), rows, cols, kernelRows, kernelCols);
          // The -7.0 fill makes any element that spectrumToKernel fails to write show up as a
          // mismatch.
          Plane back(kernel.size(), -7.0);
          spectrumToKernel(spectrum.data(), back.data(), rows, cols, kernelRows, kernelCols);
          for (std::size_t i = 0; i < kernel.size(); ++i) {
            ASSERT_NEAR(back[i], kernel[i], kRoundTripTolerance)
                << kernelRows << "x" << kernelCols << " on " << rows << "x" << cols;
          }
        }
      }
    }
  }
}

// The same taps are used both as a 1 x length row and as a length x 1 column on a 17x18 grid. This
// covers an odd and an even extent, and length 1 as a single impulse.
TEST(KernelToSpectrum, RoundTripsRowAndColumnKernelsOnLargerGrids) {
  for (int length : {1, 2, 3, 8, 9, 16}) {
    const Plane kernel = randomPlane(1, length, 40u + length);
    for (const auto& [kernelRows, kernelCols] : {std::pair{1, length}, {length, 1}}) {
      const int rows = 17, cols = 18;
      FftwBuffer spectrum(cells(rows, cols));
      kernelToSpectrum(kernel.data(), spectrum.data(), rows, cols, kernelRows, kernelCols);
      Plane back(kernel.size());
      spectrumToKernel(spectrum.data(), back.data(), rows, cols, kernelRows, kernelCols);
      for (std::size_t i = 0; i < kernel.size(); ++i)
        EXPECT_NEAR(back[i], kernel[i], kRoundTripTolerance) << kernelRows << "x" << kernelCols;
    }
  }
}

// The centre of a 1x3 kernel is element 1, so {0, 1, 0} becomes a unit impulse at the origin. Its
// spectrum is 1 with no imaginary part in every cell.
TEST(KernelToSpectrum, PutsTheCentreOnTheOriginAndWrapsTheRest) {
  const double centred[3] = {0.0, 1.0, 0.0};
  FftwBuffer spectrum(16);
  kernelToSpectrum(centred, spectrum.data(), 4, 4, 1, 3);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_NEAR(spectrum[i][0], 1.0, kExactCellTolerance);
    EXPECT_NEAR(spectrum[i][1], 0.0, kExactCellTolerance);
  }

  // Distinct values show where each element went: first on (0, 3), centre
  // on (0, 0), last on (0, 1).
  const double marked[3] = {5.0, 1.0, 7.0};
  // The kernel's offsets from its centre are -1, 0 and +1. Offset -1 wraps to column 3 of the
  // 4-wide grid.
  kernelToSpectrum(marked, spectrum.data(), 4, 4, 1, 3);
  std::vector<std::complex<double>> placed(16, 0.0);
  placed[3] = 5.0;
  placed[0] = 1.0;
  placed[1] = 7.0;
  // The -1 selects the exponent sign that FFTW_FORWARD uses, so naiveDft gives the spectrum the
  // placed values should have.
  const auto expected = naiveDft(placed, 4, 4, -1);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_NEAR(spectrum[i][0], expected[i].real(), kClosedFormTolerance);
    EXPECT_NEAR(spectrum[i][1], expected[i].imag(), kClosedFormTolerance);
  }
}

// The centre of an even kernel is the element at (kernelRows / 2, kernelCols / 2), here (1, 1).
// Element (0, 1) has offset (-1, 0) and lands on (2, 0), index 10. Element (1, 0) has offset (0,
// -1) and lands on (0, 4).
TEST(KernelToSpectrum, PlacesAnEvenKernelWithItsLowerRightCentreOnTheOrigin) {
  // 2x2 kernel, centre element (1, 1): element (0, 0) lands on the last row
  // and column of a 3x5 grid.
  const double kernel[4] = {1.0, 2.0, 3.0, 4.0};
  FftwBuffer spectrum(15);
  kernelToSpectrum(kernel, spectrum.data(), 3, 5, 2, 2);
  // Bringing the spectrum back to space makes the placement readable cell by cell. The expected
  // values are the raw taps, so toSpace must undo forward scaling included.
  const Plane space = realParts(toSpace(spectrum, 3, 5));
  Plane expected(15, 0.0);
  expected[2 * 5 + 4] = 1.0;
  expected[2 * 5 + 0] = 2.0;
  expected[0 * 5 + 4] = 3.0;
  expected[0] = 4.0;
  for (std::size_t i = 0; i < 15; ++i) EXPECT_NEAR(space[i], expected[i], kRoundTripTolerance);
}

// With the centre at tap 2, the offsets -2..2 land on columns 1, 2, 0, 1, 2. Column 1 expects 4,
// not 1 + 4, so a later tap replaces an earlier one rather than adding to it. The second row stays
// 0.
TEST(KernelToSpectrum, LetsTheLastElementStandWhereAWideKernelWrapsOntoItself) {
  // Five taps on three columns: taps 3 and 4 land where taps 0 and 1 went.
  const double kernel[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
  FftwBuffer spectrum(6);
  kernelToSpectrum(kernel, spectrum.data(), 2, 3, 1, 5);
  const Plane space = realParts(toSpace(spectrum, 2, 3));
  const double expected[6] = {3.0, 4.0, 5.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(space[i], expected[i], kRoundTripTolerance);
}

// Grids and kernels (rows, cols, kernelRows, kernelCols): odd, even, a row
// and a column.
const std::tuple<int, int, int, int> kProductCases[] = {
    {9, 11, 3, 5}, {8, 8, 4, 2}, {10, 7, 1, 6}, {6, 13, 5, 1}};

// K must be the spectrum of the kernel placed as above. Multiplying it with the image spectrum and
// going back to space then equals the direct circular convolution. The power and g outputs are
// filled but not checked here.
TEST(KernelSpectra, TimesAnImageSpectrumIsTheCircularConvolution) {
  for (const auto& [rows, cols, kernelRows, kernelCols] : kProductCases) {
    const Plane image = randomPlane(rows, cols, 3u + rows);
    const Plane kernel = randomPlane(kernelRows, kernelCols, 4u + cols, -0.5, 1.0);
    FftwBuffer k(cells(rows, cols)), power(cells(rows, cols)), g(cells(rows, cols));
    kernelSpectra(kernel.data(), rows, cols, kernelRows, kernelCols, k.data(), power.data(),
                  g.data());
    FftwBuffer product = forward(image, rows, cols);
    // This is a complex product per cell, so FFTW's two-element real and imaginary pairs are
    // converted to std::complex and back.
    for (std::size_t i = 0; i < product.size(); ++i) {
      const std::complex<double> z = std::complex<double>(product[i][0], product[i][1]) *
                                     std::complex<double>(k[i][0], k[i][1]);
      product[i][0] = z.real();
      product[i][1] = z.imag();
    }
    const Plane result = realParts(toSpace(product, rows, cols));
    const Plane expected = circularConvolve(image, rows, cols, kernel, kernelRows, kernelCols);
    for (std::size_t i = 0; i < result.size(); ++i)
      ASSERT_NEAR(result[i], expected[i], kProductTolerance) << rows << "x" << cols;
  }
}

// The first output is conj(K) times the image spectrum, which in space is a circular correlation
// with the kernel. The second part checks that power equals K times conj(K).
TEST(DeconvolutionSpectra, ConjugateProductIsTheCircularCorrelation) {
  for (const auto& [rows, cols, kernelRows, kernelCols] : kProductCases) {
    const Plane image = randomPlane(rows, cols, 13u + rows);
    const Plane kernel = randomPlane(kernelRows, kernelCols, 14u + cols, -0.5, 1.0);
    FftwBuffer conjTimesImage(cells(rows, cols)), power(cells(rows, cols)), g(cells(rows, cols));
    deconvolutionSpectra(image.data(), kernel.data(), rows, cols, kernelRows, kernelCols,
                         conjTimesImage.data(), power.data(), g.data());
    const Plane result = realParts(toSpace(conjTimesImage, rows, cols));
    const Plane expected = circularCorrelate(image, rows, cols, kernel, kernelRows, kernelCols);
    for (std::size_t i = 0; i < result.size(); ++i)
      ASSERT_NEAR(result[i], expected[i], kProductTolerance) << rows << "x" << cols;

    // |K|^2 applied to the image blurs it and then correlates it again.
    FftwBuffer product = forward(image, rows, cols);
    for (std::size_t i = 0; i < product.size(); ++i) {
      // The imaginary part of the power must be exactly 0. This lets the next two lines scale both
      // parts by the real value alone.
      EXPECT_EQ(power[i][1], 0.0);
      product[i][0] *= power[i][0];
      product[i][1] *= power[i][0];
    }
    const Plane twice = realParts(toSpace(product, rows, cols));
    const Plane expectedTwice =
        circularCorrelate(circularConvolve(image, rows, cols, kernel, kernelRows, kernelCols), rows,
                          cols, kernel, kernelRows, kernelCols);
    for (std::size_t i = 0; i < twice.size(); ++i)
      ASSERT_NEAR(twice[i], expectedTwice[i], kProductTolerance) << rows << "x" << cols;
  }
}

// g and w are purely real and depend only on sx = sin^2(pi v / cols) and sy = sin^2(pi u / rows).
// For example, on 2x2 at (1, 1), sx = sy = 1, so g = 8 and w = 1 + 4 + 0.25 * 48 = 17.
TEST(DerivativeSpectra, MatchTheClosedFormOfTheDifferenceFilters) {
  const double pi = std::acos(-1.0);
  for (const auto& [rows, cols] : {std::pair{2, 2}, {3, 7}, {8, 6}, {16, 9}, {5, 5}}) {
    FftwBuffer g(cells(rows, cols)), w(cells(rows, cols));
    derivativeSpectra(rows, cols, g.data(), w.data());
    for (int u = 0; u < rows; ++u) {
      for (int v = 0; v < cols; ++v) {
        // |1 - e^{-i t}|^2 = 4 sin^2(t / 2) per difference along one axis.
        const double sy = std::pow(std::sin(pi * u / rows), 2);
        const double sx = std::pow(std::sin(pi * v / cols), 2);
        const double gradient = 4.0 * sx + 4.0 * sy;
        const double weight =
            1.0 + 0.5 * gradient + 0.25 * (16.0 * sx * sx + 16.0 * sy * sy + 16.0 * sx * sy);
        const std::size_t i = static_cast<std::size_t>(u) * cols + v;
        EXPECT_NEAR(g[i][0], gradient, kClosedFormTolerance) << u << "," << v;
        EXPECT_NEAR(w[i][0], weight, kClosedFormTolerance) << u << "," << v;
        // EXPECT_EQ rather than NEAR: the imaginary parts must be exactly zero, not merely small.
        EXPECT_EQ(g[i][1], 0.0);
        EXPECT_EQ(w[i][1], 0.0);
        EXPECT_GE(w[i][0], 1.0);
      }
    }
    // At the origin every sine is 0, so g is 0 and w is 1 up to rounding.
    EXPECT_NEAR(g[0][0], 0.0, kExactCellTolerance);
    EXPECT_NEAR(w[0][0], 1.0, kExactCellTolerance);
  }
}

// All three builders must give a bit-identical gradient power, since EXPECT_EQ is used. The
// buffers a and b only receive outputs that are not examined, and both calls overwrite them.
TEST(DerivativeSpectra, GradientPowerIsTheSameFromEveryBuilder) {
  const int rows = 7, cols = 10;
  const Plane image = randomPlane(rows, cols, 21u);
  const Plane kernel = randomPlane(3, 3, 22u);
  FftwBuffer g1(cells(rows, cols)), w(cells(rows, cols)), g2(cells(rows, cols)),
      g3(cells(rows, cols)), a(cells(rows, cols)), b(cells(rows, cols));
  derivativeSpectra(rows, cols, g1.data(), w.data());
  kernelSpectra(kernel.data(), rows, cols, 3, 3, a.data(), b.data(), g2.data());
  deconvolutionSpectra(image.data(), kernel.data(), rows, cols, 3, 3, a.data(), b.data(),
                       g3.data());
  for (std::size_t i = 0; i < g1.size(); ++i) {
    EXPECT_EQ(g2[i][0], g1[i][0]);
    EXPECT_EQ(g3[i][0], g1[i][0]);
  }
}

// A 1x1 kernel holding 1 is an impulse at the origin, so its spectrum and power are 1 in every
// cell.
TEST(KernelSpectra, OfAUnitImpulseIsOneEverywhere) {
  const int rows = 6, cols = 9;
  const double unit = 1.0;
  FftwBuffer k(cells(rows, cols)), power(cells(rows, cols)), g(cells(rows, cols));
  kernelSpectra(&unit, rows, cols, 1, 1, k.data(), power.data(), g.data());
  for (std::size_t i = 0; i < k.size(); ++i) {
    EXPECT_NEAR(k[i][0], 1.0, kExactCellTolerance);
    EXPECT_NEAR(k[i][1], 0.0, kExactCellTolerance);
    EXPECT_NEAR(power[i][0], 1.0, kExactCellTolerance);
    EXPECT_EQ(power[i][1], 0.0);
  }
}

// Edge taper written from its definition: direct cyclic autocorrelations and
// a direct circular blur.
std::vector<double> referenceTaperWeights(const Plane& profile, int length) {
  // The profile is cut or zero-padded to n = length - 1 taps. z is its cyclic autocorrelation
  // scaled by n. For example, profile {0.5, 0.5} with length 4 gives h = {0.5, 0.5, 0}, z = {1.5,
  // 0.75, 0.75} and beta = {1, 0.5, 0.5, 1}.
  const int n = length - 1;
  Plane h(n, 0.0);
  for (int i = 0; i < std::min<int>(n, profile.size()); ++i) h[i] = profile[i];
  Plane z(n, 0.0);
  for (int lag = 0; lag < n; ++lag)
    for (int j = 0; j < n; ++j) z[lag] += n * h[j] * h[(j + lag) % n];
  double largest = 0.0;
  for (double v : z) largest = std::max(largest, v);
  std::vector<double> beta(length);
  // Values under 1e-10, negatives included, become 0, so lags beyond the profile's reach give a
  // weight of exactly 0. beta[n] repeats lag 0 to close the wrap.
  for (int i = 0; i < n; ++i) beta[i] = (z[i] < 1e-10 ? 0.0 : z[i]) / largest;
  beta[n] = z[0] / largest;
  return beta;
}

// beta is 1 at both ends of each axis. So alpha is 0 on the border, where only the blurred copy is
// used, and 1 where both weights are 0, where only the image is used.
Plane referenceEdgeTaper(const Plane& image, const Plane& kernel, int rows, int cols,
                         int kernelRows, int kernelCols) {
  Plane horizontal(kernelCols, 0.0), vertical(kernelRows, 0.0);
  for (int i = 0; i < kernelRows; ++i) {
    for (int j = 0; j < kernelCols; ++j) {
      // horizontal sums each kernel column over its rows and drives the weights along x. vertical
      // sums each row and drives the weights along y.
      horizontal[j] += kernel[i * kernelCols + j];
      vertical[i] += kernel[i * kernelCols + j];
    }
  }
  const auto betaX = referenceTaperWeights(horizontal, cols);
  const auto betaY = referenceTaperWeights(vertical, rows);
  const Plane blurred = circularConvolve(image, rows, cols, kernel, kernelRows, kernelCols);
  // The upper bound is never below 0 and the lower bound never above 100000. lo stays at or below
  // the image minimum and hi at or above its maximum, so std::clamp always gets lo <= hi.
  const double hi = std::max(0.0, *std::max_element(image.begin(), image.end()));
  const double lo = std::min(100000.0, *std::min_element(image.begin(), image.end()));
  Plane out(image.size());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * cols + c;
      const double alpha = (1.0 - betaY[r]) * (1.0 - betaX[c]);
      out[i] = std::clamp(alpha * image[i] + (1.0 - alpha) * blurred[i], lo, hi);
    }
  }
  return out;
}

// The kernels are positive and scaled to sum to 1, so the blurred copy keeps the image's level.
TEST(EdgeTaper, MatchesADirectEvaluationOfTheBlend) {
  for (const auto& [rows, cols, kernelRows, kernelCols] :
       {std::tuple{20, 24, 5, 3}, {17, 15, 4, 6}, {32, 12, 7, 7}}) {
    const Plane image = randomPlane(rows, cols, 30u + rows);
    Plane kernel = randomPlane(kernelRows, kernelCols, 31u + cols, 0.1, 1.0);
    double sum = 0.0;
    for (double v : kernel) sum += v;
    for (double& v : kernel) v /= sum;
    Plane out(image.size());
    edgeTaper(image.data(), out.data(), kernel.data(), rows, cols, kernelRows, kernelCols);
    const Plane expected = referenceEdgeTaper(image, kernel, rows, cols, kernelRows, kernelCols);
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_NEAR(out[i], expected[i], kProductTolerance) << rows << "x" << cols << " at " << i;

    // Beyond the kernel's reach from every border the image is untouched.
    for (int r = kernelRows; r < rows - kernelRows; ++r)
      for (int c = kernelCols; c < cols - kernelCols; ++c)
        EXPECT_EQ(out[r * cols + c], image[r * cols + c]);
  }
}

// A unit impulse blurs to the image itself, so every blend of image and blurred copy is the image.
TEST(EdgeTaper, WithAUnitKernelReturnsTheImage) {
  const int rows = 14, cols = 19;
  const Plane image = randomPlane(rows, cols, 50u);
  const double unit = 1.0;
  Plane out(image.size());
  edgeTaper(image.data(), out.data(), &unit, rows, cols, 1, 1);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], image[i], kRoundTripTolerance);
}

// The -1.0 fill shows that every cell is written. The result must equal the image exactly.
TEST(EdgeTaper, WithAKernelOfZerosLeavesTheImageUnchanged) {
  const int rows = 12, cols = 10;
  const Plane image = randomPlane(rows, cols, 51u);
  const Plane zeros(9, 0.0);
  Plane out(image.size(), -1.0);
  edgeTaper(image.data(), out.data(), zeros.data(), rows, cols, 3, 3);
  EXPECT_EQ(out, image);
}

// Reading and writing the same buffer must give a bit-identical result, so edgeTaper cannot read
// cells it has already overwritten.
TEST(EdgeTaper, GivesTheSameResultInPlace) {
  const int rows = 16, cols = 11;
  const Plane image = randomPlane(rows, cols, 52u);
  const Plane kernel = randomPlane(5, 5, 53u, 0.0, 0.08);
  Plane out(image.size());
  edgeTaper(image.data(), out.data(), kernel.data(), rows, cols, 5, 5);
  Plane inPlace = image;
  edgeTaper(inPlace.data(), inPlace.data(), kernel.data(), rows, cols, 5, 5);
  EXPECT_EQ(inPlace, out);
}

TEST(EdgeTaper, ClampsBlendedValuesToTheImageRange) {
  const int rows = 10, cols = 12;
  // Borders take the blurred copy alone; kernels summing to 4.5 and -4.5
  // push it far above the maximum and far below the minimum.
  const Plane image = randomPlane(rows, cols, 54u, 0.4, 0.6);
  // Both bounds here come from the image: its maximum is above 0 and its minimum is below 100000.
  const double top = *std::max_element(image.begin(), image.end());
  const double bottom = *std::min_element(image.begin(), image.end());
  for (double tap : {0.5, -0.5}) {
    const Plane kernel(9, tap);
    Plane out(image.size());
    edgeTaper(image.data(), out.data(), kernel.data(), rows, cols, 3, 3);
    for (double v : out) {
      EXPECT_LE(v, top);
      EXPECT_GE(v, bottom);
    }
    // Opposite corners have alpha 0 and take the blurred value alone, about 2.25 or -2.25. That
    // value is clamped to exactly the image's maximum or minimum.
    EXPECT_EQ(out[0], tap > 0 ? top : bottom);
    EXPECT_EQ(out[rows * cols - 1], tap > 0 ? top : bottom);
  }
}

// On an all -0.4 image the bounds are lo = -0.4 and hi = max(0, -0.4) = 0.
TEST(EdgeTaper, BoundsAnAllNegativeImageAboveByZero) {
  const int rows = 8, cols = 9;
  const Plane image(cells(rows, cols), -0.4);
  // Summing to 0.5, the kernel halves the image on the borders: -0.2 lies
  // above the image maximum but below 0, so it stays.
  const Plane halving(9, 0.5 / 9);
  Plane out(image.size());
  edgeTaper(image.data(), out.data(), halving.data(), rows, cols, 3, 3);
  EXPECT_NEAR(out[0], -0.2, kRoundTripTolerance);
  for (double v : out) {
    EXPECT_LE(v, 0.0);
    EXPECT_GE(v, -0.4);
  }
  // Summing to 3 it triples them: -1.2 is raised to the minimum -0.4.
  const Plane tripling(9, 3.0 / 9);
  edgeTaper(image.data(), out.data(), tripling.data(), rows, cols, 3, 3);
  EXPECT_EQ(out[0], -0.4);
}

// A quartering kernel gives 50000 at the corner. The lower bound is min(100000, 200000) = 100000,
// so the corner is raised to exactly that. Cell (4, 4) is beyond the kernel's reach and keeps
// 200000.
TEST(EdgeTaper, NeverLowersTheLowerBoundBelowOneHundredThousand) {
  const int rows = 8, cols = 9;
  const Plane image(cells(rows, cols), 200000.0);
  const Plane quartering(9, 0.25 / 9);
  Plane out(image.size());
  edgeTaper(image.data(), out.data(), quartering.data(), rows, cols, 3, 3);
  EXPECT_EQ(out[0], 100000.0);
  EXPECT_EQ(out[4 * cols + 4], 200000.0);
}

// A canvas that wraps smoothly: one period of a gentle wave each way.
Plane periodicCanvas(int rows, int cols) {
  // The values stay within 0.5 +/- 0.3. The sine and cosine each complete one period, so the last
  // column meets the first and the last row meets the first without a jump.
  const double twoPi = 2.0 * std::acos(-1.0);
  Plane canvas(static_cast<std::size_t>(rows) * cols);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      canvas[static_cast<std::size_t>(y) * cols + x] =
          0.5 + 0.3 * std::sin(twoPi * x / cols) * std::cos(twoPi * y / rows);
    }
  }
  return canvas;
}

// Largest jump between neighbours of a rows x cols plane, across its
// wrap-around included.
double largestCircularStep(const Plane& plane, int rows, int cols) {
  // Only the right and lower neighbours are compared, with wrap. Each adjacent pair, the wrap
  // pairs included, is measured once.
  double step = 0.0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const double v = plane[static_cast<std::size_t>(y) * cols + x];
      step =
          std::max(step, std::fabs(plane[static_cast<std::size_t>(y) * cols + (x + 1) % cols] - v));
      step =
          std::max(step, std::fabs(plane[static_cast<std::size_t>((y + 1) % rows) * cols + x] - v));
    }
  }
  return step;
}

// The wide plane must hold the canvas unchanged in its top-left corner. Every other cell must stay
// within the canvas's own minimum and maximum.
TEST(BridgeAcrossWrap, KeepsTheCanvasInTheCornerAndStaysInItsRange) {
  const int rows = 23, cols = 31, wideRows = 30, wideCols = 40;
  const Plane canvas = randomPlane(rows, cols, 12);
  Plane wide(static_cast<std::size_t>(wideRows) * wideCols, -1.0);
  bridgeAcrossWrap(canvas.data(), rows, cols, wide.data(), wideRows, wideCols);
  const auto [low, high] = std::minmax_element(canvas.begin(), canvas.end());
  for (int y = 0; y < wideRows; ++y) {
    for (int x = 0; x < wideCols; ++x) {
      const double v = wide[static_cast<std::size_t>(y) * wideCols + x];
      if (y < rows && x < cols) {
        ASSERT_EQ(v, canvas[static_cast<std::size_t>(y) * cols + x]);
      }
      ASSERT_GE(v, *low);
      ASSERT_LE(v, *high);
    }
  }
}

// With no gap to bridge, the output must be the canvas bit for bit.
TEST(BridgeAcrossWrap, CopiesACanvasOfTheSameSizeUnchanged) {
  const Plane canvas = randomPlane(7, 9, 13);
  Plane wide(canvas.size(), -1.0);
  bridgeAcrossWrap(canvas.data(), 7, 9, wide.data(), 7, 9);
  EXPECT_EQ(wide, canvas);
}

// Gaps of 1, 6 and 40 cells are tried, and 40 exceeds both canvas sides. The bound allows the
// bridged plane's largest circular step to be 1.5 times the canvas's own.
TEST(BridgeAcrossWrap, KeepsASmoothlyWrappingCanvasSmoothAcrossTheWiderWrap) {
  // Gaps from one line up to wider than the canvas itself.
  for (const int gap : {1, 6, 40}) {
    const int rows = 36, cols = 28;
    const Plane canvas = periodicCanvas(rows, cols);
    Plane wide(static_cast<std::size_t>(rows + gap) * (cols + gap));
    bridgeAcrossWrap(canvas.data(), rows, cols, wide.data(), rows + gap, cols + gap);
    // The fade between two smooth copies adds little; a gap filled with a
    // constant, or with the canvas simply repeated, meets one of the
    // canvas's edges with a jump of up to 0.3.
    EXPECT_LE(largestCircularStep(wide, rows + gap, cols + gap),
              1.5 * largestCircularStep(canvas, rows, cols))
        << "gap " << gap;
  }
}

// The comparator has the qsort signature, so std::qsort must order doubles exactly as std::sort
// does.
TEST(CompareAscending, SortsWithQsort) {
  double values[3] = {3.0, 1.0, 2.0};
  std::qsort(values, 3, sizeof(double), compareAscending);
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[1], 2.0);
  EXPECT_EQ(values[2], 3.0);

  Plane many = randomPlane(1, 501, 60u, -5.0, 5.0);
  // The copy makes at least one duplicate, so equal values are compared too.
  many[17] = many[300];
  Plane sorted = many;
  std::sort(sorted.begin(), sorted.end());
  std::qsort(many.data(), many.size(), sizeof(double), compareAscending);
  EXPECT_EQ(many, sorted);
}

// The results are -1, 0 and 1 for ordered values. Any comparison with NaN, in either order,
// returns 1.
TEST(CompareAscending, ReturnsMinusOneZeroOrOneAndOneWhenUnordered) {
  const double a = 1.5, b = 2.5, nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(compareAscending(&a, &b), -1);
  EXPECT_EQ(compareAscending(&b, &a), 1);
  EXPECT_EQ(compareAscending(&a, &a), 0);
  EXPECT_EQ(compareAscending(&nan, &a), 1);
  EXPECT_EQ(compareAscending(&a, &nan), 1);
}

}  // namespace
}  // namespace kestrel
