#include "map_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fault.h"

namespace kestavor {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Grids written as text, one string per row: '#' or '1' set, anything else clear.
CellGrid cells(const std::vector<std::string>& rows) {
  CellGrid g;
  for (const std::string& r : rows)
    for (const char c : r) g.push_back(c == '#' || c == '1' ? 1 : 0);
  return g;
}

// '.' Ground, '^' Hill, '#' Mountain, '/' Slope.
TerrainGrid terrain(const std::vector<std::string>& rows) {
  TerrainGrid g;
  for (const std::string& r : rows) {
    for (const char c : r) {
      g.push_back(c == '^'   ? Terrain::Hill
                  : c == '#' ? Terrain::Mountain
                  : c == '/' ? Terrain::Slope
                             : Terrain::Ground);
    }
  }
  return g;
}

// Whether two generators are at the same position of their stream.
bool same_stream(SeededRng a, SeededRng b) {
  for (int i = 0; i < 4; ++i)
    if (a.next_u32() != b.next_u32()) return false;
  return true;
}

SeededRng advanced(std::uint64_t seed, std::size_t words) {
  SeededRng rng(seed);
  for (std::size_t i = 0; i < words; ++i) rng.next_u32();
  return rng;
}

void expect_fault(const std::function<void()>& fn, const std::string& text) {
  try {
    fn();
    ADD_FAILURE() << "no fault";
  } catch (const InternalFault& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// ---- spawn points ----------------------------------------------------------------------

TEST(Spawns, SpacingBySeatCount) {
  struct Case {
    std::size_t n;
    double d;
  };
  const Case cases[] = {{0, 1400.0}, {1, 1400.0}, {2, 1400.0}, {3, 989.95}, {4, 808.29},
                        {5, 700.0},  {6, 626.10}, {7, 571.55}, {8, 529.15}};
  for (const Case& c : cases) {
    EXPECT_NEAR(std::sqrt(static_cast<double>(spawn_spacing_sq(c.n))), c.d, 0.006) << c.n;
  }
  EXPECT_EQ(spawn_spacing_sq(2), 1960000.0f);
}

TEST(Spawns, FirstSpawnIsTheFirstTwoDraws) {
  SeededRng rng(11);
  SeededRng ref(11);
  const std::vector<Vec2> s = place_spawns(rng, 4, false, 2500.0f, 2500.0f);
  ASSERT_EQ(s.size(), 4u);
  const float x = ref.range_f32(200.0f, 2300.0f);
  const float y = ref.range_f32(200.0f, 2300.0f);
  EXPECT_EQ(s[0], (Vec2{x, y}));
  const float d2 = spawn_spacing_sq(4);
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_GE(s[i].x, 200.0f);
    EXPECT_LT(s[i].x, 2300.0f);
    for (std::size_t j = 0; j < i; ++j) EXPECT_GE(dist_sq(s[i], s[j]), d2);
  }
}

TEST(Spawns, SymmetricSecondSpawnIsTheMirror) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    SeededRng rng(seed);
    const std::vector<Vec2> s = place_spawns(rng, 2, true, 2500.0f, 2500.0f);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], (Vec2{2500.0f - s[0].x, 2500.0f - s[0].y}));
    EXPECT_GE(dist_sq(s[0], s[1]), 1960000.0f);
  }
}

TEST(Spawns, FailedSweepsKeepTheLastSweepAndFallBack) {
  // In a 100 x 100 box no two points are 207 apart (989.95 shrunk seven times by 0.8), so
  // every sweep places one point and fails on the second after 600 attempts.
  SeededRng rng(3);
  const std::vector<Vec2> s = place_spawns(rng, 3, false, 500.0f, 500.0f);
  ASSERT_EQ(s.size(), 3u);
  SeededRng ref = advanced(3, 7 * 601 * 2);
  const float x = ref.range_f32(200.0f, 300.0f);
  const float y = ref.range_f32(200.0f, 300.0f);
  EXPECT_EQ(s[0], (Vec2{x, y}));
  EXPECT_EQ(s[1], (Vec2{1250.0f, 150.0f}));
  EXPECT_EQ(s[2], (Vec2{2350.0f, 150.0f}));
  EXPECT_TRUE(same_stream(rng, advanced(3, 8 * 601 * 2)));

  // Symmetric: no point is far enough from its own mirror, so nothing is placed at all.
  SeededRng sym(3);
  const std::vector<Vec2> t = place_spawns(sym, 2, true, 500.0f, 500.0f);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (Vec2{150.0f, 150.0f}));
  EXPECT_EQ(t[1], (Vec2{1250.0f, 150.0f}));
}

