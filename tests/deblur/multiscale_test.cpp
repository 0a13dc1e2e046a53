#include "deblur/multiscale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/png_codec.h"
#include "deblur/padding.h"
#include "deconv/tv_deconvolution.h"
#include "fourier/fft_toolkit.h"
#include "tests/support/message_log.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace {

using testing::circularBlur;
using testing::kernelSimilarity;
using testing::psnr;

constexpr int kSceneSide = 176;
constexpr int kTrueKernel = 11;
constexpr int kEstimateKernel = 13;
// Measured: similarity 0.77 and a gain of 1.4 dB (0.89 and 3.8 dB on the
// former grids of prime-power sides; the benchmarks' means did not move).
// With the prediction step switched off (plain latent gradients) the
// similarity falls to 0.50 and the result is 2.8 dB worse than its input,
// so these bounds tell working from broken estimation.
constexpr double kMinimumKernelSimilarity = 0.7;
constexpr double kMinimumPsnrGain = 1.0;
// Results are compared away from the borders, where padding guesses.
constexpr int kMargin = 12;
// The kernel, and with it the picture, is only determined up to a shift.
constexpr int kReach = 3;

struct BlurredCase {
  int rows = 0;
  int cols = 0;
  std::vector<double> sharp;
  std::vector<double> blurred;
  std::vector<double> trueKernel;  // kEstimateKernel x kEstimateKernel, centred
};

// The valid part of a blur: a larger scene is blurred circularly and cropped
// so that no wrapped-around pixel remains.
BlurredCase makeCase() {
  const int border = kTrueKernel;
  const int big = kSceneSide + 2 * border;
  const std::vector<double> scene = testing::sharpScene(big, big);
  const std::vector<double> kernel = testing::shakeKernel(kTrueKernel);
  const std::vector<double> blurredScene = circularBlur(scene, big, big, kernel, kTrueKernel,
                                                        kTrueKernel);
  BlurredCase c;
  c.rows = c.cols = kSceneSide;
  for (int r = 0; r < kSceneSide; ++r) {
    for (int col = 0; col < kSceneSide; ++col) {
      c.sharp.push_back(scene[(r + border) * big + col + border]);
      c.blurred.push_back(blurredScene[(r + border) * big + col + border]);
    }
  }
  testing::addNoise(c.blurred, 0.005, 11);
  const int offset = (kEstimateKernel - kTrueKernel) / 2;
  c.trueKernel.assign(kEstimateKernel * kEstimateKernel, 0.0);
  for (int r = 0; r < kTrueKernel; ++r)
    for (int col = 0; col < kTrueKernel; ++col)
      c.trueKernel[(r + offset) * kEstimateKernel + col + offset] = kernel[r * kTrueKernel + col];
  return c;
}

TEST(DeblurMultiScale, RecoversAShakeKernelAndSharpensTheScene) {
  const BlurredCase c = makeCase();
  std::vector<double> output(c.blurred.size());
  std::vector<double> kernel(kEstimateKernel * kEstimateKernel, 0.0);
  testing::MessageLog messages;
  ::testing::internal::CaptureStdout();
  const int result = deblurMultiScale(c.blurred.data(), output.data(), c.rows, c.cols, 1,
                                      kernel.data(), kEstimateKernel, kEstimateKernel, 1.0, 0.7,
                                      0.02, 10, 0, messages.callback());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(messages.text,
            "start kernel estimation...\nLevel 4\nLevel 3\nLevel 2\nLevel 1\nLevel 0\n"
            "start padding image...\nstart deconvolution...\n");

  double sum = 0.0;
  for (double v : kernel) {
    EXPECT_GE(v, 0.0);
    sum += v;
  }
  EXPECT_NEAR(sum, 1.0, 1e-9);
  const double similarity = kernelSimilarity(kernel, c.trueKernel, kEstimateKernel,
                                             kEstimateKernel, kReach);
  EXPECT_GT(similarity, kMinimumKernelSimilarity);

  const double before = psnr(c.blurred, c.sharp, c.rows, c.cols, kMargin);
  const double after = testing::alignedPsnr(output, c.sharp, c.rows, c.cols, kMargin, kReach);
  EXPECT_GT(after, before + kMinimumPsnrGain) << "blurred " << before << " dB";
}

