/*
 * Checks prepareLevelSpectra, which fills a LevelSpectra record, together with levelGradientRow,
 * gradientCoherenceMap and releaseLevelSpectra. The tests check the padding sizes and their
 * invariants. They read the stored spectra back into space with halfToSpace and compare them with
 * the image, its forward differences, or its edge-tapered copy bridged onto a fast grid. The
 * coherence map is checked on ramps and stripes with known box means. The last test prepares a
 * record, releases it twice and prepares it again.
 */
#include "fourier/level_spectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "fourier/fft_toolkit.h"
#include "fourier/grid.h"
#include "tests/fourier/test_support.h"

namespace kestrel {
namespace {

using testing::forwardDiffX;
using testing::forwardDiffY;
using testing::halfToSpace;
using testing::Plane;
using testing::randomPlane;

// One forward and one backward transform of up to ~10^5 cells of values
// of order 1, divided by the cell count: rounding stays far below 1e-12.
constexpr double kRoundTripTolerance = 1e-12;
// Box means of at most a few dozen equal terms.
constexpr double kBoxMeanTolerance = 1e-14;

// The impulse sits at row kernelRows / 2, column kernelCols / 2. For an even side this is the
// later of the two middle cells, e.g. index 2 of 4.
Plane centredImpulse(int kernelRows, int kernelCols) {
  Plane k(static_cast<std::size_t>(kernelRows) * kernelCols, 0.0);
  k[(kernelRows / 2) * kernelCols + kernelCols / 2] = 1.0;
  return k;
}

TEST(PrepareLevelSpectra, CentresTheLevelInAPaddedGridOfFastTransformLengths) {
  const int rows = 200, cols = 300, kernelRows = 25, kernelCols = 31;
  const Plane image = randomPlane(rows, cols, 1u);
  const Plane kernel = centredImpulse(kernelRows, kernelCols);
  LevelSpectra s;
  // prepareLevelSpectra takes widths before heights: cols, rows, then kernelCols, kernelRows.
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, kernelCols, kernelRows, s);
  // Twice the kernel's reach: 248 (8 x 31) gives the next even length of
  // factors 2, 3 and 5, 250; 360 is one.
  EXPECT_EQ(s.padRows, 250);
  // Across, 300 plus twice 30 is 360 = 2^3 x 3^2 x 5, already even with factors 2, 3 and 5 only,
  // so nothing more is added.
  EXPECT_EQ(s.padCols, 360);
  // The surplus splits evenly: 250 - 200 = 50 gives 25 above and below, and 360 - 300 = 60 gives
  // 30 each side.
  EXPECT_EQ(s.padTop, 25);
  EXPECT_EQ(s.padBottom, 25);
  EXPECT_EQ(s.padLeft, 30);
  EXPECT_EQ(s.padRight, 30);
  // Half-spectrum widths are cols / 2 + 1: 300 / 2 + 1 = 151 and 360 / 2 + 1 = 181.
  EXPECT_EQ(s.halfCols, 151);
  EXPECT_EQ(s.padHalfCols, 181);
  // The gradient spectra live on the padded grid. The blurred spectrum uses the level's own 200 x
  // 151, because 200 and 300 already have only the factors 2, 3 and 5.
  EXPECT_EQ(s.blurGradXSpectrum.size(), 250u * 181u);
  EXPECT_EQ(s.blurGradYSpectrum.size(), 250u * 181u);
  EXPECT_EQ(s.blurredSpectrum.size(), 200u * 151u);
}

TEST(PrepareLevelSpectra, KeepsThePaddingInvariantsForManySizes) {
  // The sizes include sides such as 71 and 13 that are not fast lengths, even kernel sides and a 1
  // x 1 kernel.
  const std::tuple<int, int, int, int> cases[] = {{44, 58, 3, 3}, {71, 94, 5, 5}, {30, 17, 9, 4},
                                                  {9, 40, 2, 7},  {64, 64, 1, 1}, {13, 11, 6, 8}};
  for (const auto& [rows, cols, kernelRows, kernelCols] : cases) {
    const Plane image = randomPlane(rows, cols, 2u + rows);
    const Plane kernel = centredImpulse(kernelRows, kernelCols);
    LevelSpectra s;
    prepareLevelSpectra(image.data(), kernel.data(), cols, rows, kernelCols, kernelRows, s);
    EXPECT_EQ(s.padRows, s.padTop + rows + s.padBottom);
    EXPECT_EQ(s.padCols, s.padLeft + cols + s.padRight);
    // The padded grid must hold a full linear convolution, rows + kernelRows - 1 cells, so that
    // circular products on it do not wrap onto the level.
    EXPECT_GE(s.padRows, rows + kernelRows - 1);
    EXPECT_GE(s.padCols, cols + kernelCols - 1);
    // The two paddings differ by at most one, and any odd extra cell goes after the level, at the
    // bottom or right.
    EXPECT_TRUE(s.padBottom - s.padTop == 0 || s.padBottom - s.padTop == 1);
    EXPECT_TRUE(s.padRight - s.padLeft == 0 || s.padRight - s.padLeft == 1);
  }
}

TEST(LevelGradientRow, TakesForwardDifferencesEndingInZeros) {
  const int rows = 23, cols = 31;
  const Plane image = randomPlane(rows, cols, 3u);
  const Plane gx = forwardDiffX(image, rows, cols);
  const Plane gy = forwardDiffY(image, rows, cols);
  // Rows start full of garbage: every value must be written.
  Plane rowX(cols, -7.0), rowY(cols, -7.0);
  for (int r = 0; r < rows; ++r) {
    std::fill(rowX.begin(), rowX.end(), -7.0);
    std::fill(rowY.begin(), rowY.end(), -7.0);
    levelGradientRow(image.data(), rows, cols, r, rowX.data(), rowY.data());
    EXPECT_EQ(rowX, Plane(gx.begin() + r * cols, gx.begin() + (r + 1) * cols)) << r;
    EXPECT_EQ(rowY, Plane(gy.begin() + r * cols, gy.begin() + (r + 1) * cols)) << r;
    // The last column has no right neighbour, so its horizontal difference is 0.
    EXPECT_EQ(rowX[cols - 1], 0.0);
  }
  // After the loop rowY holds the last row, which has no row below, so all its vertical
  // differences must be 0.
  EXPECT_EQ(rowY, Plane(cols, 0.0));
}

TEST(PrepareLevelSpectra, PadsTheGradientsWithZerosAroundTheLevel) {
  const int rows = 19, cols = 26, kernelRows = 5, kernelCols = 9;
  const Plane image = randomPlane(rows, cols, 4u);
  const Plane kernel = centredImpulse(kernelRows, kernelCols);
  LevelSpectra s;
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, kernelCols, kernelRows, s);
  const Plane gx = forwardDiffX(image, rows, cols);
  const Plane gy = forwardDiffY(image, rows, cols);
  // Read back in space on the padded grid, the spectra can be compared cell by cell with the
  // zero-padded gradients.
  const Plane placedX = halfToSpace(s.blurGradXSpectrum, s.padRows, s.padCols);
  const Plane placedY = halfToSpace(s.blurGradYSpectrum, s.padRows, s.padCols);
  for (int i = 0; i < s.padRows; ++i) {
    for (int j = 0; j < s.padCols; ++j) {
      // Grid cell (i, j) maps to level cell (i - padTop, j - padLeft); any cell outside the level
      // must read back as 0.
      const int r = i - s.padTop, c = j - s.padLeft;
      const bool inside = r >= 0 && r < rows && c >= 0 && c < cols;
      const std::size_t at = static_cast<std::size_t>(i) * s.padCols + j;
      EXPECT_NEAR(placedX[at], inside ? gx[r * cols + c] : 0.0, kRoundTripTolerance);
      EXPECT_NEAR(placedY[at], inside ? gy[r * cols + c] : 0.0, kRoundTripTolerance);
    }
  }
}