TEST(Spawns, EmptyRangeIsAFault) {
  SeededRng rng(0);
  expect_fault([&] { place_spawns(rng, 2, false, 400.0f, 2500.0f); }, "cannot sample empty range");
  expect_fault([&] { place_spawns(rng, 2, false, 2500.0f, 400.0f); }, "cannot sample empty range");
  expect_fault([&] { place_spawns(rng, 2, false, kNaN, 2500.0f); }, "cannot sample empty range");
  EXPECT_EQ(place_spawns(rng, 2, false, 401.0f, 401.0f).size(), 2u);
}

// ---- cellular automaton ----------------------------------------------------------------

TEST(Automaton, KernelThresholds) {
  struct Case {
    float frac;
    std::int32_t r;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0.55f, 2, 13},  {0.45f, 2, 11}, {0.5f, 1, 4},  {0.3125f, 1, 3},  // 2.5 rounds away from zero
      {0.0625f, 1, 1},                                                  // 0.5 rounds to 1
      {0.01f, 2, 1},                                   // 0.24 rounds to 0, raised to 1
      {kNaN, 2, 1},    {-1.0f, 2, 1},  {2.0f, 2, 48},  // above N: never met
      {0.5f, 0, 1},    {0.5f, -1, 1},  {0.5f, -2, 4},  // N = (2r + 1)^2 - 1 = 8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel_threshold(c.frac, c.r), c.expected) << c.frac << " r=" << c.r;
  }
}

// The smoothing rule cell by cell, for comparison with the summed-area version.
CellGrid brute_pass(const CellGrid& src, int cols, int rows, int r, std::uint32_t born,
                    std::uint32_t survive) {
  CellGrid out(src.size());
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      std::uint32_t count = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const int xx = x + dx;
          const int yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= cols || yy >= rows) continue;
          count += src[static_cast<std::size_t>(yy * cols + xx)];
        }
      const std::size_t i = static_cast<std::size_t>(y * cols + x);
      out[i] = (count >= born || (src[i] == 1 && count >= survive)) ? 1 : 0;
    }
  }
  return out;
}

TEST(Automaton, MatchesCellByCellCounting) {
  struct Case {
    int cols, rows, r;
    std::uint32_t scatter, passes;
    float born, survive;
  };
  const Case cases[] = {
      {125, 125, 2, 44, 6, 0.55f, 0.45f}, {17, 9, 1, 50, 3, 0.6f, 0.4f},
      {9, 13, 3, 40, 2, 0.5f, 0.3f},      {6, 5, 7, 60, 2, 0.3f, 0.2f},  // kernel beyond grid
      {1, 8, 2, 50, 2, 0.1f, 0.1f},
  };
  for (const Case& c : cases) {
    const auto cols = static_cast<std::size_t>(c.cols);
    const auto rows = static_cast<std::size_t>(c.rows);
    SeededRng rng(99);
    const CellGrid got =
        cellular_grid(rng, cols, rows, c.scatter, c.passes, c.born, c.survive, c.r, false);
    SeededRng ref(99);
    CellGrid want(cols * rows);
    for (std::uint8_t& v : want) v = ref.below(100) < c.scatter ? 1 : 0;
    const std::uint32_t born = kernel_threshold(c.born, c.r);
    const std::uint32_t survive = kernel_threshold(c.survive, c.r);
    for (std::uint32_t p = 0; p < c.passes; ++p)
      want = brute_pass(want, c.cols, c.rows, c.r, born, survive);
    EXPECT_EQ(got, want) << c.cols << "x" << c.rows << " r=" << c.r;
    EXPECT_TRUE(same_stream(rng, ref));
  }
}