TEST(DeblurMultiScale, ColourPlanesAreDeconvolvedAlikeWithOneKernel) {
  const BlurredCase c = makeCase();
  std::vector<double> planes;
  for (int p = 0; p < 3; ++p) planes.insert(planes.end(), c.blurred.begin(), c.blurred.end());
  std::vector<double> output(planes.size());
  std::vector<double> kernel(kEstimateKernel * kEstimateKernel, 0.0);
  deblurMultiScale(planes.data(), output.data(), c.rows, c.cols, 3, kernel.data(),
                   kEstimateKernel, kEstimateKernel, 1.0, 0.7, 0.02, 10, 0);
  const std::size_t area = c.blurred.size();
  // 0.2989 + 0.587 + 0.114 = 0.9999, so the grey image is not exactly the
  // plane; but all three planes meet the same kernel and must agree.
  for (std::size_t i = 0; i < area; ++i) {
    ASSERT_EQ(output[i], output[area + i]);
    ASSERT_EQ(output[i], output[2 * area + i]);
  }
}

TEST(DeblurMultiScale, AFeaturelessPictureKeepsTheBlurFreeKernel) {
  const int side = 48;
  const std::vector<double> flat(side * side, 0.4);
  std::vector<double> output(flat.size());
  std::vector<double> kernel(9 * 9, 0.0);
  deblurMultiScale(flat.data(), output.data(), side, side, 1, kernel.data(), 9, 9, 2.2, 0.7, 0.02,
                   10, 0);
  // No gradient means no evidence of blur: the kernel falls back to the
  // centred delta instead of dividing by a zero sum.
  for (int i = 0; i < 81; ++i) EXPECT_EQ(kernel[i], i == 40 ? 1.0 : 0.0) << i;
  // A constant plane survives deconvolution up to the rounding of the FFTs.
  for (double v : output) ASSERT_NEAR(v, 0.4, 1e-9);
}

TEST(DeblurMultiScale, ASmallKernelRunsOneLevelAndReportsEveryStage) {
  const BlurredCase c = makeCase();
  std::vector<double> output(c.blurred.size());
  std::vector<double> kernel(9, 0.0);
  std::vector<DeblurProgress> reports;
  deblurMultiScale(c.blurred.data(), output.data(), c.rows, c.cols, 1, kernel.data(), 3, 3, 1.0,
                   0.7, 0.02, 10, 1,
                   [&reports](const DeblurProgress& p) { reports.push_back(p); });
  std::string printed;
  for (const DeblurProgress& p : reports) printed += p.message;
  EXPECT_EQ(printed,
            "start kernel estimation...\nLevel 0\nstart padding image...\n"
            "start deconvolution...\n");
  int iterations = 0;
  int deconvolutions = 0;
  for (const DeblurProgress& p : reports) {
    if (p.stage == DeblurProgress::Stage::KernelEstimation) {
      ++iterations;
      EXPECT_EQ(p.levels, 1);
      EXPECT_EQ(p.iterations, 8);
    }
    if (p.stage == DeblurProgress::Stage::Deconvolution) ++deconvolutions;
  }
  EXPECT_EQ(iterations, 8);
  EXPECT_EQ(deconvolutions, 1);
}

TEST(DeblurMultiScale, AnEvenKernelRefusedByTheFinalStageFailsTheRun) {
  const BlurredCase c = makeCase();
  std::vector<double> output(c.blurred.size(), -1.0);
  std::vector<double> kernel(8 * 9, 0.0);
  EXPECT_EQ(deblurMultiScale(c.blurred.data(), output.data(), c.rows, c.cols, 1, kernel.data(), 9,
                             8, 1.0, 0.7, 0.02, 10, 0),
            -1);
  // The refused plane is still cropped into the output: the input itself.
  EXPECT_EQ(output, c.blurred);
}

