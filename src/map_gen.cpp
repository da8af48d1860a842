/*
 * Turns draws from a seeded generator into a playable map: spawn points, a terrain grid, resource
 * nodes, star points, and the passes that link the spawns and soften hill edges. State passes
 * between steps through the generator and the terrain grid, which later steps edit in place.
 * Adding, dropping or reordering a draw therefore shifts everything drawn after it for the same
 * seed. Placement is by rejection with fixed attempt budgets, so a crowded map ends up with fewer
 * features instead of looping on. Corridors have to be cut after terrain is built, and slopes
 * marked last, because clearing and corridors write Ground next to hills.
 */
#include "map_gen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "fault.h"
#include "numeric.h"

namespace kestavor {

namespace {

constexpr float kSpawnMargin = 200.0f;
constexpr float kSpawnBaseDistance = 1400.0f;
constexpr float kSpawnDistanceFloor = 500.0f;
constexpr std::uint32_t kAttemptsPerSpawn = 600;
// Applied to the squared spacing, so each failed sweep cuts the distance itself to 0.8 of its
// value: 1400, then 1120, then 896.
constexpr float kSweepShrink = 0.64f;
constexpr std::uint32_t kSpawnSweeps = 8;
constexpr float kSpawnClearRadius = 150.0f;
// Also the multiplier of the neighbour count in the trim key. Noise stays below 1000, so it can
// order cells with equal counts but cannot outweigh one neighbour.
constexpr std::uint32_t kTrimNoise = 1000;
constexpr std::size_t kPostTrimBlobSize = 3;

constexpr float kNodeSpacing = 200.0f;
constexpr float kNodeSpacingSq = 40000.0f;  // 200^2
constexpr float kNodeMargin = 100.0f;
constexpr std::uint32_t kAttemptsPerNode = 500;
constexpr std::int32_t kNodeClearing = 1;
constexpr std::size_t kHomePairs = 2;
constexpr float kHomeClamp = 80.0f;
constexpr std::uint32_t kPairBudget = 3000;
constexpr float kFullTurn = 6.2831855f;

constexpr float kStarMargin = 200.0f;
constexpr std::uint32_t kAttemptsPerStar = 100;
constexpr float kStarSpawnDistanceSq = 160000.0f;  // 400^2
constexpr float kStarSpacingSq = 10000.0f;         // 100^2
constexpr std::int32_t kStarClearing = 3;

// Used by list position when spawn placement gives up.
constexpr std::array<Vec2, 8> kFallbackSpawns = {{
    {150.0f, 150.0f},
    {1250.0f, 150.0f},
    {2350.0f, 150.0f},
    {2350.0f, 750.0f},
    {2350.0f, 1350.0f},
    {1250.0f, 1350.0f},
    {150.0f, 1350.0f},
    {150.0f, 750.0f},
}};

// Sampling ranges are checked before their loops, so an empty one faults even before a draw.
void require_range(float lo, float hi) {
  // Written as a negated comparison so that a NaN bound faults too, as does lo equal to hi.
  if (!(lo < hi)) raise_fault("cannot sample empty range");
}

Vec2 cell_centre(std::size_t col, std::size_t row) {
  return {(static_cast<float>(col) + 0.5f) * kCellSize,
          (static_cast<float>(row) + 0.5f) * kCellSize};
}

// Calls fn(index) for every cell whose centre lies strictly within 150 of a spawn point (once
// per spawn point that is that close; fn must be idempotent). Only the cells of a box around
// each spawn point can qualify; the exact test decides.
template <typename Fn>
void for_each_cell_near_spawns(std::size_t cols, std::size_t rows, const std::vector<Vec2>& spawns,
                               Fn fn) {
  // Range of indices along one axis that may qualify. The extra cell on each side absorbs
  // truncation, so the box can be too large but not too small. The upper end stays signed because
  // -1 marks an empty range for a point far below 0; a point far past the other edge still yields
  // the last index, which the distance test then rejects.
  const auto span = [](float centre, std::size_t count) {
    const std::int64_t lo = trunc_i64((centre - kSpawnClearRadius) / kCellSize) - 1;
    const std::int64_t hi = trunc_i64((centre + kSpawnClearRadius) / kCellSize) + 1;
    const auto last = static_cast<std::int64_t>(count) - 1;
    return std::pair{static_cast<std::size_t>(std::clamp<std::int64_t>(lo, 0, last)),
                     std::clamp<std::int64_t>(hi, -1, last)};
  };
  // With a zero count, last would be -1 and the clamp to [0, last] would have its bounds reversed,
  // which std::clamp does not allow.
  if (cols == 0 || rows == 0) return;
  for (const Vec2 s : spawns) {
    const auto [row_lo, row_hi] = span(s.y, rows);
    const auto [col_lo, col_hi] = span(s.x, cols);
    for (std::size_t row = row_lo; static_cast<std::int64_t>(row) <= row_hi; ++row) {
      for (std::size_t col = col_lo; static_cast<std::int64_t>(col) <= col_hi; ++col) {
        if (sqrtf(dist_sq(cell_centre(col, row), s)) < kSpawnClearRadius) fn(row * cols + col);
      }
    }
  }
}

// Flat index of the cell of a world point, when that cell is in the grid.
std::optional<std::size_t> cell_index_of(Vec2 p, std::size_t cols, std::size_t rows) {
  const std::int32_t col = cell_of(p.x, kCellSize);
  const std::int32_t row = cell_of(p.y, kCellSize);
  // The sign tests must come first: a negative index cast to size_t would become a huge value.
  if (col < 0 || row < 0 || static_cast<std::size_t>(col) >= cols ||
      static_cast<std::size_t>(row) >= rows)
    return std::nullopt;
  return static_cast<std::size_t>(row) * cols + static_cast<std::size_t>(col);
}

// The cell of the point is in the grid and not Mountain.
bool open_cell(const TerrainGrid& terrain, std::size_t cols, std::size_t rows, Vec2 p) {
  const std::optional<std::size_t> i = cell_index_of(p, cols, rows);
  // The optional is tested before it is dereferenced, so a point outside the grid gives false and
  // reads no terrain.
  return i && terrain[*i] != Terrain::Mountain;
}

// No node lies closer than 200 to p.
bool clear_of_nodes(const std::vector<ResourceNode>& nodes, Vec2 p) {
  for (const ResourceNode& n : nodes) {
    // Squared distances avoid a root, and the strict comparison lets two nodes sit exactly 200
    // apart.
    if (dist_sq(p, Vec2{n.x, n.y}) < kNodeSpacingSq) return false;
  }
  return true;
}

// A count above the number of points pairwise at least `spacing` apart that fit a W x H world:
// disks of radius spacing / 2 around them do not overlap and lie in the world grown by
// spacing / 2 on every side. Caps the storage reserved for a requested count.
std::size_t max_spaced_points(float W, float H, float spacing) {
  constexpr float kPi = 3.14159265f;
  const float r = spacing / 2.0f;
  // Adding 1 before truncation keeps the result above the exact quotient. For a 2500 x 2500 world
  // and spacing 200 this is 2700 * 2700 / 31415.9, about 232.05, so 233.
  return trunc_usize((W + spacing) * (H + spacing) / (kPi * r * r) + 1.0f);
}

float draw_richness(SeededRng& rng) {
  // One draw per call, giving a richness between 0.5 and 2.0. Callers draw it only after a
  // position is accepted, so rejected attempts use up only their position draws.
  const float extra = rng.range_f32(0.0f, 1.5f);
  return 0.5f + extra;
}

// The clipped kernel span [lo, hi) along one axis for every cell index, once per grid.
struct KernelSpans {
  std::vector<std::size_t> lo;
  std::vector<std::size_t> hi;
};

// Requires r >= 0. With count 10 and r 2, index 0 gets [0, 3), index 5 gets [3, 8) and index 9
// gets [7, 10).
KernelSpans kernel_spans(std::size_t count, std::int32_t r) {
  KernelSpans s{std::vector<std::size_t>(count), std::vector<std::size_t>(count)};
  const auto last = static_cast<std::int64_t>(count) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::int64_t>(i);
    s.lo[i] = static_cast<std::size_t>(std::max<std::int64_t>(c - r, 0));
    // The + 1 makes the end exclusive, which matches the one-cell offset of the summed-area table.
    s.hi[i] = static_cast<std::size_t>(std::min<std::int64_t>(c + r, last)) + 1;
  }
  return s;
}

// One synchronous smoothing pass with kernel radius r >= 0. Kernel counts come from a
// summed-area table of src: the clipped square around the cell minus the cell itself, which
// equals counting the kernel cells one by one (cells outside the grid count 0).
void smooth_pass(const CellGrid& src, CellGrid& dst, std::size_t cols, std::size_t rows,
                 const KernelSpans& xs, const KernelSpans& ys, std::uint32_t born,
                 std::uint32_t survive, std::vector<std::uint32_t>& sums) {
  // The table has one more row and column than the grid. Row 0 and column 0 are not written here
  // and must arrive as zeros; they stand for the empty sums above and left of the grid, so the
  // lookups below need no edge cases.
  const std::size_t stride = cols + 1;
  for (std::size_t row = 0; row < rows; ++row) {
    std::uint32_t run = 0;
    for (std::size_t col = 0; col < cols; ++col) {
      run += src[row * cols + col];
      // Each entry is the total of all cells above and to the left of it: the entry one row up
      // plus the running sum of this row.
      sums[(row + 1) * stride + col + 1] = sums[row * stride + col + 1] + run;
    }
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint32_t* top = &sums[ys.lo[row] * stride];
    const std::uint32_t* bottom = &sums[ys.hi[row] * stride];
    for (std::size_t col = 0; col < cols; ++col) {
      const std::size_t i = row * cols + col;
      const std::size_t x0 = xs.lo[col];
      const std::size_t x1 = xs.hi[col];
      // The subtraction may dip below zero midway, which is harmless because unsigned arithmetic
      // wraps and the final value is not negative. With corners 20, 8, 15 and 6, 20 - 8 - 15 wraps
      // and adding 6 gives 3; the cell's own value is then taken off.
      const std::uint32_t count = bottom[x1] - top[x1] - bottom[x0] + top[x0] - src[i];
      // The born threshold applies to set cells as well, so a survive value above born has no
      // effect: a set cell stays when its count reaches the lower of the two.
      dst[i] = (count >= born || (src[i] == 1 && count >= survive)) ? 1 : 0;
    }
  }
}

std::size_t count_set(const CellGrid& grid) {
  return static_cast<std::size_t>(
      std::count_if(grid.begin(), grid.end(), [](std::uint8_t v) { return v != 0; }));
}

}  // namespace

