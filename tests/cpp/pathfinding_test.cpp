#include "pathfinding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "fault.h"
#include "map.h"
#include "rng.h"

namespace kestavor {
namespace {

// A map drawn row by row: '.' ground, 'H' hill, 'S' slope, 'M' mountain, 'B' ground under a
// building footprint. World size follows the grid (20 units a cell).
Map make_map(const std::vector<std::string>& rows) {
  Map map;
  map.grid_height = rows.size();
  map.grid_width = rows.empty() ? 0 : rows[0].size();
  map.world_width = static_cast<float>(map.grid_width) * kCellSize;
  map.world_height = static_cast<float>(map.grid_height) * kCellSize;
  map.num_players = 2;
  map.spawn_positions = {{10.0f, 10.0f}, {30.0f, 10.0f}};
  for (const std::string& row : rows) {
    for (const char ch : row) {
      map.terrain.push_back(ch == 'M'   ? Terrain::Mountain
                            : ch == 'H' ? Terrain::Hill
                            : ch == 'S' ? Terrain::Slope
                                        : Terrain::Ground);
      map.building_grid.push_back(ch == 'B' ? 1 : 0);
    }
  }
  return map;
}

// A field's codes drawn like the map: a digit per cell, '.' for no direction.
std::vector<std::string> draw(const FlowField& field) {
  std::vector<std::string> rows;
  for (std::int32_t r = 0; r < field.height; ++r) {
    std::string row;
    for (std::int32_t c = 0; c < field.width; ++c) {
      const std::uint8_t code = field.dirs[static_cast<std::size_t>(r * field.width + c)];
      row += code == kNoDirection ? '.' : static_cast<char>('0' + code);
    }
    rows.push_back(row);
  }
  return rows;
}

// Mountain blobs and a few footprint cells scattered from a seed, on an otherwise open map.
Map random_map(std::uint64_t seed, std::size_t w, std::size_t h, bool with_buildings) {
  std::vector<std::string> rows(h, std::string(w, '.'));
  SeededRng rng(seed);
  const std::uint32_t blobs = static_cast<std::uint32_t>(w * h / 40);
  for (std::uint32_t b = 0; b < blobs; ++b) {
    const std::uint32_t cx = rng.below(static_cast<std::uint32_t>(w));
    const std::uint32_t cy = rng.below(static_cast<std::uint32_t>(h));
    const std::uint32_t radius = rng.below(3);
    for (std::uint32_t y = cy > radius ? cy - radius : 0; y <= cy + radius && y < h; ++y)
      for (std::uint32_t x = cx > radius ? cx - radius : 0; x <= cx + radius && x < w; ++x)
        rows[y][x] = 'M';
  }
  if (with_buildings) {
    for (std::uint32_t b = 0; b < blobs / 2; ++b) {
      const std::uint32_t x = rng.below(static_cast<std::uint32_t>(w));
      const std::uint32_t y = rng.below(static_cast<std::uint32_t>(h));
      if (rows[y][x] == '.') rows[y][x] = 'B';
    }
  }
  return make_map(rows);
}

FlowField field_for(const Map& map, std::int32_t col, std::int32_t row, bool diagonals = true) {
  FlowFieldScratch scratch = FlowFieldScratch::create(0, 0);
  return compute_flow_field(col, row, map, 0, diagonals, scratch);
}

bool cell_free(const Map& map, Vec2 p) {
  return is_walkable(map, map.col_of(p.x), map.row_of(p.y));
}

// ---------------------------------------------------------------------------------------------
// compute_flow_field on maps small enough to check every code by eye.

struct FieldCase {
  const char* name;
  std::vector<std::string> map;
  CellCoord goal;
  bool diagonals;
  std::vector<std::string> expected;
};

class FlowFieldCodes : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FlowFieldCodes, MatchesDrawing) {
  const FieldCase& c = GetParam();
  const Map map = make_map(c.map);
  const FlowField field = field_for(map, c.goal.col, c.goal.row, c.diagonals);
  EXPECT_EQ(draw(field), c.expected);
  EXPECT_EQ(field.goal_col, c.goal.col);
  EXPECT_EQ(field.goal_row, c.goal.row);
  EXPECT_EQ(field.width, static_cast<std::int32_t>(map.grid_width));
  EXPECT_EQ(field.height, static_cast<std::int32_t>(map.grid_height));
}

INSTANTIATE_TEST_SUITE_P(
    Maps, FlowFieldCodes,
    ::testing::Values(
        FieldCase{"OpenDiagonals", {"...", "...", "..."}, {1, 1}, true, {"765", "4.3", "210"}},
        // Without diagonals a corner goes to the neighbour that reached it first (up before
        // down, both before left and right).
        FieldCase{"OpenNoDiagonals", {"...", "...", "..."}, {1, 1}, false, {"463", "4.3", "413"}},
        // Around the end of a wall; the corner cells next to the wall are not cut.
        FieldCase{
            "Corridor", {".....", "MMMM.", "....."}, {0, 0}, true, {".3333", "....1", "44441"}},
        // Between two diagonal mountains nothing squeezes through.
        FieldCase{"MountainSqueeze", {"..M", ".M.", "M.."}, {0, 0}, true, {".3.", "1..", "..."}},
        FieldCase{"MountainCornerNotCut", {".M", ".."}, {0, 0}, true, {"..", "13"}},
        FieldCase{"OneFootprintCornerCut", {".B", ".."}, {0, 0}, true, {"..", "10"}},
        FieldCase{"OtherFootprintCornerCut", {"..", "B."}, {0, 0}, true, {".3", ".0"}},
        FieldCase{"TwoFootprintsNoSqueeze", {".B", "B."}, {0, 0}, true, {"..", ".."}},
        // Blocked goals still get a field: their walkable neighbours point into them.
        FieldCase{"GoalOnMountain", {"...", ".M.", "..."}, {1, 1}, true, {"765", "4.3", "210"}},
        FieldCase{"GoalOnFootprint", {"...", ".B.", "..."}, {1, 1}, true, {"765", "4.3", "210"}},
        // A goal deep inside a footprint reaches nothing: every exit is a footprint cell or a
        // squeeze between two of them.
        FieldCase{"GoalInsideFootprint",
                  {".....", "..B..", ".BBB.", "..B..", "....."},
                  {2, 2},
                  true,
                  {".....", ".....", ".....", ".....", "....."}},
        FieldCase{"GoalLeftOfGrid", {"...", "..."}, {-1, 0}, true, {"...", "..."}},
        FieldCase{"GoalBelowGrid", {"...", "..."}, {0, 2}, true, {"...", "..."}},
        // A pocket walled off by mountains stays without directions.
        FieldCase{"Pocket", {"..M.", "..M.", "MMM."}, {0, 0}, true, {".3..", "10..", "...."}}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

TEST(FlowField, GoalOffGridFieldNeverMovesAUnit) {
  const Map map = make_map({"...", "..."});
  const FlowField field = field_for(map, 7, -3);
  const Vec2 pos{30.0f, 30.0f};
  EXPECT_EQ(step_toward(map, field, pos, {150.0f, -50.0f}, 5.0f), pos);
}

TEST(FlowField, TagIsCopied) {
  const Map map = make_map({"..", ".."});
  FlowFieldScratch scratch = FlowFieldScratch::create(2, 2);
  EXPECT_EQ(compute_flow_field(0, 0, map, 0xABCDEF0123ull, true, scratch).tag, 0xABCDEF0123ull);
}

// On random maps every reached cell points at a neighbour one step closer, and following the
// codes from any reached cell ends in the goal cell.
TEST(FlowField, CodesDescendToTheGoalOnRandomMaps) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const Map map = random_map(seed, 31, 23, seed % 2 == 0);
    FlowFieldScratch scratch = FlowFieldScratch::create(0, 0);
    const auto w = static_cast<std::int32_t>(map.grid_width);
    const auto h = static_cast<std::int32_t>(map.grid_height);
    const CellCoord goal = nearest_walkable_cell(w / 2, h / 2, map);
    const FlowField field = compute_flow_field(goal.col, goal.row, map, 0, true, scratch);
    std::size_t reached = 0;
    for (std::int32_t r = 0; r < h; ++r) {
      for (std::int32_t c = 0; c < w; ++c) {
        const std::size_t i = map.index(c, r);
        if (field.dirs[i] == kNoDirection) continue;
        ++reached;
        ASSERT_TRUE(is_walkable(map, c, r));
        const std::int32_t nc = c + kDirectionDx[field.dirs[i]];
        const std::int32_t nr = r + kDirectionDy[field.dirs[i]];
        ASSERT_TRUE(map.in_grid(nc, nr));
        EXPECT_EQ(scratch.dist[map.index(nc, nr)], scratch.dist[i] - 1);
        CellCoord at{c, r};
        for (std::int32_t steps = scratch.dist[i]; steps > 0; --steps) {
          const std::uint8_t code = field.dirs[map.index(at.col, at.row)];
          ASSERT_NE(code, kNoDirection);
          at = {at.col + kDirectionDx[code], at.row + kDirectionDy[code]};
        }
        EXPECT_EQ(at, goal);
      }
    }
    EXPECT_GT(reached, map.grid_width * map.grid_height / 3) << "seed " << seed;
    EXPECT_EQ(field.dirs[map.index(goal.col, goal.row)], kNoDirection);
  }
}

// ---------------------------------------------------------------------------------------------
// FlowFieldScratch: stamps instead of clearing, fresh buffers only when the size changes.

TEST(FlowFieldScratch, CreateFillsBuffers) {
  const FlowFieldScratch s = FlowFieldScratch::create(4, 3);
  EXPECT_EQ(s.width, 4);
  EXPECT_EQ(s.height, 3);
  EXPECT_EQ(s.generation, 0u);
  EXPECT_TRUE(s.queue.empty());
  EXPECT_EQ(s.stamps, std::vector<std::uint64_t>(12, 0));
  EXPECT_EQ(s.dist, std::vector<std::int32_t>(12, -1));
  EXPECT_EQ(s.dirs, std::vector<std::uint8_t>(12, kNoDirection));
}

TEST(FlowFieldScratch, NegativeSizeHoldsNothingUntilResized) {
  FlowFieldScratch s = FlowFieldScratch::create(-3, 4);
  EXPECT_TRUE(s.stamps.empty());
  const Map map = make_map({"..", ".."});
  EXPECT_EQ(draw(compute_flow_field(0, 0, map, 0, true, s)),
            (std::vector<std::string>{".3", "10"}));
  EXPECT_EQ(s.width, 2);
  EXPECT_EQ(s.generation, 1u);
}

TEST(FlowFieldScratch, ResizeOnlyWhenTheSizeDiffers) {
  const Map small = make_map({"...", "..."});
  FlowFieldScratch s = FlowFieldScratch::create(3, 2);
  compute_flow_field(0, 0, small, 0, true, s);
  compute_flow_field(2, 1, small, 0, true, s);
  EXPECT_EQ(s.generation, 2u);
  s.resize(small);
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(s.stamps[0], 2u);

  const Map wide = make_map({"....", "....", "...."});
  s.resize(wide);
  EXPECT_EQ(s.generation, 0u);
  EXPECT_EQ(s.width, 4);
  EXPECT_EQ(s.height, 3);
  EXPECT_EQ(s.stamps, std::vector<std::uint64_t>(12, 0));
  EXPECT_EQ(s.dist, std::vector<std::int32_t>(12, -1));
  EXPECT_EQ(s.dirs, std::vector<std::uint8_t>(12, kNoDirection));
}

// One scratch used for many goals and map sizes gives the fields a fresh scratch gives; in
// particular the goal's own code is 255 although an earlier search gave that cell a code.
TEST(FlowFieldScratch, ReuseAcrossGoalsAndSizesMatchesFreshSearches) {
  const Map a = random_map(11, 17, 13, true);
  const Map b = random_map(12, 9, 21, false);
  const Map c = make_map({"....", ".M..", "..B."});
  struct Search {
    const Map* map;
    CellCoord goal;
    bool diagonals;
  };
  const Search searches[] = {{&a, {3, 4}, true},  {&a, {10, 9}, true}, {&a, {3, 5}, false},
                             {&b, {4, 4}, true},  {&c, {0, 0}, true},  {&c, {3, 2}, true},
                             {&a, {3, 4}, true},  {&a, {-1, 4}, true}, {&b, {8, 20}, true},
                             {&b, {4, 4}, false}, {&c, {1, 1}, true},  {&c, {0, 0}, false}};
  FlowFieldScratch shared = FlowFieldScratch::create(1, 1);
  for (const Search& s : searches) {
    const FlowField reused =
        compute_flow_field(s.goal.col, s.goal.row, *s.map, 0, s.diagonals, shared);
    const FlowField fresh = field_for(*s.map, s.goal.col, s.goal.row, s.diagonals);
    EXPECT_EQ(reused.dirs, fresh.dirs) << s.goal.col << "," << s.goal.row;
    if (s.map->in_grid(s.goal.col, s.goal.row)) {
      EXPECT_EQ(reused.dirs[s.map->index(s.goal.col, s.goal.row)], kNoDirection);
    }
  }
}

TEST(FlowFieldScratch, FieldSharesNothingWithTheScratch) {
  const Map map = make_map({"...", "..."});
  FlowFieldScratch s = FlowFieldScratch::create(3, 2);
  const FlowField first = compute_flow_field(0, 0, map, 0, true, s);
  const std::vector<std::uint8_t> before = first.dirs;
  compute_flow_field(2, 1, map, 0, true, s);
  EXPECT_EQ(first.dirs, before);
}

// ---------------------------------------------------------------------------------------------
// Resumable fields: searched only as far as lookups need.

// Fields looked up cell by cell in random order, interleaved with one another and with a field
// started on changed footprints through the same scratch, give every code the whole search
// gives on the grids they were started on; so do the cells they reached unasked, and finishing
// them gives the whole field. Maps of many sizes, open ones among them so that the queue
// outgrows its first ring; goals on and off the grid, on mountains and footprints; with and
// without diagonals.
TEST(ResumableFlowField, ResolvedCodesMatchTheWholeSearch) {
  SeededRng rng(25);
  FlowFieldScratch scratch = FlowFieldScratch::create(0, 0);
  bool grew = false;
  for (std::uint64_t round = 0; round < 40; ++round) {
    // An open square with its goal in the middle holds the most cells in its queue.
    const std::size_t w = round == 0 ? 32 : 1 + rng.below(40);
    const std::size_t h = round == 0 ? 32 : 1 + rng.below(40);
    Map map = round % 4 == 0 ? make_map(std::vector<std::string>(h, std::string(w, '.')))
                             : random_map(round, w, h, round % 2 == 1);
    const auto random_cell = [&] {
      return CellCoord{static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(w + 4))) - 2,
                       static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(h + 4))) - 2};
    };
    struct Probe {
      FlowField lazy;
      FlowField whole;
      std::size_t first_ring = 0;
    };
    std::vector<Probe> probes;
    const auto add_probe = [&](const Map& on) {
      CellCoord goal = random_cell();
      if (rng.below(3) == 0 || probes.empty())
        goal = {static_cast<std::int32_t>(w / 2), static_cast<std::int32_t>(h / 2)};
      const bool diagonals = rng.below(4) != 0 || probes.empty();
      Probe p{start_flow_field(goal.col, goal.row, on, 0, diagonals, scratch),
              field_for(on, goal.col, goal.row, diagonals)};
      p.first_ring = p.lazy.search.queue.ring.size();
      probes.push_back(std::move(p));
    };
    for (int k = 0; k < 4; ++k) add_probe(map);
    for (int k = 0; k < 3; ++k) {
      const CellCoord c = random_cell();
      if (map.in_grid(c.col, c.row)) map.building_grid[map.index(c.col, c.row)] ^= 1;
    }
    add_probe(map);

    for (std::size_t look = 0; look < w * h; ++look) {
      Probe& p = probes[rng.below(static_cast<std::uint32_t>(probes.size()))];
      const CellCoord c = random_cell();
      resolve_flow_field_cell(p.lazy, c.col, c.row);
      if (map.in_grid(c.col, c.row)) {
        ASSERT_EQ(p.lazy.dirs[map.index(c.col, c.row)], p.whole.dirs[map.index(c.col, c.row)])
            << "round " << round << " cell " << c.col << "," << c.row;
      }
      grew = grew || p.lazy.search.queue.ring.size() > p.first_ring;
    }
    for (Probe& p : probes) {
      for (std::size_t i = 0; i < p.lazy.dirs.size(); ++i) {
        if (p.lazy.dirs[i] != kNoDirection) {
          ASSERT_EQ(p.lazy.dirs[i], p.whole.dirs[i]) << i;
        }
      }
      complete_flow_field(p.lazy);
      EXPECT_EQ(p.lazy.dirs, p.whole.dirs) << "round " << round;
      EXPECT_EQ(p.lazy.search.moves, nullptr);  // a whole field lets go of its search
      EXPECT_TRUE(p.lazy.search.queue.ring.empty());
    }
  }
  EXPECT_TRUE(grew);
}

