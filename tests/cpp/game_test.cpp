/*
 * Tests the match state that Game::from_map builds from a hand-made map, and what apply_scenario
 * and seat_alive make of it, along with small checks on the command, buff and outcome records.
 * flat_map replaces terrain generation, so spawn points, stars and world size are exact inputs and
 * expected positions can be worked out by hand. Ids come from one counter in creation order:
 * buildings seat by seat, then map stars, then skirmish units. No tick is run here, so the
 * expected values are starting values.
 */
#include "game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fault.h"
#include "numeric.h"

namespace kestavor {
namespace {

// A variant's index is the position of its alternative in the type list, so inserting or moving a
// command shifts the numbers after it. Four sampled positions and the total catch such a change.
TEST(GameRecords, CommandVariantsAreNumberedInOrder) {
  EXPECT_EQ(std::variant_size_v<Command>, kCommandVariantCount);
  EXPECT_EQ(Command(MoveUnit{}).index(), 0u);
  EXPECT_EQ(Command(ToggleSpawn{}).index(), 4u);
  EXPECT_EQ(Command(AttackMoveGroup{}).index(), 7u);
  EXPECT_EQ(Command(EliminatePlayer{}).index(), 12u);
}

TEST(GameRecords, UnitOrdersExcludeBuildingAndSeatCommands) {
  EXPECT_TRUE(is_unit_order(MoveUnit{}));
  EXPECT_TRUE(is_unit_order(HaltGroup{}));
  EXPECT_TRUE(is_unit_order(SetSpacing{}));
  EXPECT_FALSE(is_unit_order(ToggleSpawn{}));
  EXPECT_FALSE(is_unit_order(Upgrade{}));
  EXPECT_FALSE(is_unit_order(EliminatePlayer{}));
}

// Neutral means 1 for a multiplier and 0 or false for a bonus, so applying fresh buffs leaves base
// values as they are.
TEST(GameRecords, FreshBuffsAreNeutral) {
  const PlayerBuffs b;
  for (std::size_t t = 0; t < kUnitTypeCount; ++t) {
    EXPECT_EQ(b.damage_mult[t], 1.0f);
    EXPECT_EQ(b.speed_mult[t], 1.0f);
    EXPECT_EQ(b.spawn_rate_mult[t], 1.0f);
    EXPECT_EQ(b.hp_mult[t], 1.0f);
    EXPECT_EQ(b.armor[t], 0);
    EXPECT_FALSE(b.cleave[t]);
  }
  EXPECT_EQ(b.circle_range_mult, 1.0f);
  EXPECT_EQ(b.circle_fire_speed_mult, 1.0f);
  EXPECT_EQ(b.resource_rate_mult, 1.0f);
  EXPECT_EQ(b.vision_mult, 1.0f);
  EXPECT_EQ(b.extra_projectiles, 0u);
  EXPECT_EQ(b.health_regen, 0);
  EXPECT_EQ(b.pending_hematite, 0);
  EXPECT_TRUE(b.collected_items.empty());
}

// A default outcome must equal in_progress, and two wins are equal when the winning seat is the
// same too.
TEST(GameRecords, OutcomeEquality) {
  EXPECT_EQ(GameOutcome{}, GameOutcome::in_progress());
  EXPECT_EQ(GameOutcome::winner(3), GameOutcome::winner(3));
  EXPECT_FALSE(GameOutcome::winner(3) == GameOutcome::winner(2));
  EXPECT_FALSE(GameOutcome::draw() == GameOutcome::in_progress());
}

}  // namespace
}  // namespace kestavor