float spawn_spacing_sq(std::size_t n) {
  // Zero, one and two seats all use 1 here, which avoids a division by zero and a wrapped n - 1.
  // Five seats give 1400 / 2 = 700, so 490000; nine give about 495, which the floor lifts to 500,
  // so 250000.
  const std::size_t others = n > 2 ? n - 1 : 1;
  const float spread = kSpawnBaseDistance / sqrtf(static_cast<float>(others));
  const float d = std::max(spread, kSpawnDistanceFloor);
  return d * d;
}

std::vector<Vec2> place_spawns(SeededRng& rng, std::size_t n, bool symmetric, float W, float H) {
  const float x_lo = kSpawnMargin;
  const float x_hi = W - kSpawnMargin;
  const float y_lo = kSpawnMargin;
  const float y_hi = H - kSpawnMargin;
  require_range(x_lo, x_hi);
  require_range(y_lo, y_hi);
  float d2 = spawn_spacing_sq(n);
  // On a symmetric map a single point is drawn and its partner is derived after the sweeps, so the
  // result has at least two points even when n is 0 or 1.
  const std::size_t to_place = symmetric ? 1 : n;
  std::vector<Vec2> spawns;
  spawns.reserve(std::max<std::size_t>(n, 2));
  for (std::uint32_t sweep = 0; sweep < kSpawnSweeps; ++sweep) {
    // A sweep starts over from nothing, since points kept from a wider spacing could block the
    // rest. After the last sweep the partial list is not cleared, so the points it did place are
    // kept and only the remainder is filled from the fallback table.
    spawns.clear();
    bool complete = true;
    // One seat that runs out of attempts ends the sweep at once, as the spacing has to shrink
    // anyway.
    for (std::size_t k = 0; k < to_place && complete; ++k) {
      bool placed = false;
      for (std::uint32_t attempt = 0; attempt < kAttemptsPerSpawn && !placed; ++attempt) {
        const float x = rng.range_f32(x_lo, x_hi);
        const float y = rng.range_f32(y_lo, y_hi);
        if (symmetric) {
          // Closer than d to its own mirror image (W - x, H - y).
          const float mx = (x - W) + x;
          // This is y - (H - y), the offset between the point and its image. With H = 1500 and y =
          // 600 it is -300, so the two are 300 apart on this axis.
          const float my = (y - H) + y;
          if (mx * mx + my * my < d2) continue;
        }
        const Vec2 p{x, y};
        const bool spaced =
            std::none_of(spawns.begin(), spawns.end(), [&](Vec2 s) { return dist_sq(p, s) < d2; });
        if (!spaced) continue;
        spawns.push_back(p);
        placed = true;
      }
      complete = placed;
    }
    if (complete) break;
    d2 = d2 * kSweepShrink;
  }
  // The size test skips the mirror step when no sweep placed a point; both seats then come from
  // the fallback table.
  if (symmetric && spawns.size() == 1) spawns.push_back({W - spawns[0].x, H - spawns[0].y});
  while (spawns.size() < n) spawns.push_back(kFallbackSpawns[spawns.size() % 8]);
  return spawns;
}

