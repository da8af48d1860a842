// Command queues and command application: the per-seat caps, target snapping, the effect of
// every order, group slots, the production refund, upgrade permissions and prices, and a seat
// leaving the game.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "game.h"
#include "game_commands.h"

namespace kestavor {
namespace {

// The tests hand these caps to apply_commands themselves, so they pin down how a given cap is
// treated, not which cap the game passes. A cap of 24 lets a seat's 24th counted order through and
// drops the 25th.
constexpr std::size_t kExternalCap = 24;
constexpr std::size_t kAiCap = 80;

// A 10 x 10 grid of 20-unit cells, all Ground except one Mountain cell at (5, 5).
Map small_map() {
  Map m;
  m.grid_width = 10;
  m.grid_height = 10;
  m.cell_size = 20.0f;
  m.world_width = 200.0f;
  m.world_height = 200.0f;
  m.num_players = 2;
  m.terrain.assign(100, Terrain::Ground);
  // The cell covers x and y from 100 to 120. The snapping tests aim at (107, 113) to hit it: 107 /
  // 20 and 113 / 20 both truncate to 5.
  m.terrain[m.index(5, 5)] = Terrain::Mountain;
  m.building_grid.assign(100, 0);
  return m;
}

// Fields not set here keep the defaults of Unit, and several tests lean on that: a fresh unit must
// have no dest, no target and the stance Attack.
Unit make_unit(EntityId id, Seat owner, Vec2 pos) {
  Unit u;
  u.id = id;
  u.owner = owner;
  u.pos = pos;
  u.prev_pos = pos;
  u.hp = 100;
  return u;
}

Building make_building(EntityId id, Seat owner, BuildingKind kind) {
  Building b;
  b.id = id;
  b.owner = owner;
  b.kind = kind;
  b.hp = building_max_hp(kind);
  // The position follows from the id, so building 8 stands at x = 30 + 10 * 8 = 110. The
  // EnemyBuilding attack case expects exactly that point, so the two must change together.
  b.pos = {30.0f + 10.0f * static_cast<float>(id), 30.0f};
  return b;
}

// Seat 0 owns units 100 and 101 and buildings 0 (Squarracks) and 1 (Hematite); seat 1 owns
// unit 200 and building 8 (Squarracks); star 50 stands at (150, 150).
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.map = small_map();
    g.num_players = 2;
    g.hematite = {200, 200, 0, 0, 0, 0, 0, 0};
    // The ids deliberately do not increase along the list, and seat 1's unit sits in the middle.
    // Removing seat 1 therefore shifts unit 101 from index 2 to index 1, which the elimination
    // test depends on.
    g.units = {make_unit(100, 0, {10.0f, 10.0f}), make_unit(200, 1, {90.0f, 90.0f}),
               make_unit(101, 0, {30.0f, 10.0f})};
    g.buildings = {make_building(0, 0, BuildingKind::Squarracks),
                   make_building(1, 0, BuildingKind::Hematite),
                   make_building(8, 1, BuildingKind::Squarracks)};
    Star s;
    s.id = 50;
    s.pos = {150.0f, 150.0f};
    s.hp = 300;
    g.stars = {s};
    // Must come after g.units is filled, because the index maps ids to positions in that list.
    reindex();
  }

  // A test that adds, removes or reorders units by hand has to call this before it applies
  // commands, or the index still describes the old list.
  void reindex() { rebuild_unit_index(g); }

  // Walks the list instead of using g.unit_index, so a wrong index cannot hide a wrong result. An
  // unknown id records a failure and falls back to the first unit, which needs a non-empty list.
  // The reference holds only until g.units is resized.
  Unit& unit(EntityId id) {
    for (Unit& u : g.units) {
      if (u.id == id) return u;
    }
    ADD_FAILURE() << "no unit " << id;
    return g.units.front();
  }
  // Works like unit(): a plain search that reports an unknown id and falls back to the first
  // building. Tests may keep the reference across apply() as long as the commands leave the
  // building list itself alone.
  Building& building(EntityId id) {
    for (Building& b : g.buildings) {
      if (b.id == id) return b;
    }
    ADD_FAILURE() << "no building " << id;
    return g.buildings.front();
  }

  // Goes straight to apply_commands, past the queues and without advancing the tick, so a test
  // sees the effect of the commands alone. Each call passes a separate list and so starts a new
  // count against the cap.
  void apply(const std::vector<PlayerCommand>& list, std::size_t cap = kExternalCap) {
    g.apply_commands(list, cap);
  }

  Game g;
};

// ----------------------------------------------------------------------------------------------
// Caps

enum class Filler {
  BogusMove,    // MoveUnit naming no unit
  ForeignMove,  // MoveUnit naming the other seat's unit
  OwnAttack,    // AttackUnit naming the seat's own unit (no target)
  BigGroup,     // AttackMoveGroup with many ids, some live
  EmptyHalt,    // HaltGroup with no ids
  Toggle,       // ToggleSpawn: never counted
  UpgradeBuy,   // Upgrade (unaffordable): never counted
  ForeignElim,  // EliminatePlayer naming another seat: never counted
};