TEST(Automaton, SeedingAndDegenerateKernels) {
  SeededRng flat(5);
  EXPECT_EQ(cellular_grid(flat, 10, 10, 100, 3, 0.5f, 0.5f, 2, true), CellGrid(100, 0));
  EXPECT_TRUE(same_stream(flat, SeededRng(5)));  // flat draws nothing

  SeededRng all(5);
  EXPECT_EQ(cellular_grid(all, 10, 10, 100, 0, 0.5f, 0.5f, 2, false), CellGrid(100, 1));
  EXPECT_TRUE(same_stream(all, advanced(5, 100)));
  SeededRng none(5);
  EXPECT_EQ(cellular_grid(none, 10, 10, 0, 0, 0.5f, 0.5f, 2, false), CellGrid(100, 0));

  // A radius of 0 or less has an empty kernel: one pass clears a full grid.
  for (const std::int32_t r : {0, -1, -3}) {
    SeededRng rng(5);
    EXPECT_EQ(cellular_grid(rng, 10, 10, 100, 1, 0.5f, 0.5f, r, false), CellGrid(100, 0)) << r;
  }
}

// ---- blobs and coverage ----------------------------------------------------------------

TEST(Blobs, RemovesSmallFourConnectedGroups) {
  const CellGrid start = cells({
      "#..##.#",
      ".#.....",
      "..###.#",
      "#....##",
  });
  struct Case {
    std::size_t min_size;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, {"#..##.#", ".#.....", "..###.#", "#....##"}},
      {1, {"#..##.#", ".#.....", "..###.#", "#....##"}},
      // Diagonal cells are separate blobs of one; the right-hand L has three cells.
      {2, {"...##..", ".......", "..###.#", ".....##"}},
      {3, {".......", ".......", "..###.#", ".....##"}},
      {4, {".......", ".......", ".......", "......."}},
  };
  for (const Case& c : cases) {
    CellGrid g = start;
    remove_small_blobs(g, 7, 4, c.min_size);
    EXPECT_EQ(g, cells(c.expected)) << c.min_size;
  }
}

TEST(Blobs, RowsDoNotWrap) {
  // (2, 0) and (0, 1) are neighbours in memory but not on the grid.
  CellGrid g = cells({"..#", "#..", "..."});
  remove_small_blobs(g, 3, 3, 2);
  EXPECT_EQ(g, CellGrid(9, 0));
}

TEST(Trim, ClearsFewestNeighboursFirst) {
  // A 3 x 3 block (corners 3 neighbours, edges 5, centre 8) and one isolated cell.
  const CellGrid start = cells({
      "###..",
      "###..",
      "###..",
      ".....",
      "....#",
  });
  struct Case {
    std::uint64_t target;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {10, {"###..", "###..", "###..", ".....", "....#"}},
      {9, {"###..", "###..", "###..", ".....", "....."}},
      {5, {".#...", "###..", ".#...", ".....", "....."}},
      {0, {".....", ".....", ".....", ".....", "....."}},
  };
  for (const Case& c : cases) {
    CellGrid g = start;
    SeededRng rng(1);
    trim_to_coverage(g, 5, 5, c.target, rng);
    EXPECT_EQ(g, cells(c.expected)) << c.target;
    // One draw per set cell, or none when nothing is to be cleared.
    EXPECT_TRUE(same_stream(rng, advanced(1, c.target >= 10 ? 0 : 10))) << c.target;
  }
}

TEST(Trim, CountsOnlyInGridNeighbours) {
  // A full 2 x 3 strip: the four corner cells have 3 neighbours, the middle two 5. Keeping 2
  // must keep exactly the middle column.
  CellGrid g = cells({"###", "###"});
  SeededRng rng(8);
  trim_to_coverage(g, 3, 2, 2, rng);
  EXPECT_EQ(g, cells({".#.", ".#."}));
}

