#include "deblur/sparse_estimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/image_io.h"
#include "parallel/parallel.h"
#include "tests/support/message_log.h"
#include "tests/support/sample_photo.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace {

using testing::circularBlur;
using testing::kernelSimilarity;
using testing::psnr;

// Results are compared away from the borders, where padding guesses.
constexpr int kMargin = 12;
// The kernel, and with it the picture, is only determined up to a shift.
constexpr int kReach = 3;

struct BlurredCase {
  int rows = 0;
  int cols = 0;
  int kernelSide = 0;  // of the estimate, larger than the true kernel
  std::vector<double> sharp;
  std::vector<double> blurred;
  std::vector<double> trueKernel;  // kernelSide x kernelSide, centred
};

// The valid part of a blur of picture (rows x cols, larger than the case by
// the kernel on every side), noise added, and the true kernel embedded in
// the estimate's grid.
BlurredCase blurValid(const std::vector<double>& picture, int rows, int cols,
                      const std::vector<double>& kernel, int kernelSide, int estimateSide,
                      double noise) {
  const std::vector<double> blurred =
      circularBlur(picture, rows, cols, kernel, kernelSide, kernelSide);
  BlurredCase c;
  c.rows = rows - 2 * kernelSide;
  c.cols = cols - 2 * kernelSide;
  c.kernelSide = estimateSide;
  for (int r = 0; r < c.rows; ++r) {
    for (int col = 0; col < c.cols; ++col) {
      c.sharp.push_back(picture[(r + kernelSide) * cols + col + kernelSide]);
      c.blurred.push_back(blurred[(r + kernelSide) * cols + col + kernelSide]);
    }
  }
  testing::addNoise(c.blurred, noise, 7);
  const int offset = (estimateSide - kernelSide) / 2;
  c.trueKernel.assign(estimateSide * estimateSide, 0.0);
  for (int r = 0; r < kernelSide; ++r) {
    for (int col = 0; col < kernelSide; ++col) {
      c.trueKernel[(r + offset) * estimateSide + col + offset] = kernel[r * kernelSide + col];
    }
  }
  return c;
}

BlurredCase sceneCase(int side, int kernelSide, int estimateSide, double noise) {
  const int big = side + 2 * kernelSide;
  return blurValid(testing::sharpScene(big, big), big, big, testing::shakeKernel(kernelSide),
                   kernelSide, estimateSide, noise);
}

std::vector<double> estimate(const BlurredCase& c, const std::vector<double>* highlights,
                             double noise) {
  std::vector<double> kernel(c.kernelSide * c.kernelSide, -1.0);
  estimateKernelSparse(c.blurred.data(), highlights ? highlights->data() : nullptr, c.rows,
                       c.cols, kernel.data(), c.kernelSide, c.kernelSide, noise);
  return kernel;
}

void expectNormalised(const std::vector<double>& kernel) {
  double sum = 0.0;
  for (double v : kernel) {
    ASSERT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0);
    sum += v;
  }
  EXPECT_NEAR(sum, 1.0, 1e-9);
}

TEST(SparseSchedule, ShrinksBySquareRootOfTwoUntilTheKernelIsThreeWide) {
  const std::vector<SparseLevel> schedule = sparseSchedule(640, 480, 31, 15);
  ASSERT_EQ(schedule.size(), 8u);
  EXPECT_EQ(schedule[0].width, 640);
  EXPECT_EQ(schedule[0].kernelWidth, 31);
  EXPECT_EQ(schedule[0].kernelHeight, 15);
  for (std::size_t s = 1; s < schedule.size(); ++s) {
    EXPECT_NEAR(schedule[s].scale / schedule[s - 1].scale, kSparseScaleRatio, 1e-12);
    EXPECT_EQ(schedule[s].width, static_cast<int>(std::ceil(schedule[s].scale * 640)));
    EXPECT_EQ(schedule[s].kernelWidth % 2, 1);
    EXPECT_EQ(schedule[s].kernelHeight % 2, 1);
    EXPECT_GE(schedule[s].kernelHeight, 3);
  }
  EXPECT_EQ(schedule.back().kernelWidth, 3);
  EXPECT_EQ(schedule.back().kernelHeight, 3);
}

