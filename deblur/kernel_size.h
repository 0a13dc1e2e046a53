// Automatic choice of the kernel size. The blur is first estimated with a
// probe kernel, grown while a larger probe finds more of the blur; the size
// kept is the extent around the centre that holds nearly all of the path's
// mass, faint strokes joined to it included, plus a margin.
#pragma once

#include <cstdint>

#include "deblur/final_stage.h"

namespace kestrel {

struct KernelSize {
  int width = 0;
  int height = 0;
};

// Largest probe side on a width x height picture: a fifth
// of the shorter side, odd, between 15 and 75, and no larger than the
// sparse estimator's pyramid fits into the picture; 0 when not even a 3 x 3
// kernel fits.
int probeKernelSide(int width, int height);

// The odd sides, each from 3 up to the kernel's own, of the window centred on
// the centre cell that holds all but a small share of the kernel's mass,
// widened by the margin. kernel: rows x cols (both odd), non-negative.
KernelSize kernelExtent(const double* kernel, int rows, int cols);

// Measures the blur of a picture (the planes as deblurSparse takes them):
// estimates a kernel with the sparse estimator, 25 wide on every automatic
// side (the given size elsewhere), checks it with a probe half as large
// again, and returns the extent of both; while the larger probe's bright
// path reaches beyond what the smaller could hold, it moves on to the next
// larger probe, up to probeKernelSide. The picture must fit probeKernelSide.
// Fully transparent pixels (alpha, as deblurSparse takes it) are left out.
KernelSize measureKernelSize(const double* input, int height, int width, int channels,
                             KernelSize given, bool automaticWidth, bool automaticHeight,
                             double noiseSigma, const DeblurProgressCallback& progress = {},
                             const std::uint16_t* alpha = nullptr);

}  // namespace kestrel