std::uint32_t kernel_threshold(float frac, std::int32_t kernel_radius) {
  // Radius 1 gives side 3 and 8 neighbours, so a fraction of 0.5 needs 4 of them; radius 2 gives
  // side 5 and 24 neighbours, so 0.3 needs round(7.2) = 7. The wrapping helpers stand in for plain
  // int arithmetic, where overflow from an extreme radius would be undefined.
  const std::int32_t side = wrapping_add(wrapping_mul(2, kernel_radius), 1);
  const std::int32_t cells = wrapping_sub(wrapping_mul(side, side), 1);
  const std::uint32_t t = trunc_u32(roundf(frac * static_cast<float>(cells)));
  // The floor of 1 means that a cell with no set neighbour is neither born nor kept, even with a
  // fraction of 0.
  return std::max(t, 1u);
}

CellGrid cellular_grid(SeededRng& rng, std::size_t cols, std::size_t rows, std::uint32_t scatter,
                       std::uint32_t passes, float born_frac, float survive_frac,
                       std::int32_t kernel_radius, bool flat) {
  CellGrid grid(cols * rows, 0);
  // Returning before the seeding loop leaves the generator untouched, so the steps after a flat
  // grid draw from an unshifted sequence.
  if (flat) return grid;
  for (std::uint8_t& cell : grid) {
    // The draw happens for every cell whatever the scatter is. A scatter of 0 sets nothing and one
    // of 100 or more sets everything, yet both advance the generator equally.
    const std::uint32_t v = rng.below(100);
    cell = v < scatter ? 1 : 0;
  }
  const std::uint32_t born = kernel_threshold(born_frac, kernel_radius);
  const std::uint32_t survive = kernel_threshold(survive_frac, kernel_radius);
  if (passes == 0) return grid;
  if (kernel_radius < 0) {
    // An empty kernel counts 0 everywhere, and born is at least 1: the first pass clears all.
    std::fill(grid.begin(), grid.end(), 0);
    return grid;
  }
  const KernelSpans xs = kernel_spans(cols, kernel_radius);
  const KernelSpans ys = kernel_spans(rows, kernel_radius);
  // Each pass reads one buffer and writes the other, so a cell's new value cannot affect its
  // neighbours within the same pass. The swap afterwards makes the result the next source without
  // copying.
  CellGrid next(grid.size(), 0);
  std::vector<std::uint32_t> sums((rows + 1) * (cols + 1), 0);
  for (std::uint32_t pass = 0; pass < passes; ++pass) {
    smooth_pass(grid, next, cols, rows, xs, ys, born, survive, sums);
    // A pass that changes nothing has reached a fixed point: every later pass would too.
    if (next == grid) break;
    grid.swap(next);
  }
  return grid;
}

