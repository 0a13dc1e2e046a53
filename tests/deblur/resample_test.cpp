/*
 * Tests the plane resamplers on small hand-worked cases: shrinking by a scale factor, resizing to
 * a given size, and reading at fractional positions that wrap around the plane's borders. The
 * byScale and toSize helpers size the output from the expected dimensions and pass row-major rows
 * x cols planes to the resampler. Constant planes, identity cases and thread-count comparisons
 * check properties that must hold at every size and scale.
 */
#include "deblur/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "parallel/parallel.h"

namespace kestrel {
namespace {

// Weights are normalised by their sum, so results carry a few ulps.
constexpr double kTolerance = 1e-12;

// Output is ceil(scale * rows) by ceil(scale * cols); for example, 1 x 10 at 0.618 gives 1 x
// ceil(6.18) = 1 x 7.
std::vector<double> byScale(const std::vector<double>& in, int rows, int cols, double scale) {
  std::vector<double> out(static_cast<size_t>(std::ceil(scale * rows) * std::ceil(scale * cols)));
  resampleByScale(in.data(), out.data(), rows, cols, scale);
  return out;
}

// The caller gives the output size directly, so the output buffer holds exactly outRows * outCols
// cells.
std::vector<double> toSize(const std::vector<double>& in, int rows, int cols, int outRows,
                           int outCols) {
  std::vector<double> out(static_cast<size_t>(outRows) * outCols);
  resampleToSize(in.data(), out.data(), rows, cols, outRows, outCols);
  return out;
}

// Three samples become five: the middle output falls on the impulse, its neighbours get 0.4, and
// the two ends stay 0.
TEST(ResampleToSize, EnlargesAnImpulseRowToTheTriangle) {
  const std::vector<double> out = toSize({0, 1, 0}, 1, 3, 1, 5);
  const std::vector<double> expected = {0, 0.4, 1, 0.4, 0};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected[i], kTolerance) << i;
}

// Each output cell is the product of the 1-D profile for its row and its column; for example, cell
// (1, 2) is 0.4 * 1 and cell (1, 1) is 0.16.
TEST(ResampleToSize, EnlargesACentredImpulseSeparably) {
  std::vector<double> in(9, 0.0);
  in[4] = 1.0;
  const std::vector<double> out = toSize(in, 3, 3, 5, 5);
  const double profile[5] = {0, 0.4, 1, 0.4, 0};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(out[r * 5 + c], profile[r] * profile[c], kTolerance);
}

// Uses EXPECT_EQ rather than a tolerance, so equal sizes must return the input bit for bit.
TEST(ResampleToSize, SameSizeIsTheIdentity) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> in(6 * 9);
  for (double& v : in) v = uniform(random);
  EXPECT_EQ(toSize(in, 6, 9, 6, 9), in);
}

// A 1 x 4 row at scale 0.5 gives ceil(2) = 2 outputs; only the first reaches the impulse, with
// half its weight.
TEST(ResampleByScale, HalvesAnEdgeImpulseWithTheEdgeCountedTwice) {
  const std::vector<double> out = byScale({1, 0, 0, 0}, 1, 4, 0.5);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0], 0.5, kTolerance);
  EXPECT_NEAR(out[1], 0.0, kTolerance);
}

// The ramp 1..10 shrinks to 7 outputs; the last must equal the edge sample 10 exactly, and all of
// them must rise strictly.
TEST(ResampleByScale, ShrinksARampAndEndsOnTheEdgeSample) {
  std::vector<double> in(10);
  for (int i = 0; i < 10; ++i) in[i] = i + 1;
  const std::vector<double> out = byScale(in, 1, 10, 0.618);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_NEAR(out[6], 10.0, kTolerance);
  for (int i = 1; i < 7; ++i) EXPECT_GT(out[i], out[i - 1]);
}

TEST(ResampleByScale, ScaleOneIsTheIdentity) {
  std::vector<double> in(5 * 7);
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.3 * i);
  const std::vector<double> out = byScale(in, 5, 7, 1.0);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], kTolerance);
}