TEST(PrepareLevelSpectra, TransformsTheImageItselfUnderAUnitImpulseKernel) {
  const int rows = 24, cols = 18;
  const Plane image = randomPlane(rows, cols, 5u);
  const Plane kernel = centredImpulse(3, 3);
  LevelSpectra s;
  // An impulse leaves the picture untapered, and 24 and 18 already have only the factors 2 and 3,
  // so the blurred spectrum is that of the plain image.
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, 3, 3, s);
  const Plane back = halfToSpace(s.blurredSpectrum, rows, cols);
  for (std::size_t i = 0; i < image.size(); ++i)
    EXPECT_NEAR(back[i], image[i], kRoundTripTolerance);
}

TEST(PrepareLevelSpectra, TransformsTheEdgeTaperedImageBridgedAcrossAFastGrid) {
  const int rows = 20, cols = 27, kernelRows = 5, kernelCols = 7;
  const Plane image = randomPlane(rows, cols, 6u);
  const Plane kernel = randomPlane(kernelRows, kernelCols, 7u, 0.0, 1.0 / 35);
  LevelSpectra s;
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, kernelCols, kernelRows, s);
  // 27 has the factor 3 only, but is odd.
  ASSERT_EQ(s.gridRows, 20);
  // For 27: 28 = 2^2 x 7 and 29 is prime, so the next even length with factors 2, 3 and 5 is 30.
  // 20 is already one. halfCols follows the grid: 30 / 2 + 1 = 16.
  ASSERT_EQ(s.gridCols, 30);
  ASSERT_EQ(s.halfCols, 16);

  Plane tapered(image.size());
  edgeTaper(image.data(), tapered.data(), kernel.data(), rows, cols, kernelRows, kernelCols);
  Plane bridged(static_cast<std::size_t>(s.gridRows) * s.gridCols);
  // The tapered level fills the grid's top-left corner; bridgeAcrossWrap also writes columns 27 to
  // 29.
  bridgeAcrossWrap(tapered.data(), rows, cols, bridged.data(), s.gridRows, s.gridCols);
  const Plane back = halfToSpace(s.blurredSpectrum, s.gridRows, s.gridCols);
  for (std::size_t i = 0; i < bridged.size(); ++i)
    EXPECT_NEAR(back[i], bridged[i], kRoundTripTolerance);

  // The kept half of the full grid spectra.
  FftwBuffer g(bridged.size()), w(bridged.size());
  // derivativeSpectra fills full-width spectra. The record keeps only columns 0 to halfCols - 1,
  // and gradient and weight must reproduce their real parts exactly.
  derivativeSpectra(s.gridRows, s.gridCols, g.data(), w.data());
  for (int r = 0; r < s.gridRows; ++r) {
    for (int c = 0; c < s.halfCols; ++c) {
      const std::size_t full = static_cast<std::size_t>(r) * s.gridCols + c;
      const double gradient = s.derivatives.gradient(r, c);
      EXPECT_EQ(gradient, g[full][0]);
      EXPECT_EQ(s.derivatives.weight(r, c, gradient), w[full][0]);
    }
  }
  // At zero frequency the gradient term is 0 and the weight is exactly 1.
  EXPECT_EQ(s.derivatives.gradient(0, 0), 0.0);
  EXPECT_EQ(s.derivatives.weight(0, 0, 0.0), 1.0);
}