void remove_small_blobs(CellGrid& grid, std::size_t cols, std::size_t rows, std::size_t min_size) {
  // Any blob has at least one cell, so a minimum of 0 or 1 can remove nothing.
  if (min_size <= 1) return;
  // Visited set cells are marked 2 while labelling and turned back to 1 at the end.
  std::vector<std::size_t> component;
  for (std::size_t start = 0; start < grid.size(); ++start) {
    // Skips clear cells and cells already marked 2 as part of an earlier blob, so each blob is
    // walked once.
    if (grid[start] != 1) continue;
    component.clear();
    component.push_back(start);
    grid[start] = 2;
    // The component vector is both the breadth-first queue and the list of members. It grows
    // during the walk, hence the index instead of an iterator. Cells are marked when pushed, not
    // when visited, so none enters twice.
    for (std::size_t head = 0; head < component.size(); ++head) {
      const std::size_t i = component[head];
      const std::size_t col = i % cols;
      const std::size_t row = i / cols;
      // Left, right, up, down; edges do not wrap.
      if (col > 0 && grid[i - 1] == 1) {
        grid[i - 1] = 2;
        component.push_back(i - 1);
      }
      if (col + 1 < cols && grid[i + 1] == 1) {
        grid[i + 1] = 2;
        component.push_back(i + 1);
      }
      if (row > 0 && grid[i - cols] == 1) {
        grid[i - cols] = 2;
        component.push_back(i - cols);
      }
      if (row + 1 < rows && grid[i + cols] == 1) {
        grid[i + cols] = 2;
        component.push_back(i + cols);
      }
    }
    // A blob that is too small is cleared here; the others keep the mark 2 so that the outer scan
    // passes over them.
    if (component.size() < min_size) {
      for (const std::size_t i : component) grid[i] = 0;
    }
  }
  for (std::uint8_t& cell : grid) {
    if (cell == 2) cell = 1;
  }
}

void trim_to_coverage(CellGrid& grid, std::size_t cols, std::size_t rows, std::uint64_t target,
                      SeededRng& rng) {
  const std::size_t total = count_set(grid);
  // Must stay ahead of the draws, and it also guarantees that the removal count below is positive
  // and cannot wrap.
  if (total <= target) return;
  struct Candidate {
    std::size_t index;
    std::uint32_t key;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(total);
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t col = 0; col < cols; ++col) {
      const std::size_t i = row * cols + col;
      if (grid[i] == 0) continue;
      // Counts are all taken before any cell is cleared, so they describe the grid as it came in
      // and do not follow the removals made by this call.
      std::uint32_t neighbours = 0;
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const std::int64_t y = static_cast<std::int64_t>(row) + dy;
          const std::int64_t x = static_cast<std::int64_t>(col) + dx;
          if (y < 0 || x < 0 || y >= static_cast<std::int64_t>(rows) ||
              x >= static_cast<std::int64_t>(cols))
            continue;
          if (grid[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)] != 0)
            ++neighbours;
        }
      }
      const std::uint32_t v = rng.below(kTrimNoise);
      // Neighbour count first, noise second: 3 neighbours and a draw of 417 give 3417, which sorts
      // before any cell with 4. The largest possible key is 8999. Exposed cells go first, so
      // shapes are worn down from their edges.
      candidates.push_back({i, neighbours * kTrimNoise + v});
    }
  }
  // Stable, so equal keys keep row-major order and the cut is the same on every platform.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
  const std::size_t remove = total - static_cast<std::size_t>(target);
  for (std::size_t k = 0; k < remove; ++k) grid[candidates[k].index] = 0;
}