TEST(SparseSchedule, AThreeWideKernelRunsOneLevel) {
  EXPECT_EQ(sparseSchedule(50, 40, 3, 3).size(), 1u);
  EXPECT_EQ(sparseSchedule(50, 40, 3, 1).size(), 1u);
  EXPECT_EQ(sparseSchedule(50, 40, 5, 5).size(), 3u);
}

TEST(SparseSchedule, APictureSmallerThanItsKernelDoesNotFit) {
  EXPECT_TRUE(sparseScheduleFitsPicture(sparseSchedule(64, 48, 31, 31)));
  // Full size fits, but a 31 x 31 picture shrinks to 22 x 22 at the next
  // level, where the kernel is 23 wide.
  EXPECT_FALSE(sparseScheduleFitsPicture(sparseSchedule(31, 31, 31, 31)));
  EXPECT_FALSE(sparseScheduleFitsPicture(sparseSchedule(30, 64, 31, 31)));
  EXPECT_FALSE(sparseScheduleFitsPicture(sparseSchedule(64, 14, 9, 15)));
}

TEST(SparseEstimation, RecoversAnLShapedKernelAndSharpensTheScene) {
  constexpr double kNoise = 0.005;
  // Measured: similarity 0.999 and a gain of 18.5 dB; a kernel step that
  // ignored the latent image (the delta throughout) would gain nothing.
  constexpr double kMinimumSimilarity = 0.95;
  constexpr double kMinimumGain = 12.0;
  const BlurredCase c = sceneCase(176, 11, 15, kNoise);
  std::vector<double> output(c.blurred.size());
  std::vector<double> kernel(c.kernelSide * c.kernelSide, 0.0);
  testing::MessageLog messages;
  const int result = deblurSparse(c.blurred.data(), output.data(), c.rows, c.cols, 1,
                                  kernel.data(), c.kernelSide, c.kernelSide,
                                  automaticDeconvWeight(kNoise), 10, 0, kNoise,
                                  messages.callback());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(messages.text,
            "start kernel estimation...\nLevel 5\nLevel 4\nLevel 3\nLevel 2\nLevel 1\nLevel 0\n"
            "start padding image...\nstart deconvolution...\n");
  expectNormalised(kernel);
  const double similarity =
      kernelSimilarity(kernel, c.trueKernel, c.kernelSide, c.kernelSide, kReach);
  const double before = psnr(c.blurred, c.sharp, c.rows, c.cols, kMargin);
  const double after = testing::alignedPsnr(output, c.sharp, c.rows, c.cols, kMargin, kReach);
  EXPECT_GT(similarity, kMinimumSimilarity);
  EXPECT_GT(after, before + kMinimumGain) << "blurred " << before << " dB";
}

// The bundled sample photograph, blurred by a recorded-looking 21 x 21
// camera-shake path: a real picture and a curved kernel. A 256 x 256 crop of
// its grey image holds enough edges and keeps the tests quick.
BlurredCase samplePhotographCase() {
  BlurredCase c;
  const testing::SamplePhoto sample = testing::loadSamplePhoto();
  const LoadedPlanes& photo = sample.photo;
  const LoadedPlanes& truth = sample.trueKernel;
  if (photo.planes.empty() || truth.planes.empty()) return c;
  const int side = 256;
  const int top = (photo.height - side) / 2;
  const int left = (photo.width - side) / 2;
  c.rows = c.cols = side;
  c.kernelSide = 25;
  for (int r = 0; r < side; ++r) {
    for (int col = 0; col < side; ++col) {
      const std::size_t i = static_cast<std::size_t>(r + top) * photo.width + col + left;
      const std::size_t n = static_cast<std::size_t>(photo.width) * photo.height;
      c.blurred.push_back(0.2989 * photo.planes[i] + 0.587 * photo.planes[n + i] +
                          0.114 * photo.planes[2 * n + i]);
    }
  }
  c.trueKernel.assign(25 * 25, 0.0);
  double sum = 0.0;
  for (int r = 0; r < 21; ++r) {
    for (int col = 0; col < 21; ++col) {
      const double v = truth.planes[static_cast<std::size_t>(r) * 21 + col];
      c.trueKernel[(r + 2) * 25 + col + 2] = v;
      sum += v;
    }
  }
  for (double& v : c.trueKernel) v /= sum;
  return c;
}

