/*
 * Checks the owning wrappers for FFTW memory and plans, and the two-dimensional transform helper.
 * FftwBuffer tests cover zero filling, the empty case, moves, release, reset and a byte-size
 * overflow. The transform tests compare FftwPlan and transform2d output with naiveDft, whose sign
 * argument -1 pairs with FFTW_FORWARD and +1 with FFTW_BACKWARD.
 */
#include "fourier/fftw_resources.h"

#include <gtest/gtest.h>

#include <complex>
#include <utility>
#include <vector>

#include "tests/fourier/test_support.h"

namespace kestrel {
namespace {

using testing::naiveDft;
using testing::randomPlane;

// A DFT of at most a few hundred cells of values in [0, 1]: FFTW and the
// direct sum each carry rounding of order 1e-15 times the cell count.
constexpr double kDftTolerance = 1e-11;

TEST(FftwBuffer, StartsZeroFilledWithTheRequestedCount) {
  FftwBuffer buffer(37);
  ASSERT_NE(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 37u);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i][0], 0.0);
    EXPECT_EQ(buffer[i][1], 0.0);
  }
}

// A zero count holds no memory: data() is null, which is also the state a moved-from or released
// buffer is left in.
TEST(FftwBuffer, OfZeroCellsHoldsNothing) {
  FftwBuffer buffer(0);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(FftwBuffer, MovingHandsOverTheMemoryAndEmptiesTheSource) {
  FftwBuffer source(8);
  source[3][0] = 2.5;
  // The raw pointer is kept so the moves below can be shown to hand over this very memory.
  fftw_complex* memory = source.data();

  FftwBuffer constructed(std::move(source));
  EXPECT_EQ(constructed.data(), memory);
  EXPECT_EQ(constructed.size(), 8u);
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(source.size(), 0u);

  // The target already owns four cells; move assignment must replace them with the eight-cell
  // memory, including its marked cell 3.
  FftwBuffer assigned(4);
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.data(), memory);
  EXPECT_EQ(assigned[3][0], 2.5);
  EXPECT_EQ(constructed.data(), nullptr);
}

TEST(FftwBuffer, ReleaseGivesUpOwnershipAndResetFrees) {
  FftwBuffer buffer(5);
  // After release the caller owns the memory and must free it with fftw_free, as the next lines
  // do; the buffer keeps nothing.
  fftw_complex* memory = buffer.release();
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
  fftw_free(memory);

  FftwBuffer other(5);
  other.reset();
  EXPECT_EQ(other.data(), nullptr);
  // A second reset on an already empty buffer must be harmless.
  other.reset();
  EXPECT_EQ(other.size(), 0u);
}

TEST(FftwBuffer, RefusesACountWhoseByteSizeOverflows) {
  // SIZE_MAX / 4 cells times the 16 bytes of an fftw_complex exceeds SIZE_MAX. The count must be
  // refused with std::bad_alloc, not wrapped to a small allocation.
  EXPECT_THROW(FftwBuffer(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

TEST(Transform2d, ForwardMatchesTheDirectSumWithANegativeExponent) {
  // Square, odd, single-row and two-column shapes exercise both row-major strides.
  for (const auto& [rows, cols] : {std::pair{4, 4}, {3, 5}, {6, 7}, {1, 9}, {8, 2}}) {
    const std::vector<double> plane = randomPlane(rows, cols, 11u + rows * cols);
    std::vector<std::complex<double>> reference(plane.size());
    FftwBuffer in(plane.size());
    FftwBuffer out(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i) {
      in[i][0] = plane[i];
      // The imaginary part comes from the neighbouring cell, so it differs from the real part and
      // the complex input is really tested.
      in[i][1] = 0.5 - plane[(i + 1) % plane.size()];
      reference[i] = {in[i][0], in[i][1]};
    }
    transform2d(rows, cols, in.data(), out.data(), FFTW_FORWARD);
    reference = naiveDft(reference, rows, cols, -1);
    for (std::size_t i = 0; i < plane.size(); ++i) {
      EXPECT_NEAR(out[i][0], reference[i].real(), kDftTolerance) << rows << "x" << cols;
      EXPECT_NEAR(out[i][1], reference[i].imag(), kDftTolerance) << rows << "x" << cols;
    }
  }
}

TEST(Transform2d, BackwardAfterForwardScalesByTheCellCountAndKeepsTheInput) {
  const int rows = 9, cols = 10;
  const std::vector<double> plane = randomPlane(rows, cols, 5u);
  FftwBuffer in(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) in[i][0] = plane[i];
  FftwBuffer spectrum(plane.size());
  FftwBuffer back(plane.size());
  transform2d(rows, cols, in.data(), spectrum.data(), FFTW_FORWARD);
  // transform2d must not overwrite its input: each value is compared exactly.
  for (std::size_t i = 0; i < plane.size(); ++i) EXPECT_EQ(in[i][0], plane[i]);
  transform2d(rows, cols, spectrum.data(), back.data(), FFTW_BACKWARD);
  for (std::size_t i = 0; i < plane.size(); ++i) {
    // FFTW transforms are unnormalised, so forward then backward gives the input times rows *
    // cols, here 90, with no imaginary part left.
    EXPECT_NEAR(back[i][0], rows * cols * plane[i], kDftTolerance);
    EXPECT_NEAR(back[i][1], 0.0, kDftTolerance);
  }
}

TEST(FftwPlan, TransformsInOneDimension) {
  const int length = 12;
  const std::vector<double> values = randomPlane(1, length, 1u);
  FftwBuffer in(length), out(length);
  for (int i = 0; i < length; ++i) in[i][0] = values[i];
  FftwPlan::dft1d(length, in.data(), out.data(), FFTW_FORWARD).execute();

  std::vector<std::complex<double>> reference(values.begin(), values.end());
  reference = naiveDft(reference, 1, length, -1);
  for (int i = 0; i < length; ++i) {
    EXPECT_NEAR(out[i][0], reference[i].real(), kDftTolerance);
    EXPECT_NEAR(out[i][1], reference[i].imag(), kDftTolerance);
  }
}

TEST(FftwPlan, KeepsWorkingAfterBeingMoved) {
  const int rows = 3, cols = 4;
  const std::vector<double> plane = randomPlane(rows, cols, 3u);
  FftwBuffer in(plane.size()), out(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) in[i][0] = plane[i];
  FftwPlan moved = FftwPlan::dft2d(rows, cols, in.data(), out.data(), FFTW_BACKWARD);
  // A default-constructed plan receives the moved one, and executing it must still write the
  // +1-exponent transform of in into out.
  FftwPlan target;
  target = std::move(moved);
  target.execute();

  std::vector<std::complex<double>> reference(plane.begin(), plane.end());
  reference = naiveDft(reference, rows, cols, +1);
  for (std::size_t i = 0; i < plane.size(); ++i) {
    EXPECT_NEAR(out[i][0], reference[i].real(), kDftTolerance);
    EXPECT_NEAR(out[i][1], reference[i].imag(), kDftTolerance);
  }
}

}  // namespace
}  // namespace kestrel