void apply_coverage(CellGrid& grid, std::size_t cols, std::size_t rows, std::uint32_t pct,
                    SeededRng& rng) {
  const std::uint64_t cells = static_cast<std::uint64_t>(cols) * rows;
  // Rounds down and is computed in 64 bits: 15 percent of 250 cells is 37. A percentage of 100 or
  // more gives a target that the count cannot exceed, so nothing is trimmed.
  const std::uint64_t target = static_cast<std::uint64_t>(pct) * cells / 100;
  const std::uint64_t count = count_set(grid);
  if (count > target) {
    // Stops halfway so that the second trim ranks cells by fresh neighbour counts. From 100 cells
    // to a target of 40, this call leaves 70 and the next leaves 40, with 100 and then 70 draws.
    // When the count is one above the target, this call finishes the job and the next draws
    // nothing.
    trim_to_coverage(grid, cols, rows, (count + target) / 2, rng);
    trim_to_coverage(grid, cols, rows, target, rng);
  }
  // Runs even when nothing was trimmed, and may take the grid below the target.
  remove_small_blobs(grid, cols, rows, kPostTrimBlobSize);
}

TerrainGrid build_terrain(SeededRng& rng, const std::vector<Vec2>& spawns,
                          const TerrainConfig& config, std::size_t cols, std::size_t rows,
                          bool symmetric) {
  const TerrainConfig& c = config;
  // Both automata must finish before any coverage trim, with hills ahead of mountains, to keep the
  // draw order for a given seed.
  CellGrid hills = cellular_grid(rng, cols, rows, c.hill_scatter, c.hill_passes, c.hill_born_frac,
                                 c.hill_survive_frac, c.kernel_radius, c.flat_terrain);
  CellGrid mountains =
      cellular_grid(rng, cols, rows, c.mountain_scatter, c.mountain_passes, c.mountain_born_frac,
                    c.mountain_survive_frac, c.kernel_radius, c.flat_terrain);
  // Done before the blob filter, so that scraps left where a spawn clearing cuts through a hill or
  // mountain are judged by their remaining size.
  for_each_cell_near_spawns(cols, rows, spawns, [&](std::size_t i) {
    hills[i] = 0;
    mountains[i] = 0;
  });
  remove_small_blobs(hills, cols, rows, c.hill_min_blob);
  remove_small_blobs(mountains, cols, rows, c.mountain_min_blob);
  if (c.hill_coverage_pct) apply_coverage(hills, cols, rows, *c.hill_coverage_pct, rng);
  if (c.mountain_coverage_pct) apply_coverage(mountains, cols, rows, *c.mountain_coverage_pct, rng);

  TerrainGrid terrain(cols * rows, Terrain::Ground);
  for (std::size_t i = 0; i < terrain.size(); ++i) {
    // Mountains are tested first and win where the two grids overlap.
    if (mountains[i] != 0) {
      terrain[i] = Terrain::Mountain;
    } else if (hills[i] == 1) {
      terrain[i] = Terrain::Hill;
    }
  }

  if (symmetric && !c.flat_terrain) {
    // The upper half, rotated by 180 degrees, over the lower half; an odd middle row keeps its
    // own cells.
    for (std::size_t y = 0; y < rows / 2; ++y) {
      for (std::size_t x = 0; x < cols; ++x) {
        // In a grid of 10 columns and 6 rows, cell (2, 1) is copied to (7, 4).
        terrain[(rows - 1 - y) * cols + (cols - 1 - x)] = terrain[y * cols + x];
      }
    }
    // The copy can bring hills or mountains back around a spawn in the lower half whose mirror
    // position is not itself a spawn, so the clearing is repeated on the merged terrain.
    for_each_cell_near_spawns(cols, rows, spawns,
                              [&](std::size_t i) { terrain[i] = Terrain::Ground; });
  }
  return terrain;
}

