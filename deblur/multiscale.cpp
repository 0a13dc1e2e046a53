/*
 * Estimates a blur kernel coarse to fine and then deconvolves the picture with it.
 * estimateKernelMultiScale reduces the input to a gamma-corrected grey image and hands it to
 * estimateKernelFromGrey, which builds a pyramid with index 0 the full picture and walks it from
 * the coarsest level to the finest. Two planes carry state from one level to the next:
 * levelKernel, resampled into each level's starting kernel, and latent, resampled into each
 * level's starting sharp image. Each iteration of a level runs edge prediction, a kernel estimate,
 * kernel cleaning and a latent estimate, in that order. deblurMultiScale chains the estimate with
 * deconvolveAnySize.
 */
#include "deblur/multiscale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "deblur/pyramid_schedule.h"
#include "deblur/recentre.h"
#include "deblur/resample.h"
#include "deblur/tiling.h"
#include "fourier/grid.h"
#include "fourier/kernel_estimation.h"
#include "fourier/latent_estimation.h"
#include "fourier/level_spectra.h"
#include "parallel/parallel.h"
#include "prediction/prediction_engine.h"

namespace kestrel {
namespace {

using Plane = std::vector<double>;

// Regularisation weights passed to estimateKernel and estimateLatent on every iteration of every
// level.
constexpr double kKernelWeight = 40.0;
constexpr double kLatentWeight = 0.002;
// A re-centred kernel is kept only if the shift lost at most 10 % of its mass.
constexpr double kRecentreKeptMass = 0.9;
// The coherence mask only helps the first predictions of a level; later
// ones see every pixel.
constexpr int kMaskedIterations = 5;

double sumOf(const Plane& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

// The coarsest level (the schedule's last) starts from a centred delta. Any other level resamples
// the previous level's kernel, which must have schedule[s + 1]'s size, onto its own size.
Plane initialKernel(const std::vector<PyramidLevel>& schedule, int s, const Plane& coarser) {
  const PyramidLevel& level = schedule[s];
  Plane kernel;
  if (s + 1 == static_cast<int>(schedule.size())) {
    kernel = centredDelta(level.kernelHeight, level.kernelWidth);
  } else {
    const PyramidLevel& previous = schedule[s + 1];
    kernel.resize(cellCount(level.kernelHeight, level.kernelWidth));
    resampleToSize(coarser.data(), kernel.data(), previous.kernelHeight, previous.kernelWidth,
                   level.kernelHeight, level.kernelWidth);
  }
  clampAndNormalise(kernel, level.kernelHeight, level.kernelWidth);
  return kernel;
}

// Clears entries not above fraction * largest, renormalises, then moves the
// kernel onto its centre of mass when that keeps enough of it.
void cleanKernel(Plane& kernel, int rows, int cols, double fraction) {
  // The test is written as !(v > ...) so that NaN entries are cleared too. An entry exactly at the
  // threshold is also cleared: with fraction 0.05 and largest 0.2, an entry of 0.01 becomes 0.
  double largest = 0.0;
  for (double v : kernel) largest = std::max(largest, v);
  for (double& v : kernel) {
    if (!(v > fraction * largest)) v = 0.0;
  }
  normaliseOrReset(kernel, rows, cols);

  // With a pre-shift sum of 1, a recentred kernel keeping 0.93 is accepted and divided by 0.93 to
  // sum to 1 again; one keeping 0.85 is dropped and the unshifted kernel stays.
  Plane centred(kernel.size());
  recentreKernel(kernel.data(), centred.data(), cols, rows);
  const double kept = sumOf(centred);
  if (kept >= kRecentreKeptMass * sumOf(kernel) && kept > 0.0) {
    for (double& v : centred) v /= kept;
    kernel = std::move(centred);
  }
}

}  // namespace

void estimateKernelMultiScale(const double* input, int height, int width, int channels,
                              double* kernel, int kheight, int kwidth, double gamma,
                              double wtscale, const DeblurProgressCallback& progress) {
  estimateKernelFromGrey(gammaGreyImage(input, height, width, channels, gamma), height, width,
                         kernel, kheight, kwidth, wtscale, progress);
}

void estimateKernelFromGrey(std::vector<double> grey, int height, int width, double* kernel,
                            int kheight, int kwidth, double wtscale,
                            const DeblurProgressCallback& progress) {
  const double fraction = kernelThresholdFraction(kwidth, kheight);
  const std::vector<PyramidLevel> schedule = pyramidSchedule(width, height, kwidth, kheight);
  const int levels = static_cast<int>(schedule.size());

  std::vector<Plane> pyramid(levels);
  pyramid[0] = std::move(grey);
  // Every coarser level is resampled from the full-resolution grey at its own scale, not from the
  // level above it.
  for (int s = 1; s < levels; ++s) {
    pyramid[s].resize(cellCount(schedule[s].height, schedule[s].width));
    resampleByScale(pyramid[0].data(), pyramid[s].data(), height, width, schedule[s].scale);
  }

  // Work of a level, for progress reports: its pixels times its iterations.
  std::vector<double> workBefore(levels + 1, 0.0);
  // workBefore[s] sums the work of levels s to the coarsest. Because levels run coarse to fine,
  // workBefore[s + 1] is the work finished before level s starts. With a 100 x 100 coarse level
  // and a 200 x 200 fine one, at 10 iterations each, iteration k = 3 of the fine level reports
  // (100000 + 3 x 40000) / 500000 = 0.44.
  for (int s = levels - 1; s >= 0; --s) {
    workBefore[s] = workBefore[s + 1] + static_cast<double>(schedule[s].width) *
                                            schedule[s].height * schedule[s].iterations;
  }

  Plane levelKernel;
  Plane latent;
  for (int s = levels - 1; s >= 0; --s) {
    const PyramidLevel& level = schedule[s];
    const int rows = level.height;
    const int cols = level.width;
    const int kernelRows = level.kernelHeight;
    const int kernelCols = level.kernelWidth;
    announce("Level " + std::to_string(s) + "\n", progress);

    // levelKernel still holds the coarser level's kernel here; it is empty at the coarsest level,
    // where initialKernel ignores it.
    levelKernel = initialKernel(schedule, s, levelKernel);
    LevelSpectra spectra;
    prepareLevelSpectra(pyramid[s].data(), levelKernel.data(), cols, rows, kernelCols,
                        kernelRows, spectra);

    // At the coarsest level the latent estimate starts as the blurred level image itself.
    if (s == levels - 1) {
      latent = pyramid[s];
    } else {
      Plane finer(cellCount(rows, cols));
      resampleToSize(latent.data(), finer.data(), schedule[s + 1].height, schedule[s + 1].width,
                     rows, cols);
      latent = std::move(finer);
    }

    // This must come before pyramid[s] is released below, since it reads the level image.
    Plane coherence(cellCount(rows, cols));
    gradientCoherenceMap(pyramid[s].data(), coherence.data(), rows, cols, level.boxRows,
                         level.boxCols);
    // The iterations read the level image only through its spectra.
    pyramid[s] = Plane();

    // The engine carries its evolving thresholds and smoothing from one
    // iteration of the level to the next.
    PredictionParams params;
    // The engine holds a pointer into latent, which estimateLatent writes each iteration, so
    // latent must not be reallocated during the level.
    params.latent = latent.data();
    params.width = cols;
    params.height = rows;
    params.planes = 1;
    params.kernelWidth = kernelCols;
    params.kernelHeight = kernelRows;
    CImageMyPredictionEngine engine;
    engine.init(params, coherence.data(), wtscale);

    for (int k = 0; k < level.iterations; ++k) {
      if (progress) {
        DeblurProgress report;
        // Levels are numbered 1 at the coarsest level up to levels at the finest.
        report.level = levels - s;
        report.levels = levels;
        report.iteration = k + 1;
        report.iterations = level.iterations;
        report.done = (workBefore[s + 1] + static_cast<double>(rows) * cols * k) / workBefore[0];
        progress(report);
      }
      engine.predict();
      // The threshold is cleared after the prediction, so predictions 1 to 5 use the mask and
      // prediction 6 onward sees every pixel.
      if (k + 1 >= kMaskedIterations) engine.coherenceThreshold = 0.0;

      estimateKernel(engine.gradX.data(), engine.gradY.data(), spectra, rows, cols, kernelRows,
                     kernelCols, levelKernel.data(), kKernelWeight);
      cleanKernel(levelKernel, kernelRows, kernelCols, fraction);
      // The finest level's last latent estimate would serve no one: the
      // final stage deconvolves the picture itself.
      if (s > 0 || k + 1 < level.iterations) {
        estimateLatent(levelKernel.data(), latent.data(), spectra, rows, cols, kernelRows,
                       kernelCols, kLatentWeight);
      }
    }
  }
  // levelKernel now holds level 0's kernel.
  std::copy(levelKernel.begin(), levelKernel.end(), kernel);
}

int deblurMultiScale(const double* input, double* output, int height, int width, int channels,
                     double* kernel, int kheight, int kwidth, double gamma, double wtscale,
                     double wtdeconv, int deringingWeight, int denoise,
                     const DeblurProgressCallback& progress) {
  announce("start kernel estimation...\n", progress);
  estimateKernelMultiScale(input, height, width, channels, kernel, kheight, kwidth, gamma,
                           wtscale, progress);
  // Returns 0 when deconvolveAnySize succeeds, and -1 otherwise.
  return deconvolveAnySize(input, output, height, width, channels, kernel, kheight, kwidth,
                           wtdeconv, deringingWeight, denoise, progress)
             ? 0
             : -1;
}

}  // namespace kestrel