// The fillers all come from filler_seat, while the probe is always sent by seat 0. Setting
// filler_seat to another seat shows whether the counts are kept apart.
struct CapCase {
  std::string name;
  Filler filler;
  std::size_t count;
  Seat filler_seat;
  std::size_t cap;
  bool probe_applied;  // a MoveUnit of seat 0's unit 100 queued after the fillers
};

// No filler may give unit 100 a destination, since the probe reads that field. This is why the
// attack and group fillers name unit 101 instead. A new filler has to keep to this.
Command filler_command(Filler f) {
  switch (f) {
    case Filler::BogusMove:
      return MoveUnit{9999, {50.0f, 50.0f}};
    case Filler::ForeignMove:
      return MoveUnit{200, {50.0f, 50.0f}};
    case Filler::OwnAttack:
      return AttackUnit{101, 100};
    case Filler::BigGroup:
      return AttackMoveGroup{{101, 9999, 101, 200, 7777, 101}, {70.0f, 70.0f}};
    case Filler::EmptyHalt:
      return HaltGroup{};
    case Filler::Toggle:
      return ToggleSpawn{0, true};
    case Filler::UpgradeBuy:
      return Upgrade{0, UpgradeType::MoveSpeed};
    case Filler::ForeignElim:
      return EliminatePlayer{1};
  }
  // Reached only for a value outside the enumerators. Leaving out a default label lets the
  // compiler warn when a new Filler has no case.
  return HaltGroup{};
}

class CapTest : public CommandsTest, public ::testing::WithParamInterface<CapCase> {};

// The probe is last in the list, so whether unit 100 gets a destination tells whether the fillers
// used up seat 0's cap. After 23 counted fillers it is the 24th order and runs; after 24 it is the
// 25th and is dropped.
TEST_P(CapTest, ProbeAfterFillers) {
  const CapCase& c = GetParam();
  g.hematite[0] = 0;  // every Upgrade filler is unaffordable
  std::vector<PlayerCommand> list;
  for (std::size_t i = 0; i < c.count; ++i)
    list.push_back({c.filler_seat, filler_command(c.filler)});
  list.push_back({0, MoveUnit{100, {130.0f, 30.0f}}});
  apply(list, c.cap);
  const Unit& u = unit(100);
  if (c.probe_applied) {
    ASSERT_TRUE(u.dest.has_value());
    EXPECT_EQ(*u.dest, (Vec2{130.0f, 30.0f}));
  } else {
    EXPECT_FALSE(u.dest.has_value());
  }
}

// The lambda turns each name into part of the test's name, so names must be unique and hold only
// letters, digits or underscores. The 30 fillers of seats 1 and 3 exceed the cap of 24 on purpose:
// if they were charged to seat 0, the probe would fail.
INSTANTIATE_TEST_SUITE_P(
    Caps, CapTest,
    ::testing::Values(
        CapCase{"23BogusLeaveThe24th", Filler::BogusMove, 23, 0, kExternalCap, true},
        CapCase{"24BogusFillTheCap", Filler::BogusMove, 24, 0, kExternalCap, false},
        CapCase{"24ForeignFillTheCap", Filler::ForeignMove, 24, 0, kExternalCap, false},
        CapCase{"24TargetlessAttacksFillTheCap", Filler::OwnAttack, 24, 0, kExternalCap, false},
        CapCase{"23GroupsCountOnceEach", Filler::BigGroup, 23, 0, kExternalCap, true},
        CapCase{"24GroupsFillTheCap", Filler::BigGroup, 24, 0, kExternalCap, false},
        CapCase{"24EmptyGroupsFillTheCap", Filler::EmptyHalt, 24, 0, kExternalCap, false},
        CapCase{"TogglesNeverCount", Filler::Toggle, 100, 0, kExternalCap, true},
        CapCase{"UpgradesNeverCount", Filler::UpgradeBuy, 100, 0, kExternalCap, true},
        CapCase{"EliminationRequestsNeverCount", Filler::ForeignElim, 100, 0, kExternalCap, true},
        CapCase{"OtherSeatHasItsOwnCap", Filler::BogusMove, 30, 1, kExternalCap, true},
        CapCase{"SeatOutsideTheGameUsesNothing", Filler::BogusMove, 30, 3, kExternalCap, true},
        CapCase{"Ai79LeaveThe80th", Filler::BogusMove, 79, 0, kAiCap, true},
        CapCase{"Ai80FillTheCap", Filler::BogusMove, 80, 0, kAiCap, false}),
    [](const ::testing::TestParamInfo<CapCase>& info) { return info.param.name; });

TEST_F(CommandsTest, ThirtyMovesApplyTheFirst24AndLaterTogglesStillRun) {
  std::vector<PlayerCommand> list;
  for (int i = 0; i < 30; ++i) {
    // The loop index is written into x, so the final destination reveals which order ran last: i =
    // 23 gives 23.5. All these points lie on Ground cells, so snapping does not alter them.
    list.push_back({0, MoveUnit{100, {static_cast<float>(i) + 0.5f, 70.0f}}});
  }
  // Starts from off, so that an on toggle at the end can come only from the command queued behind
  // the dropped moves.
  building(0).spawn_toggle = false;
  list.push_back({0, ToggleSpawn{0, true}});
  apply(list);
  ASSERT_TRUE(unit(100).dest.has_value());
  EXPECT_EQ(unit(100).dest->x, 23.5f);  // the 24th order is the last carried out
  EXPECT_TRUE(building(0).spawn_toggle);
}