TEST(ResumableFlowField, StartCopiesTagAndSizes) {
  const Map map = make_map({"...", "..."});
  FlowFieldScratch scratch = FlowFieldScratch::create(0, 0);
  const FlowField field = start_flow_field(2, 1, map, 0xABCDEF0123ull, true, scratch);
  EXPECT_EQ(field.tag, 0xABCDEF0123ull);
  EXPECT_EQ(field.goal_col, 2);
  EXPECT_EQ(field.goal_row, 1);
  EXPECT_EQ(field.width, 3);
  EXPECT_EQ(field.height, 2);
  EXPECT_EQ(field.dirs, std::vector<std::uint8_t>(6, kNoDirection));  // nothing searched yet
  EXPECT_EQ(scratch.generation, 1u);
}

// ---------------------------------------------------------------------------------------------
// step_toward

TEST(StepToward, WithinOneUnitSnapsToTheGoal) {
  const Map map = make_map({"...", "..."});
  const FlowField field = field_for(map, 0, 0);
  const Vec2 goal{10.3f, 10.7f};
  EXPECT_EQ(step_toward(map, field, {10.9f, 10.2f}, goal, 0.01f), goal);
  // Even when the unit stands on a mountain and the goal is off the field.
  const Map walled = make_map({"M.."});
  EXPECT_EQ(step_toward(walled, field_for(walled, 9, 9), {10.0f, 10.0f}, {10.5f, 10.5f}, 0.0f),
            (Vec2{10.5f, 10.5f}));
}