TEST(Trim, EqualKeysAtTheCutGoInRowMajorOrder) {
  // 100 isolated cells (no set neighbours) on a 20 x 20 grid: each key is the cell's draw. For
  // every draw value that occurs more than once, cut just after its first cell in row-major
  // order: that cell is cleared and the later ones with the same key stay, also with far more
  // than 20 candidates.
  CellGrid start(400, 0);
  std::vector<std::size_t> set_cells;
  for (std::size_t row = 0; row < 20; row += 2)
    for (std::size_t col = 0; col < 20; col += 2) {
      start[row * 20 + col] = 1;
      set_cells.push_back(row * 20 + col);
    }
  SeededRng ref(13);
  std::vector<std::uint32_t> keys;
  for (std::size_t k = 0; k < set_cells.size(); ++k) keys.push_back(ref.below(1000));
  std::size_t ties = 0;
  for (std::size_t first = 0; first < keys.size(); ++first) {
    const std::uint32_t v = keys[first];
    if (std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(first), v) !=
            keys.begin() + static_cast<std::ptrdiff_t>(first) ||
        std::count(keys.begin(), keys.end(), v) < 2)
      continue;
    ++ties;
    const auto below = static_cast<std::uint64_t>(
        std::count_if(keys.begin(), keys.end(), [&](std::uint32_t k) { return k < v; }));
    CellGrid g = start;
    SeededRng rng(13);
    trim_to_coverage(g, 20, 20, keys.size() - below - 1, rng);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const bool cleared = keys[k] < v || k == first;
      EXPECT_EQ(g[set_cells[k]], cleared ? 0 : 1) << "key " << v << " cell " << k;
    }
  }
  EXPECT_GE(ties, 2u);
}

TEST(Coverage, TrimsToPercentageThenRemovesTinyBlobs) {
  // Percentage 0: two trims clear everything.
  CellGrid g = cells({"####", "####", "..#.", "...."});
  SeededRng rng(2);
  apply_coverage(g, 4, 4, 0, rng);
  EXPECT_EQ(g, CellGrid(16, 0));
  // First trim to (9 + 0) / 2 = 4 (9 draws), second from 4 to 0 (4 draws).
  EXPECT_TRUE(same_stream(rng, advanced(2, 9 + 4)));

  // A percentage above the count trims nothing and draws nothing, but blobs of one or two
  // cells still go.
  CellGrid h = cells({"###.", "....", "#..#", "...#"});
  SeededRng rng2(2);
  apply_coverage(h, 4, 4, 100, rng2);
  EXPECT_EQ(h, cells({"###.", "....", "....", "...."}));
  EXPECT_TRUE(same_stream(rng2, SeededRng(2)));

  // 125 x 125 with 28 percent: at most 4375 cells stay.
  SeededRng rng3(4);
  CellGrid big = cellular_grid(rng3, 125, 125, 44, 6, 0.55f, 0.45f, 2, false);
  apply_coverage(big, 125, 125, 28, rng3);
  std::size_t set = 0;
  for (const std::uint8_t v : big) set += v;
  EXPECT_LE(set, 4375u);
  EXPECT_GT(set, 3000u);
}

// ---- terrain assembly ------------------------------------------------------------------

TEST(Terrain, SymmetricCopyAndClearing) {
  const TerrainConfig config = standard_terrain_config(false, true);
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    SeededRng rng(seed);
    const std::vector<Vec2> spawns = place_spawns(rng, 2, true, 2500.0f, 2500.0f);
    const TerrainGrid t = build_terrain(rng, spawns, config, 125, 125, true);
    // Rows 0 to 61 mirror rows 124 to 63; the middle row 62 keeps its own cells.
    for (std::size_t y = 0; y < 62; ++y) {
      for (std::size_t x = 0; x < 125; ++x) {
        EXPECT_EQ(t[y * 125 + x], t[(124 - y) * 125 + (124 - x)]) << seed << " " << x << "," << y;
      }
    }
    // Mirroring must not bring relief back inside the spawn clearings.
    for (std::size_t y = 0; y < 125; ++y)
      for (std::size_t x = 0; x < 125; ++x)
        for (const Vec2 s : spawns)
          if (sqrtf(dist_sq(
                  {(static_cast<float>(x) + 0.5f) * 20.0f, (static_cast<float>(y) + 0.5f) * 20.0f},
                  s)) < 150.0f) {
            EXPECT_EQ(t[y * 125 + x], Terrain::Ground);
          }
  }
}