TEST_F(CommandsTest, EachListStartsItsOwnCount) {
  // Uses up the whole cap of the first list. If the count carried over, the move in the second
  // list would be the 25th and unit 100 would get no destination.
  std::vector<PlayerCommand> fill(24, PlayerCommand{0, MoveUnit{9999, {}}});
  apply(fill);
  apply({{0, MoveUnit{100, {130.0f, 30.0f}}}});
  EXPECT_TRUE(unit(100).dest.has_value());
}

// ----------------------------------------------------------------------------------------------
// Target snapping

struct SnapCase {
  std::string name;
  Vec2 target;
  Vec2 expected;
};

class SnapTest : public CommandsTest, public ::testing::WithParamInterface<SnapCase> {};

// The comparison is exact, which works because a snapped point is a cell centre such as 20 * 4 +
// 10 = 90, and an unsnapped point is passed through unchanged.
TEST_P(SnapTest, MoveTargetIsSnapped) {
  const SnapCase& c = GetParam();
  apply({{0, MoveUnit{100, c.target}}});
  ASSERT_TRUE(unit(100).dest.has_value());
  EXPECT_EQ(*unit(100).dest, c.expected);
}

// A coordinate is divided by 20 and truncated towards zero to find its cell. So -5 gives column 0,
// while -25 gives column -1, which is outside and snaps to the centre of column 0 at x = 10. On
// the far side 205 gives column 10, one past the last, and snaps to column 9 at x = 190.
INSTANTIATE_TEST_SUITE_P(
    Snapping, SnapTest,
    ::testing::Values(
        SnapCase{"GroundStays", {57.0f, 63.0f}, {57.0f, 63.0f}},
        // Mountain cell (5, 5): the first free neighbour searched is the one above.
        SnapCase{"MountainGoesToNeighbourCentre", {107.0f, 113.0f}, {110.0f, 90.0f}},
        // -20 < x < 0 truncates into column 0 and is left alone.
        SnapCase{"JustLeftOfTheEdgeStays", {-5.0f, 50.0f}, {-5.0f, 50.0f}},
        SnapCase{"OneCellLeftOfTheEdgeSnaps", {-25.0f, 50.0f}, {10.0f, 50.0f}},
        SnapCase{"PastTheRightEdgeSnaps", {205.0f, 50.0f}, {190.0f, 50.0f}},
        SnapCase{"PastTheBottomEdgeSnaps", {50.0f, 200.0f}, {50.0f, 190.0f}},
        // Far outside no in-grid cell neighbours the search; the point is kept as given.
        SnapCase{"FarOutsideIsKept", {-1000.0f, 50.0f}, {-1000.0f, 50.0f}}),
    [](const ::testing::TestParamInfo<SnapCase>& info) { return info.param.name; });

TEST_F(CommandsTest, EverySnappingOrderSnaps) {
  const Vec2 on_mountain{107.0f, 113.0f};
  const Vec2 snapped{110.0f, 90.0f};
  apply({{0, AttackMove{100, on_mountain}}});
  EXPECT_EQ(*unit(100).dest, snapped);
  // Unit 101 takes the patrol because unit 100 already holds the expected point from the order
  // before, which would hide a patrol that did nothing.
  apply({{0, Patrol{101, on_mountain}}});
  EXPECT_EQ(*unit(101).dest, snapped);
  apply({{0, MoveGroup{{100, 101}, {-25.0f, 50.0f}}}});
  EXPECT_EQ(*unit(100).dest, (Vec2{10.0f, 50.0f}));
  EXPECT_EQ(*unit(101).dest, (Vec2{10.0f, 50.0f}));
  // The group move above left unit 100 at (10, 50), so finding the snapped mountain point again
  // proves that this order set it.
  apply({{0, AttackMoveGroup{{100}, on_mountain}}});
  EXPECT_EQ(*unit(100).dest, snapped);
}

// ----------------------------------------------------------------------------------------------
// Unit orders

// Gives unit 100 every order field so that the tests see which ones an order clears.
void load_orders(Unit& u) {
  // Each point has its own value, so a field copied into another by mistake shows up in the
  // comparisons. The target, 200, is a live enemy unit in the fixture.
  u.dest = Vec2{1.0f, 1.0f};
  u.target_id = 200;
  u.return_pos = Vec2{2.0f, 2.0f};
  u.patrol_point = Vec2{3.0f, 3.0f};
  u.formation_offset = Vec2{4.0f, 4.0f};
  u.attack_moving = true;
}

TEST_F(CommandsTest, MoveAndAttackMoveReplaceEveryOrder) {
  load_orders(unit(100));
  apply({{0, MoveUnit{100, {50.0f, 50.0f}}}});
  Unit& u = unit(100);
  EXPECT_EQ(*u.dest, (Vec2{50.0f, 50.0f}));
  EXPECT_FALSE(u.attack_moving);
  // The optionals are tested for holding a value, not for what they hold. A single surviving order
  // makes the whole expression true and fails the check.
  EXPECT_FALSE(u.target_id || u.return_pos || u.patrol_point || u.formation_offset);

  load_orders(u);
  // load_orders has just set this flag, so it is cleared here; otherwise the check below would
  // pass even if AttackMove never touched it.
  u.attack_moving = false;
  apply({{0, AttackMove{100, {60.0f, 50.0f}}}});
  EXPECT_EQ(*u.dest, (Vec2{60.0f, 50.0f}));
  EXPECT_TRUE(u.attack_moving);
  EXPECT_FALSE(u.target_id || u.return_pos || u.patrol_point || u.formation_offset);
}

