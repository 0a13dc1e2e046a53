#include "fourier/level_spectra.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "fourier/fft_toolkit.h"
#include "fourier/grid.h"
#include "parallel/parallel.h"

namespace kestrel {
namespace {

// Output rows of the coherence map worked on together: each block sums
// its own rows' windows across, once per block.
constexpr int kCoherenceBlockRows = 128;

// Forward transform of one component of the level gradients (across when
// across is true) placed at (padTop, padLeft) among zeros in the padded
// grid; padRows x padHalfCols values.
FftwBuffer levelGradientSpectrum(const double* levelImage, int rows, int cols, bool across,
                                 const LevelSpectra& s) {
  FftwRealBuffer grid(cellCount(s.padRows, s.padCols));
  std::vector<double> unused(cols);
  for (int r = 0; r < rows; ++r) {
    double* placed = grid.data() + cellCount(r + s.padTop, s.padCols) + s.padLeft;
    levelGradientRow(levelImage, rows, cols, r, across ? placed : unused.data(),
                     across ? unused.data() : placed);
  }
  FftwBuffer spectrum(cellCount(s.padRows, s.padHalfCols));
  SplitRealTransform::forward(s.padRows, s.padCols, {{s.padTop, s.padTop + rows}}, grid.data(),
                              spectrum.data())
      .execute();
  return spectrum;
}

std::unique_ptr<LevelScratch> makeScratch(int rows, int kernelRows, const LevelSpectra& s) {
  // The level grid is laid over the padded one's buffers.
  assert(s.padRows >= s.gridRows && s.padCols >= s.gridCols);
  auto scratch = std::make_unique<LevelScratch>();
  LevelScratch& w = *scratch;
  w.plane = FftwRealBuffer(cellCount(s.padRows, s.padCols));
  w.spectrumX = FftwBuffer(cellCount(s.padRows, s.padHalfCols));
  w.spectrumY = FftwBuffer(cellCount(s.padRows, s.padHalfCols));
  // Only the level's rows of a padded grid can be non-zero, and only they
  // are read.
  const RowRanges levelRows = {{s.padTop, s.padTop + rows}};
  w.padForwardX = SplitRealTransform::forward(s.padRows, s.padCols, levelRows, w.plane.data(),
                                              w.spectrumX.data());
  w.padForwardY = SplitRealTransform::forward(s.padRows, s.padCols, levelRows, w.plane.data(),
                                              w.spectrumY.data());
  // The latent estimate is read from the level's rows only.
  w.levelBackward = SplitRealTransform::backward(s.gridRows, s.gridCols, {{0, rows}},
                                                 w.spectrumY.data(), w.plane.data());
  planKernelWindow(w, s.gridRows, s.gridCols, s.padRows, s.padCols, kernelRows);
  return scratch;
}

}  // namespace

void prepareLevelSpectra(const double* levelImage, const double* kernel, int cols, int rows,
                         int kernelCols, int kernelRows, LevelSpectra& levelSpectra) {
  assert(rows >= 2 && cols >= 2 && kernelRows >= 1 && kernelCols >= 1);
  const std::size_t n = cellCount(rows, cols);
  LevelSpectra& s = levelSpectra;
  s = LevelSpectra();
  s.gridRows = fastTransformLength(rows);
  s.gridCols = fastTransformLength(cols);
  s.halfCols = s.gridCols / 2 + 1;
  const std::size_t half = cellCount(s.gridRows, s.halfCols);

  s.derivatives = DerivativePowers(s.gridRows, s.gridCols);

  {
    std::vector<double> tapered(n);
    edgeTaper(levelImage, tapered.data(), kernel, rows, cols, kernelRows, kernelCols);
    FftwRealBuffer bridged(cellCount(s.gridRows, s.gridCols));
    bridgeAcrossWrap(tapered.data(), rows, cols, bridged.data(), s.gridRows, s.gridCols);
    s.blurredSpectrum = FftwBuffer(half);
    SplitRealTransform::forward(s.gridRows, s.gridCols, {{0, s.gridRows}}, bridged.data(),
                                s.blurredSpectrum.data())
        .execute();
  }

  // Room for the linear (not circular) convolution of the level image with
  // a kernel of the level's size, twice over: the kernel step divides over
  // this grid, so its size moves the kernel. With this margin the estimates
  // score as they did on the former, far larger grids of prime-power sides
  // (Levin's set 28.87 dB against 28.88); with the bare minimum, 28.68.
  s.padRows = fastTransformLength(rows + 2 * (kernelRows - 1));
  s.padCols = fastTransformLength(cols + 2 * (kernelCols - 1));
  s.padHalfCols = s.padCols / 2 + 1;
  s.padTop = (s.padRows - rows) / 2;
  s.padBottom = s.padRows - rows - s.padTop;
  s.padLeft = (s.padCols - cols) / 2;
  s.padRight = s.padCols - cols - s.padLeft;
  s.scratch = makeScratch(rows, kernelRows, s);
  // Kernel estimation fits the gradients of the image as it was given; the
  // taper only serves the circular deconvolution of the latent estimate.
  s.blurGradXSpectrum = levelGradientSpectrum(levelImage, rows, cols, true, s);
  s.blurGradYSpectrum = levelGradientSpectrum(levelImage, rows, cols, false, s);
}

void levelGradientRow(const double* levelImage, int rows, int cols, int r, double* gradX,
                      double* gradY) {
  const double* row = levelImage + cellCount(r, cols);
  for (int c = 0; c + 1 < cols; ++c) gradX[c] = row[c + 1] - row[c];
  gradX[cols - 1] = 0.0;
  if (r + 1 < rows) {
    for (int c = 0; c < cols; ++c) gradY[c] = row[cols + c] - row[c];
  } else {
    std::fill(gradY, gradY + cols, 0.0);
  }
}

void gradientCoherenceMap(const double* levelImage, double* map, int rows, int cols, int boxRows,
                          int boxCols) {
  const int top = (boxRows - 1) / 2;
  const int left = (boxCols - 1) / 2;
  const double weight = 1.0 / (static_cast<double>(boxRows) * boxCols);
  const int blocks = (rows + kCoherenceBlockRows - 1) / kCoherenceBlockRows;
  parallelFor(0, blocks, 1, [&](int firstBlock, int lastBlock) {
    // Window sums across of gradX, gradY, |gradX| and |gradY|, in that
    // order, for the level rows the block's boxes reach.
    constexpr int kSums = 4;
    std::vector<double> gradients(cellCount(kSums, cols));
    std::vector<double> across;
    std::vector<double> down(cellCount(kSums, cols));
    for (int block = firstBlock; block < lastBlock; ++block) {
      const int first = block * kCoherenceBlockRows;
      const int last = std::min(first + kCoherenceBlockRows, rows);
      const int reachFirst = std::max(first - top, 0);
      const int reachLast = std::min(last - 1 - top + boxRows, rows);
      across.resize(cellCount(kSums * (reachLast - reachFirst), cols));
      for (int r = reachFirst; r < reachLast; ++r) {
        double* gradX = gradients.data();
        double* gradY = gradX + cols;
        levelGradientRow(levelImage, rows, cols, r, gradX, gradY);
        for (int c = 0; c < cols; ++c) {
          gradX[2 * cols + c] = std::fabs(gradX[c]);
          gradX[3 * cols + c] = std::fabs(gradY[c]);
        }
        for (int k = 0; k < kSums; ++k) {
          const double* in = gradients.data() + cellCount(k, cols);
          double* out = across.data() + cellCount(kSums * (r - reachFirst) + k, cols);
          for (int c = 0; c < cols; ++c) {
            const int from = std::max(c - left, 0);
            const int to = std::min(c - left + boxCols, cols);
            double sum = 0.0;
            for (int j = from; j < to; ++j) sum += in[j];
            out[c] = sum;
          }
        }
      }
      for (int r = first; r < last; ++r) {
        const int from = std::max(r - top, 0);
        const int to = std::min(r - top + boxRows, rows);
        std::fill(down.begin(), down.end(), 0.0);
        for (int i = from; i < to; ++i) {
          const double* in = across.data() + cellCount(kSums * (i - reachFirst), cols);
          for (std::size_t j = 0; j < down.size(); ++j) down[j] += in[j];
        }
        for (double& v : down) v *= weight;
        const double* sumX = down.data();
        const double* sumY = sumX + cols;
        const double* magX = sumY + cols;
        const double* magY = magX + cols;
        double* out = map + cellCount(r, cols);
        // The +1 ties the map to gradient strength as well: faint gradients
        // score low even where they all agree.
        for (int c = 0; c < cols; ++c) {
          out[c] = std::sqrt(sumX[c] * sumX[c] + sumY[c] * sumY[c]) /
                   (std::sqrt(magX[c] * magX[c] + magY[c] * magY[c]) + 1.0);
        }
      }
    }
  });
}

void planKernelWindow(LevelScratch& scratch, int gridRows, int gridCols, int padRows, int padCols,
                      int kernelRows) {
  scratch.kernelRows = kernelRows;
  scratch.padBackward =
      SplitRealTransform::backward(padRows, padCols, kernelWindowRows(padRows, kernelRows),
                                   scratch.spectrumX.data(), scratch.plane.data());
  scratch.levelForward =
      SplitRealTransform::forward(gridRows, gridCols, kernelWindowRows(gridRows, kernelRows),
                                  scratch.plane.data(), scratch.spectrumY.data());
}

void releaseLevelSpectra(LevelSpectra& levelSpectra) { levelSpectra = LevelSpectra(); }

}  // namespace kestrel
