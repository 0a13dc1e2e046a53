// Per-level Fourier set-up: what the iterations of one pyramid level reuse
// about the blurred level image.
//
// The level image is rows x cols doubles, row-major, top row first. The
// level grid of gridRows x gridCols, fast transform lengths at least as
// large, carries the spectra of latent estimation: the level image sits in
// its top left corner, bridged across the wrap-around into the rest. A
// larger zero-padded grid of padRows x padCols carries the gradient spectra
// of kernel estimation, so that a kernel of the level's size fits without
// wrapping onto itself.
//
// Every transformed plane is real, so only half spectra are kept: a grid of
// R x C cells has the R x (C/2 + 1) spectrum of a real-to-complex transform,
// row-major; the other half is the mirrored conjugate.
#pragma once

#include <memory>
#include <vector>

#include "fourier/fft_toolkit.h"
#include "fourier/fftw_resources.h"
#include "fourier/split_transform.h"

namespace kestrel {

// Transform plans and scratch arrays made once per level and reused by every
// kernel and latent estimate of the level. One real plane and two spectra
// of the padded grid's size serve both: the kernel estimate places each
// predicted gradient in the plane in turn and reads its kernel window back
// from it, and the latent estimate lays the level grid over the same plane
// and over the second spectrum. Every transform's input is written in full
// before it runs, so what another one left there never matters.
struct LevelScratch {
  // The kernel size the transforms below that read or write only the
  // kernel's window were planned for.
  int kernelRows = 0;
  FftwRealBuffer plane;
  FftwBuffer spectrumX;
  FftwBuffer spectrumY;
  // Padded grid: the predicted gradients go in, the kernel window comes out.
  SplitRealTransform padForwardX;
  SplitRealTransform padForwardY;
  SplitRealTransform padBackward;
  // Level grid: the kernel goes in, the latent image comes out.
  SplitRealTransform levelForward;
  SplitRealTransform levelBackward;
};

// Plans the transforms of the scratch space that depend on the kernel size.
void planKernelWindow(LevelScratch& scratch, int gridRows, int gridCols, int padRows, int padCols,
                      int kernelRows);

// Owns every buffer; filled by prepareLevelSpectra and freed by
// releaseLevelSpectra (or its destructor). Kernel and latent estimates take
// the record non-const since they work in its scratch space, so estimates
// on one record must not overlap in time. Move-only.
struct LevelSpectra {
  // G and W of the level grid.
  DerivativePowers derivatives;
  // Forward transform of the edge-tapered blurred level image bridged
  // across the level grid, half spectrum (gridRows x halfCols).
  FftwBuffer blurredSpectrum;
  // Half spectra (padRows x padHalfCols) of the level gradients (see
  // levelGradientRow) placed at (padTop, padLeft) in a zero padRows x
  // padCols grid.
  FftwBuffer blurGradXSpectrum;
  FftwBuffer blurGradYSpectrum;
  int gridRows = 0;
  int gridCols = 0;
  int halfCols = 0;
  int padRows = 0;
  int padCols = 0;
  int padHalfCols = 0;
  int padTop = 0;
  int padBottom = 0;
  int padLeft = 0;
  int padRight = 0;
  std::unique_ptr<LevelScratch> scratch;
};

// Fills every field from the blurred level image and the kernel the level
// starts with (used for the edge taper and for the padded size). Width comes
// before height in this argument list. Replaces whatever the record held.
void prepareLevelSpectra(const double* levelImage, const double* kernel, int cols, int rows,
                         int kernelCols, int kernelRows, LevelSpectra& levelSpectra);

// Row r of the forward differences of the untapered level image (rows x
// cols), across into gradX and down into gradY, cols values each: the last
// column of gradX and the whole last row of gradY are 0.
void levelGradientRow(const double* levelImage, int rows, int cols, int r, double* gradX,
                      double* gradY);

// Writes rows x cols values: |box mean of the level gradient vectors|
// divided by (|box mean of their absolute components| + 1), with
// zero-extended odd boxes of boxRows x boxCols. Near 1 where strong
// gradients agree, 0 where they cancel or vanish.
void gradientCoherenceMap(const double* levelImage, double* map, int rows, int cols, int boxRows,
                          int boxCols);

// Frees every buffer and zeroes the sizes; calling it again does nothing.
void releaseLevelSpectra(LevelSpectra& levelSpectra);

}  // namespace kestrel
