#include "deblur/kernel_size.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "deblur/kernel_cells.h"
#include "deblur/sparse_estimation.h"

namespace kestrel {
namespace {

constexpr int kLeastProbeSide = 15;
constexpr int kLargestProbeSide = 75;
constexpr int kProbeSideDivisor = 5;
constexpr int kFirstProbeSide = 25;
constexpr double kProbeGrowth = 1.5;
// A probe whose estimate has more than kMostSupportShare of its cells at
// kSupportShare of the peak or above is spread over the probe like noise, not
// traced along a path: the picture cannot pin down a blur that large. (On
// the Köhler photos, paths hold 10 to 22 % of their probe, the noise of a
// probe far too large 46 to 51 %.)
constexpr double kSupportShare = 0.01;
constexpr double kMostSupportShare = 0.3;
// A larger probe whose bright path reaches this many cells further than the
// smaller one's has found more of the blur.
constexpr int kFurtherCells = 2;
// Mass of the path's cells left outside the measured window.
constexpr double kOutsideMassShare = 0.01;
constexpr double kPathShare = 0.25;
// Fainter cells count too where they join the path through cells of at least
// this share: a camera that darts leaves strokes and loops far fainter than
// the places where it dwells.
constexpr double kFaintPathShare = 0.1;
// Cells added on each side of the measured reach: a share of it, at least
// kLeastMarginCells.
constexpr double kMarginShare = 0.15;
constexpr int kLeastMarginCells = 2;

int oddAtMost(int side) { return side % 2 == 0 ? side - 1 : side; }

// Half-width of the narrowest window centred on cell n / 2 of a line of n
// masses that holds all but kOutsideMassShare of their sum.
int reach(const std::vector<double>& mass) {
  const int n = static_cast<int>(mass.size());
  const int centre = n / 2;
  double total = 0.0;
  for (double m : mass) total += m;
  if (!(total > 0.0)) return 0;
  double inside = mass[centre];
  int r = 0;
  while (r < centre && inside < (1.0 - kOutsideMassShare) * total) {
    ++r;
    inside += mass[centre - r] + mass[centre + r];
  }
  return r;
}

struct Reach {
  int across = 0;
  int down = 0;
};

// Reach of the cells that stand out of the estimate's noise: those whose
// 3 x 3 neighbourhood holds at least kPathShare of the largest such sum, and
// those joined to them through neighbourhoods of joinShare. A blur
// path is connected, so its cells keep their weight; isolated specks of
// noise spread over the probe lose most of theirs.
Reach kernelReach(const double* kernel, int rows, int cols, double joinShare) {
  std::vector<double> neighbourhood(static_cast<std::size_t>(rows) * cols, 0.0);
  double largest = 0.0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      double sum = 0.0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int ny = y + dy;
          const int nx = x + dx;
          if (ny >= 0 && ny < rows && nx >= 0 && nx < cols) {
            sum += kernel[static_cast<std::size_t>(ny) * cols + nx];
          }
        }
      }
      neighbourhood[static_cast<std::size_t>(y) * cols + x] = sum;
      largest = std::max(largest, sum);
    }
  }
  std::vector<bool> onPath(neighbourhood.size(), false);
  std::vector<int> pending;
  for (std::size_t i = 0; i < neighbourhood.size(); ++i) {
    if (neighbourhood[i] >= kPathShare * largest) {
      onPath[i] = true;
      pending.push_back(static_cast<int>(i));
    }
  }
  while (!pending.empty()) {
    const int cell = pending.back();
    pending.pop_back();
    forEachNeighbour(cell, rows, cols, [&](int neighbour) {
      if (onPath[neighbour] || !(neighbourhood[neighbour] >= joinShare * largest)) return;
      onPath[neighbour] = true;
      pending.push_back(neighbour);
    });
  }
  std::vector<double> columnMass(cols, 0.0);
  std::vector<double> rowMass(rows, 0.0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * cols + x;
      if (!onPath[i]) continue;
      columnMass[x] += kernel[i];
      rowMass[y] += kernel[i];
    }
  }
  return {reach(columnMass), reach(rowMass)};
}