TEST(SparseEstimation, RecoversTheCurvedKernelOfTheSamplePhotograph) {
  // Measured: similarity 0.96, 0.90 with a third of the refining
  // iterations; the blur-free delta scores 0.29.
  constexpr double kMinimumSimilarity = 0.93;
  const BlurredCase c = samplePhotographCase();
  ASSERT_FALSE(c.blurred.empty());
  const std::vector<double> kernel = estimate(c, nullptr, 0.005);
  expectNormalised(kernel);
  const double similarity = kernelSimilarity(kernel, c.trueKernel, 25, 25, kReach);
  EXPECT_GT(similarity, kMinimumSimilarity);
}

// Heavy noise on the same photograph: the kernel step must not fit the noise.
TEST(SparseEstimation, HeavyNoiseDoesNotScatterTheKernel) {
  constexpr double kNoise = 0.02;
  // Measured: similarity 0.80; 0.48 when the kernel step weighs every
  // frequency alike.
  constexpr double kMinimumSimilarity = 0.7;
  BlurredCase c = samplePhotographCase();
  ASSERT_FALSE(c.blurred.empty());
  testing::addNoise(c.blurred, kNoise, 3);
  const std::vector<double> kernel = estimate(c, nullptr, kNoise);
  expectNormalised(kernel);
  EXPECT_GT(kernelSimilarity(kernel, c.trueKernel, 25, 25, kReach), kMinimumSimilarity);
}

// Bright lights clipped at 1 break the linear blur model around them; left
// out of the kernel's data, they must not pull the estimate away.
TEST(SparseEstimation, ClippedHighlightsDoNotMisleadTheEstimate) {
  // Measured: 0.86 with the highlights marked, 0.76 unmarked, so the bound
  // fails when the clipped pixels are not left out.
  constexpr double kMinimumSimilarity = 0.81;
  const int kernelSide = 11;
  const int big = 176 + 2 * kernelSide;
  std::vector<double> scene = testing::sharpScene(big, big);
  // Lamps far brighter than the picture can hold: after the blur they are
  // still above 1 and get clipped.
  for (int k = 0; k < 12; ++k) {
    const int r = 30 + (k * 37) % (big - 60);
    const int col = 30 + (k * 53) % (big - 60);
    for (int dr = 0; dr < 3; ++dr) {
      for (int dc = 0; dc < 3; ++dc) scene[(r + dr) * big + col + dc] = 40.0;
    }
  }
  BlurredCase c =
      blurValid(scene, big, big, testing::shakeKernel(kernelSide), kernelSide, 15, 0.002);
  std::vector<double> highlights(c.blurred.size(), 0.0);
  for (std::size_t i = 0; i < c.blurred.size(); ++i) {
    if (c.blurred[i] >= 1.0) highlights[i] = 1.0;
  }
  ASSERT_GT(std::count(highlights.begin(), highlights.end(), 1.0), 100);
  const std::vector<double> marked = estimate(c, &highlights, 0.002);
  const std::vector<double> unmarked = estimate(c, nullptr, 0.002);
  expectNormalised(marked);
  const double markedSimilarity = kernelSimilarity(marked, c.trueKernel, 15, 15, kReach);
  const double unmarkedSimilarity = kernelSimilarity(unmarked, c.trueKernel, 15, 15, kReach);
  EXPECT_GT(markedSimilarity, kMinimumSimilarity);
  EXPECT_GT(markedSimilarity, unmarkedSimilarity);
}

TEST(SparseEstimation, FullyTransparentPixelsAreLeftOutOfTheEstimate) {
  // A layer's transparent part often holds colours never blurred (here a
  // sharp checkerboard): only its alpha says to leave it out.
  BlurredCase c = sceneCase(176, 11, 15, 0.002);
  std::vector<std::uint16_t> alpha(c.blurred.size(), 65535);
  for (int r = 0; r < c.rows; ++r) {
    for (int col = 0; col < c.cols / 3; ++col) {
      c.blurred[r * c.cols + col] = ((r / 4 + col / 4) % 2) ? 0.9 : 0.1;
      alpha[r * c.cols + col] = 0;
    }
  }
  const auto similarity = [&](const std::uint16_t* opacity) {
    std::vector<double> kernel(15 * 15);
    estimatePictureKernelSparse(c.blurred.data(), c.rows, c.cols, 1, kernel.data(), 15, 15, 0.002,
                                {}, true, opacity);
    return kernelSimilarity(kernel, c.trueKernel, 15, 15, kReach);
  };
  const double leftOut = similarity(alpha.data());
  const double used = similarity(nullptr);
  // Measured: 0.99 left out, 0.30 used (0.51 when only masked, not filled).
  EXPECT_GT(leftOut, 0.95);
  EXPECT_LT(used, 0.6);
}

