/*
 * Plans and runs two-dimensional real transforms as a row pass of FFTW real-row plans and a column
 * pass of ColumnBlocks over the half spectrum. Forward, only the listed grid rows are transformed,
 * the other spectrum rows are zeroed, and then every column is transformed. Backward, the columns
 * go first, and only the listed rows come back to the grid. Rows and columns are cut into at most
 * kBlocks pieces per range, and executeTogether pools the pieces of several transforms so that
 * parallelFor runs each pass as one batch.
 */
#include "fourier/split_transform.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "parallel/parallel.h"

namespace kestrel {
namespace {

// Blocks per pass: enough for a few cores, few enough that each block keeps
// FFTW's loops long.
constexpr int kBlocks = 4;

std::size_t offset(int row, int width) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
}

// Cuts [first, last) into at most kBlocks nearly equal pieces.
RowRanges cut(int first, int last) {
  // Bounds come from integer division, so piece sizes differ by at most one: the range 0 to 10
  // gives 0–2, 2–5, 5–7 and 7–10. A range shorter than kBlocks gets one row per piece, and an
  // empty range gets none.
  const int length = last - first;
  const int pieces = std::min(kBlocks, length);
  RowRanges blocks;
  for (int b = 0; b < pieces; ++b) {
    blocks.emplace_back(first + length * b / pieces, first + length * (b + 1) / pieces);
  }
  return blocks;
}

// Columns copied into rows at a time: eight complex values are two cache
// lines of a grid row, and eight tile rows of a few thousand values stay in
// the second-level cache.
constexpr int kTileColumns = 8;
constexpr int kPrefetchRows = 8;
constexpr int kValuesPerLine = 4;

std::vector<ColumnBlock> columnBlocks(int gridRows, int halfCols, fftw_complex* spectrum,
                                      int sign) {
  std::vector<ColumnBlock> blocks;
  // Every column of the half spectrum is covered, whatever rows the transform reads or writes.
  for (const auto& [first, last] : cut(0, halfCols)) {
    blocks.emplace_back(gridRows, first, last, halfCols, spectrum, sign);
  }
  return blocks;
}

template <typename Block>
void runAll(const std::vector<const Block*>& blocks) {
  parallelFor(0, static_cast<int>(blocks.size()), 1, [&](int first, int last) {
    for (int b = first; b < last; ++b) blocks[b]->execute();
  });
}

template <typename Block>
void collect(const std::vector<Block>& blocks, std::vector<const Block*>& into) {
  for (const Block& block : blocks) into.push_back(&block);
}

}  // namespace

ColumnBlock::ColumnBlock(int length, int first, int last, int stride, fftw_complex* grid, int sign)
    : length_(length),
      first_(first),
      last_(last),
      stride_(stride),
      grid_(grid),
      tile_(offset(std::min(kTileColumns, last - first), length)) {
  assert(length >= 1 && first >= 0 && first < last && last <= stride);
  const int count = last - first;
  // A block of 20 columns gets an 8-column plan for its two whole tiles and a 4-column plan for
  // the rest. Both plans run on tile_, the smaller one using only its first rows.
  if (count >= kTileColumns) wholeTile_ = FftwPlan::rows(kTileColumns, length, tile_.data(), sign);
  if (count % kTileColumns != 0) {
    lastTile_ = FftwPlan::rows(count % kTileColumns, length, tile_.data(), sign);
  }
}

void ColumnBlock::execute() const {
  int column = first_;
  for (; column + kTileColumns <= last_; column += kTileColumns) {
    transformTile(column, kTileColumns, wholeTile_);
  }
  if (column < last_) transformTile(column, last_ - column, lastTile_);
}

// The hardware prefetchers do not follow a walk down the columns, a grid
// row apart: fetch the tile's values of row + kPrefetchRows.
void ColumnBlock::prefetchAhead(const fftw_complex* values, int row) const {
  // Rows within kPrefetchRows of the bottom have no row that far below to fetch.
  if (row + kPrefetchRows >= length_) return;
  const fftw_complex* ahead = values + offset(kPrefetchRows, stride_);
  // With four complex values to a line, the eight tile columns take two prefetches.
  for (int c = 0; c < kTileColumns; c += kValuesPerLine) __builtin_prefetch(ahead + c);
}