TEST(Terrain, FlatHasNoRelief) {
  for (const bool symmetric : {false, true}) {
    const TerrainConfig config = standard_terrain_config(true, symmetric);
    SeededRng rng(9);
    const std::vector<Vec2> spawns = place_spawns(rng, 2, symmetric, 2500.0f, 2500.0f);
    SeededRng after_spawns = rng;
    const TerrainGrid t = build_terrain(rng, spawns, config, 125, 125, symmetric);
    EXPECT_EQ(t, TerrainGrid(125 * 125, Terrain::Ground));
    EXPECT_TRUE(same_stream(rng, after_spawns));
  }
}

TEST(Terrain, CoverageZeroLeavesNoHills) {
  TerrainConfig config = standard_terrain_config(false, false);
  config.hill_coverage_pct = 0;
  SeededRng rng(1);
  const std::vector<Vec2> spawns = place_spawns(rng, 2, false, 2500.0f, 2500.0f);
  const TerrainGrid t = build_terrain(rng, spawns, config, 125, 125, false);
  std::size_t hills = 0;
  std::size_t mountains = 0;
  for (const Terrain v : t) {
    hills += v == Terrain::Hill;
    mountains += v == Terrain::Mountain;
  }
  EXPECT_EQ(hills, 0u);
  EXPECT_GT(mountains, 0u);
}

// ---- clearing, flood fill, connectivity, slopes ----------------------------------------

TEST(ClearMountains, SquareAroundThePointsCell) {
  const std::vector<std::string> hills = {"#####", "##^##", "#####", "#####", "#####"};
  struct Case {
    Vec2 point;
    std::int32_t r;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{50.0f, 30.0f}, 1, {"#...#", "#.^.#", "#...#", "#####", "#####"}},
      {{-5.0f, -5.0f}, 1, {"..###", "..^##", "#####", "#####", "#####"}},  // cell (0, 0)
      {{99.0f, 99.0f}, 3, {"#####", "#.^..", "#....", "#....", "#...."}},
      {{50.0f, 50.0f}, 0, {"#####", "##^##", "##.##", "#####", "#####"}},
      {{500.0f, 50.0f}, 3, {"#####", "##^##", "#####", "#####", "#####"}},
  };
  for (const Case& c : cases) {
    TerrainGrid t = terrain(hills);
    clear_mountains_around(t, 5, 5, c.point, c.r);
    EXPECT_EQ(t, terrain(c.expected)) << c.point.x << "," << c.point.y;
  }
}

TEST(FloodFill, EdgeStepsThroughNonMountain) {
  const TerrainGrid t = terrain({
      "..#..",
      "^/#..",
      "###..",
      "...#.",
  });
  EXPECT_EQ(flood_fill_passable(t, 5, 4, 0, 0), cells({"11...", "11...", ".....", "....."}));
  EXPECT_EQ(flood_fill_passable(t, 5, 4, 4, 0), cells({"...11", "...11", "...11", "....1"}));
  // The diagonal gap between (2, 3) and (3, 2) is not crossed.
  EXPECT_EQ(flood_fill_passable(t, 5, 4, 0, 3), cells({".....", ".....", ".....", "111.."}));
  EXPECT_EQ(flood_fill_passable(t, 5, 4, 2, 0), CellGrid(20, 0));  // mountain start
  EXPECT_EQ(flood_fill_passable(t, 5, 4, 5, 0), CellGrid(20, 0));  // outside
  EXPECT_EQ(flood_fill_passable(t, 5, 4, 0, 4), CellGrid(20, 0));
}

TEST(Connectivity, SealedSpawnGetsAThreeCellCorridor) {
  // A wall in column 7 separates seat 0 (cell (2, 2)) from seat 1 (cell (12, 2)). The seeds are
  // column 6 from the top; the search reaches (8, 0) through (7, 0), and the 3 x 3 blocks around
  // (6, 0), (7, 0) and (8, 0) become ground, hill at (8, 1) included.
  TerrainGrid t = terrain({
      ".......#.......",
      ".......#^......",
      ".......#^......",
      ".......#.......",
      ".......#.......",
  });
  const std::vector<Vec2> spawns = {{50.0f, 50.0f}, {250.0f, 50.0f}};
  connect_spawns(t, 15, 5, spawns);
  EXPECT_EQ(t, terrain({
                   "...............",
                   "...............",
                   ".......#^......",
                   ".......#.......",
                   ".......#.......",
               }));
  // Joined seats are left alone; a spawn outside the grid cannot be joined.
  const TerrainGrid joined = t;
  connect_spawns(t, 15, 5, spawns);
  EXPECT_EQ(t, joined);
  TerrainGrid sealed = terrain({"...#...", "...#...", "...#..."});
  const TerrainGrid before = sealed;
  connect_spawns(sealed, 7, 3, {{10.0f, 10.0f}, {900.0f, 10.0f}});
  EXPECT_EQ(sealed, before);
}