// Share of the marked cells that have a cell of the estimate (side x side,
// moved by shift) above a hundredth of its peak within one pixel.
double coverage(const std::vector<double>& estimate, const std::vector<bool>& marked, int side,
                std::pair<int, int> shift) {
  const double floor = 0.01 * *std::max_element(estimate.begin(), estimate.end());
  int markedCells = 0;
  int covered = 0;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      if (!marked[r * side + c]) continue;
      ++markedCells;
      bool near = false;
      for (int ny = r - shift.first - 1; ny <= r - shift.first + 1 && !near; ++ny) {
        for (int nx = c - shift.second - 1; nx <= c - shift.second + 1 && !near; ++nx) {
          near = ny >= 0 && ny < side && nx >= 0 && nx < side && estimate[ny * side + nx] > floor;
        }
      }
      if (near) ++covered;
    }
  }
  return markedCells > 0 ? static_cast<double>(covered) / markedCells : 0.0;
}

// Real shake dwells and darts: two bright blobs joined by a stroke ten times
// fainter, with a loop. The stroke must survive the kernel's clean-up; an
// estimate that keeps only the blobs deblurs into double edges.
TEST(SparseEstimation, KeepsTheFaintStrokeBetweenTwoDwellPoints) {
  constexpr int kTrueSide = 31;
  constexpr int kSide = 35;
  // Each estimator centres the kernel by its own rule: on a path this long,
  // the estimate may sit several pixels from the truth and be right.
  constexpr int kPathReach = 8;
  // Measured: similarity 0.69 and 80 % of the stroke covered; clearing every
  // cell below a twentieth of the peak, as the clean-up once did, gives 0.36
  // and 49 %: the far blob and the stroke's last stretch go.
  constexpr double kMinimumSimilarity = 0.6;
  constexpr double kLeastStrokeShare = 0.65;
  std::vector<bool> stroke;
  const std::vector<double> truth = testing::dwellKernel(kTrueSide, &stroke);
  const int big = 200 + 2 * kTrueSide;
  const BlurredCase c =
      blurValid(testing::deadLeavesScene(big, big, 7), big, big, truth, kTrueSide, kSide, 0.002);
  std::vector<bool> strokeOnGrid(kSide * kSide, false);
  const int offset = (kSide - kTrueSide) / 2;
  for (int r = 0; r < kTrueSide; ++r) {
    for (int col = 0; col < kTrueSide; ++col) {
      strokeOnGrid[(r + offset) * kSide + col + offset] = stroke[r * kTrueSide + col];
    }
  }
  const std::vector<double> kernel = estimate(c, nullptr, 0.002);
  expectNormalised(kernel);
  const double strokeShare =
      coverage(kernel, strokeOnGrid, kSide,
               testing::bestKernelShift(kernel, c.trueKernel, kSide, kSide, kPathReach));
  EXPECT_GT(kernelSimilarity(kernel, c.trueKernel, kSide, kSide, kPathReach), kMinimumSimilarity);
  EXPECT_GT(strokeShare, kLeastStrokeShare);
}

// An unblurred picture has nothing to undo: its estimate stays at the point.
TEST(SparseEstimation, ASharpPictureComesBackWithThePointKernel) {
  constexpr int kSide = 15;
  constexpr double kLeastCentralMass = 0.9;  // within the centre's 3 x 3 cells
  const int big = 200 + 2 * kSide;
  std::vector<double> point(kSide * kSide, 0.0);
  point[kSide * kSide / 2] = 1.0;
  const BlurredCase c =
      blurValid(testing::deadLeavesScene(big, big, 7), big, big, point, kSide, kSide, 0.002);
  const std::vector<double> kernel = estimate(c, nullptr, 0.002);
  expectNormalised(kernel);
  double central = 0.0;
  for (int r = kSide / 2 - 1; r <= kSide / 2 + 1; ++r) {
    for (int col = kSide / 2 - 1; col <= kSide / 2 + 1; ++col) central += kernel[r * kSide + col];
  }
  EXPECT_GT(central, kLeastCentralMass);
}

