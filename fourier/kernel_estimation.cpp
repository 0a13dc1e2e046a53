/*
 * Estimates a blur kernel in the Fourier domain from predicted sharp gradients. Each gradient is
 * zero-padded into the shared scratch plane and transformed, and the per-frequency quotient
 * against the level's blurred-gradient spectra is written over the x spectrum. The backward
 * transform then recovers only the kernel window, and cutKernel receives padRows * padCols, the
 * factor the unnormalised backward transform leaves.
 */
#include "fourier/kernel_estimation.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "fourier/fft_toolkit.h"
#include "parallel/parallel.h"

namespace kestrel {
namespace {

// Half-spectrum rows handed to one thread at a time.
constexpr int kRowGrain = 16;

// Writes the grid rows the forward transform reads: the plane's row between
// zeros. The rest of the grid is never read.
void placeInPaddedGrid(const double* plane, int rows, int cols, const LevelSpectra& s,
                       double* grid) {
  // Row r lands at padded row r + padTop, starting at column padLeft. For example, padCols 10,
  // cols 6 and padLeft 2 give zeros at columns 0–1, the image at 2–7 and zeros at 8–9.
  for (int r = 0; r < rows; ++r) {
    const double* in = plane + static_cast<std::size_t>(r) * cols;
    double* out = grid + static_cast<std::size_t>(r + s.padTop) * s.padCols;
    std::fill(out, out + s.padLeft, 0.0);
    std::copy(in, in + cols, out + s.padLeft);
    std::fill(out + s.padLeft + cols, out + s.padCols, 0.0);
  }
}

}  // namespace

void estimateKernel(const double* predGradX, const double* predGradY,
                    LevelSpectra& levelSpectra, int rows, int cols, int kernelRows,
                    int kernelCols, double* kernel, double weight) {
  LevelSpectra& s = levelSpectra;
  assert(s.scratch != nullptr);
  LevelScratch& w = *s.scratch;

  // padBackward and levelForward are planned for a window set by the kernel height, so a new
  // height needs new plans.
  if (w.kernelRows != kernelRows) {
    planKernelWindow(w, s.gridRows, s.gridCols, s.padRows, s.padCols, kernelRows);
  }
  // x must be transformed before y is placed, because both gradients pass through the same plane.
  placeInPaddedGrid(predGradX, rows, cols, s, w.plane.data());
  w.padForwardX.execute();
  placeInPaddedGrid(predGradY, rows, cols, s, w.plane.data());
  w.padForwardY.execute();

  // Per frequency: K = a (conj(Px) Bx + conj(Py) By) / (a (|Px|^2 + |Py|^2) + weight),
  // written over Px.
  const double a = 0.5;
  fftw_complex* px = w.spectrumX.data();
  const fftw_complex* py = w.spectrumY.data();
  const fftw_complex* bx = s.blurGradXSpectrum.data();
  const fftw_complex* by = s.blurGradYSpectrum.data();
  const std::size_t rowLength = static_cast<std::size_t>(s.padHalfCols);
  parallelFor(0, s.padRows, kRowGrain, [&](int first, int last) {
    const std::size_t end = static_cast<std::size_t>(last) * rowLength;
    for (std::size_t i = static_cast<std::size_t>(first) * rowLength; i < end; ++i) {
      const double pxr = px[i][0], pxi = px[i][1], pyr = py[i][0], pyi = py[i][1];
      const double d = weight + a * (pxr * pxr + pxi * pxi + pyr * pyr + pyi * pyi);
      // d is zero only when weight is 0 and both predicted spectra vanish at this frequency; the
      // frequency gets 0 instead of a division by zero.
      if (d == 0.0) {
        px[i][0] = px[i][1] = 0.0;
        continue;
      }
      px[i][0] = a * (pxr * bx[i][0] + pxi * bx[i][1] + pyr * by[i][0] + pyi * by[i][1]) / d;
      px[i][1] = a * (pxr * bx[i][1] - pxi * bx[i][0] + pyr * by[i][1] - pyi * by[i][0]) / d;
    }
  });
  w.padBackward.execute();
  cutKernel(w.plane.data(), kernel, s.padRows, s.padCols, kernelRows, kernelCols,
            static_cast<double>(s.padRows) * s.padCols);
}

}  // namespace kestrel
