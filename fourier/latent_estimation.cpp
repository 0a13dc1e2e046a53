#include "fourier/latent_estimation.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "fourier/fft_toolkit.h"
#include "parallel/parallel.h"

namespace kestrel {
namespace {

// Rows handed to one thread at a time.
constexpr int kRowGrain = 16;

}  // namespace

void estimateLatent(const double* kernel, double* latent, LevelSpectra& levelSpectra,
                    int rows, int cols, int kernelRows, int kernelCols, double weight) {
  LevelSpectra& s = levelSpectra;
  const std::size_t rowLength = static_cast<std::size_t>(s.halfCols);
  const int gridRows = s.gridRows, gridCols = s.gridCols;
  assert(s.scratch != nullptr && gridRows >= rows && gridCols >= cols &&
         s.blurredSpectrum.size() == gridRows * rowLength);
  LevelScratch& w = *s.scratch;

  if (w.kernelRows != kernelRows) {
    planKernelWindow(w, gridRows, gridCols, s.padRows, s.padCols, kernelRows);
  }
  // The forward transform reads only the kernel's rows; earlier transforms
  // left them full.
  double* grid = w.plane.data();
  for (const auto& [first, last] : kernelWindowRows(gridRows, kernelRows)) {
    std::fill(grid + static_cast<std::size_t>(first) * gridCols,
              grid + static_cast<std::size_t>(last) * gridCols, 0.0);
  }
  placeKernel(kernel, grid, gridRows, gridCols, kernelRows, kernelCols);
  fftw_complex* k = w.spectrumY.data();
  w.levelForward.execute();

  // Per frequency: X = conj(K) Y W / (W |K|^2 + weight G), written over K.
  parallelFor(0, gridRows, kRowGrain, [&](int first, int last) {
    for (int u = first; u < last; ++u) {
      for (int v = 0; v < s.halfCols; ++v) {
        const std::size_t i = static_cast<std::size_t>(u) * rowLength + v;
        const double kr = k[i][0], ki = k[i][1];
        const double yr = s.blurredSpectrum[i][0], yi = s.blurredSpectrum[i][1];
        const double g = s.derivatives.gradient(u, v);
        const double wd = s.derivatives.weight(u, v, g);
        const double d = wd * (kr * kr + ki * ki) + weight * g;
        if (d == 0.0) {
          k[i][0] = k[i][1] = 0.0;
          continue;
        }
        k[i][0] = (kr * yr + ki * yi) * wd / d;
        k[i][1] = (kr * yi - ki * yr) * wd / d;
      }
    }
  });
  w.levelBackward.execute();

  const double cells = static_cast<double>(gridRows) * gridCols;
  parallelFor(0, rows, kRowGrain, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      const double* in = grid + static_cast<std::size_t>(r) * gridCols;
      double* out = latent + static_cast<std::size_t>(r) * cols;
      for (int c = 0; c < cols; ++c) {
        const double v = in[c] / cells;
        // Written so that a value that is not a number also lands on 0.
        out[c] = v > 1.0 ? 1.0 : (v > 0.0 ? v : 0.0);
      }
    }
  });
}

}  // namespace kestrel