// A level's kernel has collapsed when the path it started from shrinks to a
// speck; a path that keeps its length, or a start too short to have one, has
// not, and faint cells do not stretch a path.
TEST(KernelSpreadOut, SpecksStrewnOverTheSupportAreASpreadAndASharperPathIsNot) {
  constexpr int kSide = 21;
  // A path of 12 cells, as the start kernel holds it.
  std::vector<double> path(kSide * kSide, 0.0);
  for (int x = 4; x <= 15; ++x) path[10 * kSide + x] = 1.0;
  // The path with 7 specks at a fifth of its peak: 19 cells, more than
  // one and a half times 12.
  std::vector<double> strewn = path;
  for (int k = 0; k < 7; ++k) strewn[(1 + 2 * k) * kSide + 1 + 3 * k] = 0.2;
  EXPECT_TRUE(kernelSpreadOut(path.data(), strewn.data(), kSide, kSide));
  // 6 specks make 18 cells: not more than 1.5 times.
  std::vector<double> fewer = path;
  for (int k = 0; k < 6; ++k) fewer[(1 + 2 * k) * kSide + 1 + 3 * k] = 0.2;
  EXPECT_FALSE(kernelSpreadOut(path.data(), fewer.data(), kSide, kSide));
  // Specks under a tenth of the peak do not count, however many.
  std::vector<double> faint = path;
  for (int k = 0; k < kSide; ++k) faint[k * kSide + k] = 0.09;
  EXPECT_FALSE(kernelSpreadOut(path.data(), faint.data(), kSide, kSide));
  // The finest level sharpens the start's blurrier path: fewer cells.
  std::vector<double> sharper(kSide * kSide, 0.0);
  for (int x = 5; x <= 14; ++x) sharper[10 * kSide + x] = 1.0;
  EXPECT_FALSE(kernelSpreadOut(path.data(), sharper.data(), kSide, kSide));
}

TEST(KernelPathCollapsed, ShrinkingToASpeckIsACollapseAndKeepingThePathIsNot) {
  constexpr int kSide = 21;
  const auto stroke = [](int from, int to, double level) {
    std::vector<double> kernel(kSide * kSide, 0.0);
    for (int x = from; x <= to; ++x) kernel[10 * kSide + x] = level;
    return kernel;
  };
  const std::vector<double> path = stroke(2, 17, 1.0);  // 16 cells long
  const std::vector<double> speck = stroke(9, 11, 1.0);
  EXPECT_TRUE(kernelPathCollapsed(path.data(), speck.data(), kSide, kSide));
  EXPECT_FALSE(kernelPathCollapsed(path.data(), path.data(), kSide, kSide));
  // 10 of 16 cells: shorter, but not lost.
  const std::vector<double> shortened = stroke(4, 13, 1.0);
  EXPECT_FALSE(kernelPathCollapsed(path.data(), shortened.data(), kSide, kSide));
  // Below a twentieth of the peak, cells are noise, however far they reach.
  std::vector<double> speckInNoise = speck;
  speckInNoise[10 * kSide + 1] = speckInNoise[10 * kSide + 19] = 0.01;
  EXPECT_TRUE(kernelPathCollapsed(path.data(), speckInNoise.data(), kSide, kSide));
  // A start of 4 cells is too short to tell a collapse from a refinement.
  const std::vector<double> shortStart = stroke(8, 11, 1.0);
  const std::vector<double> point = stroke(10, 10, 1.0);
  EXPECT_FALSE(kernelPathCollapsed(shortStart.data(), point.data(), kSide, kSide));
}

// Larger than the refining window: the last iterations run on a window of
// the picture and must keep the kernel as close as the whole picture's.
TEST(SparseEstimation, RefinesTheKernelOfALargePictureWithinAWindow) {
  // Measured: 0.99999.
  constexpr double kMinimumSimilarity = 0.99;
  const BlurredCase c = sceneCase(400, 9, 11, 0.002);
  ASSERT_GT(c.rows * c.cols, 128 * 1024);
  const std::vector<double> kernel = estimate(c, nullptr, 0.002);
  expectNormalised(kernel);
  EXPECT_GT(kernelSimilarity(kernel, c.trueKernel, 11, 11, kReach), kMinimumSimilarity);
}

