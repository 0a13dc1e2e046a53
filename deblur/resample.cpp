/*
 * Resamples one row-major plane in two separable passes. contributions and wrappedContributions
 * build, for each output index along one axis, a fixed number of input indices with weights.
 * resampleColumns and resampleRows apply such a table along one axis, sharing bands of output rows
 * among threads. The public functions build one table per axis, run one pass into a temporary
 * plane and the other pass into the destination. The tables are read-only while the passes run,
 * and each thread writes only its own output rows.
 */
#include "deblur/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "parallel/parallel.h"

namespace kestrel {
namespace {

// Output rows handed to one thread at a time; small planes stay on one
// thread.
constexpr int kRowGrain = 16;

// For every output index, taps input indices (already clamped) and weights
// summing to 1.
struct Contributions {
  int taps = 0;
  std::vector<int> index;
  std::vector<double> weight;
};

Contributions contributions(int inLength, int outLength, double scale, double kernelWidth,
                            bool widened) {
  Contributions table;
  // The taps cover every input within half the kernel width of the centre, with a spare sample on
  // each side. For example, width 4 (scale 0.5) gives 6 taps starting at floor(centre - 2).
  table.taps = static_cast<int>(std::ceil(kernelWidth)) + 2;
  table.index.resize(static_cast<std::size_t>(outLength) * table.taps);
  table.weight.resize(table.index.size());
  for (int j = 0; j < outLength; ++j) {
    // Centre of output sample j in input coordinates, lining up the outer edges of the first and
    // last cells. For example, scale 0.5 and j 0 give 2 - 0.5 - 1 = 0.5, midway between inputs 0
    // and 1.
    const double centre = (j + 1) / scale + 0.5 * (1.0 - 1.0 / scale) - 1.0;
    const int left = static_cast<int>(std::floor(centre - kernelWidth / 2.0));
    int* index = &table.index[static_cast<std::size_t>(j) * table.taps];
    double* weight = &table.weight[static_cast<std::size_t>(j) * table.taps];
    double sum = 0.0;
    for (int p = 0; p < table.taps; ++p) {
      const int i = left + p;
      const double x = centre - i;
      // When widened, the triangle spreads over 1/scale samples and is lowered by scale. For scale
      // 0.5 and centre 0.5, taps -2..3 get weights 0, 0.125, 0.375, 0.375, 0.125, 0.
      weight[p] = widened ? scale * std::max(0.0, 1.0 - std::fabs(x * scale))
                          : std::max(0.0, 1.0 - std::fabs(x));
      sum += weight[p];
      // Clamping moves a tap that falls beyond an edge onto the edge sample. In the example above,
      // the tap at -1 lands on sample 0, so sample 0 ends up with weight 0.5.
      index[p] = std::clamp(i, 0, inLength - 1);
    }
    // Normalising makes the weights of each output sum exactly to 1, whatever the discrete
    // triangle sums to.
    for (int p = 0; p < table.taps; ++p) weight[p] /= sum;
  }
  return table;
}

// Linear interpolation at every position, indices taken around the wrap.
Contributions wrappedContributions(int inLength, const std::vector<double>& positions) {
  Contributions table;
  table.taps = 2;
  table.index.resize(positions.size() * table.taps);
  table.weight.resize(table.index.size());
  for (std::size_t j = 0; j < positions.size(); ++j) {
    const double left = std::floor(positions[j]);
    // fmod of a negative value is negative, so adding inLength and taking % inLength keeps the
    // index in [0, inLength). For example, left -3 with length 8 gives 5.
    const int first = static_cast<int>(std::fmod(left, inLength) + inLength) % inLength;
    table.index[j * table.taps] = first;
    table.index[j * table.taps + 1] = (first + 1) % inLength;
    // The fractional part of the position splits the weight. For example, position 2.25 gives 0.75
    // to sample 2 and 0.25 to sample 3.
    table.weight[j * table.taps] = 1.0 - (positions[j] - left);
    table.weight[j * table.taps + 1] = positions[j] - left;
  }
  return table;
}

// Resamples every column of a rows x cols plane to outRows samples.
void resampleColumns(const double* source, double* destination, int cols, int outRows,
                     const Contributions& table) {
  parallelFor(0, outRows, kRowGrain, [&](int first, int last) {
    for (int j = first; j < last; ++j) {
      const int* index = &table.index[static_cast<std::size_t>(j) * table.taps];
      const double* weight = &table.weight[static_cast<std::size_t>(j) * table.taps];
      double* out = destination + static_cast<std::size_t>(j) * cols;
      // Each output row is a weighted sum of whole input rows, so the inner loops run along
      // contiguous memory.
      for (int c = 0; c < cols; ++c) out[c] = 0.0;
      for (int p = 0; p < table.taps; ++p) {
        const double* in = source + static_cast<std::size_t>(index[p]) * cols;
        for (int c = 0; c < cols; ++c) out[c] += weight[p] * in[c];
      }
    }
  });
}

// Resamples every row of a rows x cols plane to outCols samples.
void resampleRows(const double* source, double* destination, int rows, int cols, int outCols,
                  const Contributions& table) {
  parallelFor(0, rows, kRowGrain, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      const double* in = source + static_cast<std::size_t>(r) * cols;
      double* out = destination + static_cast<std::size_t>(r) * outCols;
      for (int j = 0; j < outCols; ++j) {
        const int* index = &table.index[static_cast<std::size_t>(j) * table.taps];
        const double* weight = &table.weight[static_cast<std::size_t>(j) * table.taps];
        double sum = 0.0;
        for (int p = 0; p < table.taps; ++p) sum += weight[p] * in[index[p]];
        out[j] = sum;
      }
    }
  });
}

}  // namespace