void ColumnBlock::transformTile(int first, int count, const FftwPlan& rows) const {
  fftw_complex* tile = tile_.data();
  for (int i = 0; i < length_; ++i) {
    // Column first + c of grid row i goes to element i of tile row c, so each column becomes one
    // contiguous row for the plan.
    const fftw_complex* values = grid_ + offset(i, stride_) + first;
    prefetchAhead(values, i);
    for (int c = 0; c < count; ++c) {
      tile[offset(c, length_) + i][0] = values[c][0];
      tile[offset(c, length_) + i][1] = values[c][1];
    }
  }
  rows.execute();
  // The inverse copy puts each transformed tile row back into its column.
  for (int i = 0; i < length_; ++i) {
    fftw_complex* values = grid_ + offset(i, stride_) + first;
    prefetchAhead(values, i);
    for (int c = 0; c < count; ++c) {
      values[c][0] = tile[offset(c, length_) + i][0];
      values[c][1] = tile[offset(c, length_) + i][1];
    }
  }
}

RowRanges kernelWindowRows(int gridRows, int kernelRows) {
  // For 5 kernel rows on a 20-row grid, top is 2 and below is 3, giving rows 0–2 and 18–19. One
  // kernel row gives only row 0. When the two ranges would meet or overlap, the whole grid is
  // returned.
  const int top = kernelRows / 2;
  const int below = kernelRows - top;
  if (below >= gridRows - top) return {{0, gridRows}};
  if (top == 0) return {{0, below}};
  return {{0, below}, {gridRows - top, gridRows}};
}

SplitRealTransform SplitRealTransform::forward(int gridRows, int gridCols, const RowRanges& rows,
                                               double* grid, fftw_complex* spectrum) {
  SplitRealTransform t;
  t.forward_ = true;
  t.gridRows_ = gridRows;
  t.halfCols_ = gridCols / 2 + 1;
  t.spectrum_ = spectrum;
  t.rows_ = rows;
  // Each listed range is cut on its own, so no row plan spans an unlisted row.
  for (const auto& [from, to] : rows) {
    for (const auto& [first, last] : cut(from, to)) {
      t.rowBlocks_.push_back(FftwPlan::realRows(last - first, gridCols,
                                                grid + offset(first, gridCols),
                                                spectrum + offset(first, t.halfCols_)));
    }
  }
  t.columnBlocks_ = columnBlocks(gridRows, t.halfCols_, spectrum, FFTW_FORWARD);
  return t;
}

SplitRealTransform SplitRealTransform::backward(int gridRows, int gridCols, const RowRanges& rows,
                                                fftw_complex* spectrum, double* grid) {
  SplitRealTransform t;
  t.forward_ = false;
  t.gridRows_ = gridRows;
  t.halfCols_ = gridCols / 2 + 1;
  t.spectrum_ = spectrum;
  t.rows_ = rows;
  t.columnBlocks_ = columnBlocks(gridRows, t.halfCols_, spectrum, FFTW_BACKWARD);
  for (const auto& [from, to] : rows) {
    for (const auto& [first, last] : cut(from, to)) {
      t.rowBlocks_.push_back(FftwPlan::realRowsBackward(last - first, gridCols,
                                                        spectrum + offset(first, t.halfCols_),
                                                        grid + offset(first, gridCols)));
    }
  }
  return t;
}

void SplitRealTransform::execute() const { executeTogether({this}); }

void SplitRealTransform::executeTogether(const std::vector<const SplitRealTransform*>& transforms) {
  std::vector<const FftwPlan*> rowPass;
  std::vector<const ColumnBlock*> columnPass;
  for (const SplitRealTransform* t : transforms) {
    assert(t->forward_ == transforms.front()->forward_);
    // The row pass writes spectra only for the rows it reads, so the other rows are zeroed before
    // the column pass mixes them in.
    if (t->forward_) t->clearUnreadRows();
    collect(t->rowBlocks_, rowPass);
    collect(t->columnBlocks_, columnPass);
  }
  // The column pass works on the spectrum the row pass wrote, so forward runs rows then columns
  // and backward the reverse. An empty list runs nothing.
  if (transforms.empty() || transforms.front()->forward_) {
    runAll(rowPass);
    runAll(columnPass);
  } else {
    runAll(columnPass);
    runAll(rowPass);
  }
}

// Rows of zeros transform to rows of zeros; the column pass then mixes
// every row.
void SplitRealTransform::clearUnreadRows() const {
  std::vector<bool> read(gridRows_, false);
  for (const auto& [from, to] : rows_) std::fill(read.begin() + from, read.begin() + to, true);
  for (int r = 0; r < gridRows_; ++r) {
    if (!read[r])
      std::memset(spectrum_ + offset(r, halfCols_), 0, sizeof(fftw_complex) * halfCols_);
  }
}

}  // namespace kestrel