TEST(PrepareLevelSpectra, GivesAConstantImageZeroGradientsSpectraAndCoherence) {
  const int rows = 32, cols = 40;
  const Plane image(rows * cols, 0.37);
  const Plane kernel(5 * 5, 0.04);
  LevelSpectra s;
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, 5, 5, s);
  // A constant image has zero forward differences everywhere, so the transforms must be exactly
  // zero, not merely small.
  for (std::size_t i = 0; i < s.blurGradXSpectrum.size(); ++i) {
    EXPECT_EQ(s.blurGradXSpectrum[i][0], 0.0);
    EXPECT_EQ(s.blurGradXSpectrum[i][1], 0.0);
    EXPECT_EQ(s.blurGradYSpectrum[i][0], 0.0);
    EXPECT_EQ(s.blurGradYSpectrum[i][1], 0.0);
  }
  Plane map(image.size(), -1.0);
  // The map starts at -1 so that every cell must be written; zero gradients give 0 / (0 + 1) = 0.
  gradientCoherenceMap(image.data(), map.data(), rows, cols, 3, 3);
  for (double v : map) EXPECT_EQ(v, 0.0);
}

TEST(GradientCoherenceMap, IsGOverGPlusOneWhereAllGradientsAgree) {
  const int rows = 30, cols = 36, boxRows = 5, boxCols = 3;
  for (double slope : {0.01, 0.3, 2.0, -0.5}) {
    Plane ramp(rows * cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) ramp[r * cols + c] = slope * c;
    Plane map(ramp.size());
    // The gradient across equals slope in every column but the last, and the gradient down is 0.
    // Each interior box therefore sees one vector of length |slope|; for slope -0.5 the map is 0.5
    // / 1.5.
    gradientCoherenceMap(ramp.data(), map.data(), rows, cols, boxRows, boxCols);
    const double g = std::fabs(slope);
    // Away from the borders and from the zero last column of the gradients across.
    for (int r = boxRows / 2; r < rows - boxRows / 2; ++r)
      for (int c = boxCols / 2; c < cols - 1 - boxCols / 2; ++c)
        ASSERT_NEAR(map[r * cols + c], g / (g + 1.0), kBoxMeanTolerance) << slope;
  }
}

