// Walking the cells of a kernel grid.
#pragma once

namespace kestrel {

// Calls visit(neighbour) for each of the up to 8 cells that touch `cell`
// (index y * cols + x) on a rows x cols grid, row by row.
template <typename Visit>
void forEachNeighbour(int cell, int rows, int cols, Visit visit) {
  const int y = cell / cols;
  const int x = cell % cols;
  for (int ny = y - 1; ny <= y + 1; ++ny) {
    for (int nx = x - 1; nx <= x + 1; ++nx) {
      if (ny < 0 || ny >= rows || nx < 0 || nx >= cols || (ny == y && nx == x)) continue;
      visit(ny * cols + nx);
    }
  }
}

}  // namespace kestrel