TEST(StepToward, StraightApproachNearTheGoal) {
  const Map map = make_map({".....", ".....", "....."});
  // The field is of no use (goal off the grid): only the straight approach moves the unit.
  const FlowField field = field_for(map, -1, -1);
  const Vec2 pos{50.0f, 30.0f};
  const Vec2 goal{60.0f, 30.0f};
  EXPECT_EQ(step_toward(map, field, pos, goal, 10.0f), goal);
  EXPECT_EQ(step_toward(map, field, pos, goal, 25.0f), goal);
  EXPECT_EQ(step_toward(map, field, pos, goal, 4.0f), (Vec2{54.0f, 30.0f}));
  const Vec2 diag = step_toward(map, field, {30.0f, 30.0f}, {42.0f, 39.0f}, 5.0f);
  EXPECT_EQ(diag, (Vec2{30.0f + 12.0f * 5.0f / 15.0f, 30.0f + 9.0f * 5.0f / 15.0f}));
  // At 20 or more the straight approach is not tried.
  EXPECT_EQ(step_toward(map, field, {30.0f, 30.0f}, {50.0f, 30.0f}, 5.0f), (Vec2{30.0f, 30.0f}));
}

TEST(StepToward, StraightApproachBlockedFallsBackToTheField) {
  // The goal point lies in the mountain cell next to the unit: the line fails and the field
  // step (up, since the diagonal past the mountain is refused) is taken instead.
  const Map map = make_map({"...", ".M."});
  const FlowField field = field_for(map, 1, 0);
  const Vec2 from{10.0f, 30.0f};  // cell (0, 1)
  ASSERT_EQ(field.dirs[map.index(0, 1)], 1);
  EXPECT_EQ(step_toward(map, field, from, {25.0f, 30.0f}, 100.0f), (Vec2{10.0f, 10.0f}));
  // A footprint on the line blocks it too: from (1, 0) the field squeezes diagonally past the
  // footprint to (0, 1) instead of walking the 15.5 units straight down.
  const Map fenced = make_map({"...", ".B.", "..."});
  const FlowField down = field_for(fenced, 1, 2);
  ASSERT_EQ(draw(down), (std::vector<std::string>{"656", "7.5", "4.3"}));
  EXPECT_EQ(step_toward(fenced, down, {30.0f, 5.0f}, {30.0f, 20.5f}, 100.0f), (Vec2{10.0f, 30.0f}));
}