TEST(GradientCoherenceMap, ShrinksWhereGradientsCancelWithinTheBox) {
  // Columns alternate between 0 and 1: gradients +1 and -1 in turn. A box
  // five columns wide averages them to +-1/5 while their magnitudes stay 1,
  // so the map is (1/5) / 2. A box only three columns wide would give 1/6.
  const int rows = 21, cols = 30, boxRows = 3, boxCols = 5;
  Plane stripes(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) stripes[r * cols + c] = c % 2;
  Plane map(stripes.size());
  gradientCoherenceMap(stripes.data(), map.data(), rows, cols, boxRows, boxCols);
  // Rows and columns within half a box of a border, and the zero last column, are skipped because
  // their boxes take in other values.
  for (int r = boxRows / 2; r < rows - boxRows / 2; ++r)
    for (int c = boxCols / 2; c < cols - 1 - boxCols / 2; ++c)
      ASSERT_NEAR(map[r * cols + c], 0.2 / 2.0, kBoxMeanTolerance) << r << "," << c;
}

TEST(ReleaseLevelSpectra, FreesEverythingAndMayBeCalledTwice) {
  const int rows = 12, cols = 14;
  const Plane image = randomPlane(rows, cols, 8u);
  const Plane kernel = centredImpulse(3, 3);
  LevelSpectra s;
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, 3, 3, s);
  // Release must empty all three buffers, null scratch and zero every size and padding field.
  releaseLevelSpectra(s);
  for (const FftwBuffer* b : {&s.blurredSpectrum, &s.blurGradXSpectrum, &s.blurGradYSpectrum}) {
    EXPECT_EQ(b->data(), nullptr);
    EXPECT_EQ(b->size(), 0u);
  }
  EXPECT_EQ(s.scratch, nullptr);
  EXPECT_EQ(s.halfCols + s.padRows + s.padCols + s.padHalfCols + s.padTop + s.padBottom +
                s.padLeft + s.padRight,
            0);
  // A second release on an emptied record must not free anything again.
  releaseLevelSpectra(s);
  EXPECT_EQ(s.scratch, nullptr);

  // The record can be prepared again, for the next level.
  prepareLevelSpectra(image.data(), kernel.data(), cols, rows, 3, 3, s);
  // Preparing the same record again must allocate fresh padded gradient spectra and scratch.
  EXPECT_EQ(s.blurGradXSpectrum.size(), cellCount(s.padRows, s.padHalfCols));
  EXPECT_NE(s.scratch, nullptr);
}

}  // namespace
}  // namespace kestrel
