/*
 * Checks the unit phases of a game tick: walking, orders, target search, flow-field goals,
 * engagement, separation and unstick. Tests build a map and a Game, place units by hand, then
 * either run whole ticks through step or call one phase directly. Whole ticks refresh the
 * footprints and the unit grid first, run the phases and raise the tick counter last. A test that
 * calls a phase directly has to prepare what that phase reads, such as the unit grid, the
 * attack-move slots or the flow fields. Target searches alternate by unit index and tick parity,
 * so the order in which units are added and the value of g.tick decide who searches. The later
 * tests compare separation with a plain written-out version and check whole games for walkable
 * positions and repeatable results.
 */
#include "tick_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "entity.h"
#include "game.h"
#include "map.h"
#include "rng.h"

namespace kestavor {
namespace {

// A flat open map of cols x rows cells (20 units each) with two seats.
Map open_map(std::size_t cols, std::size_t rows) {
  Map m;
  m.grid_width = cols;
  m.grid_height = rows;
  m.terrain.assign(cols * rows, Terrain::Ground);
  m.building_grid.assign(cols * rows, 0);
  m.num_players = 2;
  // World size follows from the cell count: 40 columns of 20 units give a world 800 wide, the edge
  // that the clamping test relies on.
  m.world_width = static_cast<float>(cols) * kCellSize;
  m.world_height = static_cast<float>(rows) * kCellSize;
  // The seats start 100 units in from opposite corners. The smallest map used here is 30 x 30
  // cells, 600 units a side, so both points lie well inside it.
  m.spawn_positions = {{100.0f, 100.0f}, {m.world_width - 100.0f, m.world_height - 100.0f}};
  return m;
}

// Rebuilds what the tick rebuilds before the unit phases: footprints, the building grid, the
// flow-field cache (when buildings changed) and the unit grid.
void prepare_tick(Game& g) {
  // Fields computed around the old footprints would steer units wrongly, so they are dropped
  // together with the old building grid. The flag is cleared last, and later calls skip this block
  // until a test changes the buildings and sets it again.
  if (g.buildings_dirty) {
    rebuild_building_grid(g.map, g.buildings);
    g.flow_fields.clear();
    g.building_spatial_grid.rebuild(g.buildings);
    g.buildings_dirty = false;
  }
  // Runs on every call, because units move, join and leave without touching buildings_dirty. The
  // grid refers to units by their index in g.units, so erasing or adding a unit makes it stale.
  g.unit_grid.rebuild_units(g.units);
}

// The unit phases of one tick, then the tick counter.
void step(Game& g) {
  prepare_tick(g);
  run_unit_phases(g);
  // Raised after the phases, so the first step of a new game runs as tick 0 and units with an even
  // index search for targets in it.
  g.tick += 1;
}

// A game on the given map without buildings or stars.
Game empty_game(Map m) {
  // Game::from_map sets up buildings of its own. Clearing the list does not touch the building
  // grid, so the flag is set to make the next prepare_tick remove their footprints.
  Game g = Game::from_map(std::move(m), 7);
  g.buildings.clear();
  g.stars.clear();
  g.buildings_dirty = true;
  return g;
}

// Fields not set here keep their defaults: no dest, no target, no cooldown. prev_pos starts equal
// to pos, so a unit that has not stepped yet shows no movement.
Unit make_unit(EntityId id, UnitType type, Seat owner, Vec2 pos) {
  Unit u;
  u.id = id;
  u.unit_type = type;
  u.owner = owner;
  u.pos = pos;
  u.prev_pos = pos;
  u.hp = unit_base_hp(type);
  return u;
}

// Ids come from the game's shared counter, so units added in a row get consecutive ids. The
// returned reference points into g.units and may dangle after the next add_unit, which is why
// tests go back to g.units[i] later on.
Unit& add_unit(Game& g, UnitType type, Seat owner, Vec2 pos) {
  g.units.push_back(make_unit(g.next_id, type, owner, pos));
  g.next_id += 1;
  return g.units.back();
}

float length(Vec2 a, Vec2 b) { return sqrtf(dist_sq(a, b)); }

// Tells whether the cell under a point is free of mountains and footprints. It reads the building
// grid, so after a change of buildings the answer is current only once prepare_tick has run.
bool on_walkable_cell(const Map& m, Vec2 p) { return is_walkable(m, m.col_of(p.x), m.row_of(p.y)); }

// ---------------------------------------------------------------------------------------------
// Walking speed

struct SpeedCase {
  const char* name;
  UnitType type;
  std::uint32_t move_speed_level;
  float speed_mult;
  bool on_slope;
  // Units walked in one tick: base speed times upgrade, buff and slope factors. For
  // TriangleLevel1Slope that is 3.125 * 1.08 * 0.65 = 2.19375.
  float expected;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class WalkSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(WalkSpeed, OneStepCoversTheUnitsSpeed) {
  const SpeedCase& c = GetParam();
  Map m = open_map(60, 30);
  const Vec2 start{110.0f, 310.0f};
  // The slope goes under the starting cell (5, 15) alone, so the case shows that the cell a unit
  // stands on sets its speed, not the cell it heads for.
  if (c.on_slope) m.terrain[m.index(m.col_of(start.x), m.row_of(start.y))] = Terrain::Slope;
  Game g = empty_game(std::move(m));
  const std::size_t t = static_cast<std::size_t>(c.type);
  // Move-speed levels sit in the seat's row at column 6 plus the type's index: 6 for Squares and 7
  // for Circles. The buff table is indexed by the type alone.
  g.upgrade_table[1][6 + t] = c.move_speed_level;
  g.buffs[1].speed_mult[t] = c.speed_mult;
  Unit& u = add_unit(g, c.type, 1, start);
  // The goal lies on the same row as the start, so the path runs straight along x and the distance
  // covered equals the speed.
  u.dest = Vec2{1000.0f, 310.0f};

  EXPECT_NEAR(unit_step_length(g, g.units[0]), c.expected, 1e-5f);
  step(g);
  // The tolerance is wider than the one above, because the distance is taken from positions near
  // 110, where a float can only step by about 0.000008.
  EXPECT_NEAR(length(g.units[0].pos, start), c.expected, 1e-4f);
  EXPECT_EQ(g.units[0].prev_pos, start);
}

// Each upgrade level adds 8 percent of the base speed, without compounding: level 2 gives a factor
// of 1.16 and level 5 gives 1.4, so a Triangle reaches 3.125 * 1.4 = 4.375. A slope multiplies by
// 0.65: 1.5 * 0.65 = 0.975.
INSTANTIATE_TEST_SUITE_P(
    Types, WalkSpeed,
    ::testing::Values(SpeedCase{"Square", UnitType::Square, 0, 1.0f, false, 1.5f},
                      SpeedCase{"Circle", UnitType::Circle, 0, 1.0f, false, 1.875f},
                      SpeedCase{"Triangle", UnitType::Triangle, 0, 1.0f, false, 3.125f},
                      SpeedCase{"SquareLevel2", UnitType::Square, 2, 1.0f, false, 1.5f * 1.16f},
                      SpeedCase{"TriangleLevel5", UnitType::Triangle, 5, 1.0f, false, 4.375f},
                      SpeedCase{"CircleBuff", UnitType::Circle, 0, 1.2f, false, 2.25f},
                      SpeedCase{"SquareSlope", UnitType::Square, 0, 1.0f, true, 0.975f},
                      SpeedCase{"TriangleLevel1Slope", UnitType::Triangle, 1, 1.0f, true,
                                3.125f * 1.08f * 0.65f}),
    [](const auto& info) { return std::string(info.param.name); });

// Raises the right column for the wrong seat and the wrong column for the right seat. The
// comparison is exact, so the combined factor for this unit has to be exactly 1.
TEST(WalkSpeed, UpgradesOfAnotherSeatOrTypeDoNotCount) {
  Game g = empty_game(open_map(60, 30));
  g.upgrade_table[0][6] = 4;  // seat 0's Squares
  g.upgrade_table[1][7] = 4;  // seat 1's Circles
  add_unit(g, UnitType::Square, 1, {110.0f, 110.0f});
  EXPECT_EQ(unit_step_length(g, g.units[0]), 1.5f);
}

// ---------------------------------------------------------------------------------------------
// Orders: plain move, halt, group slots, patrol

TEST(Move, PlainMoveEndsExactlyOnItsPoint) {
  Game g = empty_game(open_map(40, 40));
  // The goal is off the centre of its cell, which is (470, 350), so a unit that merely walked to
  // the cell centre would fail the comparison below.
  const Vec2 goal{463.7f, 341.3f};
  Unit& u = add_unit(g, UnitType::Square, 0, {101.0f, 97.0f});
  u.dest = goal;
  int ticks = 0;
  // The tick limit turns a unit that never arrives into a failed check instead of an endless loop.
  while (g.units[0].dest && ticks < 1000) {
    step(g);
    ++ticks;
  }
  ASSERT_FALSE(g.units[0].dest) << "never arrived";
  // Exact equality depends on how the last step falls. In the SingleNear case below a unit counts
  // as arrived 0.5 away from its point and is left there, so a different start or speed here may
  // need a tolerance.
  EXPECT_EQ(g.units[0].pos, goal);
  EXPECT_FALSE(g.units[0].attack_moving);
  // Walking at 1.5 per tick over ~430 units of distance.
  EXPECT_GT(ticks, 280);
  // The straight line is about 437 units, or 292 ticks at 1.5. The upper limit leaves room for a
  // path that follows the cells rather than the straight line.
  EXPECT_LT(ticks, 360);
  // Idle afterwards: it stays put.
  step(g);
  EXPECT_EQ(g.units[0].pos, goal);
}

TEST(Move, FacingFollowsTheStep) {
  Game g = empty_game(open_map(40, 40));
  // Each goal lies one cell away along a single axis, so the step has one non-zero component and
  // the expected angle is exact: 0 toward smaller y, a quarter turn toward larger x.
  Unit& u = add_unit(g, UnitType::Square, 0, {110.0f, 425.0f});
  u.dest = Vec2{110.0f, 410.0f};  // straight toward smaller y
  step(g);
  EXPECT_EQ(g.units[0].pos, (Vec2{110.0f, 423.5f}));
  EXPECT_EQ(g.units[0].facing, 0.0f);
  g.units[0].dest = Vec2{125.0f, 423.5f};  // toward larger x
  step(g);
  EXPECT_FLOAT_EQ(g.units[0].facing, 1.5707964f);
  // A unit that does not move keeps its facing.
  g.units[0].dest.reset();
  step(g);
  EXPECT_FLOAT_EQ(g.units[0].facing, 1.5707964f);
}

TEST(Move, HaltedUnitStaysWhereItStopped) {
  Game g = empty_game(open_map(40, 40));
  Unit& u = add_unit(g, UnitType::Triangle, 0, {110.0f, 110.0f});
  u.dest = Vec2{700.0f, 700.0f};
  u.attack_moving = true;
  for (int i = 0; i < 10; ++i) step(g);
  const Vec2 stopped = g.units[0].pos;
  // Ten ticks at 3.125 cover 31.25 units. The check makes sure the unit really was walking, since
  // otherwise the halt below would prove nothing.
  EXPECT_GT(length(stopped, {110.0f, 110.0f}), 25.0f);
  // What a halt order leaves: no dest, no target, not attack-moving.
  g.units[0].dest.reset();
  g.units[0].attack_moving = false;
  for (int i = 0; i < 10; ++i) {
    step(g);
    EXPECT_EQ(g.units[0].pos, stopped);
    // prev_pos has to catch up with pos as well, or the unit would still appear to be moving after
    // the halt.
    EXPECT_EQ(g.units[0].prev_pos, stopped);
  }
}

// One unit placed start_gap to the right of its target point, moved for one tick. arrives tells
// whether dest has to be gone afterwards.
struct ArrivalCase {
  const char* name;
  bool group;
  float start_gap;  // distance from the target point along x before the step
  bool arrives;
};
void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class Arrival : public ::testing::TestWithParam<ArrivalCase> {};

// Arrival is judged by the distance left after the step, and a unit with a formation_offset has
// the wider limit. The unit walks to dest plus offset, here (370, 420), and not to dest itself.
TEST_P(Arrival, GroupSlotsArriveWithinTenSingleUnitsWithinOne) {
  const ArrivalCase& c = GetParam();
  Game g = empty_game(open_map(40, 40));
  const Vec2 dest{400.0f, 400.0f};
  const Vec2 offset = c.group ? Vec2{-30.0f, 20.0f} : Vec2{};
  const Vec2 target{dest.x + offset.x, dest.y + offset.y};
  Unit& u = add_unit(g, UnitType::Square, 0, {target.x + c.start_gap, target.y});
  u.dest = dest;
  if (c.group) u.formation_offset = offset;
  step(g);
  const Unit& after = g.units[0];
  EXPECT_EQ(after.dest.has_value(), !c.arrives);
  // On arrival the offset has to go together with dest, or the next order would inherit the old
  // slot. For a unit still on its way this line demands nothing.
  EXPECT_FALSE(after.formation_offset.has_value() && c.arrives);
  // The Square walked 1.5 straight toward its slot point.
  EXPECT_FLOAT_EQ(after.pos.x, target.x + c.start_gap - 1.5f);
}

// After a step of 1.5 the distances left are 9.5 and 10.5 for the group, on either side of 10, and
// 0.5 and 1.5 for the single unit, on either side of 1.
INSTANTIATE_TEST_SUITE_P(Orders, Arrival,
                         ::testing::Values(ArrivalCase{"GroupInside", true, 11.0f, true},
                                           ArrivalCase{"GroupOutside", true, 12.0f, false},
                                           ArrivalCase{"SingleNear", false, 2.0f, true},
                                           ArrivalCase{"SingleNotYet", false, 3.0f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The world is 800 x 800. The first slot would be (820, -20) and is clamped on each axis
// separately to (800, 0); the second lies inside and is left alone.
TEST(Move, FormationSlotIsClampedToTheWorld) {
  const Map m = open_map(40, 40);
  EXPECT_EQ(formation_slot_point(m, {790.0f, 10.0f}, {30.0f, -30.0f}), (Vec2{800.0f, 0.0f}));
  EXPECT_EQ(formation_slot_point(m, {400.0f, 400.0f}, {-30.0f, 20.0f}), (Vec2{370.0f, 420.0f}));
}

TEST(Move, PatrolSwapsItsEndsOnArrival) {
  Game g = empty_game(open_map(40, 40));
  const Vec2 a{200.0f, 200.0f};
  const Vec2 b{260.0f, 200.0f};
  Unit& u = add_unit(g, UnitType::Triangle, 0, a);
  u.dest = b;
  // A patrolling unit walks to dest and remembers the other end in patrol_point. On arrival the
  // two trade places, so the order goes on without end.
  u.patrol_point = a;
  int ticks = 0;
  // Stops on the tick in which dest changes, so the position is read at the far end before the
  // unit walks back. The 60 units take about 20 ticks at 3.125, far below the limit.
  while (g.units[0].dest == b && ticks < 100) {
    step(g);
    ++ticks;
  }
  EXPECT_EQ(g.units[0].pos, b);
  EXPECT_EQ(g.units[0].dest, a);
  EXPECT_EQ(g.units[0].patrol_point, b);
}

TEST(Move, CircleWaitsForItsCooldown) {
  // The two values pin the limit from both sides: with a cooldown of 12 before the step a Circle
  // walks, with 13 it stands still.
  for (const std::uint32_t cooldown : {12u, 13u}) {
    Game g = empty_game(open_map(40, 40));
    Unit& u = add_unit(g, UnitType::Circle, 0, {110.0f, 110.0f});
    u.dest = Vec2{500.0f, 110.0f};
    u.attack_cooldown = cooldown;
    step(g);
    EXPECT_EQ(g.units[0].pos.x > 110.0f, cooldown <= 12) << cooldown;
  }
}

// The countdown comes before the check for movement, so a unit with swing_ticks of 2 loses one
// tick of walking, not two.
TEST(Move, SwingingUnitDoesNotMoveAndCountsDown) {
  Game g = empty_game(open_map(40, 40));
  Unit& u = add_unit(g, UnitType::Square, 0, {110.0f, 110.0f});
  u.dest = Vec2{125.0f, 110.0f};
  u.swing_ticks = 2;
  step(g);  // 2 -> 1, no movement
  EXPECT_EQ(g.units[0].swing_ticks, 1u);
  EXPECT_EQ(g.units[0].pos.x, 110.0f);
  step(g);  // 1 -> 0, moves this tick
  EXPECT_EQ(g.units[0].swing_ticks, 0u);
  EXPECT_EQ(g.units[0].pos.x, 111.5f);
}

// ---------------------------------------------------------------------------------------------
// Target acquisition and tracking

struct AcquireCase {
  const char* name;
  UnitType type;
  float gap;  // distance of the enemy along x
  bool acquired;
};
void PrintTo(const AcquireCase& c, std::ostream* os) { *os << c.name; }

class AutoAcquire : public ::testing::TestWithParam<AcquireCase> {};

// Calls auto_acquire alone, so nothing walks and the gap is exactly the one in the case. An
// acquiring unit also stores where it stood and becomes attack-moving.
TEST_P(AutoAcquire, RadiusByTypeIsInclusive) {
  const AcquireCase& c = GetParam();
  Game g = empty_game(open_map(40, 40));
  const Vec2 at{100.0f, 300.0f};
  add_unit(g, c.type, 0, at);
  Unit& enemy = add_unit(g, UnitType::Square, 1, {at.x + c.gap, at.y});
  // A Defensive unit picks no targets of its own, so the enemy stays a passive mark.
  enemy.stance = Stance::Defensive;
  // auto_acquire looks up enemies in the unit grid, which does not hold the units just added until
  // it is rebuilt.
  g.unit_grid.rebuild_units(g.units);
  auto_acquire(g);  // tick 0: index 0 searches
  const Unit& u = g.units[0];
  EXPECT_EQ(u.target_id.has_value(), c.acquired);
  if (c.acquired) {
    EXPECT_EQ(*u.target_id, g.units[1].id);
    EXPECT_EQ(u.return_pos, at);
    EXPECT_TRUE(u.attack_moving);
  } else {
    EXPECT_FALSE(u.return_pos);
    EXPECT_FALSE(u.attack_moving);
  }
  EXPECT_FALSE(g.units[1].target_id);  // index 1 has the other parity
}

// The gaps just beyond the radius exceed it by 0.01 or more. Floats near 300 are spaced about
// 0.00003 apart, so rounding of the enemy's position cannot bring it back inside.
INSTANTIATE_TEST_SUITE_P(
    Types, AutoAcquire,
    ::testing::Values(AcquireCase{"SquareAt120", UnitType::Square, 120.0f, true},
                      AcquireCase{"SquareBeyond", UnitType::Square, 120.01f, false},
                      AcquireCase{"TriangleAt120", UnitType::Triangle, 120.0f, true},
                      AcquireCase{"TriangleBeyond", UnitType::Triangle, 121.0f, false},
                      AcquireCase{"CircleAt200", UnitType::Circle, 200.0f, true},
                      AcquireCase{"CircleBeyond", UnitType::Circle, 200.02f, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The enemy stands 50 away, well inside the radius of 120, so distance never explains a missing
// target. Each setup but kIdle has one thing that blocks the search; an attack-moving unit is
// passed over even when it has no dest.
TEST(AutoAcquire, OnlyIdleAttackStanceUnitsPickTargets) {
  enum Setup { kDefensive, kPatrolling, kMoving, kIdle, kIdleAttackMoving };
  for (const Setup s : {kDefensive, kPatrolling, kMoving, kIdle, kIdleAttackMoving}) {
    Game g = empty_game(open_map(40, 40));
    Unit& u = add_unit(g, UnitType::Square, 0, {300.0f, 300.0f});
    if (s == kDefensive) u.stance = Stance::Defensive;
    if (s == kPatrolling) {
      u.dest = Vec2{400.0f, 300.0f};
      u.patrol_point = Vec2{300.0f, 300.0f};
    }
    if (s == kMoving) u.dest = Vec2{400.0f, 300.0f};
    if (s == kIdleAttackMoving) u.attack_moving = true;
    Unit& enemy = add_unit(g, UnitType::Square, 1, {350.0f, 300.0f});
    enemy.stance = Stance::Defensive;
    // Index 0 searches on even ticks, so four ticks give it two chances to pick a target.
    for (int i = 0; i < 4; ++i) step(g);
    EXPECT_EQ(g.units[0].target_id.has_value(), s == kIdle) << s;
  }
}

TEST(AutoAcquire, UnitsSearchOnTheirIndexParityOnly) {
  // Both Squares stand about 82.5 from the enemy, inside their radius of 120. Only the parity of
  // index and tick separates them: at tick 1 index 1 searches and index 0 waits.
  Game g = empty_game(open_map(40, 40));
  add_unit(g, UnitType::Square, 0, {300.0f, 300.0f});
  add_unit(g, UnitType::Square, 0, {300.0f, 340.0f});
  Unit& enemy = add_unit(g, UnitType::Square, 1, {380.0f, 320.0f});
  enemy.stance = Stance::Defensive;
  g.tick = 1;
  g.unit_grid.rebuild_units(g.units);
  auto_acquire(g);
  EXPECT_FALSE(g.units[0].target_id);
  EXPECT_EQ(g.units[1].target_id, enemy.id);
}

TEST(AutoAcquire, NearestEnemyWinsAndAlliesAreIgnored) {
  Game g = empty_game(open_map(40, 40));
  add_unit(g, UnitType::Square, 0, {300.0f, 300.0f});
  add_unit(g, UnitType::Square, 0, {310.0f, 300.0f});  // ally, nearest
  add_unit(g, UnitType::Square, 1, {390.0f, 300.0f});
  add_unit(g, UnitType::Square, 1, {300.0f, 360.0f});  // nearest enemy
  // Index 2 has the same parity as index 0 and would search too. With the others Defensive, unit 0
  // is the only one that can pick a target.
  for (std::size_t i = 1; i < g.units.size(); ++i) g.units[i].stance = Stance::Defensive;
  g.unit_grid.rebuild_units(g.units);
  auto_acquire(g);
  EXPECT_EQ(g.units[0].target_id, g.units[3].id);
}

TEST(TargetTracking, UnitChasesAndReturnsToWhereItAcquired) {
  Game g = empty_game(open_map(40, 40));
  // Home in a cell centre: a unit standing in its goal cell farther than 20 from the goal point
  // has no field step left (the goal cell carries no direction).
  const Vec2 home{310.0f, 310.0f};
  add_unit(g, UnitType::Square, 0, home);
  Unit& enemy = add_unit(g, UnitType::Square, 1, {410.0f, 310.0f});
  enemy.stance = Stance::Defensive;
  // Kept as a copy, because the enemy is erased further down and the reference dies with it.
  const EntityId enemy_id = enemy.id;

  step(g);  // tick 0: acquires
  ASSERT_EQ(g.units[0].target_id, enemy_id);
  EXPECT_EQ(g.units[0].return_pos, home);
  // Twenty ticks at 1.5 are 30 units, enough to pass the mark of 20 below while staying far
  // outside touching distance of an enemy that started 100 away.
  for (int i = 0; i < 20; ++i) step(g);
  EXPECT_EQ(g.units[0].dest, g.units[1].pos);
  EXPECT_GT(g.units[0].pos.x, home.x + 20.0f);

  // The target dies.
  g.units.erase(g.units.begin() + 1);
  // The id no longer matches anything in the game. The unit then drops its target, turns
  // return_pos into its dest and stops being attack-moving, all in this one tick.
  step(g);
  EXPECT_FALSE(g.units[0].target_id);
  EXPECT_FALSE(g.units[0].return_pos);
  EXPECT_FALSE(g.units[0].attack_moving);
  EXPECT_EQ(g.units[0].dest, home);

  int ticks = 0;
  while (g.units[0].dest && ticks < 200) {
    step(g);
    ++ticks;
  }
  EXPECT_EQ(g.units[0].pos, home);
  EXPECT_FALSE(g.units[0].dest);
}

TEST(TargetTracking, ReturningUnitDoesNotPickTargetsOnTheWay) {
  Game g = empty_game(open_map(40, 40));
  Unit& u = add_unit(g, UnitType::Square, 0, {300.0f, 300.0f});
  // A returning unit is an ordinary mover: dest is set and attack_moving is off. That keeps it
  // from searching, even with an enemy 50 away and four ticks to look.
  u.dest = Vec2{500.0f, 300.0f};  // walking back, as after a lost target
  Unit& enemy = add_unit(g, UnitType::Square, 1, {330.0f, 340.0f});
  enemy.stance = Stance::Defensive;
  for (int i = 0; i < 4; ++i) step(g);
  EXPECT_FALSE(g.units[0].target_id);
}

TEST(TargetTracking, FollowsBuildingAndStarTargets) {
  Game g = Game::from_map(open_map(60, 60), 3);
  g.stars.clear();
  Star s;
  // Stars take their ids from the same counter as units, so a target_id can name a unit, a
  // building or a star without a mark for the kind.
  s.id = g.next_id++;
  s.pos = {600.0f, 600.0f};
  g.stars.push_back(s);
  add_unit(g, UnitType::Square, 0, {500.0f, 500.0f}).target_id = s.id;
  add_unit(g, UnitType::Square, 0, {500.0f, 520.0f}).target_id = g.buildings.back().id;
  // Called on its own: it resolves each target_id and copies the target's position into dest,
  // without any step being taken.
  track_targets(g);
  EXPECT_EQ(g.units[0].dest, s.pos);
  EXPECT_EQ(g.units[1].dest, g.buildings.back().pos);
}

// ---------------------------------------------------------------------------------------------
// Attack-move goals

TEST(AttackMove, GoalsAreSlotsByUnitIndexAndCarryOver) {
  Game g = empty_game(open_map(60, 60));
  for (int i = 0; i < 4; ++i) {
    Unit& u = add_unit(g, UnitType::Square, 0, {300.0f, 300.0f + 30.0f * static_cast<float>(i)});
    u.dest = Vec2{900.0f, 300.0f};
    u.attack_moving = true;
  }
  // Index of the enemy, added after the four attack-movers. They stand between about 61 and 78
  // away from it, so each of them can find it when its turn comes.
  const std::size_t e = g.units.size();
  const Vec2 enemy_pos{360.0f, 340.0f};
  add_unit(g, UnitType::Square, 1, enemy_pos).stance = Stance::Defensive;
  g.unit_grid.rebuild_units(g.units);

  attack_move_acquire(g);  // tick 0
  // There is one slot per unit, under the unit's index. At tick 0 the even slots are computed and
  // the odd ones are still absent.
  ASSERT_EQ(g.attack_move_goals.size(), g.units.size());
  EXPECT_EQ(g.attack_move_goals[0], g.units[e].pos);
  EXPECT_FALSE(g.attack_move_goals[1]);
  EXPECT_EQ(g.attack_move_goals[2], g.units[e].pos);
  EXPECT_FALSE(g.attack_move_goals[3]);
  EXPECT_FALSE(g.attack_move_goals[e]);  // not attack-moving

  g.tick = 1;
  attack_move_acquire(g);
  // Tick 1 fills slots 1 and 3, while slots 0 and 2 keep their values from tick 0. Without the
  // carry-over, half of the units would lose their goal on every other tick.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(g.attack_move_goals[i], enemy_pos) << i;

  // Unit 0 dies and the next two stop attack-moving: the slots stay by index and shrink with
  // the list; slot 0 is of the other parity and keeps what was computed for the unit that had
  // index 0 then, slot 1 is recomputed.
  g.units.erase(g.units.begin());
  g.units[0].attack_moving = false;
  g.units[1].attack_moving = false;
  g.unit_grid.rebuild_units(g.units);
  g.tick = 3;
  attack_move_acquire(g);
  ASSERT_EQ(g.attack_move_goals.size(), 4u);
  EXPECT_EQ(g.attack_move_goals[0], enemy_pos);
  EXPECT_FALSE(g.attack_move_goals[1]);
  // Also a carried slot: tick 3 recomputes the odd slots only, so this is still the goal found at
  // tick 0 for the unit that had index 2 then.
  EXPECT_EQ(g.attack_move_goals[2], enemy_pos);
  EXPECT_FALSE(g.attack_move_goals[3]);  // now the enemy's slot

  // New slots start absent.
  add_unit(g, UnitType::Square, 0, {300.0f, 600.0f});
  // Tick 4 recomputes slots 0, 2 and 4. The new unit in slot 4 is not attack-moving and gets no
  // goal, while slot 3 is carried over as absent.
  g.tick = 4;
  attack_move_acquire(g);
  ASSERT_EQ(g.attack_move_goals.size(), 5u);
  EXPECT_FALSE(g.attack_move_goals[4]);
  EXPECT_EQ(g.attack_move_goals[3], std::nullopt);
}

TEST(AttackMove, NewSlotsAreAbsentAndNearestCandidateWins) {
  Game g = Game::from_map(open_map(60, 60), 3);
  g.stars.clear();
  // Keeps one building and gives it to seat 1 at a known place. prepare_tick has to follow, so
  // that the building's footprint and the building lookup match the new position.
  g.buildings.resize(1);
  g.buildings[0].owner = 1;
  g.buildings[0].pos = {600.0f, 600.0f};
  g.buildings_dirty = true;
  prepare_tick(g);
  // A Triangle 90 from an enemy building with no enemy unit near heads for the building.
  Unit& t = add_unit(g, UnitType::Triangle, 0, {510.0f, 600.0f});
  t.dest = Vec2{1100.0f, 600.0f};
  t.attack_moving = true;
  Unit& a = add_unit(g, UnitType::Square, 0, {100.0f, 100.0f});
  a.dest = Vec2{1100.0f, 600.0f};
  a.attack_moving = true;
  g.tick = 0;
  g.unit_grid.rebuild_units(g.units);
  attack_move_acquire(g);
  EXPECT_EQ(g.attack_move_goals[0], g.buildings[0].pos);
  // Index 1 is not searched at tick 0, so its new slot shows the starting value.
  EXPECT_FALSE(g.attack_move_goals[1]);

  // An enemy unit nearer than the building takes over.
  g.units.push_back(make_unit(g.next_id++, UnitType::Square, 1, {540.0f, 600.0f}));
  g.units.back().stance = Stance::Defensive;
  g.unit_grid.rebuild_units(g.units);
  attack_move_acquire(g);
  EXPECT_EQ(g.attack_move_goals[0], (Vec2{540.0f, 600.0f}));
  // The Triangle walks toward it.
  update_flow_goals(g);
  const float before = dist_sq(g.units[0].pos, {540.0f, 600.0f});
  engage_and_move(g);
  EXPECT_LT(dist_sq(g.units[0].pos, {540.0f, 600.0f}), before);
}

// ---------------------------------------------------------------------------------------------
// Flow-field goals

TEST(FlowGoals, AtMostSixFieldsPerTickMostDemandedFirst) {
  Game g = empty_game(open_map(60, 60));
  prepare_tick(g);
  // Goal cells (col 10 + k, row 5): k = 7 wanted by three units, k = 3 by two, the rest once.
  const auto cell_point = [](int k) {
    // The centre of cell (10 + k, 5): for k = 7 that is (350, 110). Using centres keeps rounding
    // from shifting a goal into a neighbouring cell.
    return Vec2{(10.0f + static_cast<float>(k)) * 20.0f + 10.0f, 110.0f};
  };
  // Twelve units want nine different cells. With room for six, cells 7 and 3 go first by demand,
  // then 0, 1, 2 and 4 in ascending order, leaving 5, 6 and 8 for the next call.
  std::vector<int> wanted = {0, 1, 2, 3, 3, 4, 5, 6, 7, 7, 7, 8};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    Unit& u = add_unit(g, UnitType::Square, 0, {100.0f, 600.0f + 20.0f * static_cast<float>(i)});
    u.dest = cell_point(wanted[i]);
  }
  // Stands in for attack_move_acquire, which leaves one slot per unit. All slots are absent here,
  // so each unit's goal comes from its dest.
  g.attack_move_goals.assign(g.units.size(), std::nullopt);
  update_flow_goals(g);
  ASSERT_EQ(g.flow_fields.size(), 6u);
  for (const int k : {7, 3, 0, 1, 2, 4}) {
    EXPECT_TRUE(g.flow_fields.count({10 + k, 5})) << k;
  }
  // The goal counts: highest first, then ascending cells.
  ASSERT_EQ(g.goal_counts.size(), 9u);
  EXPECT_EQ(g.goal_counts[0].col, 17);
  EXPECT_EQ(g.goal_counts[0].count, 3u);
  EXPECT_EQ(g.goal_counts[1].col, 13);
  EXPECT_EQ(g.goal_counts[2].col, 10);

  // A unit whose cell got no field stands still this tick.
  const std::size_t waiting = 7;  // wants k = 6
  const Vec2 before = g.units[waiting].pos;
  engage_and_move(g);
  EXPECT_EQ(g.units[waiting].pos, before);
  EXPECT_NE(g.units[0].pos, (Vec2{100.0f, 600.0f}));

  // The next tick builds the rest.
  update_flow_goals(g);
  EXPECT_EQ(g.flow_fields.size(), 9u);
}

TEST(FlowGoals, UnitWithoutFieldStillArrives) {
  Game g = empty_game(open_map(60, 60));
  prepare_tick(g);
  for (int i = 0; i < 6; ++i) {
    // Two units for each of six cells use up the tick's six fields, so the cell wanted by the late
    // unit alone gets none.
    for (int j = 0; j < 2; ++j) {
      Unit& u = add_unit(g, UnitType::Square, 0, {100.0f, 300.0f + 40.0f * static_cast<float>(i)});
      u.dest = Vec2{700.0f + 40.0f * static_cast<float>(i), 900.0f};
    }
  }
  Unit& late = add_unit(g, UnitType::Square, 0, {500.5f, 500.0f});
  // The goal is 0.5 away, within the arrival limit of 1. The arrival check therefore must not
  // depend on a field, or the unit would wait for one it does not need.
  late.dest = Vec2{500.0f, 500.0f};
  g.attack_move_goals.assign(g.units.size(), std::nullopt);
  update_flow_goals(g);
  EXPECT_FALSE(g.flow_fields.count({25, 25}));
  engage_and_move(g);
  EXPECT_FALSE(g.units.back().dest);
  EXPECT_EQ(g.units.back().pos, (Vec2{500.5f, 500.0f}));
}

TEST(FlowGoals, CacheIsPrunedToTheCellsInUseOnlyAboveItsLimit) {
  // With the one field in use the cache holds 300 or 301 entries. 300 is still allowed and nothing
  // is dropped; at 301 only the cell in use survives.
  for (const std::size_t stale : {299u, 300u}) {
    Game g = empty_game(open_map(60, 60));
    // Has to come before the cache is filled: the game starts with buildings_dirty set, and this
    // call clears flow_fields.
    prepare_tick(g);
    for (std::size_t k = 0; k < stale; ++k) {
      // Empty fields are enough, because only keys and sizes are checked and no unit walks. The
      // keys lie in rows 30 to 34 and cannot collide with the cell in use, (10, 5).
      g.flow_fields.emplace(
          CellCoord{static_cast<std::int32_t>(k % 60), static_cast<std::int32_t>(30 + k / 60)},
          FlowField{});
    }
    Unit& u = add_unit(g, UnitType::Square, 0, {100.0f, 100.0f});
    u.dest = Vec2{210.0f, 110.0f};
    g.flow_fields.emplace(CellCoord{10, 5}, FlowField{});  // in use, kept
    g.attack_move_goals.assign(g.units.size(), std::nullopt);
    update_flow_goals(g);
    if (stale == 299) {
      EXPECT_EQ(g.flow_fields.size(), 300u);
    } else {
      EXPECT_EQ(g.flow_fields.size(), 1u);
      EXPECT_TRUE(g.flow_fields.count({10, 5}));
    }
  }
}

// The four direct neighbours of the mountain (10, 10) are equally near, and the one with the
// smaller row, (10, 9), wins. A goal on a walkable cell keeps that cell.
TEST(FlowGoals, GoalOnABlockedCellUsesTheNearestWalkableCell) {
  Map m = open_map(30, 30);
  m.terrain[m.index(10, 10)] = Terrain::Mountain;
  const CellCoord c = goal_cell_of(m, {210.0f, 210.0f});
  EXPECT_TRUE(is_walkable(m, c.col, c.row));
  EXPECT_EQ(c, (CellCoord{10, 9}));
  EXPECT_EQ(goal_cell_of(m, {230.0f, 210.0f}), (CellCoord{11, 10}));
}

// ---------------------------------------------------------------------------------------------
// Engage check

TEST(Engage, MeleeStopsWhenTouchingCircleWhenInRange) {
  struct Case {
    UnitType type;
    float gap;
    bool engaged;
  };
  for (const Case c :
       {Case{UnitType::Square, 13.0f, true}, Case{UnitType::Square, 14.0f, false},
        Case{UnitType::Circle, 105.0f, true}, Case{UnitType::Circle, 106.0f, false}}) {
    Game g = empty_game(open_map(60, 60));
    Unit& u = add_unit(g, c.type, 0, {300.0f, 300.0f});
    u.dest = Vec2{900.0f, 300.0f};
    u.attack_moving = true;
    // The enemy is placed along y while the unit walks along x. A change of x therefore comes from
    // walking; any push between the two would show in y only.
    Unit& enemy = add_unit(g, UnitType::Square, 1, {300.0f, 300.0f + c.gap});
    enemy.stance = Stance::Defensive;
    g.tick = 1;  // unit 0 does not look for attack-move goals this tick
    step(g);
    // engaged is indexed like g.units. An engaged unit does not walk in that tick, although its
    // dest is still far away.
    EXPECT_EQ(g.engaged[0], c.engaged ? 1 : 0) << static_cast<int>(c.type) << " " << c.gap;
    EXPECT_EQ(g.units[0].pos.x == 300.0f, c.engaged);
  }
}

// ---------------------------------------------------------------------------------------------
// Separation and push-out

struct PairCase {
  const char* name;
  UnitType a_type;
  UnitType b_type;
  Vec2 b_offset;
  Spacing a_spacing;
  Vec2 expected_a;  // push of a; b gets the mass-weighted opposite
  Vec2 expected_b;
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class Separation : public ::testing::TestWithParam<PairCase> {};

TEST_P(Separation, PairIsPushedApartByMass) {
  const PairCase& c = GetParam();
  Game g = empty_game(open_map(60, 60));
  prepare_tick(g);
  const Vec2 pa{500.0f, 500.0f};
  const Vec2 pb{pa.x + c.b_offset.x, pa.y + c.b_offset.y};
  // Gives the pair the ids 20 and 21. For units on the same spot the direction comes from the id
  // difference, here (20 - 21) * 1.618 = -1.618.
  g.next_id = 20;
  add_unit(g, c.a_type, 0, pa).spacing = c.a_spacing;
  add_unit(g, c.b_type, 1, pb);
  separate_and_push(g);
  EXPECT_NEAR(g.units[0].pos.x - pa.x, c.expected_a.x, 1e-4f);
  EXPECT_NEAR(g.units[0].pos.y - pa.y, c.expected_a.y, 1e-4f);
  EXPECT_NEAR(g.units[1].pos.x - pb.x, c.expected_b.x, 1e-4f);
  EXPECT_NEAR(g.units[1].pos.y - pb.y, c.expected_b.y, 1e-4f);
}

// Units on the same spot get 0.25 * 3 = 0.75 in total, halved to 0.375 each by equal masses.
const float kOnTopX = cosf(-1.618f) * 0.375f;
const float kOnTopY = sinf(-1.618f) * 0.375f;

// SquareAndTriangle traced: the distance is 4, so min((10 - 4) * 0.5, 0.5) = 0.5, times 3 because
// neither has a target, gives 1.5. Masses of 100 and 150 give the Square 0.6 of it, 0.9, and the
// Triangle 0.4, 0.6. At exactly the radius there is no push, and one Tactical unit is enough to
// widen it to 30.
INSTANTIATE_TEST_SUITE_P(Pairs, Separation,
                         ::testing::Values(PairCase{"OnTopOfEachOther",
                                                    UnitType::Square,
                                                    UnitType::Square,
                                                    {0.0f, 0.0f},
                                                    Spacing::Normal,
                                                    {kOnTopX, kOnTopY},
                                                    {-kOnTopX, -kOnTopY}},
                                           PairCase{"SquareAndTriangle",
                                                    UnitType::Square,
                                                    UnitType::Triangle,
                                                    {4.0f, 0.0f},
                                                    Spacing::Normal,
                                                    {-0.9f, 0.0f},
                                                    {0.6f, 0.0f}},
                                           PairCase{"EqualMassesSymmetric",
                                                    UnitType::Circle,
                                                    UnitType::Circle,
                                                    {0.0f, -9.0f},
                                                    Spacing::Normal,
                                                    {0.0f, 0.75f},
                                                    {0.0f, -0.75f}},
                                           PairCase{"NormalBeyondTen",
                                                    UnitType::Square,
                                                    UnitType::Square,
                                                    {10.0f, 0.0f},
                                                    Spacing::Normal,
                                                    {0.0f, 0.0f},
                                                    {0.0f, 0.0f}},
                                           PairCase{"TacticalUpToThirty",
                                                    UnitType::Square,
                                                    UnitType::Square,
                                                    {0.0f, 29.5f},
                                                    Spacing::Tactical,
                                                    {0.0f, -0.375f},
                                                    {0.0f, 0.375f}},
                                           PairCase{"TacticalBeyondThirty",
                                                    UnitType::Square,
                                                    UnitType::Square,
                                                    {30.0f, 0.0f},
                                                    Spacing::Tactical,
                                                    {0.0f, 0.0f},
                                                    {0.0f, 0.0f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Separation, BusyOrTargetingUnitsPushLess) {
  Game g = empty_game(open_map(60, 60));
  prepare_tick(g);
  // The two conditions sit on different units on purpose: a cooldown on either one weakens the
  // push for both, and so does a target on either one. Only the presence of target_id counts, so
  // 99 need not exist.
  add_unit(g, UnitType::Square, 0, {500.0f, 500.0f}).attack_cooldown = 3;
  add_unit(g, UnitType::Square, 0, {504.0f, 500.0f}).target_id = 99;
  // push_apart adds into the list by unit index, so the list needs one zeroed entry per unit
  // beforehand.
  g.pushes.assign(2, Vec2{});
  push_apart(g.units, g.pushes, 100.0f, 10.0f, 0, 1);
  // k = min(3, 0.5) * 0.7 * 1, halved by equal masses.
  EXPECT_FLOAT_EQ(g.pushes[0].x, -0.5f * 0.7f * 1.0f * 0.5f);
  EXPECT_FLOAT_EQ(g.pushes[1].x, 0.175f);
}

TEST(Separation, EveryNearbyPairIsVisitedOnce) {
  // Units around the corner of four separation cells, with pairs in every neighbour direction
  // (including the one toward smaller columns): the pushes equal those of all pairs taken once.
  Game g = empty_game(open_map(60, 60));
  prepare_tick(g);
  // The points fill cell columns 19 to 21 and rows 19 and 20. Unit 3 is in cell (20, 20), so all
  // its partners within 30 are in its own cell or a neighbouring one, where the cell walk finds
  // them.
  const Vec2 pts[] = {{399.0f, 399.0f}, {401.0f, 399.0f}, {399.0f, 401.0f}, {401.0f, 401.0f},
                      {405.0f, 395.0f}, {395.0f, 405.0f}, {400.0f, 392.0f}, {398.0f, 409.0f},
                      {419.0f, 399.0f}, {421.0f, 401.0f}};
  for (const Vec2 p : pts) add_unit(g, UnitType::Square, 0, p);
  g.units[3].spacing = Spacing::Tactical;
  std::vector<Vec2> expected(g.units.size());
  for (std::size_t a = 0; a < g.units.size(); ++a) {
    for (std::size_t b = a + 1; b < g.units.size(); ++b) {
      const bool tactical = a == 3 || b == 3;
      // Takes each pair a < b once, with no cells involved. The sums are added in a different
      // order than in separate_and_push, which is why the comparison below has a tolerance.
      push_apart(g.units, expected, tactical ? 900.0f : 100.0f, tactical ? 30.0f : 10.0f, a, b);
    }
  }
  separate_and_push(g);
  for (std::size_t i = 0; i < g.units.size(); ++i) {
    EXPECT_NEAR(g.units[i].pos.x, pts[i].x + expected[i].x, 1e-4f) << i;
    EXPECT_NEAR(g.units[i].pos.y, pts[i].y + expected[i].y, 1e-4f) << i;
  }
}

TEST(PushOut, UnitsArePushedOutOfStarsAndBuildingsAndFreedFromFootprints) {
  Game g = Game::from_map(open_map(60, 60), 3);
  g.stars.clear();
  g.buildings.resize(1);
  g.buildings[0].pos = {610.0f, 610.0f};
  Star s;
  s.id = g.next_id++;
  s.pos = {300.0f, 300.0f};
  g.stars.push_back(s);
  g.buildings_dirty = true;
  prepare_tick(g);
  add_unit(g, UnitType::Square, 0, {330.0f, 300.0f});  // 30 from the star
  add_unit(g, UnitType::Square, 0, {300.0f, 300.0f});  // on the star (id mod 4 = 1: +y)
  add_unit(g, UnitType::Square, 0, {613.0f, 610.0f});  // inside the footprint
  separate_and_push(g);
  // A star pushes within 41 units, by at most 1 per tick: min(41 - 30, 1) = 1, so x goes from 330
  // to 331.
  EXPECT_FLOAT_EQ(g.units[0].pos.x, 331.0f);
  EXPECT_EQ(g.units[0].pos.y, 300.0f);
  // A unit on the star's centre has no direction away from it, so its id picks one of four quarter
  // turns. Computing the angle from the id keeps the check valid if the id changes.
  const float a = static_cast<float>(g.units[1].id % 4) * 1.5707964f;
  EXPECT_NEAR(g.units[1].pos.x, 300.0f + 0.5f * cosf(a), 1e-4f);
  EXPECT_NEAR(g.units[1].pos.y, 300.0f + 0.5f * sinf(a), 1e-4f);
  const Vec2 freed = g.units[2].pos;
  EXPECT_TRUE(on_walkable_cell(g.map, freed));
  // A freed unit is put on the centre of its new cell, not merely across the border.
  EXPECT_EQ(freed, g.map.cell_center(g.map.col_of(freed.x), g.map.row_of(freed.y)));
}

TEST(PushOut, RelaxedApplyOntoAFootprintIsFreedFromTheNewCell) {
  // Building at the centre of cell (30, 30); its footprint is that cell and its four
  // neighbours. A unit near the east edge of the centre cell is pushed about 1 to the east,
  // into footprint cell (31, 30): no candidate is walkable and neither is where it stands, so
  // the relaxed rule moves it there, and the second unstick frees it from (31, 30), whose
  // nearest walkable cell is (31, 29). Had it stayed, it would have been freed from (30, 30)
  // into (30, 28).
  Game g = Game::from_map(open_map(60, 60), 3);
  g.stars.clear();
  g.buildings.resize(1);
  g.buildings[0].pos = {610.0f, 610.0f};
  g.buildings_dirty = true;
  prepare_tick(g);
  add_unit(g, UnitType::Square, 0, {619.5f, 611.0f});
  separate_and_push(g);
  // The centre of (31, 29): 31.5 * 20 = 630 and 29.5 * 20 = 590. Freed from (30, 30) instead, it
  // would stand at (610, 570).
  EXPECT_EQ(g.units[0].pos, (Vec2{630.0f, 590.0f}));
}

// The written-out rule collects all pushes from a copy of the units, adding in the same order as
// separate_and_push: pairs cell by cell, then buildings, then stars. A change to that order in
// either place breaks the exact comparison at the end.
TEST(UnitPhasesLiteral, SeparationPushesAndApplyMatchThePlainRule) {
  // Phase 15 written out step by step with ordered maps; the pushes must agree bit for bit,
  // since the order in which they are summed reaches the positions.
  SeededRng rng(4242);
  for (int round = 0; round < 30; ++round) {
    Game g = Game::from_map(open_map(60, 60), 5);
    g.stars.clear();
    g.buildings.resize(rng.below(3));
    for (Building& b : g.buildings)
      b.pos = {rng.range_f32(440.0f, 560.0f), rng.range_f32(440.0f, 560.0f)};
    g.buildings_dirty = true;
    prepare_tick(g);
    const std::uint32_t star_count = rng.below(3);
    for (std::uint32_t k = 0; k < star_count; ++k) {
      Star s;
      s.id = g.next_id++;
      s.pos = {rng.range_f32(440.0f, 560.0f), rng.range_f32(440.0f, 560.0f)};
      g.stars.push_back(s);
    }
    const std::uint32_t n = 2 + rng.below(60);
    for (std::uint32_t i = 0; i < n; ++i) {
      Vec2 p{rng.range_f32(430.0f, 570.0f), rng.range_f32(430.0f, 570.0f)};
      // Random points hardly ever coincide, so about one unit in eight is put on an earlier one to
      // reach the branch for units without a direction between them.
      if (i > 0 && rng.below(8) == 0) p = g.units[rng.below(i)].pos;  // on top of another
      Unit& u =
          add_unit(g, static_cast<UnitType>(rng.below(3)), static_cast<Seat>(rng.below(2)), p);
      if (rng.below(3) == 0) u.spacing = Spacing::Tactical;
      if (rng.below(4) == 0) u.swing_ticks = 1;
      if (rng.below(4) == 0) u.attack_cooldown = 2;
      if (rng.below(4) == 0) u.target_id = 1;
      // Gaps vary the id differences, which set the angle for units on the same spot, and the id
      // modulo 4, which sets the direction out of a star or building.
      if (rng.below(5) == 0) g.next_id += rng.below(7);  // ids with gaps
    }
    // The reference needs the positions from before the call, since separate_and_push moves the
    // units in place.
    const std::vector<Unit> before = g.units;

    const auto mass = [](UnitType t) {
      return t == UnitType::Square ? 100.0f : t == UnitType::Circle ? 60.0f : 150.0f;
    };
    std::vector<float> dx(n, 0.0f);
    std::vector<float> dy(n, 0.0f);
    const auto pair = [&](std::size_t a, std::size_t b) {
      const Unit& ua = before[a];
      const Unit& ub = before[b];
      const bool tactical = ua.spacing == Spacing::Tactical || ub.spacing == Spacing::Tactical;
      const float r = tactical ? 30.0f : 10.0f;
      const float r2 = tactical ? 900.0f : 100.0f;
      const float cx = ua.pos.x - ub.pos.x;
      const float cy = ua.pos.y - ub.pos.y;
      const float d2 = cx * cx + cy * cy;
      // Strictly less, so a pair at exactly the radius is left alone.
      if (!(d2 < r2)) return;
      const bool busy = ua.swing_ticks != 0 || ua.attack_cooldown != 0 || ub.swing_ticks != 0 ||
                        ub.attack_cooldown != 0;
      const float e = busy ? 0.7f : 1.0f;
      const float f = ua.target_id || ub.target_id ? 1.0f : 3.0f;
      // Each unit's share is the other one's part of the total mass, so the heavier unit moves
      // less. The two shares add up to 1.
      const float wa = mass(ub.unit_type) / (mass(ua.unit_type) + mass(ub.unit_type));
      const float wb = mass(ua.unit_type) / (mass(ua.unit_type) + mass(ub.unit_type));
      const float d = sqrtf(d2);
      if (d < 0.01f) {
        const float angle = (static_cast<float>(ua.id) - static_cast<float>(ub.id)) * 1.618f;
        const float u = e * 0.25f * f;
        dx[a] += cosf(angle) * u * wa;
        dy[a] += sinf(angle) * u * wa;
        dx[b] -= cosf(angle) * u * wb;
        dy[b] -= sinf(angle) * u * wb;
      } else {
        // Half the overlap, capped at 0.5 so that deeply overlapping units drift apart over
        // several ticks instead of jumping.
        const float k = std::min((r - d) * 0.5f, 0.5f) * e * f;
        dx[a] += (cx / d) * k * wa;
        dy[a] += (cy / d) * k * wa;
        dx[b] -= (cx / d) * k * wb;
        dy[b] -= (cy / d) * k * wb;
      }
    };
    // The ordered map visits cells by column and then by row, and each list holds unit indices in
    // ascending order. Both fix the order in which the pushes are summed.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> cells;
    for (std::size_t i = 0; i < n; ++i) {
      cells[{trunc_i32(before[i].pos.x / 20.0f), trunc_i32(before[i].pos.y / 20.0f)}].push_back(i);
    }
    for (const auto& [key, list] : cells) {
      for (std::size_t a = 0; a < list.size(); ++a) {
        for (std::size_t b = a + 1; b < list.size(); ++b) pair(list[a], list[b]);
      }
      // Half of the eight neighbours. The other four directions are covered when the neighbouring
      // cell has its own turn, so no pair is counted twice.
      const std::pair<std::int32_t, std::int32_t> neighbours[4] = {{key.first + 1, key.second},
                                                                   {key.first, key.second + 1},
                                                                   {key.first + 1, key.second + 1},
                                                                   {key.first - 1, key.second + 1}};
      for (const auto& nk : neighbours) {
        const auto it = cells.find(nk);
        if (it == cells.end()) continue;
        for (const std::size_t a : list) {
          for (const std::size_t b : it->second) pair(a, b);
        }
      }
    }
    // Used with 30 for buildings and 41 for stars, next to their squares 900 and 1681. It reads
    // the old positions, so pushes already collected do not change the distance or the direction.
    const auto push_out = [&](float r2, float r, Vec2 centre, std::size_t i) {
      const float cx = before[i].pos.x - centre.x;
      const float cy = before[i].pos.y - centre.y;
      if (!(cx * cx + cy * cy < r2)) return;
      const float d = sqrtf(cx * cx + cy * cy);
      if (d < 0.01f) {
        const float a = static_cast<float>(before[i].id % 4) * 1.5707964f;
        dx[i] += 0.5f * cosf(a);
        dy[i] += 0.5f * sinf(a);
      } else {
        dx[i] += (cx / d) * std::min(r - d, 1.0f);
        dy[i] += (cy / d) * std::min(r - d, 1.0f);
      }
    };
    for (std::size_t i = 0; i < n; ++i) {
      for (const Building& b : g.buildings) push_out(900.0f, 30.0f, b.pos, i);
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (const Star& s : g.stars) push_out(1681.0f, 41.0f, s.pos, i);
    }
    // Apply, then the second unstick.
    const Map& m = g.map;
    const auto walkable = [&](Vec2 p) { return is_walkable(m, m.col_of(p.x), m.row_of(p.y)); };
    // Unlike walkable, this ignores footprints: it asks only for a cell inside the grid that is no
    // mountain.
    const auto open_ground = [&](Vec2 p) {
      const std::int32_t c = m.col_of(p.x);
      const std::int32_t r = m.row_of(p.y);
      return m.in_grid(c, r) && m.terrain_at(c, r) != Terrain::Mountain;
    };
    std::vector<Vec2> want(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Vec2 p = before[i].pos;
      Vec2 q = p;
      // A push of 0.001 or less on both axes is dropped, so the unit keeps its exact position.
      if (fabsf(dx[i]) > 0.001f || fabsf(dy[i]) > 0.001f) {
        const float nx = std::clamp(p.x + dx[i], 0.0f, m.world_width);
        const float ny = std::clamp(p.y + dy[i], 0.0f, m.world_height);
        // Tried in this order: the full move, then x alone, then y alone. The single-axis tries
        // let a unit slide along an obstacle that blocks the full move.
        const Vec2 cand[3] = {{nx, ny}, {nx, p.y}, {p.x, ny}};
        bool placed = false;
        for (const Vec2 c : cand) {
          if (!placed && walkable(c)) {
            q = c;
            placed = true;
          }
        }
        // The relaxed rule is only for units that already stand on a blocked cell. A unit on free
        // ground is never moved onto a footprint by it.
        if (!placed && !walkable(p)) {
          for (const Vec2 c : cand) {
            if (!placed && open_ground(c)) {
              q = c;
              placed = true;
            }
          }
        }
      }
      // The second unstick: a unit left on a footprint goes to the centre of the nearest walkable
      // cell.
      if (open_ground(q) && !walkable(q)) {
        const CellCoord c = nearest_walkable_cell(m.col_of(q.x), m.row_of(q.y), m);
        q = {(static_cast<float>(c.col) + 0.5f) * m.cell_size,
             (static_cast<float>(c.row) + 0.5f) * m.cell_size};
      }
      want[i] = q;
    }

    separate_and_push(g);
    for (std::size_t i = 0; i < n; ++i) {
      // Compared without tolerance, pushes before positions, so a failure shows whether the
      // summing or the applying went wrong.
      ASSERT_EQ(g.pushes[i].x, dx[i]) << "round " << round << " unit " << i;
      ASSERT_EQ(g.pushes[i].y, dy[i]) << "round " << round << " unit " << i;
      ASSERT_EQ(g.units[i].pos, want[i]) << "round " << round << " unit " << i;
      // unit_grid_moved describes the units where they now stand.
      bool filed = false;
      // A query of radius 0 at the unit's new place has to return its index, which fails if the
      // grid was filled before the final move.
      for (const std::size_t j : g.unit_grid_moved.query(want[i].x, want[i].y, 0.0f)) {
        filed = filed || j == i;
      }
      EXPECT_TRUE(filed) << "round " << round << " unit " << i;
    }
  }
}

TEST(AttackMove, TriangleHeadsForAnEnemyBuildingWithNoUnitNear) {
  Game g = Game::from_map(open_map(60, 60), 3);
  g.stars.clear();
  g.buildings.resize(1);
  g.buildings[0].owner = 1;
  g.buildings[0].pos = {600.0f, 600.0f};
  g.buildings_dirty = true;
  // Its own dest lies straight down; the building lies 90 to the east.
  Unit& t = add_unit(g, UnitType::Triangle, 0, {510.0f, 600.0f});
  t.dest = Vec2{510.0f, 1100.0f};
  t.attack_moving = true;
  // A star nearer than the building is no candidate (and too far to engage or push).
  Star s;
  s.id = g.next_id++;
  s.pos = {510.0f, 540.0f};
  g.stars.push_back(s);
  step(g);  // tick 0: index 0 searches
  EXPECT_EQ(g.attack_move_goals[0], g.buildings[0].pos);
  // Walking to its own dest would keep x at 510; it steps east toward the building's goal cell
  // (the nearest walkable cell to the footprint, south-east of it).
  EXPECT_GT(g.units[0].pos.x, 511.0f);
  // 8100 is 90 squared, the starting distance, so the unit must have come nearer to the building's
  // centre.
  EXPECT_LT(dist_sq(g.units[0].pos, g.buildings[0].pos), 8100.0f);
}

// ---------------------------------------------------------------------------------------------
// Unstick

TEST(Unstick, UnitsLeaveMountainsAndFootprints) {
  Map m = open_map(30, 30);
  for (std::int32_t c = 5; c < 10; ++c) m.terrain[m.index(c, 5)] = Terrain::Mountain;
  Game g = Game::from_map(std::move(m), 1);
  g.stars.clear();
  g.buildings.resize(1);
  g.buildings[0].pos = {410.0f, 410.0f};
  g.buildings_dirty = true;
  // Files the building's footprint; without it the second unit would count as standing on free
  // ground and would not be moved.
  prepare_tick(g);
  add_unit(g, UnitType::Square, 0, {150.0f, 110.0f});  // mountain (7, 5)
  add_unit(g, UnitType::Square, 0, {405.0f, 415.0f});  // footprint
  add_unit(g, UnitType::Square, 0, {10.0f, -30.0f});   // just outside the grid
  run_unstick(g);
  for (const Unit& u : g.units) EXPECT_TRUE(on_walkable_cell(g.map, u.pos)) << u.id;
  EXPECT_EQ(g.units[0].pos, (Vec2{150.0f, 90.0f}));  // centre of (7, 4), the first tried
  // Unstick changes pos only; prev_pos still holds the place the unit was freed from.
  EXPECT_EQ(g.units[0].prev_pos, (Vec2{150.0f, 110.0f}));
}

// ---------------------------------------------------------------------------------------------
// Property: after the unit phases no unit stands on a mountain or footprint cell.

TEST(UnitPhasesProperty, NoUnitEndsOnAMountainOrFootprint) {
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    // 2 + seed % 3 gives 3, 4, 2 and 3 players for the seeds 1 to 4, so each player count from 2
    // to 4 occurs.
    Game g = Game::from_map(generate_map(seed, 2 + seed % 3, standard_terrain_config(false, false),
                                         kWorldWidth, kWorldHeight),
                            seed);
    SeededRng rng(seed * 977 + 5);
    prepare_tick(g);
    const auto random_point = [&](float margin) {
      const float x = rng.range_f32(-margin, kWorldWidth + margin);
      const float y = rng.range_f32(-margin, kWorldHeight + margin);
      return Vec2{x, y};
    };
    const auto near_building = [&]() {
      const Building& b = g.buildings[rng.below(static_cast<std::uint32_t>(g.buildings.size()))];
      const float dx = rng.range_f32(-40.0f, 40.0f);
      const float dy = rng.range_f32(-40.0f, 40.0f);
      return Vec2{b.pos.x + dx, b.pos.y + dy};
    };
    for (int i = 0; i < 240; ++i) {
      const auto type = static_cast<UnitType>(rng.below(3));
      const auto owner = static_cast<Seat>(rng.below(static_cast<std::uint32_t>(g.num_players)));
      // Half of the units start within 40 of a building on each axis, possibly on its footprint,
      // and the others may start on a mountain. The first tick already has to free them.
      const Vec2 at = rng.below(2) == 0 ? near_building() : random_point(0.0f);
      Unit& u = add_unit(g, type, owner, at);
      // 0 leaves the unit idle, 1 moves it to a building, 2 does so attack-moving, 3 sends it to a
      // random point and 4 gives it a formation slot. Goals near buildings draw units toward
      // blocked cells.
      const std::uint32_t order = rng.below(5);
      if (order == 1 || order == 2) u.dest = near_building();
      if (order == 2) u.attack_moving = true;
      if (order == 3) u.dest = random_point(0.0f);
      if (order == 4) {
        u.dest = near_building();
        u.formation_offset = Vec2{rng.range_f32(-60.0f, 60.0f), rng.range_f32(-60.0f, 60.0f)};
      }
      if (rng.below(3) == 0) u.spacing = Spacing::Tactical;
      if (rng.below(4) == 0) u.stance = Stance::Defensive;
    }
    for (int t = 0; t < 40; ++t) {
      step(g);
      for (const Unit& u : g.units) {
        ASSERT_TRUE(on_walkable_cell(g.map, u.pos)) << "seed " << seed << " tick " << t << " unit "
                                                    << u.id << " at " << u.pos.x << "," << u.pos.y;
      }
      // Now and then the buildings change under the units.
      if (t == 20) {
        // Done after the check of this tick. The next step rebuilds the footprints and drops the
        // flow fields, so units walk on with fresh ones.
        g.buildings.erase(g.buildings.begin());
        g.buildings_dirty = true;
      }
    }
    EXPECT_EQ(g.unit_grid_moved.cols, g.unit_grid.cols);
  }
}

TEST(UnitPhasesProperty, SameStartGivesSameState) {
  // Builds the whole game from fixed seeds within the call, so the two runs share no state.
  const auto run = []() {
    Game g = Game::from_map(
        generate_map(9, 2, standard_terrain_config(false, false), kWorldWidth, kWorldHeight), 9);
    SeededRng rng(77);
    for (int i = 0; i < 150; ++i) {
      const float x = rng.range_f32(200.0f, 2300.0f);
      const float y = rng.range_f32(200.0f, 2300.0f);
      Unit& u = add_unit(g, static_cast<UnitType>(i % 3), static_cast<Seat>(i % 2), {x, y});
      // Every fourth unit has an even index and so belongs to seat 0. These attack-move to one
      // common point, which brings crowding and searches into the run.
      if (i % 4 == 0) {
        u.dest = Vec2{1250.0f, 1250.0f};
        u.attack_moving = true;
      }
    }
    for (int t = 0; t < 60; ++t) step(g);
    std::vector<float> out;
    for (const Unit& u : g.units) {
      out.push_back(u.pos.x);
      out.push_back(u.pos.y);
      out.push_back(u.facing);
      // -1 stands for no target, so having a target and having none cannot compare equal.
      out.push_back(u.target_id ? static_cast<float>(*u.target_id) : -1.0f);
    }
    return out;
  };
  // Compares the floats exactly, so a result that depends on anything besides the seeds, such as
  // memory addresses, can show up here.
  EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace kestavor
