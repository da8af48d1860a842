// The steps of map generation, exposed so that tests can drive each one on small grids.
// generate_map (map.h) runs them in order on one SeededRng: spawn points, the hill and mountain
// automata, clearing, blob filtering, coverage trimming, merging and the point-symmetric copy,
// then resource nodes, star spawn points, the connectivity guarantee and slopes.
// Every grid is flat and row-major: cell (col, row) sits at row * cols + col. Hill and
// mountain grids hold 0 or 1 per cell; terrain grids hold Terrain codes. Steps that draw take
// the generator and draw exactly what their comment says; the others draw nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "map.h"
#include "rng.h"
#include "types.h"

namespace kestavor {

using CellGrid = std::vector<std::uint8_t>;
using TerrainGrid = std::vector<Terrain>;

// Squared minimum spawn spacing for n seats before any failed sweep shrinks it:
// max(1400 / sqrt(max(n - 1, 1)), 500), squared.
float spawn_spacing_sq(std::size_t n);

// Spawn points: up to 8 sweeps of placement (two floats per attempt), the mirror point on
// symmetric maps, then fallback points up to n. Faults when the spawn range is empty.
std::vector<Vec2> place_spawns(SeededRng& rng, std::size_t n, bool symmetric, float W, float H);

// Cells a kernel cell count must reach: max(round(frac * N), 1), N = (2r + 1)^2 - 1.
std::uint32_t kernel_threshold(float frac, std::int32_t kernel_radius);

// One cellular-automaton grid: seeding (one integer in [0, 100) per cell, row-major) and
// `passes` synchronous smoothing passes. With `flat` the grid stays empty and nothing is drawn.
CellGrid cellular_grid(SeededRng& rng, std::size_t cols, std::size_t rows, std::uint32_t scatter,
                       std::uint32_t passes, float born_frac, float survive_frac,
                       std::int32_t kernel_radius, bool flat);

// Clears every 4-connected group of set cells smaller than min_size.
void remove_small_blobs(CellGrid& grid, std::size_t cols, std::size_t rows, std::size_t min_size);

// Clears set cells, fewest set 8-neighbours first (ties broken by one integer in [0, 1000) per
// set cell, then row-major order), until `target` remain. Draws nothing when already there.
void trim_to_coverage(CellGrid& grid, std::size_t cols, std::size_t rows, std::uint64_t target,
                      SeededRng& rng);

// Caps a grid at pct percent of all cells (two trims), then removes blobs below 3 cells.
void apply_coverage(CellGrid& grid, std::size_t cols, std::size_t rows, std::uint32_t pct,
                    SeededRng& rng);

// The terrain of the map before features: both automata, clearing around spawns, blob
// filtering, coverage, merging and, on symmetric maps, the point-symmetric copy.
TerrainGrid build_terrain(SeededRng& rng, const std::vector<Vec2>& spawns,
                          const TerrainConfig& config, std::size_t cols, std::size_t rows,
                          bool symmetric);

// Turns the Mountain cells within r cells (square) of the point's cell into Ground.
void clear_mountains_around(TerrainGrid& terrain, std::size_t cols, std::size_t rows, Vec2 point,
                            std::int32_t r);

// Largest resource node and star counts that the Python constructors accept. Placement spends
// its attempts (500 per requested node, 100 per requested star) whether or not anything still
// fits, so a count beyond what fits costs only time. A 2500 x 2500 world holds at most 198
// nodes 200 apart and 616 stars 100 apart (disks of half the spacing around them cannot
// overlap), and random placement stops near 100 nodes and 270 stars; a map asked for both
// bounds is still generated in about a tenth of a second.
inline constexpr std::size_t kMaxResourceNodeRequest = 1000;
inline constexpr std::uint32_t kMaxStarRequest = 5000;

// Resource nodes, free or in mirrored pairs; clears mountains under each accepted node.
std::vector<ResourceNode> place_resource_nodes(SeededRng& rng, TerrainGrid& terrain,
                                               std::size_t cols, std::size_t rows,
                                               const std::vector<Vec2>& spawns,
                                               const TerrainConfig& config, std::size_t n,
                                               bool symmetric, float W, float H);

// Star spawn points per configured tier, then a 7 x 7 mountain clearing around each.
std::vector<StarSpawn> place_star_spawns(SeededRng& rng, TerrainGrid& terrain, std::size_t cols,
                                         std::size_t rows, const std::vector<Vec2>& spawns,
                                         const TerrainConfig& config, float W, float H);

// 1 for every cell reachable from (col, row) through non-Mountain cells by edge steps; all 0
// when the start is outside the grid or Mountain.
CellGrid flood_fill_passable(const TerrainGrid& terrain, std::size_t cols, std::size_t rows,
                             std::size_t col, std::size_t row);

// Cuts a three-cell-wide Ground corridor from seat 0's region to every spawn point that
// cannot otherwise be reached from it.
void connect_spawns(TerrainGrid& terrain, std::size_t cols, std::size_t rows,
                    const std::vector<Vec2>& spawns);

// Whether row y + dy holds a Hill at column x - 1, x (only when dy != 0) or x + 1.
bool has_hill_neighbour(const TerrainGrid& terrain, std::size_t cols, std::size_t rows,
                        std::size_t x, std::size_t y, std::int32_t dy);

// Every Ground cell with a Hill among its eight neighbours becomes Slope (one pass over a copy).
void mark_slopes(TerrainGrid& terrain, std::size_t cols, std::size_t rows);

}  // namespace kestavor