// One colour plane (0 red, 1 green, 2 blue) of a bundled sample picture, in
// [0, 1].
std::vector<double> samplePlane(const std::string& name, int channel, int& rows, int& cols) {
  std::ifstream file(std::string(KESTREL_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  Picture picture;
  std::string reason;
  EXPECT_TRUE(decodePng(bytes.data(), bytes.size(), 1u << 28, picture, reason)) << reason;
  rows = picture.height;
  cols = picture.width;
  std::vector<double> plane(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = picture.rgb[3 * i + channel] / 255.0;
  return plane;
}

// The deconvolved picture, cut out of a deconvolution of a canvas of
// canvasRows x canvasCols with the picture at (top, left).
std::vector<double> deconvolveCanvas(const std::vector<double>& canvas, int canvasRows,
                                     int canvasCols, const std::vector<double>& kernel,
                                     int kernelSide, int top, int left, int pictureRows,
                                     int pictureCols) {
  std::vector<double> result(canvas.size());
  EXPECT_TRUE(tvDeconvolve(canvas.data(), result.data(), kernel.data(), canvasRows, canvasCols,
                           kernelSide, kernelSide, 0.0002, 10));
  std::vector<double> picture;
  for (int y = 0; y < pictureRows; ++y) {
    const double* row = result.data() + static_cast<std::size_t>(y + top) * canvasCols + left;
    picture.insert(picture.end(), row, row + pictureCols);
  }
  return picture;
}

// The written picture: samples clamped to [0, 1].
std::vector<double> clamped(std::vector<double> plane) {
  for (double& v : plane) v = std::clamp(v, 0.0, 1.0);
  return plane;
}

// The final stage deconvolves on a canvas of fast transform lengths, a wider
// band padded around the picture. On the sample photograph with its true
// kernel the picture comes out as on the canvas padded by the kernel size
// (measured: 51 dB); leaving the extra band at zero instead gives 26 dB.
TEST(FinalStage, DeconvolvingOnAWidenedCanvasKeepsThePicture) {
  int rows = 0, cols = 0, kernelSide = 0, unused = 0;
  const std::vector<double> picture = samplePlane("astronaut_blurred.png", 1, rows, cols);
  std::vector<double> kernel = samplePlane("astronaut_true_kernel.png", 0, kernelSide, unused);
  double sum = 0.0;
  for (double v : kernel) sum += v;
  for (double& v : kernel) v /= sum;

  const int paddedRows = rows + 2 * kernelSide, paddedCols = cols + 2 * kernelSide;
  std::vector<double> padded(static_cast<std::size_t>(paddedRows) * paddedCols);
  padImage(picture.data(), padded.data(), kernel.data(), cols, rows, 1, kernelSide, kernelSide,
           kernelSide, kernelSide);
  const PaddedPicture widePicture(picture.data(), kernel.data(), cols, rows, 1, kernelSide,
                                  kernelSide);
  const int wideRows = widePicture.wideRows(), wideCols = widePicture.wideCols();
  ASSERT_GT(widePicture.wideCells(), padded.size());

  const std::vector<double> exact = deconvolveCanvas(
      padded, paddedRows, paddedCols, kernel, kernelSide, kernelSide, kernelSide, rows, cols);
  std::vector<double> wide(widePicture.wideCells());
  widePicture.widen(0, wide.data());
  std::vector<double> result(wide.size());
  ASSERT_TRUE(tvDeconvolve(wide.data(), result.data(), kernel.data(), wideRows, wideCols,
                           kernelSide, kernelSide, 0.0002, 10));
  std::vector<double> widened(picture.size());
  widePicture.crop(result.data(), 0, widened.data());

  std::vector<double> zeroFilled(widePicture.wideCells(), 0.0);
  for (int y = 0; y < paddedRows; ++y) {
    std::copy(padded.begin() + static_cast<std::ptrdiff_t>(y) * paddedCols,
              padded.begin() + static_cast<std::ptrdiff_t>(y + 1) * paddedCols,
              zeroFilled.begin() + static_cast<std::ptrdiff_t>(y) * wideCols);
  }
  const std::vector<double> unbridged = deconvolveCanvas(
      zeroFilled, wideRows, wideCols, kernel, kernelSide, kernelSide, kernelSide, rows, cols);
  EXPECT_GE(psnr(clamped(widened), clamped(exact), rows, cols, 0), 50.0);
  EXPECT_LT(psnr(clamped(unbridged), clamped(exact), rows, cols, 0), 40.0);
}

}  // namespace
}  // namespace kestrel