TEST(SparseEstimation, AFeaturelessPictureKeepsTheBlurFreeKernel) {
  const int side = 64;
  BlurredCase c;
  c.rows = c.cols = side;
  c.kernelSide = 9;
  c.blurred.assign(side * side, 0.4);
  const std::vector<double> kernel = estimate(c, nullptr, 0.0);
  for (int i = 0; i < 81; ++i) EXPECT_EQ(kernel[i], i == 40 ? 1.0 : 0.0) << i;
}

TEST(SparseEstimation, TheEstimateDoesNotDependOnTheThreadCount) {
  const BlurredCase c = sceneCase(96, 7, 9, 0.01);
  const int threads = threadCount();
  setThreadCount(1);
  const std::vector<double> one = estimate(c, nullptr, 0.01);
  setThreadCount(3);
  const std::vector<double> three = estimate(c, nullptr, 0.01);
  setThreadCount(threads);
  EXPECT_EQ(one, three);
}

TEST(AutomaticWeight, GrowsWithTheNoiseWithinItsRange) {
  EXPECT_EQ(automaticDeconvWeight(0.0), 0.005);
  double previous = 0.0;
  for (double sigma : {0.001, 0.002, 0.005, 0.01, 0.02, 0.05}) {
    const double weight = automaticDeconvWeight(sigma);
    EXPECT_GT(weight, previous) << sigma;
    previous = weight;
  }
  EXPECT_EQ(automaticDeconvWeight(1e6), 100.0);
}

// A kernel estimated from the picture is never the blur exactly: here the
// estimate is the true kernel smeared by one pixel, as estimates on real
// shake come out a little thick. On a nearly noise-free picture the weight
// made for a known kernel sharpens the mismatch into ringing; the blind
// weight smooths it. It must also leave a noisy picture's weight about as
// it was, where the noise already dominates.
TEST(AutomaticWeight, TheBlindWeightSmoothsWhatAnEstimatedKernelLeavesUnexplained) {
  constexpr int kSide = 128;
  constexpr int kKernel = 21;
  constexpr double kNoise = 0.001;
  // Measured: 1.9 dB better.
  constexpr double kMinimumGain = 1.0;
  const std::vector<double> sharp = testing::deadLeavesScene(kSide, kSide, 11);
  const std::vector<double> kernel = testing::dwellKernel(kKernel);
  std::vector<double> blurred = circularBlur(sharp, kSide, kSide, kernel, kKernel, kKernel);
  testing::addNoise(blurred, kNoise, 12);
  std::vector<double> thick(kernel.size(), 0.0);
  for (int r = 0; r < kKernel; ++r) {
    for (int c = 0; c < kKernel; ++c) {
      const double v = kernel[static_cast<std::size_t>(r) * kKernel + c] / 2.0;
      thick[static_cast<std::size_t>(r) * kKernel + c] += v;
      thick[static_cast<std::size_t>(std::min(r + 1, kKernel - 1)) * kKernel +
            std::min(c + 1, kKernel - 1)] += v;
    }
  }
  const auto deblurredPsnr = [&](double wtdeconv) {
    std::vector<double> output(blurred.size());
    EXPECT_TRUE(deconvolvePicture(blurred.data(), output.data(), kSide, kSide, 1, thick.data(),
                                  kKernel, kKernel, wtdeconv, 10, 0, {}));
    return testing::alignedPsnr(output, sharp, kSide, kSide, kMargin + kKernel / 2, kReach);
  };
  const double known = deblurredPsnr(automaticDeconvWeight(kNoise));
  const double blind = deblurredPsnr(blindDeconvWeight(kNoise));
  EXPECT_GT(blind, known + kMinimumGain) << "known-kernel weight " << known << " dB";
  EXPECT_NEAR(blindDeconvWeight(0.05) / automaticDeconvWeight(0.05), 1.0, 0.02);
}

TEST(AutomaticWeight, ReadsTheNoiseOfEveryPlane) {
  const int side = 64;
  std::vector<double> planes;
  for (int p = 0; p < 3; ++p) {
    std::vector<double> plane = testing::sharpScene(side, side);
    testing::addNoise(plane, 0.004 * (p + 1), 20 + p);
    planes.insert(planes.end(), plane.begin(), plane.end());
  }
  // The planes carry 0.004, 0.008 and 0.012: their mean is 0.008.
  constexpr double kNoiseTolerance = 0.2 * 0.008;  // the estimator's own accuracy
  EXPECT_NEAR(planeNoise(planes.data(), side, side, 3), 0.008, kNoiseTolerance);
}

}  // namespace
}  // namespace kestrel
