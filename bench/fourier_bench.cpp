// One iteration of the finest pyramid level of a one-megapixel picture:
// the per-level set-up once, then a kernel estimate and a latent estimate
// per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "bench/bench_inputs.h"
#include "fourier/fftw_resources.h"
#include "fourier/kernel_estimation.h"
#include "fourier/latent_estimation.h"
#include "fourier/level_spectra.h"
#include "fourier/split_transform.h"

namespace kestrel {
namespace {

// 864 x 1152 is 995,328 pixels, about one megapixel; images are row-major, indexed as r * kCols +
// c.
constexpr int kRows = 864;
constexpr int kCols = 1152;
constexpr int kKernelSize = 31;

std::vector<double> picture() { return bench::shadedBlocks(kRows, kCols); }

std::vector<double> streak() { return bench::diagonalStreak(kKernelSize); }

// Forward difference along each row; the last column stays 0 because c + 1 < kCols stops one
// short. A row 1, 4, 9 gives 3, 5, 0.
std::vector<double> gradientX(const std::vector<double>& image) {
  std::vector<double> g(image.size(), 0.0);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c + 1 < kCols; ++c)
      g[static_cast<std::size_t>(r) * kCols + c] =
          image[static_cast<std::size_t>(r) * kCols + c + 1] -
          image[static_cast<std::size_t>(r) * kCols + c];
  return g;
}

// Forward difference down each column; the last row stays 0.
std::vector<double> gradientY(const std::vector<double>& image) {
  std::vector<double> g(image.size(), 0.0);
  for (int r = 0; r + 1 < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      g[static_cast<std::size_t>(r) * kCols + c] =
          image[static_cast<std::size_t>(r + 1) * kCols + c] -
          image[static_cast<std::size_t>(r) * kCols + c];
  return g;
}

// Times the per-level set-up alone. A fresh LevelSpectra each iteration counts its construction
// too, and DoNotOptimize keeps the result from being discarded.
void BM_PrepareLevelSpectra(benchmark::State& state) {
  const std::vector<double> image = picture();
  const std::vector<double> kernel = streak();
  for (auto _ : state) {
    LevelSpectra spectra;
    prepareLevelSpectra(image.data(), kernel.data(), kCols, kRows, kKernelSize, kKernelSize,
                        spectra);
    benchmark::DoNotOptimize(spectra.blurGradXSpectrum.data());
  }
}
BENCHMARK(BM_PrepareLevelSpectra)->Unit(benchmark::kMillisecond);

// Members initialise in declaration order, so image must come before predX and predY, which read
// it. The constructor body prepares spectra only after every member exists.
struct Level {
  std::vector<double> image = picture();
  std::vector<double> kernel = streak();
  std::vector<double> predX = gradientX(image);
  std::vector<double> predY = gradientY(image);
  std::vector<double> latent = std::vector<double>(image.size());
  // The raw estimate lands here; the latent estimate uses the streak, as
  // the driver would use the cleaned kernel.
  std::vector<double> estimated = std::vector<double>(kernel.size());
  LevelSpectra spectra;
  Level() {
    prepareLevelSpectra(image.data(), kernel.data(), kCols, kRows, kKernelSize, kKernelSize,
                        spectra);
  }
};

// The set-up happens once, outside the timed loop, so only the kernel estimate is measured;
// ClobberMemory forces its writes to count.
void BM_EstimateKernel(benchmark::State& state) {
  Level level;
  for (auto _ : state) {
    estimateKernel(level.predX.data(), level.predY.data(), level.spectra, kRows, kCols, kKernelSize,
                   kKernelSize, level.estimated.data(), 40.0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EstimateKernel)->Unit(benchmark::kMillisecond);

void BM_EstimateLatent(benchmark::State& state) {
  Level level;
  for (auto _ : state) {
    // Passes the fixed streak rather than level.estimated, so each iteration sees the same kernel.
    estimateLatent(level.kernel.data(), level.latent.data(), level.spectra, kRows, kCols,
                   kKernelSize, kKernelSize, 0.002);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EstimateLatent)->Unit(benchmark::kMillisecond);

// Both estimates in the order of one pyramid iteration. The latent estimate reads the streak, not
// the fresh estimate, so the work per iteration stays fixed.
void BM_FinestLevelIteration(benchmark::State& state) {
  Level level;
  for (auto _ : state) {
    estimateKernel(level.predX.data(), level.predY.data(), level.spectra, kRows, kCols, kKernelSize,
                   kKernelSize, level.estimated.data(), 40.0);
    estimateLatent(level.kernel.data(), level.latent.data(), level.spectra, kRows, kCols,
                   kKernelSize, kKernelSize, 0.002);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FinestLevelIteration)->Unit(benchmark::kMillisecond);

// A forward and a backward transform of the padded canvas of a
// two-megapixel photo (1633 x 1225 and a 31 x 31 kernel), as the boundary
// padding transforms it: 1728 x 1296, fast lengths around 1695 x 1287.
void BM_PaddedCanvasTransforms(benchmark::State& state) {
  const int rows = 1296, cols = 1728;
  FftwRealBuffer grid(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = std::sin(0.001 * static_cast<double>(i));
  // Half spectrum of a real transform: 1296 rows by 1728 / 2 + 1 = 865 complex cells.
  FftwBuffer spectrum(static_cast<std::size_t>(rows) * (cols / 2 + 1));
  // The single range {0, rows} makes the transform cover the whole grid.
  const SplitRealTransform forward =
      SplitRealTransform::forward(rows, cols, {{0, rows}}, grid.data(), spectrum.data());
  const SplitRealTransform backward =
      SplitRealTransform::backward(rows, cols, {{0, rows}}, spectrum.data(), grid.data());
  for (auto _ : state) {
    forward.execute();
    // The backward transform writes back into grid, so each forward pass starts from the previous
    // output.
    backward.execute();
    benchmark::DoNotOptimize(grid.data());
  }
}
BENCHMARK(BM_PaddedCanvasTransforms)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel
