/*
 * Checks fog-of-war visibility in two ways: against hand-worked maps with known answers, and
 * against a slow reference kept here that traces a separate line to each candidate cell. The
 * reference reduces a seat's units to one vision source per 40-unit square, adds the seat's
 * buildings, and marks cells source by source. Random and generated tests hand identical input to
 * the reference and to the fast code and require byte-equal grids. The last group drives a Game,
 * whose grids depend on earlier updates, so the order of its steps matters. A change to sight
 * radii, bucket size or the tie rule must be made in the reference too, or the comparisons fail.
 */
#include "fow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fault.h"
#include "game.h"
#include "rng.h"

namespace kestavor {
namespace {

// ---------------------------------------------------------------------------------------------
// The plain rule, written as directly as possible; the fast implementation must agree with it
// on every cell.

void plain_reveal_circle(std::vector<std::uint8_t>& grid, const std::vector<Terrain>& terrain,
                         std::int32_t gw, std::int32_t gh, float x, float y, float radius,
                         float cell_size) {
  // Half the side of the square of candidate cells, in cells. A radius of -30 with cells of 20
  // gives ceil(-1.5) = -1 and returns at once, but -10 gives ceil(-0.5) = 0, so the source's own
  // cell is still examined.
  const std::int32_t R = trunc_i32(ceilf(radius / cell_size));
  if (R < 0) return;
  const std::int32_t sc = trunc_i32(x / cell_size);
  const std::int32_t sr = trunc_i32(y / cell_size);
  for (std::int32_t dr = -R; dr <= R; ++dr) {
    for (std::int32_t dc = -R; dc <= R; ++dc) {
      const std::int32_t c = sc + dc;
      const std::int32_t r = sr + dr;
      // The source may lie off the map, so its square can hang over an edge, and the bounds have
      // to be tested before the cell is indexed.
      if (r < 0 || c < 0 || r >= gh || c >= gw) continue;
      std::uint8_t& cell = grid[static_cast<std::size_t>(r * gw + c)];
      // Just the value 1 counts as already visible. Another non-zero byte, such as 2, is
      // overwritten with 1 if the cell turns out to be seen and is left alone otherwise.
      if (cell == 1) continue;
      const float fx = (static_cast<float>(c) + 0.5f) * cell_size - x;
      const float fy = (static_cast<float>(r) + 0.5f) * cell_size - y;
      // Distance is measured from the exact source position to the cell's centre, and a centre
      // lying exactly on the circle is inside. Squaring loses the sign, so a radius of -10 reaches
      // as far here as 10 would.
      if (fx * fx + fy * fy > radius * radius) continue;
      // The source's own cell needs no line, but it has already had to pass the distance test:
      // with radius 0 it is marked only if the source stands exactly on the cell's centre.
      if (dr == 0 && dc == 0) {
        cell = 1;
        continue;
      }
      const std::int32_t adc = std::abs(dc);
      const std::int32_t adr = std::abs(dr);
      const std::int32_t sx = sc < c ? 1 : -1;
      const std::int32_t sy = sr < r ? 1 : -1;
      // Integer line walk from the source cell (E, F) to the target, with e as the running error.
      // From (3, 3) to (7, 2), adc = 4 and adr = 1, so e starts at 3 and the walk visits (4, 3),
      // (5, 3), (6, 2), (7, 2).
      std::int32_t e = adc - adr;
      std::int32_t E = sc;
      std::int32_t F = sr;
      bool hidden = false;
      bool done = false;
      // The walk needs max(adc, adr) steps plus one round to notice that it has arrived, so this
      // bound leaves room to spare and merely guarantees that the loop ends.
      for (std::int32_t round = 0; round < adr + adc + 2 && !done && !hidden; ++round) {
        if (E == c && F == r) {
          done = true;
          break;
        }
        // Both tests below must use the error from before either step. Recomputing it after the
        // column step would change which cells a diagonal line passes through, and so what is
        // hidden.
        const std::int32_t e2 = 2 * e;
        if (e2 > -adr) {
          E += sx;
          e -= adr;
        }
        if (e2 < adc) {
          F += sy;
          e += adc;
        }
        // Neither end of the line blocks: a unit on a mountain can look out, and a mountain can
        // itself be seen. Line cells outside the map do not block either, which matters for
        // sources beyond the edge.
        const bool is_source = E == sc && F == sr;
        const bool is_target = E == c && F == r;
        const bool inside = E >= 0 && F >= 0 && E < gw && F < gh;
        if (!is_source && !is_target && inside &&
            terrain[static_cast<std::size_t>(F * gw + E)] == Terrain::Mountain) {
          hidden = true;
        }
      }
      if (!hidden) cell = 1;
    }
  }
}

// Computes a seat's whole grid from scratch, with no state carried over between calls, which is
// what makes it usable as the yardstick for code that reuses earlier results.
std::vector<std::uint8_t> plain_visibility(const std::vector<Unit>& units,
                                           const std::vector<Building>& buildings, const Map& map,
                                           float vision_mult, Seat seat) {
  std::vector<std::uint8_t> grid(map.grid_width * map.grid_height, 0);
  // The map's key order differs from the order in which units were seen, which is harmless:
  // circles only ever turn cells to 1, and whether a cell is seen does not depend on the other
  // circles.
  std::map<std::pair<std::int32_t, std::int32_t>, VisionSource> buckets;
  for (const Unit& u : units) {
    if (u.owner != seat) continue;
    const float base = u.unit_type == UnitType::Square   ? 160.0f
                       : u.unit_type == UnitType::Circle ? 130.0f
                                                         : 200.0f;
    const float r = base * vision_mult;
    // Buckets are 40 units wide whatever the map's cell size. Positions 402, 412 and 419 all fall
    // into bucket 10 on an axis and so share one source.
    const auto key = std::make_pair(trunc_i32(u.pos.x / 40.0f), trunc_i32(u.pos.y / 40.0f));
    auto it = buckets.find(key);
    // A new bucket starts at radius 0 with this unit's position, so with a multiplier of 0 the
    // first unit's position stays. The strict comparison on the next line lets the earlier unit
    // win when radii are equal.
    if (it == buckets.end()) it = buckets.emplace(key, VisionSource{u.pos, 0.0f}).first;
    if (r > it->second.radius) it->second = VisionSource{u.pos, r};
  }
  const auto gw = static_cast<std::int32_t>(map.grid_width);
  const auto gh = static_cast<std::int32_t>(map.grid_height);
  for (const auto& [key, src] : buckets) {
    plain_reveal_circle(grid, map.terrain, gw, gh, src.pos.x, src.pos.y, src.radius, map.cell_size);
  }
  // Buildings are not bucketed, so two close together both reveal, and their radii ignore the
  // vision multiplier.
  for (const Building& b : buildings) {
    if (b.owner != seat) continue;
    plain_reveal_circle(grid, map.terrain, gw, gh, b.pos.x, b.pos.y,
                        b.kind == BuildingKind::ArrowTower ? 200.0f : 140.0f, map.cell_size);
  }
  return grid;
}

// ---------------------------------------------------------------------------------------------
// Builders

Map flat_map(std::size_t w, std::size_t h) {
  // The cell size is left at Map's default. The tests count on it being 20, for example when they
  // treat 410 as the centre of column 20.
  Map m;
  m.grid_width = w;
  m.grid_height = h;
  m.terrain.assign(w * h, Terrain::Ground);
  m.building_grid.assign(w * h, 0);
  m.world_width = static_cast<float>(w) * kCellSize;
  m.world_height = static_cast<float>(h) * kCellSize;
  m.num_players = 2;
  return m;
}

void set_terrain(Map& m, std::int32_t col, std::int32_t row, Terrain t) {
  m.terrain[m.index(col, row)] = t;
}

// Random terrain: scattered mountain blobs of random size on ground, hills and slopes.
Map random_map(SeededRng& rng, std::size_t w, std::size_t h, std::uint32_t blobs) {
  // Ground cover is drawn first and the mountains are stamped over it, so overlapping blobs or
  // hills beneath them cannot thin a mountain out.
  Map m = flat_map(w, h);
  for (Terrain& t : m.terrain) {
    const std::uint32_t k = rng.below(10);
    t = k == 0 ? Terrain::Hill : k == 1 ? Terrain::Slope : Terrain::Ground;
  }
  for (std::uint32_t b = 0; b < blobs; ++b) {
    const auto cx = static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(w)));
    const auto cy = static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(h)));
    const auto rad = static_cast<std::int32_t>(rng.below(4));
    for (std::int32_t dy = -rad; dy <= rad; ++dy) {
      for (std::int32_t dx = -rad; dx <= rad; ++dx) {
        // The extra 1 fills out small blobs. Radius 0 is a single cell, radius 1 a full 3 by 3
        // block because 1 + 1 is not above 2, and radius 2 a 5 by 5 block without its four
        // corners.
        if (dx * dx + dy * dy > rad * rad + 1) continue;
        if (m.in_grid(cx + dx, cy + dy)) set_terrain(m, cx + dx, cy + dy, Terrain::Mountain);
      }
    }
  }
  return m;
}