void clear_mountains_around(TerrainGrid& terrain, std::size_t cols, std::size_t rows, Vec2 point,
                            std::int32_t r) {
  // Widened to 64 bits so that adding an offset cannot overflow. The point's own cell may lie off
  // the grid; the cells of the square that are inside are still handled.
  const std::int64_t col = cell_of(point.x, kCellSize);
  const std::int64_t row = cell_of(point.y, kCellSize);
  for (std::int64_t dy = -static_cast<std::int64_t>(r); dy <= r; ++dy) {
    for (std::int64_t dx = -static_cast<std::int64_t>(r); dx <= r; ++dx) {
      const std::int64_t x = col + dx;
      const std::int64_t y = row + dy;
      if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(cols) ||
          y >= static_cast<std::int64_t>(rows))
        continue;
      Terrain& t = terrain[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)];
      if (t == Terrain::Mountain) t = Terrain::Ground;
    }
  }
}

std::vector<ResourceNode> place_resource_nodes(SeededRng& rng, TerrainGrid& terrain,
                                               std::size_t cols, std::size_t rows,
                                               const std::vector<Vec2>& spawns,
                                               const TerrainConfig& config, std::size_t n,
                                               bool symmetric, float W, float H) {
  // Without a configured count, four seats ask for 12 nodes.
  const std::size_t count = config.resource_node_count.value_or(2 * n + 4);
  std::vector<ResourceNode> nodes;
  // Symmetric maps try for two home pairs even when fewer nodes are requested, so room for four is
  // counted in.
  const std::size_t wanted = symmetric ? std::max(count, 2 * kHomePairs) : count;
  nodes.reserve(std::min(wanted, max_spaced_points(W, H, kNodeSpacing)));

  if (!symmetric) {
    // A request for no nodes skips the range checks, so it does not fault in a world too small for
    // the margins.
    if (count > 0) {
      require_range(kNodeMargin, W - kNodeMargin);
      require_range(kNodeMargin, H - kNodeMargin);
    }
    for (std::size_t k = 0; k < count; ++k) {
      // A node that uses up its 500 attempts is dropped and the loop moves on to the next one, so
      // the result may be shorter than count.
      for (std::uint32_t attempt = 0; attempt < kAttemptsPerNode; ++attempt) {
        const float x = rng.range_f32(kNodeMargin, W - kNodeMargin);
        const float y = rng.range_f32(kNodeMargin, H - kNodeMargin);
        const Vec2 p{x, y};
        if (!open_cell(terrain, cols, rows, p) || !clear_of_nodes(nodes, p)) continue;
        // Takes effect at once: later nodes may land on cells that were Mountain when placement
        // began.
        clear_mountains_around(terrain, cols, rows, p, kNodeClearing);
        const float richness = draw_richness(rng);
        nodes.push_back({x, y, richness, std::nullopt});
        break;
      }
    }
    return nodes;
  }

  // A pair is a point and its mirror image; both are placed or neither.
  const auto try_pair = [&](Vec2 p) {
    const Vec2 m{W - p.x, H - p.y};
    if (!open_cell(terrain, cols, rows, p) || !open_cell(terrain, cols, rows, m)) return false;
    if (!clear_of_nodes(nodes, p) || !clear_of_nodes(nodes, m)) return false;
    // Keeps the two halves of a pair apart as well, which means p has to be at least 100 from the
    // centre of the world.
    if (dist_sq(p, m) < kNodeSpacingSq) return false;
    clear_mountains_around(terrain, cols, rows, p, kNodeClearing);
    clear_mountains_around(terrain, cols, rows, m, kNodeClearing);
    // Drawn once and shared, so that neither side of the map gets the richer node.
    const float richness = draw_richness(rng);
    nodes.push_back({p.x, p.y, richness, std::nullopt});
    nodes.push_back({m.x, m.y, richness, std::nullopt});
    return true;
  };

  // Home pairs near seat 0, whatever the count.
  if (W - kHomeClamp < kHomeClamp || H - kHomeClamp < kHomeClamp) {
    raise_fault("cannot sample empty range");
  }
  check_invariant(!spawns.empty(), "map has no spawn positions");
  const Vec2 s0 = spawns[0];
  std::size_t home = 0;
  // The 3000 attempts are shared by both home pairs, and each uses two draws even when the pair is
  // rejected.
  for (std::uint32_t attempt = 0; home < kHomePairs && attempt < kPairBudget; ++attempt) {
    const float theta = rng.range_f32(0.0f, kFullTurn);
    const float delta = rng.range_f32(150.0f, 350.0f);
    float px = s0.x + delta * cosf(theta);
    float py = s0.y + delta * sinf(theta);
    // Clamping may pull a point nearer to the spawn than the drawn distance, but keeps it and its
    // mirror image 80 inside the world edge.
    if (px < kHomeClamp) px = kHomeClamp;
    if (px > W - kHomeClamp) px = W - kHomeClamp;
    if (py < kHomeClamp) py = kHomeClamp;
    if (py > H - kHomeClamp) py = H - kHomeClamp;
    if (try_pair({px, py})) ++home;
  }

  // Further pairs in the middle of the world; an odd remainder stays unplaced.
  const std::size_t pairs = saturating_sub_size(count, 2 * home) / 2;
  if (pairs == 0) return nodes;
  // The band from 0.2 to 0.8 maps onto itself under mirroring, so the partner falls in the middle
  // of the world too.
  const float x_lo = 0.2f * W;
  const float x_hi = 0.8f * W;
  const float y_lo = 0.2f * H;
  const float y_hi = 0.8f * H;
  require_range(x_lo, x_hi);
  require_range(y_lo, y_hi);
  std::size_t placed = 0;
  for (std::uint32_t attempt = 0; placed < pairs && attempt < kPairBudget; ++attempt) {
    const float x = rng.range_f32(x_lo, x_hi);
    const float y = rng.range_f32(y_lo, y_hi);
    if (try_pair({x, y})) ++placed;
  }
  return nodes;
}

