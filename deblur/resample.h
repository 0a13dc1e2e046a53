// Resampling of one plane with a separable triangle kernel, widened when the
// plane shrinks so that each output sample averages the input samples that
// fall into its cell. Samples beyond an edge repeat the edge sample.
//
// Planes are row-major, top row first. Source and destination are distinct
// buffers; the caller allocates the destination.
#pragma once

#include <vector>

namespace kestrel {

// Output size: ceil(scale * rows) x ceil(scale * cols). scale must be > 0.
void resampleByScale(const double* source, double* destination, int rows, int cols,
                     double scale);

// Resamples a rows x cols plane to outRows x outCols (all at least 1).
void resampleToSize(const double* source, double* destination, int rows, int cols,
                    int outRows, int outCols);

// Resamples a periodic rows x cols plane (one whose last row runs on into
// its first, as does its last column) to outRows x outCols by linear
// interpolation: output row j reads the source at row rowPositions[j], and
// column i at column colPositions[i], in samples, any real value, read
// around the wrap. Meant for enlarging: positions further apart than a
// sample skip source samples.
void resampleAcrossWrap(const double* source, double* destination, int rows, int cols,
                        const std::vector<double>& rowPositions,
                        const std::vector<double>& colPositions);

}  // namespace kestrel
