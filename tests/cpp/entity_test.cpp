#include "entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fault.h"
#include "game.h"
#include "rng.h"

namespace kestavor {
namespace {

Unit make_unit(EntityId id, Seat owner, float x, float y) {
  Unit u;
  u.id = id;
  u.owner = owner;
  u.pos = {x, y};
  u.prev_pos = u.pos;
  return u;
}

std::vector<std::size_t> collect(const SpatialGrid& g, float x, float y, float r) {
  std::vector<std::size_t> out;
  for (std::size_t i : g.query(x, y, r)) out.push_back(i);
  return out;
}

// The same through visit_until, which skips the empty cells by the grid's occupancy bits.
std::vector<std::size_t> collect_visited(const SpatialGrid& g, float x, float y, float r) {
  std::vector<std::size_t> out;
  g.visit_until(g.rect(x, y, r), [&](std::size_t i) {
    out.push_back(i);
    return false;
  });
  return out;
}

class UnitGridTest : public ::testing::Test {
 protected:
  SpatialGrid grid = SpatialGrid::create(kWorldWidth, kWorldHeight, 0.05f);
  std::vector<Unit> units;

  void rebuild() { grid.rebuild_units(units); }
};

TEST(SpatialGridCreate, CellCountsOfTheStandardWorld) {
  const SpatialGrid units = SpatialGrid::create(2500.0f, 2500.0f, 0.05f);
  EXPECT_EQ(units.cols, 127u);
  EXPECT_EQ(units.rows, 127u);
  EXPECT_EQ(units.cells.size(), 127u * 127u);
  EXPECT_TRUE(units.dirty.empty());
  const SpatialGrid buildings = SpatialGrid::create(2500.0f, 2500.0f, 0.005f);
  EXPECT_EQ(buildings.cols, 14u);
  EXPECT_EQ(buildings.rows, 14u);
  // Even an empty world keeps two cells per axis, so a query always has a cell to visit.
  const SpatialGrid empty = SpatialGrid::create(0.0f, -5.0f, 0.05f);
  EXPECT_EQ(empty.cols, 2u);
  EXPECT_EQ(empty.rows, 2u);
  EXPECT_TRUE(collect(empty, 0.0f, 0.0f, 100.0f).empty());
}

TEST_F(UnitGridTest, EntitiesOutsideTheWorldAreFiledInEdgeCells) {
  units = {make_unit(1, 0, -5.0f, 10.0f), make_unit(2, 0, 2600.0f, 10.0f),
           make_unit(3, 0, 10.0f, -1e30f),
           make_unit(4, 0, std::numeric_limits<float>::quiet_NaN(), 2600.0f)};
  rebuild();
  EXPECT_EQ(grid.entity_cells[0], 0u);           // column 0, row 0
  EXPECT_EQ(grid.entity_cells[1], 126u);         // column 126, row 0
  EXPECT_EQ(grid.entity_cells[2], 0u);           // column 0, row 0
  EXPECT_EQ(grid.entity_cells[3], 126u * 127u);  // column 0, row 126
  EXPECT_EQ(collect(grid, 0.0f, 0.0f, 0.0f), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(collect(grid, 2540.0f, 0.0f, 0.0f), (std::vector<std::size_t>{1}));
  // dirty: each filled cell once, in first-filled order.
  EXPECT_EQ(grid.dirty, (std::vector<std::uint32_t>{0u, 126u, 126u * 127u}));
}

TEST_F(UnitGridTest, QueryRectangleClampsToTheGrid) {
  GridRect r = grid.rect(10.0f, 10.0f, 0.0f);
  EXPECT_EQ(std::tie(r.c0, r.c1, r.r0, r.r1), std::make_tuple(0u, 0u, 0u, 0u));
  r = grid.rect(10.0f, 10.0f, 30.0f);
  EXPECT_EQ(std::tie(r.c0, r.c1, r.r0, r.r1), std::make_tuple(0u, 2u, 0u, 2u));
  r = grid.rect(2490.0f, 5000.0f, 100.0f);
  EXPECT_EQ(std::tie(r.c0, r.c1, r.r0, r.r1), std::make_tuple(119u, 126u, 126u, 126u));
  r = grid.rect(std::numeric_limits<float>::quiet_NaN(), 10.0f, 1e30f);
  EXPECT_EQ(std::tie(r.c0, r.c1, r.r0, r.r1), std::make_tuple(0u, 0u, 0u, 126u));
}

TEST_F(UnitGridTest, QueryVisitsRowsThenColumnsThenListOrder) {
  // One unit in each of nine cells around (30, 30), listed out of cell order, plus a second
  // unit in cell (1, 1) late in the list and one unit outside the rectangle.
  const float c[3] = {10.0f, 30.0f, 50.0f};
  const int order[9] = {8, 3, 5, 0, 4, 7, 1, 6, 2};  // list position -> cell (col, row) number
  for (int k = 0; k < 9; ++k) {
    const int cell = order[k];
    units.push_back(make_unit(static_cast<EntityId>(k), 0, c[cell % 3], c[cell / 3]));
  }
  units.push_back(make_unit(9, 0, 25.0f, 25.0f));   // cell (1, 1), after the first one there
  units.push_back(make_unit(10, 0, 90.0f, 30.0f));  // cell (4, 1), outside
  rebuild();
  // Cells in query order are numbers 0..8; their list positions: 3, 6, 8, 1, 4 and 9, 2, 7, 5, 0.
  EXPECT_EQ(collect(grid, 30.0f, 30.0f, 20.0f),
            (std::vector<std::size_t>{3, 6, 8, 1, 4, 9, 2, 7, 5, 0}));
}

TEST_F(UnitGridTest, RebuildClearsWhatTheLastOneFilled) {
  units = {make_unit(1, 0, 100.0f, 100.0f), make_unit(2, 0, 105.0f, 101.0f),
           make_unit(3, 1, 900.0f, 400.0f)};
  rebuild();
  EXPECT_EQ(collect(grid, 100.0f, 100.0f, 10.0f), (std::vector<std::size_t>{0, 1}));
  units.erase(units.begin());
  rebuild();
  EXPECT_EQ(collect(grid, 100.0f, 100.0f, 10.0f), (std::vector<std::size_t>{0}));
  EXPECT_EQ(collect(grid, 900.0f, 400.0f, 0.0f), (std::vector<std::size_t>{1}));
  units.clear();
  rebuild();
  EXPECT_TRUE(grid.dirty.empty());
  for (const GridCell& cell : grid.cells) EXPECT_EQ(cell.count, 0u);
  EXPECT_TRUE(collect(grid, 1250.0f, 1250.0f, 5000.0f).empty());
}

// The query order against a brute-force ordering, on random layouts and random rectangles,
// across successive rebuilds of one grid.
TEST_F(UnitGridTest, QueryOrderMatchesBruteForceOnRandomLayouts) {
  SeededRng rng(7);
  for (int round = 0; round < 40; ++round) {
    units.clear();
    const std::uint32_t n = rng.below(300);
    for (std::uint32_t i = 0; i < n; ++i) {
      const float x = rng.range_f32(-100.0f, 2600.0f);
      const float y = rng.range_f32(-100.0f, 2600.0f);
      units.push_back(make_unit(i, 0, x, y));
    }
    rebuild();
    for (int q = 0; q < 20; ++q) {
      const float x = rng.range_f32(-200.0f, 2700.0f);
      const float y = rng.range_f32(-200.0f, 2700.0f);
      const float r = rng.range_f32(0.0f, 400.0f);
      const GridRect rect = grid.rect(x, y, r);
      std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> expected;
      for (std::size_t i = 0; i < units.size(); ++i) {
        const std::size_t col =
            std::min<std::size_t>(trunc_usize(units[i].pos.x * 0.05f), grid.cols - 1);
        const std::size_t row =
            std::min<std::size_t>(trunc_usize(units[i].pos.y * 0.05f), grid.rows - 1);
        if (col >= rect.c0 && col <= rect.c1 && row >= rect.r0 && row <= rect.r1) {
          expected.emplace_back(row, col, i);
        }
      }
      std::sort(expected.begin(), expected.end());
      std::vector<std::size_t> want;
      for (const auto& e : expected) want.push_back(std::get<2>(e));
      ASSERT_EQ(collect(grid, x, y, r), want) << "round " << round << " query " << q;
      ASSERT_EQ(collect_visited(grid, x, y, r), want) << "round " << round << " query " << q;
    }
  }
}

TEST(SpatialGridBuildings, RebuildTakesAnyPositionedRecords) {
  SpatialGrid g = SpatialGrid::create(kWorldWidth, kWorldHeight, 0.005f);
  std::vector<Building> buildings(3);
  buildings[0].pos = {1000.0f, 1000.0f};
  buildings[1].pos = {100.0f, 100.0f};
  buildings[2].pos = {1100.0f, 1050.0f};
  g.rebuild(buildings);
  EXPECT_EQ(collect(g, 1050.0f, 1050.0f, 10.0f), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(collect(g, 0.0f, 0.0f, 10000.0f), (std::vector<std::size_t>{1, 0, 2}));
}

TEST_F(UnitGridTest, NearestEnemyKeepsTheFirstFoundOnTies) {
  // Searcher at (200, 200) in cell (10, 10). Enemies at distance 40 straight up (row 8) and
  // straight down (row 12), listed bottom first: the row-8 one wins.
  units = {make_unit(1, 0, 200.0f, 200.0f), make_unit(2, 1, 200.0f, 240.0f),
           make_unit(3, 1, 200.0f, 160.0f), make_unit(4, 0, 201.0f, 200.0f)};
  rebuild();
  auto hit = nearest_enemy_unit(grid, units, units[0], 60.0f, 3600.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, 3u);
  EXPECT_EQ(hit->second, 1600.0f);
  // Two at the same distance in one cell: the earlier in the list.
  units = {make_unit(1, 0, 200.0f, 200.0f), make_unit(2, 1, 210.0f, 205.0f),
           make_unit(3, 1, 205.0f, 210.0f), make_unit(4, 1, 205.0f, 201.0f)};
  rebuild();
  hit = nearest_enemy_unit(grid, units, units[0], 60.0f, 3600.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, 4u);  // strictly closer than the tied pair
  units.pop_back();
  rebuild();
  hit = nearest_enemy_unit(grid, units, units[0], 60.0f, 3600.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, 2u);
  EXPECT_EQ(hit->second, 125.0f);
}

TEST_F(UnitGridTest, NearestEnemyTiesInOneRowGoToTheLowerColumn) {
  // Searcher at (200, 200); tied enemies 40 to the west (column 8) and east (column 12), the
  // eastern one first in the list: the western one is met first. Likewise across rows 2 and 3:
  // the row-2 enemy wins even though it is listed later.
  units = {make_unit(1, 0, 200.0f, 200.0f), make_unit(2, 1, 240.0f, 200.0f),
           make_unit(3, 1, 160.0f, 200.0f)};
  rebuild();
  auto hit = nearest_enemy_unit(grid, units, units[0], 60.0f, 3600.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, 3u);
  units = {make_unit(1, 0, 50.0f, 55.0f), make_unit(2, 1, 50.0f, 65.0f),
           make_unit(3, 1, 50.0f, 45.0f)};
  rebuild();
  hit = nearest_enemy_unit(grid, units, units[0], 20.0f, 400.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, 3u);
  EXPECT_EQ(hit->second, 100.0f);
}

TEST_F(UnitGridTest, NaNDistanceNeverPassesTheRadiusTest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN enemy is filed in column 0, inside the rectangle, and met before the real one.
  units = {make_unit(1, 0, 10.0f, 10.0f), make_unit(2, 1, nan, 10.0f),
           make_unit(3, 1, 30.0f, 10.0f)};
  rebuild();
  const auto hit = nearest_enemy_unit(grid, units, units[0], 50.0f, 2500.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, 3u);
  EXPECT_EQ(hit->second, 400.0f);
  units.pop_back();
  rebuild();
  EXPECT_FALSE(nearest_enemy_unit(grid, units, units[0], 50.0f, 1e30f).has_value());
  EXPECT_FALSE(any_enemy_unit_within(grid, units, units[0], 50.0f, 1e30f));
  EXPECT_EQ(first_seat_unit_within(grid, units, 1, units[0].pos, 50.0f, 1e30f), std::nullopt);
}

TEST_F(UnitGridTest, RadiusTestIsInclusiveAndExact) {
  // Enemy at distance exactly 50 and one a hair beyond; the rectangle covers both.
  units = {make_unit(1, 0, 200.0f, 200.0f), make_unit(2, 1, 250.0f, 200.0f),
           make_unit(3, 1, 200.0f, 150.0f - 0.001f)};
  rebuild();
  auto hit = nearest_enemy_unit(grid, units, units[0], 100.0f, 2500.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, 2u);
  units.erase(units.begin() + 1);
  rebuild();
  EXPECT_FALSE(nearest_enemy_unit(grid, units, units[0], 100.0f, 2500.0f).has_value());
  EXPECT_FALSE(any_enemy_unit_within(grid, units, units[0], 100.0f, 2500.0f));
  EXPECT_TRUE(any_enemy_unit_within(grid, units, units[0], 100.0f, 2501.0f));
  // Own units never count, the searcher included.
  units = {make_unit(1, 0, 200.0f, 200.0f), make_unit(2, 0, 201.0f, 200.0f)};
  rebuild();
  EXPECT_FALSE(any_enemy_unit_within(grid, units, units[0], 100.0f, 1e9f));
  EXPECT_FALSE(nearest_enemy_unit(grid, units, units[0], 100.0f, 1e9f).has_value());
}

TEST_F(UnitGridTest, SeatSearchesAndFold) {
  units = {make_unit(1, 2, 500.0f, 530.0f), make_unit(2, 1, 505.0f, 505.0f),
           make_unit(3, 2, 510.0f, 490.0f), make_unit(4, 2, 900.0f, 900.0f)};
  rebuild();
  const Vec2 p{500.0f, 500.0f};
  // Seat 2's unit in row 24 (y 490) comes before the one in row 26 (y 530).
  EXPECT_EQ(first_seat_unit_within(grid, units, 2, p, 40.0f, 1600.0f),
            std::optional<std::size_t>(2));
  EXPECT_EQ(first_seat_unit_within(grid, units, 2, p, 40.0f, 150.0f), std::nullopt);
  EXPECT_EQ(first_seat_unit_within(grid, units, 3, p, 40.0f, 1600.0f), std::nullopt);
  EXPECT_TRUE(any_seat_unit_within(grid, units, 1, p, 40.0f, 50.0f));
  EXPECT_FALSE(any_seat_unit_within(grid, units, 1, p, 40.0f, 49.0f));
  // The fold sees every index of the rectangle in query order, whatever the owner.
  const auto seen = for_each_in_query(
      grid, units, p, 40.0f,
      [](std::vector<std::size_t> acc, std::size_t i) {
        acc.push_back(i);
        return acc;
      },
      std::vector<std::size_t>{});
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 1, 0}));
  const int count = for_each_in_query(
      grid, units, Vec2{0.0f, 0.0f}, 1e6f, [](int acc, std::size_t) { return acc + 1; }, 0);
  EXPECT_EQ(count, 4);
}

TEST_F(UnitGridTest, StaleIndexIsAnInternalFault) {
  units = {make_unit(1, 0, 100.0f, 100.0f), make_unit(2, 1, 110.0f, 100.0f)};
  rebuild();
  units.pop_back();
  EXPECT_THROW(nearest_enemy_unit(grid, units, units[0], 50.0f, 2500.0f), InternalFault);
  EXPECT_THROW(any_seat_unit_within(grid, units, 1, units[0].pos, 50.0f, 2500.0f), InternalFault);
  EXPECT_THROW(for_each_in_query(
                   grid, units, units[0].pos, 50.0f, [](int a, std::size_t) { return a; }, 0),
               InternalFault);
}

// Id lookups: a binary search while the ids increase along the list, the map otherwise (after
// next_id wrapped, or a repeated id); either way the first record with the id is found.
struct IdLookupCase {
  const char* name;
  std::vector<EntityId> ids;
  bool increasing;
  std::vector<std::pair<EntityId, std::optional<std::size_t>>> finds;
};

void PrintTo(const IdLookupCase& c, std::ostream* os) { *os << c.name; }

class IdLookupTest : public ::testing::TestWithParam<IdLookupCase> {};

TEST_P(IdLookupTest, FindsTheFirstRecordWithTheId) {
  const IdLookupCase& c = GetParam();
  std::vector<Unit> units;
  for (const EntityId id : c.ids) units.push_back(make_unit(id, 0, 0.0f, 0.0f));
  EXPECT_EQ(ids_increasing(units), c.increasing);
  const IdLookup<Unit> lookup(units);
  for (const auto& [id, want] : c.finds) EXPECT_EQ(lookup.find(id), want) << "id " << id;
  EXPECT_EQ(IdLookup<Unit>().find(c.ids.empty() ? 0 : c.ids.front()), std::nullopt);
}

constexpr EntityId kTopId = std::numeric_limits<EntityId>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, IdLookupTest,
    ::testing::Values(
        IdLookupCase{"Empty", {}, true, {{0, std::nullopt}}},
        IdLookupCase{"Increasing",
                     {3, 8, 9, 20, kTopId},
                     true,
                     {{3, 0}, {9, 2}, {20, 3}, {kTopId, 4}, {0, std::nullopt}, {10, std::nullopt}}},
        // A binary search would miss the ids before the wrap.
        IdLookupCase{"WrappedIds",
                     {kTopId - 1, kTopId, 0, 1, 2},
                     false,
                     {{kTopId - 1, 0}, {kTopId, 1}, {0, 2}, {2, 4}, {3, std::nullopt}}},
        IdLookupCase{"RepeatedId", {5, 5, 7}, false, {{5, 0}, {7, 2}, {6, std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An id shared by records of two lists is found in the earlier list: units, buildings, stars.
TEST(EntityIdLookups, SearchesUnitsThenBuildingsThenStars) {
  const std::vector<Unit> units = {make_unit(5, 0, 0.0f, 0.0f), make_unit(9, 0, 0.0f, 0.0f)};
  std::vector<Building> buildings(2);
  buildings[0].id = 9;
  buildings[1].id = 2;  // ids not increasing: looked up through the map
  std::vector<Star> stars(2);
  stars[0].id = 2;
  stars[1].id = 30;
  const EntityIdLookups lookups(units, buildings, stars);
  const auto found = [&](EntityId id) {
    const std::optional<EntityRef> r = lookups.find(id);
    return r ? std::optional(std::make_pair(r->kind, r->index)) : std::nullopt;
  };
  EXPECT_EQ(found(5), std::make_pair(EntityKind::Unit, std::size_t{0}));
  EXPECT_EQ(found(9), std::make_pair(EntityKind::Unit, std::size_t{1}));
  EXPECT_EQ(found(2), std::make_pair(EntityKind::Building, std::size_t{1}));
  EXPECT_EQ(found(30), std::make_pair(EntityKind::Star, std::size_t{1}));
  EXPECT_EQ(found(7), std::nullopt);
  EXPECT_FALSE(EntityIdLookups().find(5).has_value());
}

TEST(EntityPositionIndex, HoldsUnitsBuildingsAndStars) {
  std::vector<Building> buildings(2);
  buildings[0].id = 0;
  buildings[0].pos = {1.0f, 2.0f};
  buildings[1].id = 7;
  buildings[1].pos = {3.0f, 4.0f};
  std::vector<Star> stars(1);
  stars[0].id = 16;
  stars[0].pos = {5.0f, 6.0f};
  EntityPositionIndex index = build_entity_position_index({}, buildings, stars);
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at(7), (Vec2{3.0f, 4.0f}));
  EXPECT_EQ(index.at(16), (Vec2{5.0f, 6.0f}));
  const std::vector<Unit> units = {make_unit(20, 0, 9.0f, 9.0f)};
  index = build_entity_position_index(units, buildings, stars);
  EXPECT_EQ(index.size(), 4u);
  EXPECT_EQ(index.at(20), (Vec2{9.0f, 9.0f}));
}

}  // namespace
}  // namespace kestavor