Unit unit_at(Seat owner, UnitType type, float x, float y) {
  Unit u;
  u.owner = owner;
  u.unit_type = type;
  u.pos = {x, y};
  return u;
}

Building building_at(Seat owner, BuildingKind kind, float x, float y) {
  Building b;
  b.owner = owner;
  b.kind = kind;
  b.pos = {x, y};
  return b;
}

std::uint8_t at(const std::vector<std::uint8_t>& grid, const Map& m, std::int32_t c,
                std::int32_t r) {
  return grid[m.index(c, r)];
}

// Adds up the byte values, so the result is a count of visible cells only when the grid holds
// nothing but 0 and 1.
std::size_t count_ones(const std::vector<std::uint8_t>& g) {
  std::size_t n = 0;
  for (std::uint8_t v : g) n += v;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Hand-made maps

TEST(RevealCircle, MountainIsSeenButHidesWhatIsBehindIt) {
  Map m = flat_map(12, 12);
  set_terrain(m, 6, 3, Terrain::Mountain);
  std::vector<std::uint8_t> grid(m.terrain.size(), 0);
  // Source in cell (3, 3), reach 5 cells.
  reveal_circle(grid, m.terrain, 12, 12, 70.0f, 70.0f, 100.0f, 20.0f);
  EXPECT_EQ(at(grid, m, 3, 3), 1);
  EXPECT_EQ(at(grid, m, 5, 3), 1);
  EXPECT_EQ(at(grid, m, 6, 3), 1);  // the mountain itself
  // Both hidden cells are within range, with centres 80 and 100 away against a radius of 100, so
  // it is the mountain and not the distance that keeps them dark.
  EXPECT_EQ(at(grid, m, 7, 3), 0);  // right behind it on the same line
  EXPECT_EQ(at(grid, m, 8, 3), 0);
  // The line to this cell goes through (4, 3), (5, 3) and (6, 2), stepping up a row just before it
  // would meet the mountain at (6, 3).
  EXPECT_EQ(at(grid, m, 7, 2), 1);  // a line that passes beside it
  EXPECT_EQ(at(grid, m, 3, 8), 1);
  EXPECT_EQ(at(grid, m, 3, 9), 0);  // centre 130 away: outside the radius
  // A mountain under the source never blocks.
  std::vector<std::uint8_t> on_mountain(m.terrain.size(), 0);
  reveal_circle(on_mountain, m.terrain, 12, 12, 130.0f, 70.0f, 60.0f, 20.0f);
  EXPECT_EQ(at(on_mountain, m, 6, 3), 1);
  EXPECT_EQ(at(on_mountain, m, 8, 3), 1);
  EXPECT_EQ(at(on_mountain, m, 4, 3), 1);
}

TEST(RevealCircle, CellCentreExactlyAtTheRadiusIsInside) {
  Map m = flat_map(10, 10);
  std::vector<std::uint8_t> grid(m.terrain.size(), 0);
  // Source at the centre of cell (2, 2); the centre of cell (5, 2) is exactly 60 away.
  reveal_circle(grid, m.terrain, 10, 10, 50.0f, 50.0f, 60.0f, 20.0f);
  EXPECT_EQ(at(grid, m, 5, 2), 1);
  EXPECT_EQ(at(grid, m, 6, 2), 0);
  // This centre is 60 across and 20 down from the source: 3600 + 400 = 4000 exceeds 60 squared,
  // 3600. The cell tested before it is 80 away in a straight line.
  EXPECT_EQ(at(grid, m, 5, 3), 0);
}

TEST(RevealCircle, CircleCrossingTheEdgeMarksOnlyCellsInside) {
  Map m = flat_map(8, 6);
  // The map has 8 * 6 = 48 cells. The four extra bytes hold 7, a value the reveal never writes, so
  // a write running past the last row would show up in them.
  std::vector<std::uint8_t> grid(m.terrain.size() + 4, 7);  // guard bytes past the map
  std::fill(grid.begin(), grid.begin() + 48, 0);
  // The source stands in cell (0, 5), the bottom left corner, and reaches 10 cells, so its square
  // hangs over all four edges of the map.
  reveal_circle(grid, m.terrain, 8, 6, 5.0f, 115.0f, 200.0f, 20.0f);
  for (std::size_t i = 48; i < grid.size(); ++i) EXPECT_EQ(grid[i], 7);
  grid.resize(48);
  std::vector<std::uint8_t> want(48, 0);
  plain_reveal_circle(want, m.terrain, 8, 6, 5.0f, 115.0f, 200.0f, 20.0f);
  EXPECT_EQ(grid, want);
  EXPECT_GT(count_ones(grid), 0u);
}

TEST(RevealCircle, NegativeRadiusOfAtLeastOneCellRevealsNothing) {
  Map m = flat_map(6, 6);
  std::vector<std::uint8_t> grid(m.terrain.size(), 0);
  reveal_circle(grid, m.terrain, 6, 6, 50.0f, 50.0f, -30.0f, 20.0f);
  EXPECT_EQ(count_ones(grid), 0u);
  // Ten bytes are too few for 36 cells. The mismatch has to be reported as a fault instead of
  // being written through.
  EXPECT_THROW(reveal_circle(std::span<std::uint8_t>(grid.data(), 10), m.terrain, 6, 6, 50.0f,
                             50.0f, 30.0f, 20.0f),
               InternalFault);
}

class VisibilityTest : public ::testing::Test {
 protected:
  Map map = flat_map(40, 40);
  std::vector<Unit> units;
  std::vector<Building> buildings;
  // Shared by the calls within one test, so a later result would also be wrong if entries from an
  // earlier call survived in it.
  VisionBuckets buckets;

  std::vector<std::uint8_t> visible(float mult = 1.0f, Seat seat = 0) {
    return compute_visibility(units, buildings, map, mult, seat, buckets);
  }
};

TEST_F(VisibilityTest, OneSourcePerBucketTheFirstWithTheLargestRadius) {
  for (std::int32_t c = 0; c < 40; c += 3) set_terrain(map, c, 13, Terrain::Mountain);
  units = {unit_at(0, UnitType::Square, 402.0f, 402.0f)};
  const auto first_alone = visible();
  // 412 / 40 and 402 / 40 both give bucket 10, and two Squares have equal radii, so the earlier
  // unit stays the source and the grid must not change.
  units.push_back(unit_at(0, UnitType::Square, 412.0f, 402.0f));
  EXPECT_EQ(visible(), first_alone);
  // Both positions are in cell (20, 20) and so have the same sight lines, but distances differ.
  // The centre of cell (28, 20), at (570, 410), is 168 across from x = 402 and out of the 160
  // range, yet 158 from x = 412 and in it.
  units = {unit_at(0, UnitType::Square, 412.0f, 402.0f)};
  EXPECT_NE(visible(), first_alone);  // the second alone would see otherwise
  // A Triangle later in the same square takes over with its larger radius.
  units = {unit_at(0, UnitType::Square, 402.0f, 402.0f),
           unit_at(0, UnitType::Square, 412.0f, 402.0f),
           unit_at(0, UnitType::Triangle, 419.0f, 419.0f)};
  const auto with_triangle = visible();
  units = {unit_at(0, UnitType::Triangle, 419.0f, 419.0f)};
  EXPECT_EQ(with_triangle, visible());
  // Other seats' units and buildings reveal nothing for this one.
  units.push_back(unit_at(1, UnitType::Triangle, 100.0f, 100.0f));
  buildings.push_back(building_at(1, BuildingKind::ArrowTower, 700.0f, 100.0f));
  EXPECT_EQ(with_triangle, visible());
}

TEST_F(VisibilityTest, VisionMultiplierScalesUnitsOnly) {
  struct Case {
    UnitType type;
    float radius_at_1_5;
  };
  for (const Case& c : {Case{UnitType::Square, 240.0f}, Case{UnitType::Circle, 195.0f},
                        Case{UnitType::Triangle, 300.0f}}) {
    units = {unit_at(0, c.type, 410.0f, 410.0f)};  // centre of cell (20, 20)
    buildings.clear();
    const auto grid = visible(1.5f);
    // Rounds down to whole cells: 240 / 20 = 12, 300 / 20 = 15, and 195 / 20 = 9.75 gives 9. For
    // the Circle the next centre is 200 away, beyond 195, so the cell after the reach is dark in
    // each case.
    const auto reach = static_cast<std::int32_t>(c.radius_at_1_5 / 20.0f);
    EXPECT_EQ(at(grid, map, 20 + reach, 20), 1) << c.radius_at_1_5;
    EXPECT_EQ(at(grid, map, 20 + reach + 1, 20), 0) << c.radius_at_1_5;
    EXPECT_EQ(grid, plain_visibility(units, buildings, map, 1.5f, 0));
  }
  units.clear();
  buildings = {building_at(0, BuildingKind::Squarracks, 410.0f, 410.0f)};
  auto grid = visible(1.5f);
  // If the multiplier of 1.5 applied to buildings, 140 would become 210 and cell (28, 20), 160
  // away, would be lit.
  EXPECT_EQ(at(grid, map, 27, 20), 1);  // 140
  EXPECT_EQ(at(grid, map, 28, 20), 0);
  buildings = {building_at(0, BuildingKind::ArrowTower, 410.0f, 410.0f)};
  grid = visible(1.5f);
  EXPECT_EQ(at(grid, map, 30, 20), 1);  // 200
  EXPECT_EQ(at(grid, map, 31, 20), 0);
}

TEST_F(VisibilityTest, NoUnitsAndNoBuildingsSeeNothing) {
  units = {unit_at(1, UnitType::Square, 100.0f, 100.0f)};
  const auto grid = visible();
  // Seeing nothing still yields a full grid of 40 * 40 zeros, not an empty vector.
  EXPECT_EQ(grid.size(), 1600u);
  EXPECT_EQ(count_ones(grid), 0u);
}

// ---------------------------------------------------------------------------------------------
// The fast path against the plain rule on many random maps and layouts.

TEST(FogAgainstPlainRule, RandomCirclesOnPartlyVisibleGrids) {
  SeededRng rng(1234);
  // The list covers the odd ends of the rule: 0 marks a cell only from its exact centre, -10 can
  // still mark the source's own cell, -30 marks nothing, 19.999 and 20 straddle one cell's width,
  // and the largest exceed many of the maps.
  const float radii[] = {0.0f,   -10.0f, -30.0f, 5.0f,   19.999f, 20.0f,  130.0f, 140.0f,
                         160.0f, 195.0f, 200.0f, 240.0f, 300.0f,  620.0f, 700.0f, 1000.0f};
  for (int round = 0; round < 300; ++round) {
    const std::size_t w = 5 + rng.below(60);
    const std::size_t h = 5 + rng.below(60);
    const Map m = random_map(rng, w, h, rng.below(static_cast<std::uint32_t>(w * h / 8 + 1)));
    std::vector<std::uint8_t> fast(w * h, 0);
    for (std::uint8_t& v : fast) {
      const std::uint32_t k = rng.below(16);
      // A 2 tells apart code that tests for exactly 1 from code that tests for non-zero: it must
      // become 1 where the circle sees the cell and stay 2 elsewhere.
      v = k < 2 ? 1 : k == 2 ? 2 : 0;  // a few bytes that are neither 0 nor 1
    }
    std::vector<std::uint8_t> plain = fast;
    // The circles pile up on the same two grids, so the later ones meet cells that earlier ones
    // revealed. Comparing after each circle names the first that differs.
    for (int k = 0; k < 6; ++k) {
      const float x = rng.range_f32(-300.0f, m.world_width + 300.0f);
      const float y = rng.range_f32(-300.0f, m.world_height + 300.0f);
      const float radius = radii[rng.below(16)];
      reveal_circle(fast, m.terrain, w, h, x, y, radius, m.cell_size);
      plain_reveal_circle(plain, m.terrain, static_cast<std::int32_t>(w),
                          static_cast<std::int32_t>(h), x, y, radius, m.cell_size);
      ASSERT_EQ(fast, plain) << "round " << round << " circle " << k << " at (" << x << ", " << y
                             << ") radius " << radius;
    }
  }
}

TEST(FogAgainstPlainRule, RandomMapsAndUnitLayouts) {
  SeededRng rng(99);
  // A multiplier of 0 gives every unit radius 0. The repeated 1.0 makes the unbuffed case come up
  // more often.
  const float mults[] = {1.0f, 1.0f, 1.25f, 1.5f, 2.0f, 3.5f, 0.0f};
  // Kept outside the loop so that the same buckets serve maps, seats and unit counts of changing
  // size, as a long-lived caller's would.
  VisionBuckets buckets;
  for (int round = 0; round < 120; ++round) {
    const std::size_t w = 20 + rng.below(50);
    const std::size_t h = 20 + rng.below(50);
    const Map m = random_map(rng, w, h, rng.below(static_cast<std::uint32_t>(w * h / 6 + 1)));
    std::vector<Unit> units;
    const std::uint32_t n = rng.below(150);
    // Units cluster around a few points, as armies do, with some strays past the edge.
    const float cx = rng.range_f32(0.0f, m.world_width);
    const float cy = rng.range_f32(0.0f, m.world_height);
    for (std::uint32_t i = 0; i < n; ++i) {
      const bool stray = rng.below(10) == 0;
      const float x = stray ? rng.range_f32(-50.0f, m.world_width + 50.0f)
                            : cx + rng.range_f32(-200.0f, 200.0f);
      const float y = stray ? rng.range_f32(-50.0f, m.world_height + 50.0f)
                            : cy + rng.range_f32(-200.0f, 200.0f);
      const auto type = static_cast<UnitType>(rng.below(3));
      // Units are spread over seats 0 to 2 but buildings below only over 0 and 1, so seat 2 has to
      // see through its units alone.
      const auto owner = static_cast<Seat>(rng.below(3));
      units.push_back(unit_at(owner, type, x, y));
    }
    std::vector<Building> buildings;
    const std::uint32_t nb = rng.below(10);
    for (std::uint32_t i = 0; i < nb; ++i) {
      const float x = rng.range_f32(0.0f, m.world_width);
      const float y = rng.range_f32(0.0f, m.world_height);
      const auto kind = static_cast<BuildingKind>(rng.below(5));
      buildings.push_back(building_at(static_cast<Seat>(rng.below(2)), kind, x, y));
    }
    const float mult = mults[rng.below(7)];
    for (Seat seat = 0; seat < 3; ++seat) {
      ASSERT_EQ(compute_visibility(units, buildings, m, mult, seat, buckets),
                plain_visibility(units, buildings, m, mult, seat))
          << "round " << round << " seat " << int{seat} << " mult " << mult;
    }
  }
}

TEST(FogAgainstPlainRule, GeneratedMaps) {
  VisionBuckets buckets;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    // The second argument runs 3, 4, 2, 3 over the four seeds, so the generator is tried with
    // different values of it.
    const Map m = generate_map(seed, 2 + seed % 3, standard_terrain_config(false, false),
                               kWorldWidth, kWorldHeight);
    SeededRng rng(seed * 31);
    for (int layout = 0; layout < 6; ++layout) {
      std::vector<Unit> units;
      std::vector<Building> buildings;
      const std::uint32_t n = 20 + rng.below(300);
      for (std::uint32_t i = 0; i < n; ++i) {
        const float x = rng.range_f32(0.0f, kWorldWidth);
        const float y = rng.range_f32(0.0f, kWorldHeight);
        const auto type = static_cast<UnitType>(rng.below(3));
        units.push_back(unit_at(static_cast<Seat>(rng.below(2)), type, x, y));
      }
      for (const Vec2 p : m.spawn_positions) {
        // Each spawn gets a tower of seat 0 with a building of seat 1 beside it, so both compared
        // seats look out from the same neighbourhoods but with radii of 200 and 140.
        buildings.push_back(building_at(0, BuildingKind::ArrowTower, p.x, p.y));
        buildings.push_back(building_at(1, BuildingKind::Hematite, p.x + 60.0f, p.y));
      }
      const float mult = layout % 3 == 0 ? 1.0f : layout % 3 == 1 ? 1.3f : 2.2f;
      for (Seat seat = 0; seat < 2; ++seat) {
        ASSERT_EQ(compute_visibility(units, buildings, m, mult, seat, buckets),
                  plain_visibility(units, buildings, m, mult, seat))
            << "seed " << seed << " layout " << layout << " seat " << int{seat};
      }
    }
  }
}

