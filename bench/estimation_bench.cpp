// The routines of blind kernel estimation, each on the finest level of a
// two-megapixel picture (1633 x 1225) with a 31 x 31 kernel: per level the
// Fourier set-up and the coherence map, per iteration a prediction, a kernel
// estimate and a latent estimate; and the resampling of the pyramid. Only
// public entry points are timed, so the same file measures any revision.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "bench/bench_inputs.h"
#include "deblur/resample.h"
#include "fourier/filter2d.h"
#include "fourier/kernel_estimation.h"
#include "fourier/latent_estimation.h"
#include "fourier/level_spectra.h"
#include "prediction/prediction_engine.h"
#include "prediction/shock_filter.h"

namespace kestrel {
namespace {

// 1225 x 1633 is about 2.0 megapixels.
constexpr int kRows = 1225;
constexpr int kCols = 1633;
constexpr int kKernelSize = 31;
// The coherence box of a 31-wide kernel: 0.6 of its side, made odd.
constexpr int kBoxSize = 19;
// The command's default weight of the coherence rank.
constexpr double kRankWeight = 0.7;

std::size_t cells() { return static_cast<std::size_t>(kRows) * kCols; }

std::vector<double> picture() { return bench::shadedBlocks(kRows, kCols); }

std::vector<double> streak() { return bench::diagonalStreak(kKernelSize); }

// Builds the finest level once. Members are initialised in declaration order, so image and kernel
// exist before the constructor body uses them. The spectra and the coherence map are computed
// here, so a benchmark that takes a Level times only its own loop.
struct Level {
  std::vector<double> image = picture();
  std::vector<double> kernel = streak();
  std::vector<double> coherence = std::vector<double>(cells());
  std::vector<double> latent = std::vector<double>(cells());
  // Sized like the kernel: 31 x 31 = 961 values.
  std::vector<double> estimated = std::vector<double>(kernel.size());
  LevelSpectra spectra;
  Level() {
    prepareLevelSpectra(image.data(), kernel.data(), kCols, kRows, kKernelSize, kKernelSize,
                        spectra);
    gradientCoherenceMap(image.data(), coherence.data(), kRows, kCols, kBoxSize, kBoxSize);
  }
};

// Sets only the picture pointer and the picture and kernel shapes. Sigma, the thresholds and the
// shock step keep their defaults, which BM_FinestLevelIterations overwrites after each prediction.
PredictionParams firstIteration(const double* latent) {
  PredictionParams params;
  params.latent = latent;
  params.width = kCols;
  params.height = kRows;
  params.kernelWidth = kKernelSize;
  params.kernelHeight = kKernelSize;
  return params;
}

void BM_PrepareLevelSpectra(benchmark::State& state) {
  const std::vector<double> image = picture();
  const std::vector<double> kernel = streak();
  for (auto _ : state) {
    // The spectra are constructed inside the loop, so each timing includes their allocation.
    LevelSpectra spectra;
    prepareLevelSpectra(image.data(), kernel.data(), kCols, kRows, kKernelSize, kKernelSize,
                        spectra);
    benchmark::DoNotOptimize(spectra.blurGradXSpectrum.data());
  }
}

void BM_GradientCoherenceMap(benchmark::State& state) {
  Level level;
  for (auto _ : state) {
    gradientCoherenceMap(level.image.data(), level.coherence.data(), kRows, kCols, kBoxSize,
                         kBoxSize);
    // Keeps the compiler from dropping the writes to the coherence map as unused.
    benchmark::ClobberMemory();
  }
}

// The first prediction of a level derives both thresholds.
void BM_Predict(benchmark::State& state) {
  Level level;
  const PredictionParams params = firstIteration(level.image.data());
  for (auto _ : state) {
    // A fresh engine each time makes every timed call a first prediction.
    CImageMyPredictionEngine engine;
    engine.init(params, level.coherence.data(), kRankWeight);
    engine.predict();
    benchmark::DoNotOptimize(engine.gradX.data());
  }
}

void BM_EstimateKernel(benchmark::State& state) {
  Level level;
  CImageMyPredictionEngine engine;
  engine.init(firstIteration(level.image.data()), level.coherence.data(), kRankWeight);
  // The prediction runs once, outside the timed loop, so only estimateKernel is measured, on the
  // same gradients each iteration.
  engine.predict();
  for (auto _ : state) {
    estimateKernel(engine.gradX.data(), engine.gradY.data(), level.spectra, kRows, kCols,
                   kKernelSize, kKernelSize, level.estimated.data(), 40.0);
    benchmark::ClobberMemory();
  }
}

void BM_EstimateLatent(benchmark::State& state) {
  Level level;
  for (auto _ : state) {
    // Uses the level's streak kernel, not the estimate, so every iteration sees identical inputs.
    estimateLatent(level.kernel.data(), level.latent.data(), level.spectra, kRows, kCols,
                   kKernelSize, kKernelSize, 0.002);
    benchmark::ClobberMemory();
  }
}

void BM_GaussianFilter2D(benchmark::State& state) {
  const std::vector<double> image = picture();
  std::vector<double> out(image.size());
  // A 5 x 5 kernel of 25 equal weights of 1/25 each, summing to 1.
  std::vector<double> gaussian(25, 1.0 / 25.0);
  for (auto _ : state) {
    FilterParams params;
    params.input = image.data();
    params.output = out.data();
    params.width = kCols;
    params.height = kRows;
    params.kernel = gaussian.data();
    params.kernelWidth = 5;
    params.kernelHeight = 5;
    filter2D(params);
    benchmark::ClobberMemory();
  }
}

void BM_ShockFilter(benchmark::State& state) {
  const std::vector<double> image = picture();
  std::vector<double> out(image.size());
  for (auto _ : state) {
    shockFilter(image.data(), out.data(), kCols, kRows, 1, 1.0, 1.0);
    benchmark::ClobberMemory();
  }
}

// The whole pyramid of a 31-wide kernel: six levels, each 1/sqrt(2) smaller.
void BM_ResamplePyramid(benchmark::State& state) {
  const std::vector<double> image = picture();
  std::vector<double> out(image.size());
  for (auto _ : state) {
    double scale = 1.0;
    // Five resamplings at scales of about 0.707, 0.5, 0.354, 0.25 and 0.177; with the full
    // picture, these make the six levels. Each one reads the full-size picture, and out is reused.
    for (int s = 1; s < 6; ++s) {
      scale /= std::sqrt(2.0);
      resampleByScale(image.data(), out.data(), kRows, kCols, scale);
    }
    benchmark::ClobberMemory();
  }
}

// The iteration loop of the finest level: eight predictions, kernel and
// latent estimates.
void BM_FinestLevelIterations(benchmark::State& state) {
  Level level;
  for (auto _ : state) {
    // params points at level.latent. The latent is reset to the blurred picture at the start of
    // each timed run, so each run starts from the same state.
    PredictionParams params = firstIteration(level.latent.data());
    level.latent = level.image;
    CImageMyPredictionEngine engine;
    for (int k = 0; k < 8; ++k) {
      engine.init(params, level.coherence.data(), kRankWeight);
      engine.predict();
      // The sigma, gradient threshold and shock step found by each prediction are fed into the
      // next. The coherence threshold carries over only after iterations 0 to 3; from then on it
      // is 0.
      params.sigma = engine.sigma;
      params.gradThreshold[0] = engine.gradThreshold[0];
      params.shockStep = engine.shockStep;
      params.coherenceThreshold = k <= 3 ? engine.coherenceThreshold : 0.0;
      estimateKernel(engine.gradX.data(), engine.gradY.data(), level.spectra, kRows, kCols,
                     kKernelSize, kKernelSize, level.estimated.data(), 40.0);
      estimateLatent(level.kernel.data(), level.latent.data(), level.spectra, kRows, kCols,
                     kKernelSize, kKernelSize, 0.002);
    }
    benchmark::ClobberMemory();
  }
}

// MeasureProcessCPUTime adds up the CPU time of every thread in the process, so these figures show
// the total work rather than the wall-clock time.
BENCHMARK(BM_PrepareLevelSpectra)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GradientCoherenceMap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Predict)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_EstimateKernel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_EstimateLatent)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GaussianFilter2D)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ShockFilter)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ResamplePyramid)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
// A single pass of the whole eight-iteration loop is timed.
BENCHMARK(BM_FinestLevelIterations)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(1);

}  // namespace
}  // namespace kestrel
