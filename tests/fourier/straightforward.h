// Straightforward formulations of the per-level Fourier routines: full
// complex transforms planned on the spot and box means by direct 2D
// summation. The product code must agree with them to rounding.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "fourier/fft_toolkit.h"
#include "fourier/fftw_resources.h"
#include "fourier/filter2d.h"
#include "fourier/grid.h"
#include "fourier/level_spectra.h"
#include "tests/fourier/test_support.h"

namespace kestrel {
namespace testing {

// The real plane goes into the real parts of a complex input of the same size, so the whole rows x
// cols spectrum comes back rather than the half a real-input transform keeps. plane.size() must
// equal rows * cols.
inline FftwBuffer fullSpectrum(const std::vector<double>& plane, int rows, int cols) {
  FftwBuffer input(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) input[i][0] = plane[i];
  FftwBuffer spectrum(plane.size());
  transform2d(rows, cols, input.data(), spectrum.data(), FFTW_FORWARD);
  return spectrum;
}

// |F filter|^2 of the grid, filter centred on the origin, taps that wrap
// onto one cell added.
inline std::vector<double> filterPower(const double* filter, int filterRows, int filterCols,
                                       int rows, int cols) {
  // Tap (i, j) lands at offset (i - filterRows / 2, j - filterCols / 2) from the origin, wrapped
  // around the grid. For the three-tap difference the offsets are -1, 0 and 1. With +=, taps of a
  // filter wider than the grid sum onto one cell instead of overwriting each other.
  std::vector<double> grid(static_cast<std::size_t>(rows) * cols, 0.0);
  for (int i = 0; i < filterRows; ++i)
    for (int j = 0; j < filterCols; ++j)
      grid[static_cast<std::size_t>(wrap(i - filterRows / 2, rows)) * cols +
           wrap(j - filterCols / 2, cols)] += filter[i * filterCols + j];
  // Squaring the magnitude discards the phase. Where the taps sit therefore changes nothing here,
  // only whether the filter is centred.
  const FftwBuffer spectrum = fullSpectrum(grid, rows, cols);
  std::vector<double> power(grid.size());
  for (std::size_t i = 0; i < power.size(); ++i)
    power[i] = spectrum[i][0] * spectrum[i][0] + spectrum[i][1] * spectrum[i][1];
  return power;
}

// G and W of the grid, full spectra.
inline void straightforwardDerivativeSpectra(int rows, int cols, std::vector<double>& g,
                                             std::vector<double>& w) {
  // The trailing zeros make each filter odd in length, so filterRows / 2 and filterCols / 2 pick a
  // middle tap. All five filters sum to zero (1 - 1, 1 - 2 + 1, 1 - 1 - 1 + 1), so every power is
  // 0 at frequency 0.
  const double diff[3] = {1.0, -1.0, 0.0};
  const double second[5] = {1.0, -2.0, 1.0, 0.0, 0.0};
  const double mixed[9] = {1.0, -1.0, 0.0, -1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
  const std::vector<double> dx = filterPower(diff, 1, 3, rows, cols);
  const std::vector<double> dy = filterPower(diff, 3, 1, rows, cols);
  const std::vector<double> dxx = filterPower(second, 1, 5, rows, cols);
  const std::vector<double> dyy = filterPower(second, 5, 1, rows, cols);
  const std::vector<double> dxy = filterPower(mixed, 3, 3, rows, cols);
  g.resize(dx.size());
  w.resize(dx.size());
  for (std::size_t i = 0; i < g.size(); ++i) {
    // g is |Dx|^2 + |Dy|^2. w adds half of g and a quarter of the three second-derivative powers
    // to 1. At frequency 0 this gives g = 0 and w = 1, so w is never below 1.
    g[i] = dx[i] + dy[i];
    w[i] = 1.0 + 0.5 * g[i] + 0.25 * (dxx[i] + dyy[i] + dxy[i]);
  }
}

// The plane placed at (padTop, padLeft) among zeros, full spectrum.
inline FftwBuffer fullPaddedSpectrum(const double* plane, int rows, int cols,
                                     const LevelSpectra& s) {
  // padRows x padCols must hold the plane at the offset: padTop + rows <= padRows and padLeft +
  // cols <= padCols. Otherwise the writes run past the grid.
  std::vector<double> grid(static_cast<std::size_t>(s.padRows) * s.padCols, 0.0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[static_cast<std::size_t>(r + s.padTop) * s.padCols + c + s.padLeft] =
          plane[static_cast<std::size_t>(r) * cols + c];
  return fullSpectrum(grid, s.padRows, s.padCols);
}

// levelImage is the one the record was prepared from.
inline std::vector<double> straightforwardKernel(const double* predGradX, const double* predGradY,
                                                 const std::vector<double>& levelImage,
                                                 const LevelSpectra& s, int rows, int cols,
                                                 int kernelRows, int kernelCols, double weight) {
  const std::size_t n = static_cast<std::size_t>(s.padRows) * s.padCols;
  const FftwBuffer px = fullPaddedSpectrum(predGradX, rows, cols, s);
  const FftwBuffer py = fullPaddedSpectrum(predGradY, rows, cols, s);
  // The observed gradients are forward differences of the level image, padded exactly like the
  // predicted ones so the spectra line up cell by cell.
  const FftwBuffer bx =
      fullPaddedSpectrum(forwardDiffX(levelImage, rows, cols).data(), rows, cols, s);
  const FftwBuffer by =
      fullPaddedSpectrum(forwardDiffY(levelImage, rows, cols).data(), rows, cols, s);
  FftwBuffer k(n);
  // k = a (conj(Px) Bx + conj(Py) By) / (weight + a (|Px|^2 + |Py|^2)), with a = 0.5. The real and
  // imaginary lines below are the expanded complex products. d is 0 only when weight is 0 and both
  // predicted spectra vanish at that cell; the cell is then skipped.
  const double a = 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    const double pxr = px[i][0], pxi = px[i][1], pyr = py[i][0], pyi = py[i][1];
    const double d = weight + a * (pxr * pxr + pxi * pxi + pyr * pyr + pyi * pyi);
    if (d == 0.0) continue;
    k[i][0] = a * (pxr * bx[i][0] + pxi * bx[i][1] + pyr * by[i][0] + pyi * by[i][1]) / d;
    k[i][1] = a * (pxr * bx[i][1] - pxi * bx[i][0] + pyr * by[i][1] - pyi * by[i][0]) / d;
  }
  std::vector<double> kernel(static_cast<std::size_t>(kernelRows) * kernelCols);
  // The full padded spectrum is turned back into kernelRows x kernelCols taps by the product's own
  // spectrumToKernel, so only the frequency-domain step is independent here.
  spectrumToKernel(k.data(), kernel.data(), s.padRows, s.padCols, kernelRows, kernelCols);
  return kernel;
}

// levelImage and kernel are those the record was prepared from. The
// estimate is made on the tapered image bridged across a grid of fast
// transform lengths, and its corner of rows x cols returned.
inline std::vector<double> straightforwardLatent(const std::vector<double>& levelImage,
                                                 const std::vector<double>& levelKernel,
                                                 const double* kernel, int rows, int cols,
                                                 int kernelRows, int kernelCols, double weight) {
  // The image is tapered with the kernel the record was prepared from. The kernel being estimated
  // is used only in the division below.
  std::vector<double> tapered(static_cast<std::size_t>(rows) * cols);
  edgeTaper(levelImage.data(), tapered.data(), levelKernel.data(), rows, cols, kernelRows,
            kernelCols);
  const int gridRows = fastTransformLength(rows), gridCols = fastTransformLength(cols);
  const std::size_t n = static_cast<std::size_t>(gridRows) * gridCols;
  std::vector<double> bridged(n);
  bridgeAcrossWrap(tapered.data(), rows, cols, bridged.data(), gridRows, gridCols);
  const FftwBuffer y = fullSpectrum(bridged, gridRows, gridCols);
  std::vector<double> g, w;
  straightforwardDerivativeSpectra(gridRows, gridCols, g, w);
  FftwBuffer k(n), x(n);
  kernelToSpectrum(kernel, k.data(), gridRows, gridCols, kernelRows, kernelCols);
  // x = conj(K) Y w / (w |K|^2 + weight g), again with the complex products expanded. At frequency
  // 0, g is 0 and w is 1, so the weight drops out and d is |K(0)|^2.
  for (std::size_t i = 0; i < n; ++i) {
    const double kr = k[i][0], ki = k[i][1];
    const double d = w[i] * (kr * kr + ki * ki) + weight * g[i];
    if (d == 0.0) continue;
    x[i][0] = (kr * y[i][0] + ki * y[i][1]) * w[i] / d;
    x[i][1] = (kr * y[i][1] - ki * y[i][0]) * w[i] / d;
  }
  FftwBuffer image(n);
  // The backward transform is divided by n = gridRows * gridCols. Only the top-left rows x cols
  // real parts are kept, each clamped to [0, 1]: -0.2 becomes 0 and 1.3 becomes 1. A NaN fails
  // both comparisons and also becomes 0.
  transform2d(gridRows, gridCols, x.data(), image.data(), FFTW_BACKWARD);
  std::vector<double> latent(tapered.size());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double v =
          image[static_cast<std::size_t>(r) * gridCols + c][0] / static_cast<double>(n);
      latent[static_cast<std::size_t>(r) * cols + c] = v > 1.0 ? 1.0 : (v > 0.0 ? v : 0.0);
    }
  }
  return latent;
}

// Every tap is 1 / (boxRows * boxCols), 1/9 for a 3 x 3 box, so the sums become means. The
// boundary and filter modes are set explicitly to kBoundaryZero and kFilterConvolution.
inline std::vector<double> directBoxMean(const std::vector<double>& plane, int rows, int cols,
                                         int boxRows, int boxCols) {
  const std::vector<double> box(static_cast<std::size_t>(boxRows) * boxCols,
                                1.0 / (static_cast<double>(boxRows) * boxCols));
  std::vector<double> mean(plane.size());
  FilterParams params;
  params.input = plane.data();
  params.output = mean.data();
  params.width = cols;
  params.height = rows;
  params.kernel = box.data();
  params.kernelWidth = boxCols;
  params.kernelHeight = boxRows;
  params.boundaryMode = kBoundaryZero;
  params.filterMode = kFilterConvolution;
  filter2D(params);
  return mean;
}

// The result is the length of the mean gradient over the length of the mean absolute components,
// plus 1. The +1 keeps the denominator at least 1, so a flat box gives 0 rather than 0/0. A box
// whose gradients all equal m along one axis gives m / (m + 1).
inline std::vector<double> straightforwardCoherenceMap(const std::vector<double>& levelImage,
                                                       int rows, int cols, int boxRows,
                                                       int boxCols) {
  const std::vector<double> gradX = forwardDiffX(levelImage, rows, cols);
  const std::vector<double> gradY = forwardDiffY(levelImage, rows, cols);
  std::vector<double> absX(gradX.size()), absY(gradY.size());
  for (std::size_t i = 0; i < absX.size(); ++i) {
    absX[i] = std::fabs(gradX[i]);
    absY[i] = std::fabs(gradY[i]);
  }
  const std::vector<double> sumX = directBoxMean(gradX, rows, cols, boxRows, boxCols);
  const std::vector<double> sumY = directBoxMean(gradY, rows, cols, boxRows, boxCols);
  const std::vector<double> magX = directBoxMean(absX, rows, cols, boxRows, boxCols);
  const std::vector<double> magY = directBoxMean(absY, rows, cols, boxRows, boxCols);
  std::vector<double> map(absX.size());
  for (std::size_t i = 0; i < map.size(); ++i)
    map[i] = std::sqrt(sumX[i] * sumX[i] + sumY[i] * sumY[i]) /
             (std::sqrt(magX[i] * magX[i] + magY[i] * magY[i]) + 1.0);
  return map;
}

}  // namespace testing
}  // namespace kestrel