// Unit 100 stands at (10, 10), so that becomes the patrol point, replacing the loaded (3, 3),
// while the ordered target becomes the destination. The unit thus has both ends of its route.
TEST_F(CommandsTest, PatrolStartsFromTheCurrentPosition) {
  load_orders(unit(100));
  apply({{0, Patrol{100, {70.0f, 70.0f}}}});
  const Unit& u = unit(100);
  EXPECT_EQ(*u.patrol_point, (Vec2{10.0f, 10.0f}));
  EXPECT_EQ(*u.dest, (Vec2{70.0f, 70.0f}));
  EXPECT_TRUE(u.attack_moving);
  EXPECT_FALSE(u.target_id || u.return_pos || u.formation_offset);
}

TEST_F(CommandsTest, HaltClearsEverything) {
  load_orders(unit(100));
  apply({{0, HaltUnit{100}}});
  const Unit& u = unit(100);
  EXPECT_FALSE(u.dest || u.target_id || u.return_pos || u.patrol_point || u.formation_offset);
  EXPECT_FALSE(u.attack_moving);
}

TEST_F(CommandsTest, HaltGroupHaltsOnlyTheSeatsNamedUnits) {
  load_orders(unit(100));
  load_orders(unit(101));
  load_orders(unit(200));
  // The list mixes an own unit named twice, a foreign unit and an id that no unit has. Units 101
  // and 200 were loaded as well, so their remaining destinations show that they were left alone.
  apply({{0, HaltGroup{{100, 200, 100, 4242}}}});
  EXPECT_FALSE(unit(100).dest.has_value());
  EXPECT_TRUE(unit(101).dest.has_value());
  EXPECT_TRUE(unit(200).dest.has_value());
}

// target_pos is read only when resolves is true, so the refused cases leave it empty.
struct AttackCase {
  std::string name;
  EntityId target;
  bool resolves;
  Vec2 target_pos;
};

class AttackUnitTest : public CommandsTest, public ::testing::WithParamInterface<AttackCase> {};

