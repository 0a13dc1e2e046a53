// The part of a picture a kernel is estimated on. The blur of camera shake
// is the same all over a photo, so a window holding enough edges estimates
// it as well as the whole frame, in a fraction of the time and memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fourier/grid.h"

namespace kestrel {

// A window of a picture: its left column, top row, width and height.
struct Region {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// 1 where any of channels planes of height x width is at or above the
// level of clipped highlights, or where alpha (height x width samples at 16
// bits, or nullptr for none) is 0, fully transparent; 0 elsewhere.
std::vector<double> clippedPixels(const double* planes, int height, int width, int channels,
                                  const std::uint16_t* alpha = nullptr);

// Gives the fully transparent pixels of grey (rows x cols; alpha as
// clippedPixels takes it) values that add no edges of their own: along each
// row, the straight line between the opaque pixels either side, the nearest
// one's value at the picture's edge, and the mean of all opaque pixels on a
// row without any. What a layer holds under transparency was never blurred,
// and its edges would draw the kernel estimate wherever it reached.
void fillTransparentPixels(double* grey, int rows, int cols, const std::uint16_t* alpha);

// grey and clipped: rows x cols, row-major; clipped is positive where the
// picture is clipped. The window of at most mostPixels, in the picture's
// proportions as far as it allows, among 17 x 17 evenly spread positions,
// whose unclipped pixels' gradients are strongest along the direction in
// which they are weakest (the smaller eigenvalue of their summed structure
// tensor): a blur is seen only across edges, so the window must hold edges
// of every orientation. The whole picture when it is no larger.
Region richestRegion(const double* grey, const double* clipped, int rows, int cols,
                     double mostPixels);

// The region of each of channels planes of height x width, one after
// another as the planes are.
template <typename Sample>
std::vector<Sample> cropPlanes(const Sample* planes, int height, int width, int channels,
                               const Region& region) {
  const std::size_t regionCells = cellCount(region.height, region.width);
  std::vector<Sample> out(regionCells * channels);
  for (int c = 0; c < channels; ++c) {
    const Sample* plane = planes + cellCount(height, width) * c;
    for (int y = 0; y < region.height; ++y) {
      const Sample* from = plane + cellCount(region.top + y, width) + region.left;
      std::copy(from, from + region.width,
                out.data() + regionCells * c + cellCount(y, region.width));
    }
  }
  return out;
}

}  // namespace kestrel