TEST(VisionBucketsMap, KeepsFirstSeenOrderAndGrowsPastItsCapacity) {
  VisionBuckets b;
  b.clear(2);
  for (std::int32_t i = 0; i < 500; ++i) {
    b.find_or_insert({i, -i}, VisionSource{{static_cast<float>(i), 0.0f}, 1.0f});
  }
  EXPECT_EQ(b.size(), 500u);
  for (std::int32_t i = 0; i < 500; ++i) {
    // The key already exists, so the source passed in must be ignored and the stored one returned.
    // Getting x = i back for all 500 also shows that growing lost or mixed up no entry.
    VisionSource& s = b.find_or_insert({i, -i}, VisionSource{});
    EXPECT_EQ(s.pos.x, static_cast<float>(i));
  }
  EXPECT_EQ(b.keys[17], (VisionBucketKey{17, -17}));
  b.clear(0);
  EXPECT_EQ(b.size(), 0u);
  // This key was stored with radius 1 before the clear. Getting 0 proves that the old entry is
  // gone, and that inserting works after clearing with a capacity of 0.
  EXPECT_EQ(b.find_or_insert({3, -3}, VisionSource{}).radius, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The Game's grids.

class GameFogTest : public ::testing::Test {
 protected:
  Game game;
  void SetUp() override { game.map = flat_map(30, 20); }
};

TEST_F(GameFogTest, ExploredStartsAsVisibleThenOnlyGrows) {
  set_terrain(game.map, 10, 10, Terrain::Mountain);
  EXPECT_TRUE(game.fow_grids[0].empty());
  EXPECT_TRUE(game.explored_grids[0].empty());
  game.units = {unit_at(0, UnitType::Square, 100.0f, 100.0f)};
  game.update_fow(0);
  EXPECT_EQ(game.fow_grids[0].size(), 600u);
  EXPECT_EQ(game.explored_grids[0], game.fow_grids[0]);
  // A copy, needed because the next update changes the seat's grid. The references taken further
  // down show the contents after that update.
  const auto first = game.fow_grids[0];
  game.units[0].pos = {450.0f, 300.0f};
  game.buffs[0].vision_mult = 1.5f;
  game.update_fow(0);
  const auto& vis = game.fow_grids[0];
  const auto& exp = game.explored_grids[0];
  // Without a real change of view, the check that explored is the union of both grids would prove
  // nothing.
  EXPECT_NE(vis, first);
  for (std::size_t i = 0; i < vis.size(); ++i) {
    EXPECT_EQ(exp[i], (vis[i] | first[i])) << i;
  }
  EXPECT_EQ(vis, plain_visibility(game.units, game.buildings, game.map, 1.5f, 0));
  // Losing everything: nothing visible, the explored grid keeps what it had.
  const auto explored_before = exp;
  game.units.clear();
  game.update_fow(0);
  EXPECT_EQ(count_ones(game.fow_grids[0]), 0u);
  EXPECT_EQ(game.explored_grids[0], explored_before);
  // Other seats are untouched.
  EXPECT_TRUE(game.fow_grids[1].empty());
}

TEST_F(GameFogTest, ExploredOfTheWrongLengthIsReset) {
  // Five ones on a map of 600 cells. Were they carried over, the first five cells of row 0 would
  // stay explored, though they lie well outside the building's 140 range, and the comparison would
  // fail.
  game.explored_grids[2].assign(5, 1);
  game.buildings = {building_at(2, BuildingKind::Hematite, 300.0f, 200.0f)};
  game.update_fow(2);
  EXPECT_EQ(game.explored_grids[2], game.fow_grids[2]);
}

TEST_F(GameFogTest, RevealAllSetsBothGridsToOnes) {
  game.map = flat_map(125, 125);
  // Fills the seat's grids with zeros first, as it has no units or buildings, so the reveal has to
  // overwrite existing grids and not just create them.
  game.update_fow(3);
  game.reveal_all_fow(3);
  EXPECT_EQ(game.fow_grids[3], std::vector<std::uint8_t>(125 * 125, 1));
  EXPECT_EQ(game.explored_grids[3], std::vector<std::uint8_t>(125 * 125, 1));
  game.map = flat_map(0, 0);
  game.reveal_all_fow(4);
  EXPECT_TRUE(game.fow_grids[4].empty());
}

// An update reuses the seat's last grid (or its buildings' circles) only while every input is
// bit for bit the same. After each change below, applied one after another to one game, the
// seat's grids must be those of a fresh computation, however small the change.
TEST_F(GameFogTest, EveryUpdateAfterAnyChangeEqualsAFreshComputation) {
  struct Change {
    const char* what;
    // True demands a different grid after the change. False makes no claim either way: it also
    // marks entries that may alter the view, such as the negative zero one.
    bool shows;  // the change alters the seat's visible grid, so a stale grid would fail
    std::function<void(Game&)> apply;
  };
  // Moves a float to its neighbouring representable value, the smallest change there is, which a
  // comparison with a tolerance would miss.
  const auto nudge = [](float& v, float toward) { v = std::nextafter(v, toward); };
  // The entries form one running story, so their order and their indices belong together. After
  // the unit at index 1 dies and a Square is inserted at the front, for example, units[1] is the
  // Triangle at (410, 410). Inserting or moving an entry can change what later ones act on.
  const std::vector<Change> changes = {
      {"nothing", false, [](Game&) {}},
      {"nothing again", false, [](Game&) {}},
      // The centre of cell (28, 20) lies exactly 160 from the Square at (410, 410): one ulp
      // to the left puts it outside.
      {"unit moved by one ulp", true, [&](Game& g) { nudge(g.units[0].pos.x, 0.0f); }},
      {"unit moved back", true, [&](Game& g) { nudge(g.units[0].pos.x, 1000.0f); }},
      {"unit moved to another bucket", true, [](Game& g) { g.units[1].pos.y += 45.0f; }},
      {"unit type changed", true, [](Game& g) { g.units[0].unit_type = UnitType::Triangle; }},
      {"unit of the other seat moved", false, [](Game& g) { g.units[2].pos.x += 3.0f; }},
      {"unit changed seat", true, [](Game& g) { g.units[2].owner = 0; }},
      {"unit died", true, [](Game& g) { g.units.erase(g.units.begin() + 1); }},
      {"units reordered in one bucket", false,
       [](Game& g) {
         // The Square becomes the first unit of the Triangle's bucket, but its radius of 160 loses
         // to 200, so the source and the visible grid stay the same.
         g.units.insert(g.units.begin(), unit_at(0, UnitType::Square, 412.0f, 401.0f));
       }},
      // The Triangle at (410, 410) is its bucket's source; the centre of cell (30, 20) lies
      // exactly 200 from it.
      {"vision buff of one ulp", true, [&](Game& g) { nudge(g.buffs[0].vision_mult, 0.0f); }},
      {"vision buff gained", true, [](Game& g) { g.buffs[0].vision_mult = 1.25f; }},
      // The centre of cell (27, 5) lies exactly 140 from the Squarracks at (410, 110).
      {"building moved by one ulp", true, [&](Game& g) { nudge(g.buildings[0].pos.x, 0.0f); }},
      {"building became a tower", true,
       [](Game& g) { g.buildings[0].kind = BuildingKind::ArrowTower; }},
      {"other seat's building destroyed", false, [](Game& g) { g.buildings.pop_back(); }},
      {"building destroyed", true, [](Game& g) { g.buildings.erase(g.buildings.begin()); }},
      {"building built", true,
       [](Game& g) {
         g.buildings.push_back(building_at(0, BuildingKind::Hematite, 250.0f, 650.0f));
       }},
      {"building captured", true, [](Game& g) { g.buildings[0].owner = 1; }},
      // Right beside the Triangle's cell and the Hematite's.
      {"mountains raised", true,
       [](Game& g) {
         // Only the terrain changes here, with units and buildings as they were, so a reuse check
         // that looked at those alone would keep a stale grid. The cells adjoin the Triangle's
         // (20, 20) and the Hematite's (12, 32).
         set_terrain(g.map, 21, 20, Terrain::Mountain);
         set_terrain(g.map, 13, 32, Terrain::Mountain);
       }},
      {"mountain lowered beside the unit", true,
       [](Game& g) { set_terrain(g.map, 21, 20, Terrain::Ground); }},
      {"mountain lowered beside the building", true,
       [](Game& g) { set_terrain(g.map, 13, 32, Terrain::Ground); }},
      {"cell size changed", true, [](Game& g) { g.map.cell_size = 25.0f; }},
      {"cell size back", true, [](Game& g) { g.map.cell_size = kCellSize; }},
      {"position of negative zero", false,
       [](Game& g) {
         // Negative and positive zero compare equal but differ in their bits. The grid has to be
         // right after both this entry and the next, whichever way the inputs are compared.
         g.units[0].pos = {-0.0f, 410.0f};
       }},
      {"position of zero", false,
       [](Game& g) {
         g.units[0].pos = {0.0f, 410.0f};
       }},
      // A source off the map goes through the plain rule, also when only another unit moves.
      {"unit off the map", true,
       [](Game& g) {
         // The Square stays off the map for the next entry, which moves only the Triangle.
         g.units[0].pos = {-30.0f, 410.0f};
       }},
      {"another unit moved", true, [](Game& g) { g.units[1].pos.x += 45.0f; }},
      {"everything revealed", false, [](Game& g) { g.reveal_all_fow(0); }},
      {"visible grid overwritten", false,
       [](Game& g) { g.fow_grids[0].assign(g.fow_grids[0].size(), 0); }},
      {"explored grid cleared", false, [](Game& g) { g.explored_grids[0].clear(); }},
      {"the other seat updated", false, [](Game& g) { g.update_fow(1); }},
      {"all units gone", true, [](Game& g) { g.units.clear(); }},
      {"all buildings gone", true, [](Game& g) { g.buildings.clear(); }},
  };
  game.map = flat_map(40, 40);
  for (std::int32_t c = 24; c < 34; c += 2) set_terrain(game.map, c, 17, Terrain::Mountain);
  game.units = {unit_at(0, UnitType::Square, 410.0f, 410.0f),
                unit_at(0, UnitType::Circle, 300.0f, 520.0f),
                unit_at(1, UnitType::Triangle, 650.0f, 650.0f)};
  game.buildings = {building_at(0, BuildingKind::Squarracks, 410.0f, 110.0f),
                    building_at(0, BuildingKind::ArrowTower, 150.0f, 150.0f),
                    building_at(1, BuildingKind::Circhery, 700.0f, 700.0f)};
  game.update_fow(0);
  for (const Change& change : changes) {
    const std::vector<std::uint8_t> before = game.fow_grids[0];
    change.apply(game);
    // Copied after the change and before the update, because some changes alter this grid
    // directly, by revealing everything or by clearing it.
    std::vector<std::uint8_t> explored = game.explored_grids[0];
    game.update_fow(0);
    const auto fresh =
        plain_visibility(game.units, game.buildings, game.map, game.buffs[0].vision_mult, 0);
    ASSERT_EQ(game.fow_grids[0], fresh) << change.what;
    // A grid of the wrong length, here an emptied one, starts again from zeros, so what was
    // explored before is forgotten and not restored.
    if (explored.size() != fresh.size()) explored.assign(fresh.size(), 0);
    for (std::size_t i = 0; i < fresh.size(); ++i) explored[i] |= fresh[i];
    ASSERT_EQ(game.explored_grids[0], explored) << change.what;
    // Guards the test itself: if a change meant to show had no effect, a stale grid would pass the
    // comparison above unnoticed.
    if (change.shows) {
      EXPECT_NE(game.fow_grids[0], before) << change.what << " should show";
    }
  }
}

TEST_F(GameFogTest, SeatEightOrMoreIsAnInternalFault) {
  // Seat 7 is the highest that is accepted, and updating it works even with no units or buildings
  // on the map.
  EXPECT_NO_THROW(game.update_fow(7));
  EXPECT_THROW(game.update_fow(8), InternalFault);
  EXPECT_THROW(game.update_fow(1000), InternalFault);
  EXPECT_THROW(game.reveal_all_fow(8), InternalFault);
}

}  // namespace
}  // namespace kestavor