TEST(Connectivity, LaterSeatsUseEarlierCorridors) {
  // Seats 1 and 2 share one sealed pocket: the corridor to seat 1 also reaches seat 2.
  TerrainGrid t = terrain({
      "....#....",
      "....#....",
      "....#....",
      "....#....",
  });
  connect_spawns(t, 9, 4, {{10.0f, 70.0f}, {150.0f, 70.0f}, {170.0f, 10.0f}});
  EXPECT_EQ(t, terrain({".........", ".........", "....#....", "....#...."}));
}

TEST(Slopes, GroundNextToHills) {
  const TerrainGrid start = terrain({
      "......",
      ".^....",
      "......",
      "....#.",
      "...#^^",
  });
  TerrainGrid t = start;
  mark_slopes(t, 6, 5);
  EXPECT_EQ(t, terrain({
                   "///...",
                   "/^/...",
                   "///...",
                   ".../#/",  // (3, 3) touches the hill at (4, 4) only diagonally
                   "...#^^",
               }));
  // Next to a slope but not to a hill stays ground (one pass over a copy).
  EXPECT_EQ(t[0 * 6 + 3], Terrain::Ground);
  EXPECT_EQ(t[3 * 6 + 4], Terrain::Mountain);
}

TEST(Slopes, HasHillNeighbourLooksAtOneRow) {
  const TerrainGrid t = terrain({"^.^", ".^.", "..."});
  // Row offset 0 skips the cell itself.
  EXPECT_FALSE(has_hill_neighbour(t, 3, 3, 1, 1, 0));
  EXPECT_TRUE(has_hill_neighbour(t, 3, 3, 1, 1, -1));
  EXPECT_FALSE(has_hill_neighbour(t, 3, 3, 1, 1, 1));
  EXPECT_TRUE(has_hill_neighbour(t, 3, 3, 0, 1, 0));
  EXPECT_TRUE(has_hill_neighbour(t, 3, 3, 1, 0, 0));
  EXPECT_FALSE(has_hill_neighbour(t, 3, 3, 1, 0, -1));  // row -1 is outside
  EXPECT_TRUE(has_hill_neighbour(t, 3, 3, 0, 2, -1));   // diagonal (1, 1)
  EXPECT_FALSE(has_hill_neighbour(t, 3, 3, 0, 2, 1));   // row 3 is outside
}

// ---- resource nodes and star spawn points ----------------------------------------------

struct NodeRun {
  std::vector<ResourceNode> nodes;
  SeededRng rng;
};

NodeRun nodes_on_ground(std::uint64_t seed, std::optional<std::size_t> count, bool symmetric) {
  TerrainConfig config = standard_terrain_config(true, symmetric);
  config.resource_node_count = count;
  TerrainGrid t(125 * 125, Terrain::Ground);
  SeededRng rng(seed);
  const std::vector<Vec2> spawns = {{600.0f, 700.0f}, {1900.0f, 1800.0f}};
  std::vector<ResourceNode> nodes =
      place_resource_nodes(rng, t, 125, 125, spawns, config, 2, symmetric, 2500.0f, 2500.0f);
  return {std::move(nodes), rng};
}

TEST(Nodes, CountsFreeAndSymmetric) {
  struct Case {
    std::optional<std::size_t> count;
    bool symmetric;
    std::size_t expected;
  };
  const Case cases[] = {
      {std::nullopt, false, 8},
      {0, false, 0},
      {3, false, 3},
      {std::nullopt, true, 8},
      {0, true, 4},
      {1, true, 4},
      {4, true, 4},
      {9, true, 8},
      {10, true, 10},
  };
  for (const Case& c : cases) {
    const NodeRun run = nodes_on_ground(21, c.count, c.symmetric);
    EXPECT_EQ(run.nodes.size(), c.expected) << c.count.value_or(99) << " " << c.symmetric;
  }
  // No nodes asked on a free map: nothing drawn.
  EXPECT_TRUE(same_stream(nodes_on_ground(21, 0, false).rng, SeededRng(21)));
}

// Symmetric placement spends a fixed budget of attempts whatever the count, so any count is
// cheap; the storage follows what can be placed, not the count.
TEST(Nodes, HugeSymmetricCountPlacesWhatFits) {
  const NodeRun huge = nodes_on_ground(21, SIZE_MAX, true);
  const NodeRun many = nodes_on_ground(21, 100000, true);
  ASSERT_EQ(huge.nodes.size(), many.nodes.size());
  for (std::size_t k = 0; k < huge.nodes.size(); ++k) {
    EXPECT_EQ(huge.nodes[k].x, many.nodes[k].x);
    EXPECT_EQ(huge.nodes[k].y, many.nodes[k].y);
  }
  EXPECT_LT(huge.nodes.capacity(), 1000u);
}

TEST(Nodes, FirstFreeNodeIsTheFirstDraws) {
  const NodeRun run = nodes_on_ground(4, 1, false);
  SeededRng ref(4);
  const float x = ref.range_f32(100.0f, 2400.0f);
  const float y = ref.range_f32(100.0f, 2400.0f);
  const float richness = 0.5f + ref.range_f32(0.0f, 1.5f);
  ASSERT_EQ(run.nodes.size(), 1u);
  EXPECT_EQ(run.nodes[0].x, x);
  EXPECT_EQ(run.nodes[0].y, y);
  EXPECT_EQ(run.nodes[0].richness, richness);
  EXPECT_FALSE(run.nodes[0].controlled_by.has_value());
  EXPECT_TRUE(same_stream(run.rng, ref));
}

TEST(Nodes, SymmetricPairsAreMirroredWithHomePairsNearSpawnZero) {
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    const NodeRun run = nodes_on_ground(seed, 12, true);
    ASSERT_EQ(run.nodes.size() % 2, 0u);
    for (std::size_t k = 0; k + 1 < run.nodes.size(); k += 2) {
      const ResourceNode& a = run.nodes[k];
      const ResourceNode& b = run.nodes[k + 1];
      EXPECT_EQ(b.x, 2500.0f - a.x);
      EXPECT_EQ(b.y, 2500.0f - a.y);
      EXPECT_EQ(a.richness, b.richness);
      const float d = sqrtf(dist_sq({a.x, a.y}, {600.0f, 700.0f}));
      if (k < 4) {
        EXPECT_GE(d, 149.9f);
        EXPECT_LT(d, 350.1f);
      } else {
        EXPECT_GE(a.x, 500.0f);
        EXPECT_LT(a.x, 2000.0f);
      }
    }
    for (std::size_t i = 0; i < run.nodes.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        EXPECT_GE(dist_sq({run.nodes[i].x, run.nodes[i].y}, {run.nodes[j].x, run.nodes[j].y}),
                  40000.0f);
  }
}

TEST(Nodes, MountainsOnlyLetNodesOntoOpenCells) {
  // One open cell: at most one node can land, and only there; its 3 x 3 block is cleared.
  TerrainConfig config = standard_terrain_config(false, false);
  config.resource_node_count = 2;
  TerrainGrid t(25 * 25, Terrain::Mountain);
  t[12 * 25 + 12] = Terrain::Ground;
  const std::vector<Vec2> spawns = {{250.0f, 250.0f}};
  // A 500 x 500 world has 500 attempts in [100, 400)^2 for a 20 x 20 target: mostly a hit.
  std::vector<ResourceNode> nodes;
  for (std::uint64_t seed = 0; seed < 8 && nodes.empty(); ++seed) {
    TerrainGrid tt = t;
    SeededRng r(seed);
    nodes = place_resource_nodes(r, tt, 25, 25, spawns, config, 2, false, 500.0f, 500.0f);
    if (!nodes.empty()) {
      for (std::size_t y = 11; y <= 13; ++y)
        for (std::size_t x = 11; x <= 13; ++x) EXPECT_EQ(tt[y * 25 + x], Terrain::Ground);
      EXPECT_EQ(tt[10 * 25 + 12], Terrain::Mountain);
    }
  }
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(cell_of(nodes[0].x, 20.0f), 12);
  EXPECT_EQ(cell_of(nodes[0].y, 20.0f), 12);
}