int sideFor(int reachCells, int limit) {
  const int margin =
      std::max(kLeastMarginCells, static_cast<int>(std::ceil(kMarginShare * reachCells)));
  return std::clamp(2 * (reachCells + margin) + 1, 3, limit);
}

}  // namespace

int probeKernelSide(int width, int height) {
  int side = oddAtMost(std::clamp(std::min(width, height) / kProbeSideDivisor, kLeastProbeSide,
                                  kLargestProbeSide));
  while (side >= 3 && !sparseScheduleFitsPicture(sparseSchedule(width, height, side, side))) {
    side -= 2;
  }
  return side >= 3 ? side : 0;
}

KernelSize kernelExtent(const double* kernel, int rows, int cols) {
  const Reach reach = kernelReach(kernel, rows, cols, kFaintPathShare);
  return {sideFor(reach.across, cols), sideFor(reach.down, rows)};
}

KernelSize measureKernelSize(const double* input, int height, int width, int channels,
                             KernelSize given, bool automaticWidth, bool automaticHeight,
                             double noiseSigma, const DeblurProgressCallback& progress,
                             const std::uint16_t* alpha) {
  DeblurProgressCallback measuring;
  if (progress) {
    measuring = [&progress](const DeblurProgress& report) {
      DeblurProgress relabelled = report;
      if (relabelled.stage == DeblurProgress::Stage::KernelEstimation) {
        relabelled.stage = DeblurProgress::Stage::SizeMeasurement;
      }
      progress(relabelled);
    };
  }
  // A kernel much larger than the blur is poorly determined, most of all in
  // noise: start small. A probe too small for the blur does not show the
  // path cut off at its edge: the estimate keeps a part of the path that
  // fits. So every measurement is checked with a larger probe, and the probe
  // grows while the larger one finds a bright path reaching further.
  const int largest = probeKernelSide(width, height);
  struct Measurement {
    Reach path;    // with the faint cells joined to it: the size
    Reach bright;  // the bright cells alone: faint noise never makes a probe grow
    bool diffuse;  // spread over the probe: a blur too poorly determined to trust
  };
  const auto measure = [&](int probe) {
    const int probeWidth = automaticWidth ? probe : given.width;
    const int probeHeight = automaticHeight ? probe : given.height;
    std::vector<double> kernel(static_cast<std::size_t>(probeWidth) * probeHeight);
    // Without the noise damping: the size measured here serves the classic
    // estimator too, whose results must not move with the sparse one's.
    estimatePictureKernelSparse(input, height, width, channels, kernel.data(), probeHeight,
                                probeWidth, noiseSigma, measuring, false, alpha);
    const double peak = *std::max_element(kernel.begin(), kernel.end());
    const auto support = std::count_if(kernel.begin(), kernel.end(), [peak](double v) {
      return v >= kSupportShare * peak;
    });
    return Measurement{kernelReach(kernel.data(), probeHeight, probeWidth, kFaintPathShare),
                       kernelReach(kernel.data(), probeHeight, probeWidth, kPathShare),
                       support > kMostSupportShare * static_cast<double>(kernel.size())};
  };
  int probe = std::min(kFirstProbeSide, largest);
  Measurement measured = measure(probe);
  Reach reach = measured.path;
  while (probe < largest) {
    const int larger = std::min(largest, oddAtMost(static_cast<int>(probe * kProbeGrowth)));
    const Measurement checked = measure(larger);
    if (checked.diffuse) break;
    const bool foundMore =
        (automaticWidth && checked.bright.across > measured.bright.across + kFurtherCells) ||
        (automaticHeight && checked.bright.down > measured.bright.down + kFurtherCells);
    if (!foundMore) {
      reach = {std::max(reach.across, checked.path.across),
               std::max(reach.down, checked.path.down)};
      break;
    }
    probe = larger;
    measured = checked;
    reach = checked.path;
  }
  // The margin may take the size past the probe's, for what it left faint.
  return {automaticWidth ? sideFor(reach.across, largest) : given.width,
          automaticHeight ? sideFor(reach.down, largest) : given.height};
}

}  // namespace kestrel