TEST(StepToward, FieldStepHeadsForTheNextCellCentre) {
  const Map map = make_map({".....", ".....", "....."});
  const FlowField field = field_for(map, 4, 1);  // codes 4 (+1, 0) along row 1
  // Within one step of the next centre: lands exactly on it.
  EXPECT_EQ(step_toward(map, field, {31.0f, 29.0f}, {90.0f, 30.0f}, 20.0f), (Vec2{50.0f, 30.0f}));
  // Further: moves max_step along the line to it.
  const Vec2 p{30.0f, 30.0f};
  EXPECT_EQ(step_toward(map, field, p, {90.0f, 30.0f}, 5.0f), (Vec2{35.0f, 30.0f}));
  // A unit in the goal cell far from the goal point (field code 255) whose line to the goal
  // point leaves the grid stays.
  const FlowField corner = field_for(map, 0, 0);
  EXPECT_EQ(step_toward(map, corner, {19.0f, 19.0f}, {300.0f, 300.0f}, 5.0f), (Vec2{19.0f, 19.0f}));
  // Outside the field's size: stays.
  EXPECT_EQ(step_toward(map, field, {-25.0f, 30.0f}, {90.0f, 30.0f}, 5.0f), (Vec2{-25.0f, 30.0f}));
  EXPECT_EQ(step_toward(map, field, {130.0f, 30.0f}, {10.0f, 30.0f}, 5.0f), (Vec2{130.0f, 30.0f}));
}

