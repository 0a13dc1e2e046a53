/*
 * Prepares a picture for blur estimation. clippedPixels marks pixels that are near white in any
 * channel or fully transparent; fillTransparentPixels replaces transparent grey values by straight
 * lines between their opaque neighbours; richestRegion then picks, among a 17 by 17 grid of
 * positions, the window of at most mostPixels pixels whose unclipped gradients are strongest in
 * their weakest direction. The clipped mask is what richestRegion skips. Planes, mask and alpha
 * share the row-major layout that cellCount indexes.
 */
#include "deblur/estimation_region.h"

#include <algorithm>
#include <cmath>

#include "fourier/grid.h"

namespace kestrel {
namespace {

// Window positions tried along each side, past the first.
constexpr int kWindowSteps = 16;
// A sample at or above this level counts as clipped.
constexpr double kHighlightLevel = 0.97;
// Side of the square blocks over which the window search sums gradients;
// windows are far larger, so their scores barely feel the rounding.
constexpr int kBlockSide = 8;

// Sums of the gradient products gx², gy² and gx·gy, the entries of a 2x2 structure tensor.
struct Structure {
  double xx = 0.0;
  double yy = 0.0;
  double xy = 0.0;
};

}  // namespace

// planes holds the channels one after another, n values each; alpha may be null, and then only
// levels count.
std::vector<double> clippedPixels(const double* planes, int height, int width, int channels,
                                  const std::uint16_t* alpha) {
  const std::size_t n = cellCount(height, width);
  std::vector<double> clipped(n, 0.0);
  for (int c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      if (planes[c * n + i] >= kHighlightLevel) clipped[i] = 1.0;
    }
  }
  if (alpha) {
    for (std::size_t i = 0; i < n; ++i) {
      if (alpha[i] == 0) clipped[i] = 1.0;
    }
  }
  return clipped;
}

void fillTransparentPixels(double* grey, int rows, int cols, const std::uint16_t* alpha) {
  double opaqueSum = 0.0;
  std::size_t opaque = 0;
  for (std::size_t i = 0; i < cellCount(rows, cols); ++i) {
    if (alpha[i] == 0) continue;
    opaqueSum += grey[i];
    ++opaque;
  }
  // With no opaque pixel the mean is 0; it is used only for a row with no opaque pixel at all.
  const double opaqueMean = opaque > 0 ? opaqueSum / static_cast<double>(opaque) : 0.0;
  for (int y = 0; y < rows; ++y) {
    double* row = grey + cellCount(y, cols);
    const std::uint16_t* rowAlpha = alpha + cellCount(y, cols);
    int x = 0;
    while (x < cols) {
      if (rowAlpha[x] != 0) {
        ++x;
        continue;
      }
      int end = x;
      while (end < cols && rowAlpha[end] == 0) ++end;
      // A run takes the one neighbour it has when it touches a row's end. Example: row 10, _, _,
      // 40 gives steps 3 and fills 20 and 30.
      const double left = x > 0 ? row[x - 1] : end < cols ? row[end] : opaqueMean;
      const double right = end < cols ? row[end] : left;
      const int steps = end - x + 1;
      for (int i = x; i < end; ++i) row[i] = left + (right - left) * (i - x + 1) / steps;
      x = end;
    }
  }
}

Region richestRegion(const double* grey, const double* clipped, int rows, int cols,
                     double mostPixels) {
  Region region{0, 0, cols, rows};
  // The shrink keeps the aspect ratio: 4000x3000 with mostPixels 3e6 gives 0.5, a 2000x1500
  // window.
  if (static_cast<double>(rows) * cols <= mostPixels) return region;
  const double shrink = std::sqrt(mostPixels / (static_cast<double>(rows) * cols));
  region.height = std::max(1, static_cast<int>(rows * shrink));
  region.width = std::max(1, static_cast<int>(cols * shrink));

  // Summed-area table, over blocks, of the gradients' structure tensor,
  // one block row and column larger.
  const int blockRows = (rows + kBlockSide - 1) / kBlockSide;
  const int blockCols = (cols + kBlockSide - 1) / kBlockSide;
  const int stride = blockCols + 1;
  std::vector<Structure> summed(cellCount(blockRows + 1, stride));
  for (int y = 0; y < rows; ++y) {
    // Offset by one row and column so the table's first row and column stay zero; clipped pixels
    // add nothing, and the last column and row use zero differences.
    Structure* blockRow = summed.data() + cellCount(y / kBlockSide + 1, stride) + 1;
    for (int x = 0; x < cols; ++x) {
      const std::size_t i = cellCount(y, cols) + x;
      if (clipped[i] > 0.0) continue;
      const double gx = x + 1 < cols ? grey[i + 1] - grey[i] : 0.0;
      const double gy = y + 1 < rows ? grey[i + cols] - grey[i] : 0.0;
      Structure& block = blockRow[x / kBlockSide];
      block.xx += gx * gx;
      block.yy += gy * gy;
      block.xy += gx * gy;
    }
  }
  // Turns block sums into prefix sums: each cell then holds every block above and to its left.
  for (int by = 1; by <= blockRows; ++by) {
    for (int bx = 1; bx <= blockCols; ++bx) {
      Structure& cell = summed[cellCount(by, stride) + bx];
      const Structure& up = summed[cellCount(by - 1, stride) + bx];
      const Structure& left = summed[cellCount(by, stride) + bx - 1];
      const Structure& corner = summed[cellCount(by - 1, stride) + bx - 1];
      cell.xx += up.xx + left.xx - corner.xx;
      cell.yy += up.yy + left.yy - corner.yy;
      cell.xy += up.xy + left.xy - corner.xy;
    }
  }
  // Window corners are rounded down to the block grid, so a score covers whole blocks only.
  const auto at = [&](int y, int x) -> const Structure& {
    return summed[cellCount(y / kBlockSide, stride) + x / kBlockSide];
  };

  double best = -1.0;
  for (int i = 0; i <= kWindowSteps; ++i) {
    // Positions spread evenly from 0 to the far edge, both included.
    const int top = (rows - region.height) * i / kWindowSteps;
    for (int j = 0; j <= kWindowSteps; ++j) {
      const int left = (cols - region.width) * j / kWindowSteps;
      const int bottom = top + region.height;
      const int right = left + region.width;
      const Structure& a = at(bottom, right);
      const Structure& b = at(top, right);
      const Structure& c = at(bottom, left);
      const Structure& d = at(top, left);
      const double xx = a.xx - b.xx - c.xx + d.xx;
      const double yy = a.yy - b.yy - c.yy + d.yy;
      const double xy = a.xy - b.xy - c.xy + d.xy;
      // The tensor's smaller eigenvalue: the gradient energy along the
      // direction the window's edges constrain least.
      const double weakest =
          0.5 * (xx + yy) - std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
      // Strict comparison keeps the first of equal scores in scan order; best starts below zero so
      // some position is always taken.
      if (weakest > best) {
        best = weakest;
        region.top = top;
        region.left = left;
      }
    }
  }
  return region;
}

}  // namespace kestrel