// An attack order keeps return_pos and patrol_point, unlike a move, and drops only the formation
// offset. A target that does not resolve must leave the unit as it was; the surviving formation
// offset shows that nothing was cleared before the refusal.
TEST_P(AttackUnitTest, ResolvesEnemiesAndStarsOnly) {
  const AttackCase& c = GetParam();
  Unit& u = unit(100);
  u.return_pos = Vec2{2.0f, 2.0f};
  u.patrol_point = Vec2{3.0f, 3.0f};
  u.formation_offset = Vec2{4.0f, 4.0f};
  apply({{0, AttackUnit{100, c.target}}});
  if (c.resolves) {
    EXPECT_EQ(*u.dest, c.target_pos);
    EXPECT_EQ(*u.target_id, c.target);
    EXPECT_TRUE(u.attack_moving);
    EXPECT_FALSE(u.formation_offset.has_value());
    EXPECT_EQ(*u.return_pos, (Vec2{2.0f, 2.0f}));  // kept
    EXPECT_EQ(*u.patrol_point, (Vec2{3.0f, 3.0f}));
  } else {
    EXPECT_FALSE(u.dest || u.target_id);
    EXPECT_TRUE(u.formation_offset.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, AttackUnitTest,
                         ::testing::Values(AttackCase{"EnemyUnit", 200, true, {90.0f, 90.0f}},
                                           AttackCase{"EnemyBuilding", 8, true, {110.0f, 30.0f}},
                                           AttackCase{"Star", 50, true, {150.0f, 150.0f}},
                                           AttackCase{"OwnUnit", 101, false, {}},
                                           AttackCase{"OwnBuilding", 0, false, {}},
                                           AttackCase{"Nothing", 4242, false, {}}),
                         [](const ::testing::TestParamInfo<AttackCase>& info) {
                           return info.param.name;
                         });

TEST_F(CommandsTest, StanceAndSpacing) {
  apply({{0, SetStance{100, Stance::Defensive}}, {0, SetSpacing{101, Spacing::Tactical}}});
  EXPECT_EQ(unit(100).stance, Stance::Defensive);
  EXPECT_EQ(unit(101).spacing, Spacing::Tactical);
}

TEST_F(CommandsTest, OrdersToAnotherSeatsUnitChangeNothing) {
  apply({{0, MoveUnit{200, {50.0f, 50.0f}}},
         {0, HaltUnit{200}},
         {0, SetStance{200, Stance::Defensive}},
         {0, Patrol{200, {50.0f, 50.0f}}},
         {0, AttackUnit{200, 100}},
         {0, MoveGroup{{200}, {50.0f, 50.0f}}}});
  const Unit& u = unit(200);
  EXPECT_FALSE(u.dest || u.patrol_point || u.target_id);
  // make_unit sets no stance, so this compares with the default. Were the default changed to
  // Defensive, the SetStance order above would no longer prove anything.
  EXPECT_EQ(u.stance, Stance::Attack);
}

TEST_F(CommandsTest, SeatOutsideTheGameChangesNothing) {
  // The unit belongs to the very seat that gives the order, so the ownership check cannot be what
  // refuses it. What remains is that seat 3 lies outside a game of two players.
  g.units.push_back(make_unit(300, 3, {50.0f, 50.0f}));
  reindex();
  apply({{3, MoveUnit{300, {70.0f, 70.0f}}}});
  EXPECT_FALSE(unit(300).dest.has_value());
}

// ----------------------------------------------------------------------------------------------
// Group orders and slots

struct FormationCase {
  std::size_t n;
  std::vector<Vec2> slots;
};

// The expected slots fit a grid of ceil(sqrt(n)) columns, 20 units apart and centred on the
// origin. For n = 5 that is 3 columns and 2 rows: x runs over -20, 0, 20 and y over -10, 10. A
// part-filled last row starts at the left and is not centred again, so the fifth slot is (0, 10).
TEST(FormationOffsets, CentredGridRowByRow) {
  const std::vector<FormationCase> cases = {
      {0, {}},
      {1, {{0.0f, 0.0f}}},
      {2, {{-10.0f, 0.0f}, {10.0f, 0.0f}}},
      {3, {{-10.0f, -10.0f}, {10.0f, -10.0f}, {-10.0f, 10.0f}}},
      {5, {{-20.0f, -10.0f}, {0.0f, -10.0f}, {20.0f, -10.0f}, {-20.0f, 10.0f}, {0.0f, 10.0f}}},
      {9,
       {{-20.0f, -20.0f},
        {0.0f, -20.0f},
        {20.0f, -20.0f},
        {-20.0f, 0.0f},
        {0.0f, 0.0f},
        {20.0f, 0.0f},
        {-20.0f, 20.0f},
        {0.0f, 20.0f},
        {20.0f, 20.0f}}},
  };
  for (const FormationCase& c : cases) {
    EXPECT_EQ(formation_offsets(c.n), c.slots) << "n = " << c.n;
  }
}

TEST_F(CommandsTest, GroupSlotsFollowTheUnitListAndCountEveryId) {
  // The fixture lists 100 before 101; swap them so that b (101) comes before a (100).
  std::swap(g.units[0], g.units[2]);
  reindex();
  const EntityId a = 100, b = 101;
  // Five ids make a grid of 3 columns and 2 rows although only two match. Slots go out in unit
  // list order, not id list order: 101 takes the first, (-20, -10), and 100 the second, (0, -10).
  // Unmatched ids enlarge the grid but use no slot.
  apply({{0, AttackMoveGroup{{a, 9001, b, 9002, 9003}, {100.0f, 50.0f}}}});
  EXPECT_EQ(*unit(b).formation_offset, (Vec2{-20.0f, -10.0f}));
  EXPECT_EQ(*unit(a).formation_offset, (Vec2{0.0f, -10.0f}));
  // The destination is the shared group target; the slot is kept apart in formation_offset and is
  // not added to it.
  EXPECT_EQ(*unit(a).dest, (Vec2{100.0f, 50.0f}));
  EXPECT_TRUE(unit(a).attack_moving);
  EXPECT_FALSE(unit(200).dest.has_value());
}

TEST_F(CommandsTest, GroupMatchesEachUnitOnceAndClearsItsOrders) {
  load_orders(unit(100));
  // The repeated 100 and the foreign 200 still count towards the size of the grid, even though
  // they bring in no further unit.
  apply({{0, MoveGroup{{100, 100, 100, 200}, {100.0f, 50.0f}}}});
  const Unit& u = unit(100);
  // Four ids: a 2 x 2 grid; the one matched unit takes the first slot.
  EXPECT_EQ(*u.formation_offset, (Vec2{-10.0f, -10.0f}));
  EXPECT_FALSE(u.attack_moving);
  EXPECT_FALSE(u.target_id || u.return_pos || u.patrol_point);
  EXPECT_FALSE(unit(101).dest.has_value());
  EXPECT_FALSE(unit(200).formation_offset.has_value());
}

// The first slot lies half the grid away from the centre: x = -(101 - 1) / 2 * 20 = -1000 and y =
// -(100 - 1) / 2 * 20 = -990. A grid sized by matched units alone would give (0, 0).
TEST_F(CommandsTest, HugeBogusIdListStillSizesTheGrid) {
  std::vector<EntityId> ids(10000, 7777);
  ids.push_back(101);
  apply({{0, MoveGroup{ids, {100.0f, 50.0f}}}});
  // 10001 ids: 101 columns, 100 rows; the only matched unit takes slot 0.
  EXPECT_EQ(*unit(101).formation_offset, (Vec2{-1000.0f, -990.0f}));
}

// ----------------------------------------------------------------------------------------------
// Buildings

struct ToggleCase {
  // refund is the gain over the starting 200 hematite, not the final balance.
  std::string name;
  bool on;
  std::uint32_t progress;
  float cost_mult;
  std::int32_t refund;
  std::uint32_t progress_after;
};

class ToggleTest : public CommandsTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, SwitchingOffRefundsCharges) {
  const ToggleCase& c = GetParam();
  Building& b = building(0);
  // Starts from the opposite state, so the order is a real switch and not a repeat of the current
  // setting.
  b.spawn_toggle = !c.on;
  b.spawn_progress = c.progress;
  g.economy[0].cost_mult = c.cost_mult;
  apply({{0, ToggleSpawn{0, c.on}}});
  EXPECT_EQ(b.spawn_toggle, c.on);
  EXPECT_EQ(g.hematite[0], 200 + c.refund);
  EXPECT_EQ(b.spawn_progress, c.progress_after);
}

// The refund of 9 is three charges of 3. With cost_mult 1.5 a charge is rounded up before it is
// multiplied: 3 * 5 = 15, whereas rounding the sum of 13.5 would give 14. Switching on neither
// refunds nor resets the progress.
INSTANTIATE_TEST_SUITE_P(
    Refunds, ToggleTest,
    ::testing::Values(ToggleCase{"OffWithProgress7", false, 7, 1.0f, 9, 0},
                      ToggleCase{"OffWithoutProgress", false, 0, 1.0f, 0, 0},
                      ToggleCase{"OffWithHigherCost", false, 7, 1.5f, 15, 0},  // ceil(4.5) = 5
                      ToggleCase{"OnKeepsProgress", true, 7, 1.0f, 0, 7}),
    [](const ::testing::TestParamInfo<ToggleCase>& info) { return info.param.name; });

TEST_F(CommandsTest, ToggleIgnoresNonProducersAndForeignBuildings) {
  // Building 1 is the seat's own but does not produce; building 8 produces but belongs to seat 1.
  // The leftover progress would show up as a refund or a reset if switching building 1 off were
  // accepted.
  building(1).spawn_progress = 7;
  apply({{0, ToggleSpawn{1, true}}, {0, ToggleSpawn{8, true}}, {0, ToggleSpawn{1, false}}});
  EXPECT_FALSE(building(1).spawn_toggle);
  EXPECT_EQ(building(1).spawn_progress, 7u);
  EXPECT_FALSE(building(8).spawn_toggle);
  EXPECT_EQ(g.hematite[0], 200);
}

constexpr BuildingKind kKinds[] = {BuildingKind::Squarracks, BuildingKind::Circhery,
                                   BuildingKind::Triables, BuildingKind::Hematite,
                                   BuildingKind::ArrowTower};
// The permission test uses the position in this array as the index into a building's upgrades, so
// the order must equal the enum values. A new entry also needs a column in the table and a higher
// loop bound.
constexpr UpgradeType kUpgrades[] = {UpgradeType::SpawnRate,  UpgradeType::WeaponDamage,
                                     UpgradeType::Armor,      UpgradeType::MoveSpeed,
                                     UpgradeType::MiningRate, UpgradeType::HealingAura};

TEST_F(CommandsTest, UpgradePermissionsByKind) {
  // Rows: kinds in kKinds order; columns: upgrades in kUpgrades order.
  const bool allowed[5][6] = {
      {true, true, true, true, false, false},      // Squarracks
      {true, true, true, false, false, false},     // Circhery
      {true, true, true, true, false, false},      // Triables
      {false, false, false, false, true, true},    // Hematite
      {false, false, false, false, false, false},  // ArrowTower
  };
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t u = 0; u < 6; ++u) {
      // A new building for each pair starts at level 0, so a purchase shows as exactly level 1 and
      // no earlier pair has an influence.
      g.buildings = {make_building(0, 0, kKinds[k])};
      g.hematite[0] = 10000;
      apply({{0, Upgrade{0, kUpgrades[u]}}});
      const bool bought = g.buildings[0].upgrades[u] == 1;
      EXPECT_EQ(bought, allowed[k][u]) << "kind " << k << " upgrade " << u;
      // The payment is checked as well as the level: a refused upgrade must not cost anything, and
      // a granted one must not be free.
      EXPECT_EQ(g.hematite[0] < 10000, allowed[k][u]) << "kind " << k << " upgrade " << u;
    }
  }
}