// Inside the goal cell the field has no step (code 255); a goal point 20 or more away, which
// happens across a cell's diagonal, must still be reached by walking straight to it.
TEST(StepToward, GoalCellCornerToCornerArrives) {
  const Map map = make_map({"....", "....", "....", "...."});
  const FlowField field = field_for(map, 1, 1);
  ASSERT_EQ(field.dirs[map.index(1, 1)], kNoDirection);
  const Vec2 goal{39.5f, 39.5f};
  Vec2 pos{20.5f, 20.5f};  // 26.9 from the goal, in the same cell
  ASSERT_GE(dist_sq(pos, goal), 400.0f);
  const Vec2 first = step_toward(map, field, pos, goal, 5.0f);
  const float L = sqrtf(dist_sq(goal, pos));
  EXPECT_EQ(first, (Vec2{20.5f + 19.0f * 5.0f / L, 20.5f + 19.0f * 5.0f / L}));
  for (int tick = 0; tick < 10 && !(pos == goal); ++tick) {
    pos = step_toward(map, field, pos, goal, 5.0f);
  }
  EXPECT_EQ(pos, goal);

  // A footprint on the goal cell itself blocks the walk: the unit stays.
  Map built = map;
  built.building_grid[built.index(1, 1)] = 1;
  const FlowField onto = field_for(built, 1, 1);
  EXPECT_EQ(step_toward(built, onto, {20.5f, 20.5f}, goal, 5.0f), (Vec2{20.5f, 20.5f}));
}

// A field whose goal cell holds the unit but not the goal point is the stand-in field of the
// plain destination's cell (the goal point is an attack-move goal or a formation slot whose own
// field is not built yet): the unit waits, even along a clear line, until the goal point's own
// field is there to follow.
TEST(StepToward, StandInFieldInItsGoalCellWaits) {
  const Map map = make_map({"....", "....", "....", "...."});
  const FlowField stand_in = field_for(map, 1, 1);
  const Vec2 pos{25.0f, 30.0f};
  const Vec2 goal{75.0f, 30.0f};  // cell (3, 1), 50 away
  EXPECT_EQ(step_toward(map, stand_in, pos, goal, 10.0f), pos);
  const Map walled = make_map({"....", "..M.", "....", "...."});
  EXPECT_EQ(step_toward(walled, field_for(walled, 1, 1), pos, goal, 10.0f), pos);
  // The goal point's own field moves the unit on.
  EXPECT_EQ(step_toward(map, field_for(map, 3, 1), pos, goal, 10.0f), (Vec2{35.0f, 30.0f}));
}

// A step whose end clips the corner of a footprint slides along x, else along y, instead of
// refusing to move: the field's diagonal squeezes past one footprint cell, and the straight
// approach's line of cells can pass a corner cell that the straight segment cuts. Refused,
// either would leave the unit at that corner until another order, since nothing else moves it.
struct CornerCase {
  const char* name;
  std::vector<std::string> map;
  CellCoord field_goal;  // off the grid: only the straight approach moves the unit
  Vec2 pos;
  Vec2 goal;
  float step;
  Vec2 first;  // where the first step ends
};

std::ostream& operator<<(std::ostream& os, const CornerCase& c) { return os << c.name; }

class StepTowardCorner : public ::testing::TestWithParam<CornerCase> {};

TEST_P(StepTowardCorner, SlidesAndArrives) {
  const CornerCase& c = GetParam();
  const Map map = make_map(c.map);
  const FlowField field = field_for(map, c.field_goal.col, c.field_goal.row);
  EXPECT_EQ(step_toward(map, field, c.pos, c.goal, c.step), c.first);
  Vec2 pos = c.pos;
  for (int tick = 0; tick < 100 && !(pos == c.goal); ++tick) {
    pos = step_toward(map, field, pos, c.goal, c.step);
    ASSERT_TRUE(cell_free(map, pos)) << pos.x << "," << pos.y;
  }
  EXPECT_EQ(pos, c.goal);
}

// The field case is the one seen in play: from (2, 1) the field's diagonal heads for the centre
// of (1, 2), (30, 50), past the footprint (1, 1); 0.83 from the cell's left edge the step's end
// (39.79, 35.33) lies in the footprint, and so does (39.79, 33.77): the unit slides down. The
// straight case walks from cell (0, 0) to the goal point in (1, 1), a clear line of cells, but
// the segment cuts the footprint (1, 0) at (20.41, 16.41): again the slide along y.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepTowardCorner,
    ::testing::Values(CornerCase{"FieldDiagonal",
                                 {"....", ".B..", "...."},
                                 {0, 2},
                                 {40.83f, 33.77f},
                                 {10.0f, 50.0f},
                                 1.875f,
                                 {40.83f, 33.77f + (50.0f - 33.77f) * 1.875f /
                                                       sqrtf((30.0f - 40.83f) * (30.0f - 40.83f) +
                                                             (50.0f - 33.77f) * (50.0f - 33.77f))}},
                      CornerCase{"StraightApproach",
                                 {".B.", "...", "..."},
                                 {-1, -1},
                                 {19.0f, 15.0f},
                                 {25.0f, 21.0f},
                                 2.0f,
                                 {19.0f, 15.0f + 6.0f * 2.0f / sqrtf(72.0f)}}),
    [](const ::testing::TestParamInfo<CornerCase>& info) { return std::string(info.param.name); });