TEST(Nodes, EmptyRangesAreFaults) {
  TerrainConfig config = standard_terrain_config(true, false);
  TerrainGrid t(100, Terrain::Ground);
  const std::vector<Vec2> spawns = {{100.0f, 100.0f}};
  SeededRng rng(0);
  config.resource_node_count = 1;
  expect_fault(
      [&] { place_resource_nodes(rng, t, 10, 10, spawns, config, 2, false, 200.0f, 500.0f); },
      "cannot sample empty range");
  config.resource_node_count = 0;
  EXPECT_TRUE(
      place_resource_nodes(rng, t, 10, 10, spawns, config, 2, false, 200.0f, 500.0f).empty());
  // Symmetric: the home clamp needs W - 80 >= 80.
  expect_fault(
      [&] { place_resource_nodes(rng, t, 10, 10, spawns, config, 2, true, 159.0f, 500.0f); },
      "cannot sample empty range");
}

TEST(Stars, ConfiguredTiersSpacingAndClearing) {
  TerrainConfig config = standard_terrain_config(false, false);
  const std::vector<Vec2> spawns = {{600.0f, 600.0f}, {1900.0f, 1900.0f}};
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    TerrainGrid t(125 * 125, Terrain::Ground);
    for (std::size_t i = 0; i < t.size(); i += 3) t[i] = Terrain::Mountain;
    SeededRng rng(seed);
    const std::vector<StarSpawn> stars =
        place_star_spawns(rng, t, 125, 125, spawns, config, 2500.0f, 2500.0f);
    ASSERT_EQ(stars.size(), 7u);
    const StarTier tiers[] = {StarTier::Weak,   StarTier::Weak,   StarTier::Weak,  StarTier::Weak,
                              StarTier::Medium, StarTier::Medium, StarTier::Strong};
    for (std::size_t i = 0; i < stars.size(); ++i) {
      EXPECT_EQ(stars[i].tier, tiers[i]);
      EXPECT_GE(stars[i].pos.x, 200.0f);
      EXPECT_LT(stars[i].pos.x, 2300.0f);
      for (const Vec2 s : spawns) EXPECT_GE(dist_sq(stars[i].pos, s), 160000.0f);
      for (std::size_t j = 0; j < i; ++j) EXPECT_GE(dist_sq(stars[i].pos, stars[j].pos), 10000.0f);
      const std::int32_t c = cell_of(stars[i].pos.x, 20.0f);
      const std::int32_t r = cell_of(stars[i].pos.y, 20.0f);
      for (std::int32_t dy = -3; dy <= 3; ++dy)
        for (std::int32_t dx = -3; dx <= 3; ++dx)
          EXPECT_NE(t[static_cast<std::size_t>((r + dy) * 125 + c + dx)], Terrain::Mountain);
    }
  }
}

TEST(Stars, ZeroEntriesDrawNothing) {
  TerrainConfig config = standard_terrain_config(true, false);
  const std::vector<Vec2> spawns = {{600.0f, 600.0f}};
  TerrainGrid t(100, Terrain::Ground);
  for (const auto& list :
       {std::vector<std::pair<StarTier, std::uint32_t>>{},
        std::vector<std::pair<StarTier, std::uint32_t>>{{StarTier::Strong, 0}}}) {
    config.star_count_config = list;
    SeededRng rng(6);
    // A world too small for stars is fine when no star is asked for.
    EXPECT_TRUE(place_star_spawns(rng, t, 10, 10, spawns, config, 300.0f, 300.0f).empty());
    EXPECT_TRUE(same_stream(rng, SeededRng(6)));
  }
  config.star_count_config = {{StarTier::Medium, 1}};
  SeededRng rng(6);
  expect_fault([&] { place_star_spawns(rng, t, 10, 10, spawns, config, 300.0f, 3000.0f); },
               "cannot sample empty range");
}

}  // namespace
}  // namespace kestavor