namespace kestavor {
namespace {

// A flat map with the given spawn points (one seat each) and star spawns.
Map flat_map(std::vector<Vec2> spawns, std::vector<StarSpawn> stars = {},
             float world_w = kWorldWidth, float world_h = kWorldHeight,
             float cell_size = kCellSize) {
  Map m;
  m.world_width = world_w;
  m.world_height = world_h;
  m.cell_size = cell_size;
  // Truncation drops a partial cell at the far border: a 90-unit world with 20-unit cells gets 4
  // cells per side, not 4.5.
  m.grid_width = trunc_usize(world_w / cell_size);
  m.grid_height = trunc_usize(world_h / cell_size);
  m.terrain.assign(m.grid_width * m.grid_height, Terrain::Ground);
  m.building_grid.assign(m.grid_width * m.grid_height, 0);
  // The count has to be read before the next line moves the vector away. Tests that need a
  // mismatch between seats and spawn points overwrite num_players afterwards.
  m.num_players = spawns.size();
  m.spawn_positions = std::move(spawns);
  m.star_spawns = std::move(stars);
  return m;
}

// Creation order of one base. With 8 buildings per seat, building i has kind i % 8 and owner i /
// 8.
constexpr BuildingKind kBaseKinds[8] = {BuildingKind::Squarracks, BuildingKind::Circhery,
                                        BuildingKind::Triables,   BuildingKind::Hematite,
                                        BuildingKind::ArrowTower, BuildingKind::ArrowTower,
                                        BuildingKind::ArrowTower, BuildingKind::ArrowTower};

// Points run along one row from x 300 in steps of 250, so even the ninth, at 300 + 8 * 250 = 2300,
// lies inside a 2500-unit world.
std::vector<Vec2> spread_spawns(std::size_t n) {
  std::vector<Vec2> v;
  for (std::size_t s = 0; s < n; ++s)
    v.push_back({300.0f + 250.0f * static_cast<float>(s), 400.0f});
  return v;
}

// --- Base layout -----------------------------------------------------------------------------

struct BaseCase {
  // Becomes the suffix of the generated test name, so it has to be unique within the suite and
  // usable as an identifier.
  const char* name;
  float world;  // square world size
  Vec2 spawn;
  Vec2 squarracks;  // the snapped base
  Vec2 circhery;    // shows the x build direction
  Vec2 triables;    // shows the y build direction
};

class BaseLayout : public ::testing::TestWithParam<BaseCase> {};

// The spawn is rounded to the nearest 20-unit cell, then the second and third buildings go 60
// units along x and y. Their offsets reveal the direction chosen on each axis separately.
TEST_P(BaseLayout, SnapsBaseAndBuildsAwayFromTheNearBorder) {
  const BaseCase& c = GetParam();
  // The second spawn just fills the other seat, as a match has at least two. The checks below read
  // seat 0's first three buildings.
  const Game g = Game::from_map(
      flat_map({c.spawn, {c.world - 300.0f, c.world - 300.0f}}, {}, c.world, c.world), 1);
  ASSERT_GE(g.buildings.size(), 3u);
  EXPECT_EQ(g.buildings[0].pos, c.squarracks);
  EXPECT_EQ(g.buildings[1].pos, c.circhery);
  EXPECT_EQ(g.buildings[2].pos, c.triables);
}

// In LowerQuadrant, 203 / 20 = 10.15 rounds to 10 and gives x 200, while 397 / 20 = 19.85 rounds
// to 20 and gives y 400. Both lie well below the centre at 1250, so building goes toward larger
// values: Circhery at 200 + 60 = 260, Triables at 400 + 60 = 460.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseLayout,
    ::testing::Values(
        BaseCase{"LowerQuadrant", 2500.0f, {203.0f, 397.0f}, {200, 400}, {260, 400}, {200, 460}},
        // 114.5 and 110.5 cells round away from zero.
        BaseCase{"UpperQuadrantHalves",
                 2500.0f,
                 {2290.0f, 2210.0f},
                 {2300, 2220},
                 {2240, 2220},
                 {2300, 2160}},
        // Within 100 of the centre (1250) on both axes, above it: still toward larger values.
        BaseCase{
            "NearCentre", 2500.0f, {1340.0f, 1250.0f}, {1340, 1260}, {1400, 1260}, {1340, 1320}},
        // Exactly 100 above the centre (1200) on x is no longer "near".
        BaseCase{"BandEdge", 2400.0f, {1300.0f, 1160.0f}, {1300, 1160}, {1240, 1160}, {1300, 1220}},
        BaseCase{
            "ExactCentre", 2400.0f, {1200.0f, 1200.0f}, {1200, 1200}, {1260, 1200}, {1200, 1260}},
        // -0.5 cells rounds to -1, not to 0.
        BaseCase{"NegativeHalf", 2500.0f, {-10.0f, 30.0f}, {-20, 40}, {40, 40}, {-20, 100}}),
    [](const ::testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

// Covers all eight buildings of a base that grows toward smaller coordinates. The base under test
// belongs to seat 1, which also shows that its ids and owner follow on from seat 0.
TEST(BaseLayout, UpperQuadrantBaseInFull) {
  const Game g = Game::from_map(flat_map({{300.0f, 300.0f}, {2290.0f, 2210.0f}}), 5);
  struct Expect {
    BuildingKind kind;
    Vec2 pos;
    std::int32_t hp;
  };
  // The four main buildings form a 60-unit square, and each tower stands 55 units outside one
  // corner on both axes: 2300 + 55 = 2355 and 2240 - 55 = 2185 on x, 2220 + 55 = 2275 and 2160 -
  // 55 = 2105 on y.
  const Expect expect[8] = {
      {BuildingKind::Squarracks, {2300, 2220}, 1500}, {BuildingKind::Circhery, {2240, 2220}, 1500},
      {BuildingKind::Triables, {2300, 2160}, 1500},   {BuildingKind::Hematite, {2240, 2160}, 1500},
      {BuildingKind::ArrowTower, {2355, 2275}, 800},  {BuildingKind::ArrowTower, {2185, 2275}, 800},
      {BuildingKind::ArrowTower, {2355, 2105}, 800},  {BuildingKind::ArrowTower, {2185, 2105}, 800},
  };
  ASSERT_EQ(g.buildings.size(), 16u);
  for (std::size_t k = 0; k < 8; ++k) {
    // Seat 0 owns the first eight entries, so seat 1's base starts at index 8.
    const Building& b = g.buildings[8 + k];
    SCOPED_TRACE(k);
    EXPECT_EQ(b.kind, expect[k].kind);
    EXPECT_EQ(b.pos, expect[k].pos);
    EXPECT_EQ(b.hp, expect[k].hp);
    EXPECT_EQ(b.id, 8 + k);
    EXPECT_EQ(b.owner, 1);
    EXPECT_EQ(b.upgrades, (std::array<std::uint32_t, kUpgradeTypeCount>{}));
    EXPECT_EQ(b.spawn_progress, 0u);
    EXPECT_EQ(b.fire_cooldown, 0);
    EXPECT_FALSE(b.spawn_toggle);
  }
}

// --- Seat count, ids and starting values -------------------------------------------------------

struct SeatCountCase {
  std::size_t map_players;  // spawn points and the map's num_players
  std::size_t seats;        // the clamped seat count
};

class SeatCount : public ::testing::TestWithParam<SeatCountCase> {};

TEST_P(SeatCount, IdsAndStartingValues) {
  const SeatCountCase& c = GetParam();
  // A map declaring one player is still raised to two seats, and a seat without a spawn point is a
  // fault, so at least two points are supplied.
  Map map = flat_map(spread_spawns(std::max<std::size_t>(c.map_players, 2)),
                     {{{900.0f, 900.0f}, StarTier::Weak}, {{1600.0f, 1600.0f}, StarTier::Strong}});
  // Puts back the raw count under test, for example 1 or 9, which flat_map had set from the number
  // of spawn points.
  map.num_players = c.map_players;
  const Game g = Game::from_map(std::move(map), 42);
  const std::size_t n = c.seats;
  EXPECT_EQ(g.num_players, n);
  ASSERT_EQ(g.buildings.size(), 8 * n);
  for (std::size_t i = 0; i < g.buildings.size(); ++i) {
    EXPECT_EQ(g.buildings[i].id, i);
    EXPECT_EQ(g.buildings[i].owner, i / 8);
    EXPECT_EQ(g.buildings[i].kind, kBaseKinds[i % 8]);
  }
  ASSERT_EQ(g.stars.size(), 2u);
  EXPECT_EQ(g.stars[0].id, 8 * n);
  EXPECT_EQ(g.stars[1].id, 8 * n + 1);
  EXPECT_EQ(g.next_id, 8 * n + 2);  // the first produced unit's id
  // Runs over every slot, not just the seats in play, because the per-seat arrays have a fixed
  // size. Slots from n upward must hold 0 hematite and otherwise the same defaults.
  for (std::size_t s = 0; s < kMaxPlayers; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(g.hematite[s], s < n ? 200 : 0);
    EXPECT_EQ(g.economy[s].base_income, 0);
    EXPECT_EQ(g.economy[s].cost_mult, 1.0f);
    EXPECT_EQ(g.scores[s], 0u);
    EXPECT_FALSE(g.eliminated_at[s].has_value());
    EXPECT_FALSE(g.defeated[s]);
    EXPECT_TRUE(g.fow_grids[s].empty());
    EXPECT_TRUE(g.explored_grids[s].empty());
    EXPECT_TRUE(g.buffs[s].collected_items.empty());
  }
}

// The last two cases are the clamped ones: 1 player becomes 2 seats and 9 become 8.
INSTANTIATE_TEST_SUITE_P(Cases, SeatCount,
                         ::testing::Values(SeatCountCase{2, 2}, SeatCountCase{3, 3},
                                           SeatCountCase{8, 8}, SeatCountCase{1, 2},
                                           SeatCountCase{9, 8}));

TEST(Construction, FreshMatchState) {
  const Game g = Game::from_map(flat_map(spread_spawns(2)), 3);
  EXPECT_EQ(g.tick, 0u);
  EXPECT_EQ(g.outcome, GameOutcome::in_progress());
  EXPECT_FALSE(g.runaway_leader.has_value());
  EXPECT_EQ(g.win_condition, WinCondition::DestroyMilitaryBuildings);
  // Starts out true, so a new match already counts its buildings as changed.
  EXPECT_TRUE(g.buildings_dirty);
  EXPECT_FALSE(g.recorded_frames.has_value());
  EXPECT_FALSE(g.checksums.has_value());
  EXPECT_TRUE(g.units.empty());
  EXPECT_TRUE(g.projectiles.empty());
  EXPECT_TRUE(g.dropped_items.empty());
  EXPECT_TRUE(g.commands.empty());
  EXPECT_TRUE(g.ai_commands.empty());
  EXPECT_TRUE(g.flow_fields.empty());
  EXPECT_TRUE(g.unit_index.empty());
  EXPECT_TRUE(g.attack_move_goals.empty());
  // The grids store the inverse of the cell size: 0.05 is 1 / 20 for units and 0.005 is 1 / 200
  // for buildings.
  EXPECT_EQ(g.unit_grid.inv_cell, 0.05f);
  EXPECT_EQ(g.unit_grid_moved.inv_cell, 0.05f);
  EXPECT_EQ(g.building_spatial_grid.inv_cell, 0.005f);
  EXPECT_EQ(g.unit_grid.cols, 127u);
  // For a world 2500 high, 2500 / 20 = 125 cells plus two gives 127 rows. The building grid has
  // 2500 / 200 = 12.5, cut to 12, plus two, so 14.
  EXPECT_EQ(g.unit_grid.rows, 127u);
  EXPECT_EQ(g.building_spatial_grid.cols, 14u);
  EXPECT_EQ(g.building_spatial_grid.rows, 14u);
}

TEST(Construction, FlowScratchUsesFixedTwentyUnitCells) {
  // A 25-unit cell map still sizes the scratch on 20-unit cells: 2500 / 20 = 125.
  const Game g = Game::from_map(flat_map(spread_spawns(2), {}, 2500.0f, 2000.0f, 25.0f), 3);
  // The map's own grid is 2500 / 25 = 100 cells wide here, so 125 shows that the map's cell size
  // was not used.
  EXPECT_EQ(g.flow_scratch.width, 125);
  EXPECT_EQ(g.flow_scratch.height, 100);
}

// The match seed is added to the salt modulo 2^64. Seed 0 leaves the salt 0xDEADBEEF itself, and
// the largest seed acts as -1 and gives 0xDEADBEEE, a result that combining by xor would not
// produce.
TEST(Construction, GeneratorIsSeededWithWrappingSalt) {
  Game g = Game::from_map(flat_map(spread_spawns(2)), 0);
  EXPECT_EQ(g.rng.next_u32(), 0x43ec8df9u);  // the generator of seed 0xDEADBEEF
  Game wrapped = Game::from_map(flat_map(spread_spawns(2)), ~std::uint64_t{0});
  SeededRng expect(0xDEADBEEEull);
  EXPECT_EQ(wrapped.rng.next_u32(), expect.next_u32());
}

TEST(Construction, MapStarsByTier) {
  struct Expect {
    StarTier tier;
    std::int32_t hp;
    std::int32_t pulse_cooldown;
  };
  // The tiers are deliberately out of order, so a star list sorted by tier instead of kept in map
  // order would fail.
  const Expect expect[3] = {
      {StarTier::Medium, 750, 300}, {StarTier::Weak, 300, 0}, {StarTier::Strong, 1500, 240}};
  std::vector<StarSpawn> spawns;
  for (std::size_t i = 0; i < 3; ++i) {
    spawns.push_back({{1000.0f + 100.0f * static_cast<float>(i), 1500.0f}, expect[i].tier});
  }
  const Game g = Game::from_map(flat_map(spread_spawns(3), spawns), 9);
  ASSERT_EQ(g.stars.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Star& s = g.stars[i];
    SCOPED_TRACE(i);
    // Three seats take ids 0 to 23, so the stars get 24 to 26 and the next free id is 27.
    EXPECT_EQ(s.id, 24 + i);
    EXPECT_EQ(s.tier, expect[i].tier);
    EXPECT_EQ(s.hp, expect[i].hp);
    EXPECT_EQ(s.max_hp, expect[i].hp);
    EXPECT_EQ(s.pulse_cooldown, expect[i].pulse_cooldown);
    EXPECT_EQ(s.pos, spawns[i].pos);
    // A star starts at its home position, so both must match the map's spawn point.
    EXPECT_EQ(s.home, spawns[i].pos);
    EXPECT_EQ(s.melee_cooldown, 0);
    EXPECT_EQ(s.ranged_cooldown, 0);
    EXPECT_EQ(s.last_hit_tick, 0);
    EXPECT_EQ(s.facing, 0.0f);
    EXPECT_EQ(s.pulse_charge, 0u);
    EXPECT_FALSE(s.aggressor.has_value());
  }
  EXPECT_EQ(g.next_id, 27u);
}

// Two spawn points for three seats must raise InternalFault instead of reading past the end of the
// list.
TEST(Construction, MissingSpawnPointIsAFault) {
  Map map = flat_map(spread_spawns(2));
  map.num_players = 3;
  EXPECT_THROW(Game::from_map(std::move(map), 1), InternalFault);
}

// --- Scenario ------------------------------------------------------------------------------------

TEST(Scenario, StartingResources) {
  struct Case {
    std::optional<std::int32_t> starting;
    std::int32_t expect;
  };
  // An absent value keeps the default 200, while an explicit 0 really means none, so the two must
  // not be treated alike.
  for (const Case c : {Case{std::nullopt, 200}, Case{0, 0}, Case{350, 350}}) {
    Game g = Game::from_map(flat_map(spread_spawns(3)), 1);
    ScenarioConfig sc;
    sc.starting_resources = c.starting;
    g.apply_scenario(sc);
    // The amount goes to the three seats in play; unused slots stay at 0 even when 350 is asked
    // for.
    for (std::size_t s = 0; s < kMaxPlayers; ++s) EXPECT_EQ(g.hematite[s], s < 3 ? c.expect : 0);
  }
}

TEST(Scenario, WinConditionIsTaken) {
  Game g = Game::from_map(flat_map(spread_spawns(2)), 1);
  // The fields are win condition, starting resources and starting units per player. A unit count
  // of 0 means no skirmish.
  g.apply_scenario({WinCondition::Never, std::nullopt, 0});
  EXPECT_EQ(g.win_condition, WinCondition::Never);
  EXPECT_EQ(g.buildings.size(), 16u);  // no skirmish: the bases stay
}

TEST(Scenario, SkirmishPlacesSquaresAndRemovesBuildings) {
  Game g = Game::from_map(
      flat_map({{1000.0f, 1000.0f}, {1500.0f, 700.0f}}, {{{300.0f, 2000.0f}, StarTier::Medium}}),
      7);
  // Cleared by hand because a new match starts with it set; otherwise the check below would pass
  // even if the scenario never touched it.
  g.buildings_dirty = false;
  g.apply_scenario({WinCondition::DestroyMilitaryBuildings, std::nullopt, 5});
  EXPECT_TRUE(g.buildings.empty());
  EXPECT_TRUE(g.buildings_dirty);
  ASSERT_EQ(g.stars.size(), 1u);
  EXPECT_EQ(g.stars[0].id, 16u);
  ASSERT_EQ(g.units.size(), 10u);
  // Squares stand in rows of four, 20 apart and centred on the spawn's x. The fifth starts a
  // second row 20 further along y.
  const Vec2 offsets[5] = {{-30, 0}, {-10, 0}, {10, 0}, {30, 0}, {-30, 20}};
  const Vec2 spawns[2] = {{1000.0f, 1000.0f}, {1500.0f, 700.0f}};
  for (std::size_t i = 0; i < 10; ++i) {
    const Unit& u = g.units[i];
    const Vec2 sp = spawns[i / 5];
    const Vec2 expect{sp.x + offsets[i % 5].x, sp.y + offsets[i % 5].y};
    SCOPED_TRACE(i);
    // Ids 0 to 15 went to the removed buildings and 16 to the star, so ten units take 17 to 26 and
    // next_id ends at 27.
    EXPECT_EQ(u.id, 17 + i);
    EXPECT_EQ(u.owner, i / 5);
    EXPECT_EQ(u.pos, expect);
    EXPECT_EQ(u.prev_pos, expect);
    EXPECT_EQ(u.unit_type, UnitType::Square);
    EXPECT_EQ(u.hp, 100);
    EXPECT_FALSE(u.dest || u.target_id || u.return_pos || u.patrol_point || u.formation_offset);
    EXPECT_EQ(u.attack_cooldown, 0u);
    EXPECT_EQ(u.facing, 0.0f);
    EXPECT_EQ(u.swing_ticks, 0u);
    EXPECT_EQ(u.last_hit_tick, 0);
    EXPECT_FALSE(u.attack_moving);
    EXPECT_EQ(u.stance, Stance::Attack);
    EXPECT_EQ(u.spacing, Spacing::Normal);
  }
  EXPECT_EQ(g.next_id, 27u);
  EXPECT_EQ(g.hematite[0], 200);  // the skirmish leaves hematite alone
}

// Each unit is clamped by itself after its offset is added, so the formation is squeezed at the
// border and units may share a spot.
TEST(Scenario, SkirmishClampsToFiftyFromTheBorder) {
  Game g = Game::from_map(flat_map({{60.0f, 2470.0f}, {1500.0f, 700.0f}}), 7);
  g.apply_scenario({WinCondition::DestroyMilitaryBuildings, std::nullopt, 8});
  ASSERT_EQ(g.units.size(), 16u);
  // Spawn x 60 with offset -30 and y 2470 both end 50 from the border.
  EXPECT_EQ(g.units[0].pos, (Vec2{50.0f, 2450.0f}));
  // Offset -10 gives 60 - 10 = 50, exactly on the limit, the same place where unit 0 lands after
  // being clamped from 30.
  EXPECT_EQ(g.units[1].pos, (Vec2{50.0f, 2450.0f}));
  EXPECT_EQ(g.units[2].pos, (Vec2{70.0f, 2450.0f}));
  EXPECT_EQ(g.units[3].pos, (Vec2{90.0f, 2450.0f}));
  // The second row would be at 2470 + 20 = 2490 and is pulled back to 2450, on top of the first
  // row.
  EXPECT_EQ(g.units[4].pos, (Vec2{50.0f, 2450.0f}));
  EXPECT_EQ(g.units[7].pos, (Vec2{90.0f, 2450.0f}));
}

TEST(Scenario, SkirmishNeedsAHundredUnitWorld) {
  // Positions are held between 50 and size - 50. A width of 90 would turn that into 50 to 40, an
  // empty range, and one short side is enough to fail even with a height of 200.
  Game small = Game::from_map(flat_map({{40.0f, 40.0f}, {60.0f, 60.0f}}, {}, 90.0f, 200.0f), 1);
  EXPECT_THROW(small.apply_scenario({WinCondition::Never, std::nullopt, 1}), InternalFault);
  // At exactly 100 the range shrinks to the single point 50, which is still valid, so units end up
  // there.
  Game fine = Game::from_map(flat_map({{40.0f, 40.0f}, {60.0f, 60.0f}}, {}, 100.0f, 100.0f), 1);
  fine.apply_scenario({WinCondition::Never, std::nullopt, 1});
  EXPECT_EQ(fine.units[0].pos, (Vec2{50.0f, 50.0f}));
  Game none = Game::from_map(flat_map({{40.0f, 40.0f}, {60.0f, 60.0f}}, {}, 90.0f, 90.0f), 1);
  none.apply_scenario({WinCondition::Never, std::nullopt, 0});  // no skirmish, no check
  EXPECT_TRUE(none.units.empty());
}

// --- Liveness ------------------------------------------------------------------------------------

TEST(SeatAlive, ByWinCondition) {
  Game g = Game::from_map(flat_map(spread_spawns(3)), 1);
  // Seat 0 keeps only its Hematite and towers; seat 1 keeps everything; seat 2 loses all.
  std::erase_if(g.buildings, [](const Building& b) {
    // Removing seat 0's producers while leaving its other buildings separates owning a military
    // building from owning any building at all.
    return (b.owner == 0 && is_producer(b.kind)) || b.owner == 2;
  });
  // Seat 2 now has a unit but no building, the reverse of seat 1, so the two win conditions must
  // give opposite answers for both seats.
  Unit u;
  u.owner = 2;
  g.units.push_back(u);

  g.win_condition = WinCondition::DestroyMilitaryBuildings;
  EXPECT_FALSE(g.seat_alive(0));
  EXPECT_TRUE(g.seat_alive(1));
  EXPECT_FALSE(g.seat_alive(2));

  g.win_condition = WinCondition::EliminateAllUnits;
  EXPECT_FALSE(g.seat_alive(1));  // all its buildings, but no unit
  EXPECT_TRUE(g.seat_alive(2));

  g.win_condition = WinCondition::Never;
  EXPECT_TRUE(g.seat_alive(0));
  // Seat 7 is not part of this three-seat match, yet under Never the answer is true without
  // looking at the seat.
  EXPECT_TRUE(g.seat_alive(7));

  // Neither defeated nor eliminated_at is consulted.
  g.win_condition = WinCondition::DestroyMilitaryBuildings;
  // Liveness is worked out from the buildings or units present, so marking seat 1 as out must not
  // change the answer while its producers stand.
  g.defeated[1] = true;
  g.eliminated_at[1] = 5;
  EXPECT_TRUE(g.seat_alive(1));
}

}  // namespace
}  // namespace kestavor