void resampleByScale(const double* source, double* destination, int rows, int cols,
                     double scale) {
  const int outRows = static_cast<int>(std::ceil(scale * rows));
  const int outCols = static_cast<int>(std::ceil(scale * cols));
  // Shrinking widens the triangle to 2/scale samples so that every input sample under an output
  // cell contributes to it.
  const double kernelWidth = scale < 1.0 ? 2.0 / scale : 2.0;
  const bool widened = scale <= 1.0;
  const Contributions down = contributions(rows, outRows, scale, kernelWidth, widened);
  const Contributions across = contributions(cols, outCols, scale, kernelWidth, widened);
  std::vector<double> temporary(static_cast<std::size_t>(outRows) * cols);
  resampleColumns(source, temporary.data(), cols, outRows, down);
  resampleRows(temporary.data(), destination, outRows, cols, outCols, across);
}

void resampleToSize(const double* source, double* destination, int rows, int cols,
                    int outRows, int outCols) {
  const double rowScale = static_cast<double>(outRows) / rows;
  const double colScale = static_cast<double>(outCols) / cols;
  // The kernel width grows only when both axes shrink.
  const bool bothShrink = rowScale < 1.0 && colScale < 1.0;
  const bool widened = rowScale <= 1.0 && colScale <= 1.0;
  const Contributions down =
      contributions(rows, outRows, rowScale, bothShrink ? 2.0 / rowScale : 2.0, widened);
  const Contributions across =
      contributions(cols, outCols, colScale, bothShrink ? 2.0 / colScale : 2.0, widened);
  // Running first the pass whose scale is smaller keeps the temporary plane the smaller of outRows
  // x cols and rows x outCols.
  if (colScale >= rowScale) {
    std::vector<double> temporary(static_cast<std::size_t>(outRows) * cols);
    resampleColumns(source, temporary.data(), cols, outRows, down);
    resampleRows(temporary.data(), destination, outRows, cols, outCols, across);
  } else {
    std::vector<double> temporary(static_cast<std::size_t>(rows) * outCols);
    resampleRows(source, temporary.data(), rows, cols, outCols, across);
    resampleColumns(temporary.data(), destination, outCols, outRows, down);
  }
}

void resampleAcrossWrap(const double* source, double* destination, int rows, int cols,
                        const std::vector<double>& rowPositions,
                        const std::vector<double>& colPositions) {
  // The output size comes from the position lists, one output row or column per entry.
  const int outRows = static_cast<int>(rowPositions.size());
  const int outCols = static_cast<int>(colPositions.size());
  std::vector<double> temporary(static_cast<std::size_t>(outRows) * cols);
  resampleColumns(source, temporary.data(), cols, outRows,
                  wrappedContributions(rows, rowPositions));
  resampleRows(temporary.data(), destination, outRows, cols, outCols,
               wrappedContributions(cols, colPositions));
}

}  // namespace kestrel