// Includes single rows and single columns, and output sizes both below and above the input.
TEST(Resample, ConstantPlanesStayConstantAtEveryScaleAndSize) {
  for (int rows : {1, 2, 7, 31}) {
    for (int cols : {1, 3, 16, 45}) {
      const std::vector<double> in(static_cast<size_t>(rows) * cols, 0.37);
      for (double scale : {0.2, 0.381924, 0.618, 1.0}) {
        for (double v : byScale(in, rows, cols, scale)) ASSERT_NEAR(v, 0.37, kTolerance);
      }
      for (int outRows : {1, 4, 40})
        for (int outCols : {2, 9, 50})
          for (double v : toSize(in, rows, cols, outRows, outCols)) ASSERT_NEAR(v, 0.37, kTolerance);
    }
  }
}

TEST(ResampleByScale, OneRowStaysOneRow) {
  const std::vector<double> in = {0.1, 0.5, 0.9, 0.3, 0.7, 0.2};
  const std::vector<double> out = byScale(in, 1, 6, 0.618);
  // ceil(0.618 * 6) = ceil(3.708) = 4 columns.
  ASSERT_EQ(out.size(), 4u);
  // Every row tap clamps to the single row, so the columns are resampled as
  // they would be in a plane whose rows are all equal.
  std::vector<double> twoRows(in);
  twoRows.insert(twoRows.end(), in.begin(), in.end());
  // Two equal rows shrink to ceil(1.236) = 2 rows of 4, so stacked[0..3] is its first row.
  const std::vector<double> stacked = byScale(twoRows, 2, 6, 0.618);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], stacked[i], kTolerance);
}

TEST(ResampleAcrossWrap, ReadsAroundTheWrapAndBlendsNeighbours) {
  // 3 x 4 samples i * i:  0  1   4   9 / 16 25 36 49 / 64 81 100 121.
  const int rows = 3, cols = 4;
  std::vector<double> in(rows * cols);
  for (int i = 0; i < rows * cols; ++i) in[i] = i * i;
  // Positions may be negative, fractional or beyond the plane; each one is taken modulo the
  // plane's size.
  const std::vector<double> rowPositions = {-1.0, 0.0, 2.5, 5.0};
  const std::vector<double> colPositions = {3.5, 4.0, -2.0, 1.25, 7.0};
  std::vector<double> out(rowPositions.size() * colPositions.size());
  resampleAcrossWrap(in.data(), out.data(), rows, cols, rowPositions, colPositions);
  // The output is row-major, with one row per entry of rowPositions and one column per entry of
  // colPositions.
  const auto at = [&](int row, int col) { return out[row * colPositions.size() + col]; };
  // Row -1 is the last row; column 3.5 half-way from the last into the first.
  EXPECT_NEAR(at(0, 0), 0.5 * (121 + 64), kTolerance);
  // Column 4 is column 0, 7 is 3.
  EXPECT_NEAR(at(1, 1), 0.0, kTolerance);
  EXPECT_NEAR(at(1, 4), 9.0, kTolerance);
  // Row 2.5 half-way from the last row into the first, column -2 is 2.
  EXPECT_NEAR(at(2, 2), 0.5 * (100 + 4), kTolerance);
  // Row 5 is row 2; column 1.25 a quarter of the way from 1 to 2.
  EXPECT_NEAR(at(3, 3), 81 + 0.25 * (100 - 81), kTolerance);
}

TEST(Resample, GivesTheSameBitsOnOneThreadAndOnThree) {
  std::mt19937 random(9u);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const int rows = 150, cols = 170;
  std::vector<double> in(static_cast<size_t>(rows) * cols);
  for (double& v : in) v = uniform(random);
  setThreadCount(1);
  const std::vector<double> shrunkOne = byScale(in, rows, cols, 0.7071);
  const std::vector<double> grownOne = toSize(in, rows, cols, 211, 187);
  setThreadCount(3);
  const std::vector<double> shrunkThree = byScale(in, rows, cols, 0.7071);
  const std::vector<double> grownThree = toSize(in, rows, cols, 211, 187);
  // Restores the default so that later tests do not run with three threads.
  setThreadCount(defaultThreadCount());
  // Exact equality: splitting the work across threads must not change a single bit of the result.
  EXPECT_EQ(shrunkOne, shrunkThree);
  EXPECT_EQ(grownOne, grownThree);
}

}  // namespace
}  // namespace kestrel