struct PriceCase {
  BuildingKind kind;
  UpgradeType upgrade;
  std::vector<std::int32_t> prices;  // of levels 1, 2, 3, ...; a 0 means refused
};

// The price of a level is the base price times the level being bought, such as 150, 300, 450.
// HealingAura has a single level, so its second and third attempts must change neither the balance
// nor the level.
TEST_F(CommandsTest, UpgradePricesStepWithTheLevel) {
  const std::vector<PriceCase> cases = {
      {BuildingKind::Squarracks, UpgradeType::SpawnRate, {150, 300, 450}},
      {BuildingKind::Squarracks, UpgradeType::WeaponDamage, {200, 400, 600}},
      {BuildingKind::Circhery, UpgradeType::Armor, {200, 400, 600}},
      {BuildingKind::Triables, UpgradeType::MoveSpeed, {250, 500, 750}},
      {BuildingKind::Hematite, UpgradeType::MiningRate, {100, 200, 300}},
      {BuildingKind::Hematite, UpgradeType::HealingAura, {500, 0, 0}},
  };
  for (const PriceCase& c : cases) {
    g.buildings = {make_building(0, 0, c.kind)};
    const std::size_t slot = static_cast<std::size_t>(c.upgrade);
    std::uint32_t level = 0;
    for (std::int32_t price : c.prices) {
      // The balance is reset before each purchase so that the difference is the price of that one
      // level. The building is kept, so its level climbs from one price to the next.
      g.hematite[0] = 5000;
      apply({{0, Upgrade{0, c.upgrade}}});
      if (price == 0) {
        EXPECT_EQ(g.hematite[0], 5000);
        EXPECT_EQ(g.buildings[0].upgrades[slot], level);
      } else {
        ++level;
        EXPECT_EQ(g.hematite[0], 5000 - price) << "level " << level;
        EXPECT_EQ(g.buildings[0].upgrades[slot], level);
      }
    }
  }
}