std::vector<StarSpawn> place_star_spawns(SeededRng& rng, TerrainGrid& terrain, std::size_t cols,
                                         std::size_t rows, const std::vector<Vec2>& spawns,
                                         const TerrainConfig& config, float W, float H) {
  static const std::vector<std::pair<StarTier, std::uint32_t>> kDefaultStars = {
      {StarTier::Weak, 4}, {StarTier::Medium, 2}, {StarTier::Strong, 1}};
  // The defaults apply only when the setting is absent; a list that is present but empty gives no
  // stars.
  const auto& entries = config.star_count_config ? *config.star_count_config : kDefaultStars;
  std::vector<StarSpawn> stars;
  for (const auto& [tier, k] : entries) {
    if (k == 0) continue;
    require_range(kStarMargin, W - kStarMargin);
    require_range(kStarMargin, H - kStarMargin);
    for (std::uint32_t j = 0; j < k; ++j) {
      for (std::uint32_t attempt = 0; attempt < kAttemptsPerStar; ++attempt) {
        const float x = rng.range_f32(kStarMargin, W - kStarMargin);
        const float y = rng.range_f32(kStarMargin, H - kStarMargin);
        const Vec2 p{x, y};
        if (!open_cell(terrain, cols, rows, p)) continue;
        const bool near_spawn = std::any_of(spawns.begin(), spawns.end(), [&](Vec2 s) {
          return dist_sq(p, s) < kStarSpawnDistanceSq;
        });
        if (near_spawn) continue;
        // Compares against the stars of every tier placed so far, not just the current one.
        const bool near_star = std::any_of(stars.begin(), stars.end(), [&](const StarSpawn& s) {
          return dist_sq(p, s.pos) < kStarSpacingSq;
        });
        if (near_star) continue;
        stars.push_back({p, tier});
        break;
      }
    }
  }
  // Clearing waits until all stars are placed, so one star's clearing cannot open cells for
  // another. Node placement differs: it clears as it goes.
  for (const StarSpawn& s : stars)
    clear_mountains_around(terrain, cols, rows, s.pos, kStarClearing);
  return stars;
}

CellGrid flood_fill_passable(const TerrainGrid& terrain, std::size_t cols, std::size_t rows,
                             std::size_t col, std::size_t row) {
  CellGrid region(cols * rows, 0);
  if (col >= cols || row >= rows) return region;
  const std::size_t start = row * cols + col;
  if (terrain[start] == Terrain::Mountain) return region;
  std::vector<std::size_t> queue;
  // A cell is queued at most once, because visit marks it first, so this capacity suffices for the
  // whole fill.
  queue.reserve(cols * rows);
  queue.push_back(start);
  region[start] = 1;
  const auto visit = [&](std::size_t i) {
    if (region[i] == 0 && terrain[i] != Terrain::Mountain) {
      region[i] = 1;
      queue.push_back(i);
    }
  };
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t i = queue[head];
    const std::size_t x = i % cols;
    const std::size_t y = i / cols;
    // Right, left, down, up.
    if (x + 1 < cols) visit(i + 1);
    if (x > 0) visit(i - 1);
    if (y + 1 < rows) visit(i + cols);
    if (y > 0) visit(i - cols);
  }
  return region;
}