// Units set down just inside every corner of every cell that reaches the goal, on maps with
// mountain blobs and a few real building footprints, arrive at a goal point beside one of the
// buildings at every unit speed.
TEST(StepToward, WalksFromEveryCellCornerAroundFootprints) {
  // The three base speeds, and a Triangle's with MoveSpeed at level 3.
  const float steps[] = {1.5f, 1.875f, 3.125f, 3.125f * 1.24f};
  const float insets[] = {0.25f, 19.75f};  // from the cell's left or top edge
  int walks = 0;
  int stuck = 0;
  std::string first_stuck;
  for (std::uint64_t seed = 31; seed <= 34; ++seed) {
    Map map = random_map(seed, 20, 16, false);
    SeededRng rng(seed);
    std::vector<Vec2> buildings;
    while (buildings.size() < 4) {
      const Vec2 b{rng.range_f32(40.0f, map.world_width - 40.0f),
                   rng.range_f32(40.0f, map.world_height - 40.0f)};
      if (cell_free(map, b)) buildings.push_back(b);
    }
    rebuild_building_grid_from(map, buildings);
    const CellCoord goal_cell =
        nearest_walkable_cell(map.col_of(buildings[0].x) + 2, map.row_of(buildings[0].y), map);
    const Vec2 goal{static_cast<float>(goal_cell.col) * 20.0f + rng.range_f32(0.5f, 19.5f),
                    static_cast<float>(goal_cell.row) * 20.0f + rng.range_f32(0.5f, 19.5f)};
    const FlowField field = field_for(map, goal_cell.col, goal_cell.row);
    for (const float step : steps) {
      for (std::int32_t r = 0; r < static_cast<std::int32_t>(map.grid_height); ++r) {
        for (std::int32_t c = 0; c < static_cast<std::int32_t>(map.grid_width); ++c) {
          if (field.dirs[map.index(c, r)] == kNoDirection && !(CellCoord{c, r} == goal_cell))
            continue;
          for (const float ix : insets) {
            for (const float iy : insets) {
              const Vec2 start{static_cast<float>(c) * 20.0f + ix,
                               static_cast<float>(r) * 20.0f + iy};
              Vec2 pos = start;
              for (int tick = 0; tick < 1000 && !(pos == goal); ++tick) {
                pos = step_toward(map, field, pos, goal, step);
                ASSERT_TRUE(cell_free(map, pos)) << pos.x << "," << pos.y;
              }
              walks += 1;
              if (pos == goal) continue;
              if (stuck++ == 0) {
                first_stuck = "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                              " from " + std::to_string(start.x) + "," + std::to_string(start.y) +
                              " stuck at " + std::to_string(pos.x) + "," + std::to_string(pos.y);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(stuck, 0) << "of " << walks << " walks; first: " << first_stuck;
}

TEST(StepToward, FieldStepRefusesToLandOnAFootprint) {
  // The footprint appeared after the field was built (a stale cached field): the unit waits.
  Map map = make_map({"...", "...", "..."});
  const FlowField field = field_for(map, 2, 1);
  map.building_grid[map.index(1, 1)] = 1;
  EXPECT_EQ(step_toward(map, field, {10.0f, 30.0f}, {55.0f, 30.0f}, 30.0f), (Vec2{10.0f, 30.0f}));
}

// Units from every reachable cell follow the field to the goal point, never standing in a
// mountain or footprint cell on the way.
TEST(StepToward, WalksToTheGoalWithoutEnteringBlockedCells) {
  const float steps[] = {1.7f, 6.0f, 25.0f};
  for (std::uint64_t seed = 21; seed <= 24; ++seed) {
    const Map map = random_map(seed, 25, 19, false);
    const CellCoord goal_cell = nearest_walkable_cell(12, 9, map);
    const Vec2 goal{static_cast<float>(goal_cell.col) * 20.0f + 7.25f,
                    static_cast<float>(goal_cell.row) * 20.0f + 13.5f};
    const FlowField field = field_for(map, goal_cell.col, goal_cell.row);
    for (const float step : steps) {
      for (std::int32_t r = 0; r < static_cast<std::int32_t>(map.grid_height); ++r) {
        for (std::int32_t c = 0; c < static_cast<std::int32_t>(map.grid_width); ++c) {
          if (field.dirs[map.index(c, r)] == kNoDirection) continue;
          Vec2 pos{static_cast<float>(c) * 20.0f + 3.0f, static_cast<float>(r) * 20.0f + 16.0f};
          int ticks = 0;
          while (!(pos == goal) && ticks < 2000) {
            pos = step_toward(map, field, pos, goal, step);
            ASSERT_TRUE(cell_free(map, pos)) << pos.x << "," << pos.y;
            ++ticks;
          }
          EXPECT_EQ(pos, goal) << "seed " << seed << " from " << c << "," << r;
        }
      }
    }
  }
}

// A map whose grids are shorter than its size, or a field shorter than its own size, is a
// broken invariant: the searches fault instead of reading past the buffers.
TEST(Pathfinding, ShortGridsAreFaults) {
  Map no_footprints = make_map({"...", "..."});
  no_footprints.building_grid.clear();
  FlowFieldScratch scratch = FlowFieldScratch::create(3, 2);
  EXPECT_THROW(compute_flow_field(0, 0, no_footprints, 0, true, scratch), InternalFault);
  const FlowField field = field_for(make_map({"...", "..."}), 0, 0);
  EXPECT_THROW(step_toward(no_footprints, field, {50.0f, 30.0f}, {10.0f, 10.0f}, 1.0f),
               InternalFault);
  EXPECT_THROW(nearest_walkable_cell(1, 1, no_footprints), InternalFault);

  Map short_terrain = make_map({"...", "..."});
  short_terrain.terrain.pop_back();
  EXPECT_THROW(build_mountain_distance_field(short_terrain, 0), InternalFault);
  EXPECT_THROW(nearest_non_mountain_point(short_terrain, 30.0f, 30.0f), InternalFault);

  const Map map = make_map({"...", "..."});
  FlowField truncated = field;
  truncated.dirs.resize(2);
  EXPECT_THROW(step_toward(map, truncated, {50.0f, 30.0f}, {10.0f, 10.0f}, 1.0f), InternalFault);
  FlowField corrupt = field;
  corrupt.dirs[map.index(2, 1)] = 9;
  EXPECT_THROW(step_toward(map, corrupt, {50.0f, 30.0f}, {10.0f, 10.0f}, 1.0f), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Mountain distance field and steering

TEST(MountainDistance, FourNeighbourStepsToTheNearestMountain) {
  const Map map = make_map({"M....", ".....", "....M"});
  const MountainDistanceField field = build_mountain_distance_field(map, 7);
  EXPECT_EQ(field.width, 5);
  EXPECT_EQ(field.height, 3);
  EXPECT_EQ(field.tag, 7u);
  const std::vector<std::uint8_t> expected = {0, 1, 2, 3, 2,  //
                                              1, 2, 3, 2, 1,  //
                                              2, 3, 2, 1, 0};
  EXPECT_EQ(field.dist, expected);
}

TEST(MountainDistance, NoMountainsAndTheCap) {
  const MountainDistanceField none = build_mountain_distance_field(make_map({"...", "..."}), 0);
  EXPECT_EQ(none.dist, std::vector<std::uint8_t>(6, 255));
  const Map strip = make_map({"M" + std::string(299, '.')});
  const MountainDistanceField far = build_mountain_distance_field(strip, 0);
  EXPECT_EQ(far.dist[253], 253);
  EXPECT_EQ(far.dist[254], 254);
  EXPECT_EQ(far.dist[255], 255);
  EXPECT_EQ(far.dist[299], 255);
}

TEST(SteerAway, PushesAwayFromANearbyMountain) {
  const Map map = make_map({".....", ".....", "..M..", ".....", "....."});
  const Vec2 p{30.0f, 50.0f};  // centre of (1, 2), 20 left of the mountain's centre
  const Vec2 n = steer_away_from_mountains(map, nullptr, p, 0.5f);
  const float weight = (30.0f - 20.0f) / 30.0f;
  EXPECT_EQ(n, (Vec2{30.0f + 0.5f * (weight * -20.0f / 20.0f), 50.0f}));
  EXPECT_LT(n.x, p.x);
  // Diagonal neighbour: pushed away along the diagonal.
  const Vec2 d = steer_away_from_mountains(map, nullptr, {65.0f, 65.0f}, 0.5f);
  EXPECT_GT(d.x, 65.0f);
  EXPECT_GT(d.y, 65.0f);
  EXPECT_EQ(d.x, d.y);
  // Farther than 1.5 cells from every mountain centre: no push.
  EXPECT_EQ(steer_away_from_mountains(map, nullptr, {10.0f, 10.0f}, 0.5f), (Vec2{10.0f, 10.0f}));
  // Outside the grid: unchanged.
  EXPECT_EQ(steer_away_from_mountains(map, nullptr, {-30.0f, 50.0f}, 0.5f), (Vec2{-30.0f, 50.0f}));
}

TEST(SteerAway, DistanceFieldShortCut) {
  const Map map = make_map({".....", ".....", "..M..", ".....", "....."});
  const Vec2 p{30.0f, 50.0f};
  const MountainDistanceField real = build_mountain_distance_field(map, 0);
  const Vec2 pushed = steer_away_from_mountains(map, nullptr, p, 0.5f);
  EXPECT_EQ(steer_away_from_mountains(map, &real, p, 0.5f), pushed);
  MountainDistanceField says_far = real;
  says_far.dist[map.index(1, 2)] = 3;
  EXPECT_EQ(steer_away_from_mountains(map, &says_far, p, 0.5f), p);
  // A field too small to hold the cell is not consulted.
  MountainDistanceField tiny{{255}, 0, 1, 1};
  EXPECT_EQ(steer_away_from_mountains(map, &tiny, p, 0.5f), pushed);
}

TEST(SteerAway, NeverPushesIntoAMountain) {
  const Map map = make_map({"M...M"});
  const Vec2 p{22.0f, 10.0f};  // 12 right of the left mountain's centre
  const Vec2 gentle = steer_away_from_mountains(map, nullptr, p, 0.5f);
  EXPECT_GT(gentle.x, p.x);
  EXPECT_EQ(steer_away_from_mountains(map, nullptr, p, 100.0f), p);  // would land on (4, 0)
  // Footprints do not stop the push.
  Map built = map;
  built.building_grid[built.index(1, 0)] = 1;
  EXPECT_EQ(steer_away_from_mountains(built, nullptr, p, 0.5f), gentle);
}

TEST(SteerAway, BalancedPushesCancelExactly) {
  const Map map = make_map({"M.M"});
  EXPECT_EQ(steer_away_from_mountains(map, nullptr, {30.0f, 10.0f}, 0.5f), (Vec2{30.0f, 10.0f}));
}

// ---------------------------------------------------------------------------------------------
// Nearest searches

TEST(NearestNonMountain, FreeCellKeepsThePoint) {
  const Map map = make_map({"..", "HS"});
  EXPECT_EQ(nearest_non_mountain_point(map, 13.25f, 7.5f), (Vec2{13.25f, 7.5f}));
  EXPECT_EQ(nearest_non_mountain_point(map, 33.0f, 27.0f), (Vec2{33.0f, 27.0f}));
  // Footprints do not count: only mountains move the point.
  EXPECT_EQ(nearest_non_mountain_point(make_map({"B"}), 5.0f, 5.0f), (Vec2{5.0f, 5.0f}));
}

struct NearestCase {
  const char* name;
  std::vector<std::string> map;
  Vec2 from;
  Vec2 expected;
};

class NearestNonMountainOrder : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestNonMountainOrder, FirstInSearchOrder) {
  const NearestCase& c = GetParam();
  EXPECT_EQ(nearest_non_mountain_point(make_map(c.map), c.from.x, c.from.y), c.expected);
}

// Order from (1, 1): up, down, left, right, then (-1,-1), (-1,+1), (+1,-1), (+1,+1).
INSTANTIATE_TEST_SUITE_P(
    Maps, NearestNonMountainOrder,
    ::testing::Values(
        NearestCase{"DownBeforeRight", {"MMM", "MM.", "M.M"}, {30, 30}, {30, 50}},
        NearestCase{"UpFirst", {"M.M", "MMM", "M.M"}, {30, 30}, {30, 10}},
        NearestCase{"LeftBeforeRight", {"MMM", ".M.", "MMM"}, {30, 30}, {10, 30}},
        NearestCase{"OrthogonalBeforeDiagonal", {"..M", "MMM", "MMM"}, {30, 30}, {30, 10}},
        NearestCase{"DiagonalOrder", {"MM.", "MMM", ".MM"}, {30, 30}, {10, 50}},
        NearestCase{"LastDiagonal", {"MMM", "MMM", "MM."}, {30, 30}, {50, 50}},
        NearestCase{
            "ThroughMountains", {"MMMMM", "MMMMM", "MMMMM", "MMMMM", "MMMM."}, {30, 30}, {90, 90}},
        NearestCase{"AllMountain", {"MM", "MM"}, {21, 3}, {21, 3}},
        NearestCase{"RightOfTheGrid", {".....", ".....", "....."}, {105, 50}, {90, 50}},
        NearestCase{"FarOutside", {".....", ".....", "....."}, {500, 50}, {500, 50}},
        NearestCase{"AboveTheGrid", {"M.M.M", "....."}, {50, -25}, {30, 10}}),
    [](const ::testing::TestParamInfo<NearestCase>& info) { return std::string(info.param.name); });

struct WalkableCase {
  const char* name;
  std::vector<std::string> map;
  CellCoord from;
  CellCoord expected;
};

class NearestWalkableOrder : public ::testing::TestWithParam<WalkableCase> {};

TEST_P(NearestWalkableOrder, FirstInSearchOrder) {
  const WalkableCase& c = GetParam();
  EXPECT_EQ(nearest_walkable_cell(c.from.col, c.from.row, make_map(c.map)), c.expected);
}

// Order from (1, 1): up, down, left, right; the search passes through blocked cells.
INSTANTIATE_TEST_SUITE_P(
    Maps, NearestWalkableOrder,
    ::testing::Values(WalkableCase{"WalkableStays", {"...", "...", "..."}, {1, 1}, {1, 1}},
                      WalkableCase{
                          "HillAndSlopeAreWalkable", {"MHM", "SBM", "MMM"}, {1, 1}, {1, 0}},
                      WalkableCase{"DownBeforeLeft", {"MMM", ".BM", "M.M"}, {1, 1}, {1, 2}},
                      WalkableCase{"LeftBeforeRight", {"MMM", ".M.", "MMM"}, {1, 1}, {0, 1}},
                      WalkableCase{"DiagonalNotAdjacent", {"MM.", "MMM", "MMM"}, {1, 1}, {2, 0}},
                      // Second ring: equally far cells in the order the first ring reached them.
                      WalkableCase{"SecondRingLeftBeforeRight",
                                   {"MMMMM", "MMMMM", "MMBMM", "MMMMM", "M.M.M"},
                                   {2, 2},
                                   {1, 4}},
                      WalkableCase{"SecondRingUpBeforeDown",
                                   {"M.M.M", "MMMMM", "MMBMM", "MMMMM", "M.M.M"},
                                   {2, 2},
                                   {1, 0}},
                      WalkableCase{"NothingWalkable", {"MB", "BM"}, {0, 0}, {0, 0}},
                      WalkableCase{"ClampedBelowAndLeft", {"...", "...", "..."}, {-5, 400}, {0, 2}},
                      WalkableCase{"ClampedThenSearched", {"..M", "..B"}, {9, 9}, {1, 1}},
                      WalkableCase{"ClampedNothingWalkable", {"MM"}, {-3, -3}, {0, 0}}),
    [](const ::testing::TestParamInfo<WalkableCase>& info) {
      return std::string(info.param.name);
    });

TEST(NearestWalkable, ClampOnTheStandardGrid) {
  std::vector<std::string> rows(125, std::string(125, '.'));
  const Map map = make_map(rows);
  EXPECT_EQ(nearest_walkable_cell(-5, 400, map), (CellCoord{0, 124}));
  rows[124][0] = 'B';
  EXPECT_EQ(nearest_walkable_cell(-5, 400, make_map(rows)), (CellCoord{0, 123}));
}

TEST(NearestWalkable, EmptyGridIsAFault) {
  Map map = make_map({});
  EXPECT_THROW(nearest_walkable_cell(0, 0, map), InternalFault);
  map.grid_width = 3;  // rows of three cells, but no rows
  EXPECT_THROW(nearest_walkable_point(map, 0.0f, 0.0f), InternalFault);
}

TEST(NearestWalkable, PointIsAlwaysACellCentre) {
  const Map open = make_map({"......", "......", "......"});
  EXPECT_EQ(nearest_walkable_point(open, 101.0f, 47.0f), (Vec2{110.0f, 50.0f}));
  EXPECT_EQ(nearest_walkable_point(open, -7.0f, -300.0f), (Vec2{10.0f, 10.0f}));
  const Map blocked = make_map({"MMM", "MBM", "M.."});
  EXPECT_EQ(nearest_walkable_point(blocked, 25.0f, 35.0f), (Vec2{30.0f, 50.0f}));
}

// The searches keep their marks between calls; alternating map sizes must not confuse them.
TEST(NearestWalkable, RepeatedSearchesOnDifferentMaps) {
  const Map a = make_map({"MMMMM", "MMMMM", "MMBMM", "MMMMM", "M.M.M"});
  const Map b = make_map({"MMM", ".M.", "MMM"});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(nearest_walkable_cell(2, 2, a), (CellCoord{1, 4}));
    EXPECT_EQ(nearest_walkable_cell(1, 1, b), (CellCoord{0, 1}));
    EXPECT_EQ(nearest_non_mountain_point(b, 30.0f, 30.0f), (Vec2{10.0f, 30.0f}));
    EXPECT_EQ(nearest_non_mountain_point(a, 10.0f, 10.0f), (Vec2{50.0f, 50.0f}));
  }
}

}  // namespace
}  // namespace kestavor