TEST_F(CommandsTest, UpgradeNeedsTheFullPrice) {
  Building& b = building(0);
  // Level 2 makes the next purchase level 3, priced at 3 * 200 = 600. One short is refused with
  // nothing taken; the exact amount is accepted and leaves zero.
  b.upgrades[static_cast<std::size_t>(UpgradeType::WeaponDamage)] = 2;
  g.hematite[0] = 599;
  apply({{0, Upgrade{0, UpgradeType::WeaponDamage}}});
  EXPECT_EQ(g.hematite[0], 599);
  EXPECT_EQ(b.upgrades[1], 2u);
  g.hematite[0] = 600;
  apply({{0, Upgrade{0, UpgradeType::WeaponDamage}}});
  EXPECT_EQ(g.hematite[0], 0);
  EXPECT_EQ(b.upgrades[1], 3u);
}

TEST_F(CommandsTest, UpgradePriceIsScaledAndRoundedUp) {
  g.economy[0].cost_mult = 1.25f;
  apply({{0, Upgrade{0, UpgradeType::SpawnRate}}});  // 150 * 1.25 = 187.5
  // 1.25 is exact in binary floating point, so the product is exactly 187.5 and the result does
  // not hang on a rounding error in the multiplication.
  EXPECT_EQ(g.hematite[0], 200 - 188);
}

TEST_F(CommandsTest, UpgradeOfAnotherSeatsBuildingDoesNothing) {
  apply({{0, Upgrade{8, UpgradeType::SpawnRate}}});
  EXPECT_EQ(building(8).upgrades[0], 0u);
  EXPECT_EQ(g.hematite[0], 200);
  EXPECT_EQ(g.hematite[1], 200);
}

// ----------------------------------------------------------------------------------------------
// Leaving the game

TEST_F(CommandsTest, EliminationRemovesTheSeatAndReindexes) {
  g.tick = 77;
  // Cleared first, so that the flag can be true afterwards only because the elimination removed a
  // building.
  g.buildings_dirty = false;
  g.projectiles.push_back(Projectile{});
  // Gives the projectile to the leaving seat, to show that shots already in flight outlive their
  // owner's units and buildings.
  g.projectiles[0].seat = 1;
  // The elimination must come first in the list, so that the move has to look up unit 101 after
  // the list has shrunk.
  apply({{1, EliminatePlayer{1}}, {0, MoveUnit{101, {70.0f, 70.0f}}}});
  ASSERT_EQ(g.units.size(), 2u);
  EXPECT_EQ(g.units[0].id, 100u);
  EXPECT_EQ(g.units[1].id, 101u);
  ASSERT_EQ(g.buildings.size(), 2u);
  EXPECT_EQ(g.buildings[0].id, 0u);
  EXPECT_EQ(g.buildings[1].id, 1u);
  EXPECT_TRUE(g.buildings_dirty);
  EXPECT_EQ(g.eliminated_at[1], std::optional<Tick>(77));
  // Leaving by request records the tick but does not mark the seat as defeated here, and its
  // hematite is left in place.
  EXPECT_FALSE(g.defeated[1]);
  EXPECT_EQ(g.hematite[1], 200);
  EXPECT_EQ(g.projectiles.size(), 1u);
  EXPECT_EQ(g.stars.size(), 1u);
  // Unit 101 moved from index 2 to index 1; the later order still finds it.
  EXPECT_EQ(*unit(101).dest, (Vec2{70.0f, 70.0f}));
}

TEST_F(CommandsTest, UnitIndexIsRebuiltFromScratch) {
  // No unit has this id, so a rebuild that merely updated the entries of living units would keep
  // it and the size would be 3.
  g.unit_index[4242] = 99;  // stale
  g.units.erase(g.units.begin());
  rebuild_unit_index(g);
  EXPECT_EQ(g.unit_index.size(), 2u);
  EXPECT_EQ(g.unit_index.at(200), 0u);
  EXPECT_EQ(g.unit_index.at(101), 1u);
}