void connect_spawns(TerrainGrid& terrain, std::size_t cols, std::size_t rows,
                    const std::vector<Vec2>& spawns) {
  if (spawns.empty()) return;
  const auto spawn_fill = [&](Vec2 s) {
    return flood_fill_passable(terrain, cols, rows, trunc_usize(s.x / kCellSize),
                               trunc_usize(s.y / kCellSize));
  };
  // The largest size_t cannot be a cell index, so it can mark the cells where a path starts.
  constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
  CellGrid main = spawn_fill(spawns[0]);
  CellGrid seen;
  std::vector<std::size_t> parent;
  std::vector<std::size_t> queue;
  for (std::size_t seat = 1; seat < spawns.size(); ++seat) {
    const std::size_t sc = trunc_usize(spawns[seat].x / kCellSize);
    const std::size_t sr = trunc_usize(spawns[seat].y / kCellSize);
    // Seats already joined to seat 0, perhaps by a corridor cut for an earlier seat, need no work.
    if (sc < cols && sr < rows && main[sr * cols + sc] != 0) continue;
    const CellGrid region = flood_fill_passable(terrain, cols, rows, sc, sr);

    seen.assign(cols * rows, 0);
    parent.assign(cols * rows, kNoParent);
    queue.clear();
    // Seeds: cells of seat 0's region that border a mountain, row-major.
    for (std::size_t y = 0; y < rows; ++y) {
      for (std::size_t x = 0; x < cols; ++x) {
        const std::size_t i = y * cols + x;
        if (main[i] == 0) continue;
        // The region is closed under passable steps, so any way out of it crosses a mountain
        // first. Seeding only these border cells is therefore enough, and starting from all of
        // them at once finds a route with the fewest steps.
        const bool borders_mountain = (x + 1 < cols && terrain[i + 1] == Terrain::Mountain) ||
                                      (x > 0 && terrain[i - 1] == Terrain::Mountain) ||
                                      (y + 1 < rows && terrain[i + cols] == Terrain::Mountain) ||
                                      (y > 0 && terrain[i - cols] == Terrain::Mountain);
        if (!borders_mountain) continue;
        seen[i] = 1;
        queue.push_back(i);
      }
    }
    // Breadth-first over any terrain until a cell of the seat's region is reached.
    std::optional<std::size_t> end;
    for (std::size_t head = 0; head < queue.size() && !end; ++head) {
      const std::size_t i = queue[head];
      const std::size_t x = i % cols;
      const std::size_t y = i / cols;
      const auto step = [&](std::size_t next) {
        // Testing end as well keeps the remaining directions of the same cell from replacing the
        // first hit. Seed order and step order thus decide between routes of equal length.
        if (end || seen[next] != 0) return;
        seen[next] = 1;
        parent[next] = i;
        if (region[next] != 0) {
          end = next;
        } else {
          queue.push_back(next);
        }
      };
      // (x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1).
      if (x + 1 < cols) step(i + 1);
      if (x > 0) step(i - 1);
      if (y + 1 < rows) step(i + cols);
      if (y > 0) step(i - cols);
    }
    if (end) {
      // Walks back from the reached cell to a seed, whose parent is still kNoParent.
      for (std::size_t i = *end; i != kNoParent; i = parent[i]) {
        const std::size_t x = i % cols;
        const std::size_t y = i / cols;
        // The block around each path cell is clamped to the grid. Everything in it becomes Ground,
        // including hills, not just mountains.
        const std::size_t y0 = y > 0 ? y - 1 : 0;
        const std::size_t x0 = x > 0 ? x - 1 : 0;
        const std::size_t y1 = std::min(y + 1, rows - 1);
        const std::size_t x1 = std::min(x + 1, cols - 1);
        for (std::size_t by = y0; by <= y1; ++by) {
          for (std::size_t bx = x0; bx <= x1; ++bx) terrain[by * cols + bx] = Terrain::Ground;
        }
      }
    }
    // The corridor may have joined further regions, so seat 0's region is filled again before the
    // next seat is tested.
    main = spawn_fill(spawns[0]);
  }
}

bool has_hill_neighbour(const TerrainGrid& terrain, std::size_t cols, std::size_t rows,
                        std::size_t x, std::size_t y, std::int32_t dy) {
  const std::int64_t ny = static_cast<std::int64_t>(y) + dy;
  if (ny < 0 || ny >= static_cast<std::int64_t>(rows)) return false;
  const std::size_t base = static_cast<std::size_t>(ny) * cols;
  if (x > 0 && terrain[base + x - 1] == Terrain::Hill) return true;
  // With dy 0 this would be the cell itself, which is not its own neighbour.
  if (dy != 0 && terrain[base + x] == Terrain::Hill) return true;
  if (x + 1 < cols && terrain[base + x + 1] == Terrain::Hill) return true;
  return false;
}

void mark_slopes(TerrainGrid& terrain, std::size_t cols, std::size_t rows) {
  const TerrainGrid copy = terrain;
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < cols; ++x) {
      const std::size_t i = y * cols + x;
      // Only Ground turns into Slope, so mountains beside a hill stay as they are. A new Slope
      // does not count as a Hill, which keeps the band one cell wide.
      if (copy[i] != Terrain::Ground) continue;
      if (has_hill_neighbour(copy, cols, rows, x, y, -1) ||
          has_hill_neighbour(copy, cols, rows, x, y, 0) ||
          has_hill_neighbour(copy, cols, rows, x, y, 1)) {
        terrain[i] = Terrain::Slope;
      }
    }
  }
}

}  // namespace kestavor