// Commands find units by binary search while the ids increase along the list and through
// unit_index when they do not (after next_id wrapped), also after an elimination has taken
// units out of the middle of the list.
TEST_F(CommandsTest, UnitLookupFollowsTheIdOrder) {
  struct Case {
    std::vector<EntityId> ids;  // of units 0 (seat 0), 1 (seat 1) and 2 (seat 0)
    bool searched;
  };
  const EntityId top = std::numeric_limits<EntityId>::max();
  for (const Case& c : {Case{{100, 101, 102}, true}, Case{{top - 1, top, 0}, false}}) {
    // The loop runs twice inside one test, while the framework calls SetUp once, so the game is
    // replaced and filled again by hand.
    g = Game();
    SetUp();
    for (std::size_t i = 0; i < 3; ++i) g.units[i].id = c.ids[i];
    // Has to follow the change of ids, since SetUp built the index from the old ones. It chooses
    // the lookup: increasing ids leave the index empty, while the wrapped sequence top - 1, top, 0
    // needs it filled.
    prepare_unit_lookup(g);
    EXPECT_EQ(g.unit_ids_searched, c.searched);
    EXPECT_EQ(g.unit_index.empty(), c.searched);
    // The elimination removes the middle unit between two orders, so the third unit must be found
    // at its new index 1. The last order names the removed unit and must not reach its neighbour,
    // whose destination stays (60, 60).
    apply({{0, MoveUnit{c.ids[0], {40.0f, 40.0f}}},
           {1, EliminatePlayer{1}},
           {0, AttackMove{c.ids[2], {60.0f, 60.0f}}},
           {0, MoveUnit{c.ids[1], {70.0f, 70.0f}}}});
    ASSERT_EQ(g.units.size(), 2u);
    EXPECT_EQ(g.units[0].dest, std::optional<Vec2>(Vec2{40.0f, 40.0f}));
    EXPECT_EQ(g.units[1].id, c.ids[2]);
    EXPECT_EQ(g.units[1].dest, std::optional<Vec2>(Vec2{60.0f, 60.0f}));
    EXPECT_TRUE(g.units[1].attack_moving);
  }
}

TEST_F(CommandsTest, EliminationKeepsAnEarlierTick) {
  // Stands for an elimination recorded earlier; a second one at tick 77 must not overwrite it.
  g.eliminated_at[1] = 5;
  g.tick = 77;
  apply({{1, EliminatePlayer{1}}});
  EXPECT_EQ(g.eliminated_at[1], std::optional<Tick>(5));
}

TEST_F(CommandsTest, EliminationOfAnotherSeatDoesNothing) {
  // Seat 0 names seat 1 here. A seat can remove only itself, so the request is ignored.
  apply({{0, EliminatePlayer{1}}});
  EXPECT_EQ(g.units.size(), 3u);
  EXPECT_EQ(g.buildings.size(), 3u);
  EXPECT_FALSE(g.eliminated_at[1].has_value());
}

// ----------------------------------------------------------------------------------------------
// Queues and frames

TEST_F(CommandsTest, QueuesAppendInOrderAndRecordOnlyWhileRecording) {
  const std::vector<PlayerCommand> a = {{0, HaltUnit{100}}, {1, HaltUnit{200}}};
  const std::vector<PlayerCommand> b = {{0, ToggleSpawn{0, true}}};
  g.queue_commands(a);
  EXPECT_FALSE(g.recorded_frames.has_value());

  g.start_recording();
  g.tick = 12;
  // An empty list leaves no frame behind, even while recording.
  g.queue_commands({});
  EXPECT_TRUE(g.recorded_frames->empty());
  g.queue_commands(b);
  g.queue_commands(b);
  // AI commands go into a queue of their own but share the recording, so this call adds the third
  // frame, the one with two commands. The first call came before recording began and is found only
  // in g.commands, which holds 2 + 1 + 1 = 4.
  g.queue_ai_commands(a);
  ASSERT_EQ(g.commands.size(), 4u);
  EXPECT_EQ(g.commands[0].player, 0);
  EXPECT_EQ(g.commands[1].player, 1);
  EXPECT_TRUE(std::holds_alternative<ToggleSpawn>(g.commands[3].command));
  EXPECT_EQ(g.ai_commands.size(), 2u);

  ASSERT_EQ(g.recorded_frames->size(), 3u);
  for (const Frame& f : *g.recorded_frames) EXPECT_EQ(f.tick, 12u);
  EXPECT_EQ((*g.recorded_frames)[0].commands.size(), 1u);
  EXPECT_EQ((*g.recorded_frames)[2].commands.size(), 2u);
}

TEST_F(CommandsTest, FramesAreDeepCopies) {
  g.start_recording();
  std::vector<PlayerCommand> list = {{0, MoveGroup{{100, 101}, {50.0f, 50.0f}}}};
  g.queue_commands(list);
  // Changes the queued copy, and the next line the caller's list. The recorded ids must survive
  // both, or a later change to either would rewrite the recording.
  std::get<MoveGroup>(g.commands[0].command).unit_ids.push_back(4242);
  std::get<MoveGroup>(list[0].command).unit_ids.clear();
  const auto& recorded = std::get<MoveGroup>((*g.recorded_frames)[0].commands[0].command);
  EXPECT_EQ(recorded.unit_ids, (std::vector<EntityId>{100, 101}));
}

TEST_F(CommandsTest, QueuingAfterTheEndStillRecords) {
  // The outcome is set before queuing, to show that a decided game still accepts and records
  // commands.
  g.outcome = GameOutcome::winner(0);
  g.start_recording();
  g.queue_commands({{0, HaltUnit{100}}});
  EXPECT_EQ(g.recorded_frames->size(), 1u);
  EXPECT_EQ(g.commands.size(), 1u);
}

}  // namespace
}  // namespace kestavor
