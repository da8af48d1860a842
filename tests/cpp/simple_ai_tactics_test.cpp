// The fighting phases of the built-in AI on hand-built states: retreat, group upkeep, the attack
// target, group steering and kiting, defence, the scout, attack and harass launches, idle units
// and the shared unit picks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <variant>
#include <vector>

#include "fault.h"
#include "simple_ai_phase_fixture.h"

namespace kestavor {
namespace ai_test {
namespace {

// Parameter tables print as their case names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// The constraint limits this overload to types with a name member, so ids and other parameter
// types keep the printing of GoogleTest, which finds the overload by argument-dependent lookup.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs the fighting phases that precede the economy, in the order of a call.
void run_until_scout(AiContext& ctx) {
  // Retreat comes first so that its flags keep the group orders away from fleeing units, and
  // upkeep drops ended groups before orders are given to them. The defence leaves ctx.defenders
  // behind, which the scout phase reads.
  ai_phase_retreat(ctx);
  ai_phase_group_upkeep(ctx);
  ai_phase_attack_target(ctx);
  ai_phase_group_orders(ctx);
  ai_phase_defence(ctx);
  ai_phase_scout(ctx);
}

// started is the tick from which upkeep measures the age of the group.
AiGroup group(std::vector<EntityId> ids, Vec2 target, std::uint32_t started) {
  return AiGroup{std::move(ids), target, started};
}

// Away from both bases, so that neither defence nor home radius interferes.
constexpr Vec2 kField{1000.0f, 1000.0f};

// ---------------------------------------------------------------------------------------------
// Retreat

struct RetreatCase {
  const char* name;
  UnitType type;
  std::int32_t hp;
  float enemy_dx;  // the enemy stands this far to the right
  bool enemy_hidden;
  bool attack_moving;
  bool retreats;  // MoveUnit to the base
  // Not the same as retreats: a healthy unit that is attack-moving with an enemy in reach is
  // flagged but gets no order, so that later phases leave it in its fight.
  bool taken;     // flagged
};

// The cases pin two inclusive limits: hp of 25 for a Square or 15 for a Circle still retreats
// while one point more does not, and an enemy at 120 counts while one at 121 does not. An enemy
// that is not visible counts as well.
class RetreatTest : public AiPhaseTest, public ::testing::WithParamInterface<RetreatCase> {};

TEST_P(RetreatTest, FallsBackOrStaysInTheFight) {
  const RetreatCase& c = GetParam();
  Unit& u = add_unit(0, c.type, kField);
  u.hp = c.hp;
  u.attack_moving = c.attack_moving;
  // Copied now because the next add_unit may move the unit list and leave u dangling.
  const EntityId id = u.id;
  const EntityId enemy = add_unit(1, UnitType::Square, {kField.x + c.enemy_dx, kField.y}).id;
  if (c.enemy_hidden) hide(enemy);
  // Only this phase runs, so the orders and flags checked below can have no other source.
  ai_phase_retreat(start());
  if (c.retreats) {
    EXPECT_EQ(orders(), (std::vector<Order>{move(id, kBase)}));
  } else {
    EXPECT_TRUE(orders().empty());
  }
  EXPECT_EQ(assigned(id), c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetreatTest,
    ::testing::Values(
        RetreatCase{"SquareAtQuarter", UnitType::Square, 25, 120.0f, false, false, true, true},
        RetreatCase{"SquareAbove", UnitType::Square, 26, 120.0f, false, false, false, false},
        RetreatCase{"EnemyTooFar", UnitType::Square, 25, 121.0f, false, false, false, false},
        RetreatCase{"UnseenEnemyCounts", UnitType::Triangle, 10, 50.0f, true, false, true, true},
        RetreatCase{"CircleAtQuarter", UnitType::Circle, 15, 100.0f, false, false, true, true},
        RetreatCase{"CircleAbove", UnitType::Circle, 16, 100.0f, false, false, false, false},
        RetreatCase{"FighterLeftToFight", UnitType::Square, 100, 120.0f, true, true, false, true},
        RetreatCase{"MoverNotTaken", UnitType::Square, 100, 60.0f, false, false, false, false},
        RetreatCase{"FighterWithoutEnemy", UnitType::Square, 100, 121.0f, false, true, false,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Group upkeep

// By the first id handed out: from just below 2^32 the ids wrap, so that they no longer
// increase along the unit list.
class UpkeepTest : public AiPhaseTest, public ::testing::WithParamInterface<EntityId> {};

// With the second parameter the building takes 4294967293, the own units get 4294967294,
// 4294967295, 0, 1, 2 and 3, and the foreign unit gets 4. A lookup that relied on ids rising along
// the unit list would lose members here.
TEST_P(UpkeepTest, DropsIdsOfGoneUnitsAndKeepsOrder) {
  game_.next_id = GetParam();
  // An attack group ends when the enemy has no military building, so this one keeps that rule out
  // of the test.
  add_building(1, BuildingKind::Triables, kEnemyBase);
  const std::vector<EntityId> own = add_units(0, UnitType::Square, kField, 6);
  // The unit exists but belongs to seat 1: an id in a group must name a living unit of the own
  // seat, not just a living unit.
  const EntityId foreign = add_unit(1, UnitType::Square, kEnemyBase).id;
  hide(foreign);
  // Seven ids of which 9999 and the foreign one go. The five left are just enough for the attack
  // group to live on, and they keep this shuffled order instead of being sorted.
  ai_.attack_group =
      group({own[3], 9999, own[0], foreign, own[5], own[1], own[2]}, kEnemyBase, 400);
  ai_.harass_group = group({own[4], 9998}, kEnemyBase, 400);
  ai_phase_group_upkeep(start());
  ASSERT_TRUE(ai_.attack_group);
  EXPECT_EQ(ai_.attack_group->unit_ids,
            (std::vector<EntityId>{own[3], own[0], own[5], own[1], own[2]}));
  ASSERT_TRUE(ai_.harass_group);
  EXPECT_EQ(ai_.harass_group->unit_ids, (std::vector<EntityId>{own[4]}));
  EXPECT_TRUE(orders().empty());
}

INSTANTIATE_TEST_SUITE_P(FirstIds, UpkeepTest,
                         ::testing::Values(EntityId{100},
                                           std::numeric_limits<EntityId>::max() - 2));

struct GroupEndCase {
  const char* name;
  // Applies to the attack group; the harass group in this test has no members at all.
  std::size_t attack_members;
  Tick attack_started;
  Tick harass_started;
  BuildingKind enemy_kind;
  bool attack_kept;
  bool harass_kept;
};

class GroupEndTest : public AiPhaseTest, public ::testing::WithParamInterface<GroupEndCase> {};

// Ages are counted from tick 3000: an attack started at 600 is 2400 old and stays, one from 599 is
// 2401 old and ends. For the harass group the last age kept is 960, from 2040. A start of 5000
// lies ahead of the clock and must count as fresh, where a plain unsigned subtraction would give a
// huge age.
TEST_P(GroupEndTest, EndsByAgeSizeAndEnemyMilitary) {
  const GroupEndCase& c = GetParam();
  game_.tick = 3000;
  add_building(1, c.enemy_kind, kEnemyBase);
  // An enemy building that is not military. It stands in each case, so NoEnemyMilitary shows that
  // having some enemy building is not enough to keep the attack group.
  add_building(1, BuildingKind::Hematite, {2100.0f, 2100.0f});
  const std::vector<EntityId> ids = add_units(0, UnitType::Square, kField, c.attack_members);
  ai_.attack_group = group(ids, kEnemyBase, c.attack_started);
  // Empty on purpose: a harass group has no minimum size in upkeep, so age alone decides its fate
  // here.
  ai_.harass_group = group({}, kEnemyBase, c.harass_started);
  ai_phase_group_upkeep(start());
  EXPECT_EQ(ai_.attack_group.has_value(), c.attack_kept);
  EXPECT_EQ(ai_.harass_group.has_value(), c.harass_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupEndTest,
    ::testing::Values(
        GroupEndCase{"Fresh", 5, 3000, 3000, BuildingKind::Squarracks, true, true},
        GroupEndCase{"Aged2400And960", 5, 600, 2040, BuildingKind::Circhery, true, true},
        GroupEndCase{"Aged2401And961", 5, 599, 2039, BuildingKind::Triables, false, false},
        GroupEndCase{"StartedInTheFuture", 5, 5000, 5000, BuildingKind::Triables, true, true},
        GroupEndCase{"FourMembers", 4, 3000, 3000, BuildingKind::Triables, false, true},
        GroupEndCase{"NoEnemyMilitary", 5, 3000, 3000, BuildingKind::ArrowTower, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CrowdCase {
  const char* name;
  std::size_t enemies;
  float distance;
  bool one_hidden;
  bool kept;
};

class CrowdedBaseTest : public AiPhaseTest, public ::testing::WithParamInterface<CrowdCase> {};

// Both limits are inclusive: six enemies at exactly 400 from the base end the groups, while six at
// 401 or five at 390 do not. Hiding one of six leaves five visible, which is again too few.
TEST_P(CrowdedBaseTest, SixVisibleEnemiesNearTheBaseEndBothGroups) {
  const CrowdCase& c = GetParam();
  // Keeps the missing-military rule from ending the attack group, so that the crowd is the only
  // cause left.
  add_building(1, BuildingKind::Squarracks, kEnemyBase);
  const std::vector<EntityId> ids = add_units(0, UnitType::Square, kField, 5);
  const std::vector<EntityId> enemies =
      add_units(1, UnitType::Square, {kBase.x + c.distance, kBase.y}, c.enemies);
  if (c.one_hidden) hide(enemies.front());
  ai_.attack_group = group(ids, kEnemyBase, 400);
  // The same units serve in both groups, which upkeep accepts; the crowd must end the two
  // together.
  ai_.harass_group = group(ids, kEnemyBase, 400);
  ai_phase_group_upkeep(start());
  EXPECT_EQ(ai_.attack_group.has_value(), c.kept);
  EXPECT_EQ(ai_.harass_group.has_value(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrowdedBaseTest,
                         ::testing::Values(CrowdCase{"SixAt390", 6, 390.0f, false, false},
                                           CrowdCase{"SixAt400", 6, 400.0f, false, false},
                                           CrowdCase{"FiveAt390", 5, 390.0f, false, true},
                                           CrowdCase{"SixAt401", 6, 401.0f, false, true},
                                           CrowdCase{"SixOneUnseen", 6, 390.0f, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiPhaseTest, CrowdedBaseFreesGroupMembersForTheDefence) {
  add_building(1, BuildingKind::Squarracks, kEnemyBase);
  // Only 10 from the base, so they count as defenders in place once the group is gone. Were the
  // group still alive, the group orders would take them first and send them to the enemy base.
  const std::vector<EntityId> members = add_units(0, UnitType::Square, {310.0f, 300.0f}, 5);
  add_units(0, UnitType::Square, {1000.0f, 300.0f}, 10);
  add_units(1, UnitType::Square, {690.0f, 300.0f}, 6);  // 390 from the base, no threat
  ai_.attack_group = group(members, kEnemyBase, 400);
  AiContext& ctx = start();
  // The later phases see what upkeep did within the same call. The scout phase adds nothing, since
  // 15 own units are not more than 11 + 15, so the orders counted below come from the defence.
  run_until_scout(ctx);
  EXPECT_FALSE(ai_.attack_group);
  // T = 6: D = trunc(3.6) + 8 = 11; the five members near the base are held there without an
  // order, and six more are brought home.
  EXPECT_EQ(ctx.defenders, 11);
  for (const EntityId id : members) EXPECT_TRUE(assigned(id));
  const std::vector<Order> got = orders();
  ASSERT_EQ(got.size(), 6u);
  for (const Order& o : got) EXPECT_EQ(o.target, kBase);
}

// ---------------------------------------------------------------------------------------------
// Attack target

TEST_F(AiPhaseTest, AttackTargetWeighsDistanceAgainstDefenders) {
  // A: 500 from the base with two visible defenders: 0.7 * (500 + 80) = 406.
  // B: 560 from the base, undefended: 0.7 * 560 = 392. The tower is nearer but not a producer.
  add_building(1, BuildingKind::ArrowTower, {400.0f, 300.0f});
  add_building(1, BuildingKind::Squarracks, {800.0f, 300.0f});
  add_building(1, BuildingKind::Circhery, {300.0f, 860.0f});
  // These two turn the result: without them A would score 0.7 * 500 = 350 and win over B with 392.
  // Each defender weighs as much as 40 units of distance.
  add_units(1, UnitType::Square, {850.0f, 300.0f}, 2);
  AiContext& ctx = start();
  ai_phase_attack_target(ctx);
  EXPECT_EQ(ctx.attack_target, (Vec2{300.0f, 860.0f}));
}

// Both buildings are 600 from the base and undefended, so their scores are equal. A later building
// must be strictly better to replace an earlier one, whatever its kind.
TEST_F(AiPhaseTest, AttackTargetTieKeepsTheEarlierBuilding) {
  add_building(1, BuildingKind::Triables, {300.0f, 900.0f});
  add_building(1, BuildingKind::Squarracks, {900.0f, 300.0f});
  AiContext& ctx = start();
  ai_phase_attack_target(ctx);
  EXPECT_EQ(ctx.attack_target, (Vec2{300.0f, 900.0f}));
}

TEST_F(AiPhaseTest, AttackTargetFallsBackToFirstVisibleEnemyThenCentre) {
  // Not a producer, so it is no attack target although it is the only enemy building, and the
  // search goes on to the units.
  add_building(1, BuildingKind::Hematite, {900.0f, 900.0f});
  // Listed before the Circle but hidden, so the first visible enemy is the Circle.
  hide(add_unit(1, UnitType::Square, {1500.0f, 1400.0f}).id);
  add_unit(1, UnitType::Circle, {1600.0f, 1700.0f});
  AiContext& ctx = start();
  ai_phase_attack_target(ctx);
  EXPECT_EQ(ctx.attack_target, (Vec2{1600.0f, 1700.0f}));

  // The Hematite building is still there. With no enemy unit left the target becomes the centre of
  // the world, not that building.
  game_.units.clear();
  AiContext& empty = start();
  // Calls the phase on a new context, because start() has replaced the one behind ctx.
  ai_phase_attack_target(empty);
  EXPECT_EQ(empty.attack_target, (Vec2{1250.0f, 1250.0f}));
}

// ---------------------------------------------------------------------------------------------
// Group orders and kiting

TEST_F(AiPhaseTest, AttackGroupMembersMoveToTargetCirclesHoldShort) {
  add_building(1, BuildingKind::Squarracks, {1500.0f, 300.0f});
  const EntityId square = add_unit(0, UnitType::Square, kField).id;
  const EntityId circle = add_unit(0, UnitType::Circle, kField).id;
  const EntityId outsider = add_unit(0, UnitType::Triangle, kField).id;
  // The Circle is listed first in the group, yet the Square's order comes first: group orders
  // follow the unit list, not the order of the members. Upkeep does not run here, so a group of
  // two is not ended for its size.
  ai_.attack_group = group({circle, square}, {1500.0f, 300.0f}, 400);
  ai_phase_group_orders(start());
  // Stand-off: 1500 + 105 * (300 - 1500) / 1200 = 1395.
  EXPECT_EQ(orders(), (std::vector<Order>{attack_move(square, {1500.0f, 300.0f}),
                                          attack_move(circle, {1395.0f, 300.0f})}));
  EXPECT_TRUE(assigned(square));
  EXPECT_TRUE(assigned(circle));
  EXPECT_FALSE(assigned(outsider));
}

TEST_F(AiPhaseTest, RecomputedStandOffIsExactlyTheStoredDestination) {
  // An awkward target: the stand-off point has rounding in it, yet a member already sent there
  // is recognised on the next call and gets no new order.
  const Vec2 target{1234.56f, 987.654f};
  const EntityId circle = add_unit(0, UnitType::Circle, kField).id;
  const EntityId square = add_unit(0, UnitType::Square, kField).id;
  ai_.attack_group = group({circle, square}, target, 400);
  // The stand-off point lies 105 short of the target on the line towards the own base, so it does
  // not depend on where the Circle stands and can be recomputed from the stored target.
  ai_phase_group_orders(start());
  const std::vector<Order> first = orders();
  ASSERT_EQ(first.size(), 2u);
  for (const Order& o : first) {
    // Plays the orders by hand, as no game tick runs here. The destination together with
    // attack_moving tells the next call that the member is already on its way.
    unit(o.unit).dest = o.target;
    unit(o.unit).attack_moving = true;
  }
  // A second decision: start() empties the orders and the flags but keeps the group. Members on
  // their way must be flagged again even though they get no order, or later phases could take
  // them.
  ai_phase_group_orders(start());
  EXPECT_TRUE(orders().empty());
  EXPECT_TRUE(assigned(circle));
  EXPECT_TRUE(assigned(square));
  // A plain move to the same point is not "heading there".
  unit(square).attack_moving = false;
  // The Circle still counts as on its way and stays silent; the Square alone is ordered again.
  ai_phase_group_orders(start());
  EXPECT_EQ(orders(), (std::vector<Order>{attack_move(square, target)}));
}

struct KiteCase {
  const char* name;
  UnitType enemy_type;
  float enemy_dx;
  bool hidden;
  bool kites;
};

class KiteTest : public AiPhaseTest, public ::testing::WithParamInterface<KiteCase> {};

// Squares and Triangles cause a kite up to 35 away, inclusive; at 36, or for a Circle or an unseen
// enemy, the member goes to its stand-off point as usual.
TEST_P(KiteTest, CircleFliesFromNearMeleeEnemies) {
  const KiteCase& c = GetParam();
  add_building(1, BuildingKind::Squarracks, {1500.0f, 300.0f});
  const EntityId circle = add_unit(0, UnitType::Circle, kField).id;
  const EntityId enemy = add_unit(1, c.enemy_type, {kField.x + c.enemy_dx, kField.y}).id;
  if (c.hidden) hide(enemy);
  ai_.attack_group = group({circle}, {1500.0f, 300.0f}, 400);
  AiContext& ctx = start();
  ai_phase_group_orders(ctx);
  // The kite point lies on the line from the enemy through the Circle, 60 beyond the Circle.
  const Vec2 expected = c.kites ? Vec2{kField.x - 60.0f, kField.y} : Vec2{1395.0f, 300.0f};
  EXPECT_EQ(orders(), (std::vector<Order>{attack_move(circle, expected)}));
  // The helper is also asked directly, so that the order given and the shared kite decision cannot
  // drift apart.
  EXPECT_EQ(kite_point(ctx, kField).has_value(), c.kites);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KiteTest,
    ::testing::Values(KiteCase{"SquareAt30", UnitType::Square, 30.0f, false, true},
                      KiteCase{"TriangleAt35", UnitType::Triangle, 35.0f, false, true},
                      KiteCase{"SquareAt36", UnitType::Square, 36.0f, false, false},
                      KiteCase{"CircleAt30", UnitType::Circle, 30.0f, false, false},
                      KiteCase{"UnseenSquareAt30", UnitType::Square, 30.0f, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiPhaseTest, KitePointFromTheNearestEnemyAndUnitLengthFloor) {
  // Two Squares; the nearer one (listed second) decides. An enemy on the Circle itself gives
  // a zero offset: max(|d|, 1) keeps the point finite (the Circle stays where it is).
  add_unit(1, UnitType::Square, {kField.x, kField.y + 20.0f});
  add_unit(1, UnitType::Square, {kField.x + 10.0f, kField.y});
  AiContext& ctx = start();
  EXPECT_EQ(kite_point(ctx, kField), (Vec2{kField.x - 60.0f, kField.y}));
  // Leaves one enemy and puts it exactly on the point asked about. The start() below is needed
  // because the grid and the enemy lists still describe the old state.
  game_.units = {game_.units[0]};
  game_.units[0].pos = {500.0f, 500.0f};
  AiContext& same = start();
  // The offset is (0, 0) and its length is raised to 1, so 0 / 1 * 60 adds nothing. Without the
  // floor this would be 0 / 0, a NaN destination.
  EXPECT_EQ(kite_point(same, {500.0f, 500.0f}), (Vec2{500.0f, 500.0f}));
}

TEST_F(AiPhaseTest, KitingMemberInTheKitePointCellGetsNoNewOrder) {
  add_building(1, BuildingKind::Squarracks, {1500.0f, 300.0f});
  Unit& c = add_unit(0, UnitType::Circle, kField);
  const EntityId circle = c.id;
  // Kite points are compared by map cell of size 20: 945 / 20 gives 47 and 1010 / 20 gives 50. An
  // exact comparison would repeat the order for each small shift of the enemy.
  c.dest = Vec2{945.0f, 1010.0f};  // cell (47, 50), as the kite point (940, 1000)
  c.attack_moving = true;
  // Added after the last use of c, since the list may move; from here on the Circle is reached
  // through unit().
  add_unit(1, UnitType::Square, {kField.x + 30.0f, kField.y});
  ai_.attack_group = group({circle}, {1500.0f, 300.0f}, 400);
  ai_phase_group_orders(start());
  EXPECT_TRUE(orders().empty());
  EXPECT_TRUE(assigned(circle));
  // One cell further along x, 960 / 20 = 48, is already another place, so the kite order is issued
  // anew.
  unit(circle).dest = Vec2{960.0f, 1000.0f};  // cell (48, 50)
  ai_phase_group_orders(start());
  EXPECT_EQ(orders(), (std::vector<Order>{attack_move(circle, {940.0f, 1000.0f})}));
}

// The same Circle with a Square 30 away would kite in an attack group. Harass members neither kite
// nor hold short: the Circle is sent to the target itself.
TEST_F(AiPhaseTest, HarassMembersGoStraightToTheirTarget) {
  const Vec2 target{1500.0f, 300.0f};
  const EntityId circle = add_unit(0, UnitType::Circle, kField).id;
  add_unit(1, UnitType::Square, {kField.x + 30.0f, kField.y});
  ai_.harass_group = group({circle}, target, 400);
  ai_phase_group_orders(start());
  EXPECT_EQ(orders(), (std::vector<Order>{attack_move(circle, target)}));
}

TEST_F(AiPhaseTest, MemberThatRetreatsStaysInGroupWithoutGroupOrder) {
  add_building(1, BuildingKind::Squarracks, kEnemyBase);
  const std::vector<EntityId> ids = add_units(0, UnitType::Square, kField, 5);
  // Below the retreat limit, and the enemy at 100 is within 120. The other four have full hp and
  // are not attack-moving, so the retreat phase leaves them free for their group orders.
  unit(ids[2]).hp = 20;
  add_unit(1, UnitType::Square, {kField.x + 100.0f, kField.y});
  ai_.attack_group = group(ids, kEnemyBase, 400);
  AiContext& ctx = start();
  ai_phase_retreat(ctx);
  ai_phase_group_upkeep(ctx);
  ai_phase_group_orders(ctx);
  EXPECT_EQ(orders(),
            (std::vector<Order>{move(ids[2], kBase), attack_move(ids[0], kEnemyBase),
                                attack_move(ids[1], kEnemyBase), attack_move(ids[3], kEnemyBase),
                                attack_move(ids[4], kEnemyBase)}));
  ASSERT_TRUE(ai_.attack_group);
  // The fleeing member must stay listed: dropping it would leave four, too few for upkeep to keep
  // the group.
  EXPECT_EQ(ai_.attack_group->unit_ids, ids);
}

// ---------------------------------------------------------------------------------------------
// Defence

TEST_F(AiPhaseTest, DefenceNeedsMoreThanFourUnits) {
  add_units(0, UnitType::Square, {310.0f, 300.0f}, 4);
  add_unit(1, UnitType::Square, {500.0f, 300.0f});
  AiContext& ctx = start();
  ai_phase_defence(ctx);
  EXPECT_EQ(ctx.defenders, 0);
  EXPECT_TRUE(orders().empty());
  EXPECT_EQ(assigned_count(), 0u);
}

TEST_F(AiPhaseTest, DefenceWithoutThreatHoldsNearUnitsAndBringsTheRestHome) {
  // Own count 30, no enemy: D = 8. Five stand within 220 and stay put; the three free units
  // nearest the base are brought home.
  const std::vector<EntityId> near = add_units(0, UnitType::Square, {400.0f, 300.0f}, 5);
  // Listed before far0 but 600 from the base instead of 300, so it must come second. far2 is
  // equally far and follows it by list order.
  const EntityId far1 = add_unit(0, UnitType::Square, {900.0f, 300.0f}).id;
  const EntityId far0 = add_unit(0, UnitType::Square, {600.0f, 300.0f}).id;
  add_units(0, UnitType::Square, {1500.0f, 300.0f}, 22);
  const EntityId far2 = add_unit(0, UnitType::Square, {900.0f, 300.0f}).id;
  AiContext& ctx = start();
  ai_phase_defence(ctx);
  EXPECT_EQ(ctx.defenders, 8);
  EXPECT_EQ(orders(), (std::vector<Order>{attack_move(far0, kBase), attack_move(far1, kBase),
                                          attack_move(far2, kBase)}));
  for (const EntityId id : near) EXPECT_TRUE(assigned(id));
  // The five that hold their place are flagged too. They count towards the eight although they get
  // no order, and later phases cannot take them away.
  EXPECT_EQ(assigned_count(), 8u);
}

TEST_F(AiPhaseTest, DefendersAttackTheNearestThreatNearestFirst) {
  // Enemies at 331 (counted, not a threat) and at 320 and 300 (the threat). T = 3:
  // D = trunc(1.8) + 8 = 9 of the ten units within 220, nearest first.
  add_unit(1, UnitType::Square, {300.0f, 631.0f});
  add_unit(1, UnitType::Square, {620.0f, 300.0f});
  const Vec2 threat{300.0f, 0.0f};
  // At 300 this is nearer the base than the one at 320, though listed later. All defenders go for
  // this one point; the threat is not shared out among them.
  add_unit(1, UnitType::Circle, threat);
  std::vector<EntityId> by_distance(10);
  for (std::size_t i = 0; i < 10; ++i) {
    // Listed farthest first: 210, 190, ..., 30 from the base.
    by_distance[9 - i] =
        add_unit(0, UnitType::Square, {300.0f, 510.0f - 20.0f * static_cast<float>(i)}).id;
  }
  // Spare units 1200 away. Ten already stand near enough for the nine places, so none of these may
  // be called.
  add_units(0, UnitType::Square, {1500.0f, 300.0f}, 10);
  AiContext& ctx = start();
  ai_phase_defence(ctx);
  EXPECT_EQ(ctx.defenders, 9);
  std::vector<Order> want;
  for (std::size_t i = 0; i < 9; ++i) want.push_back(attack_move(by_distance[i], threat));
  EXPECT_EQ(orders(), want);
  // At 210 from the base it is near enough but tenth in line, so it stays free for later phases.
  EXPECT_FALSE(assigned(by_distance[9]));
}

TEST_F(AiPhaseTest, DefenceSizeCapsAt25) {
  // At 350 from the base they count towards T but are too far to be a threat, so the defenders are
  // called home instead of attacking.
  add_units(1, UnitType::Square, {300.0f, 650.0f}, 40);  // T = 40: trunc(24) + 8 = 32
  add_units(0, UnitType::Square, {1500.0f, 300.0f}, 40);
  AiContext& ctx = start();
  ai_phase_defence(ctx);
  EXPECT_EQ(ctx.defenders, 25);
  // Without the cap 32 of the 40 units would be ordered. None stands near the base, so each of the
  // 25 defenders needs an order.
  EXPECT_EQ(orders().size(), 25u);
}

// ---------------------------------------------------------------------------------------------
// Scout

// Waypoints of the 2500 x 2500 world: 0.35 * 2500 = 875 from the centre.
constexpr Vec2 kWaypoints[4] = {
    {2125.0f, 1250.0f}, {1250.0f, 2125.0f}, {375.0f, 1250.0f}, {1250.0f, 375.0f}};

TEST_F(AiPhaseTest, ScoutChosenFromTick48WhenUnitsAreSpare) {
  add_units(0, UnitType::Square, {500.0f, 500.0f}, 23);
  // 625 from waypoint 0, the first one visited, and the nearest of all 24 units to it.
  const EntityId nearest = add_unit(0, UnitType::Square, {1500.0f, 1250.0f}).id;
  game_.tick = 47;
  AiContext& early = start();
  // Set by hand, as the defence phase does not run here.
  early.defenders = 8;
  ai_phase_scout(early);
  EXPECT_TRUE(orders().empty());
  EXPECT_FALSE(ai_.scout);

  game_.tick = 48;
  // start() builds a new context, so the defence size has to be given again. The check on the own
  // count is strict: 24 is more than 23.
  AiContext& ctx = start();
  ctx.defenders = 8;  // own count 24 > 8 + 15
  ai_phase_scout(ctx);
  EXPECT_EQ(ai_.scout, nearest);
  EXPECT_EQ(orders(), (std::vector<Order>{move(nearest, kWaypoints[0])}));
  EXPECT_TRUE(assigned(nearest));

  // A scout that is still alive would be kept without looking at the numbers, so it is removed to
  // force a new choice.
  ai_.scout.reset();
  AiContext& busy = start();
  busy.defenders = 9;  // 24 is not above 9 + 15
  ai_phase_scout(busy);
  EXPECT_FALSE(ai_.scout);
}

struct ScoutCase {
  const char* name;
  Vec2 offset;  // from waypoint 1
  bool enemy_near;
  // The raw stored value: it stays 5 while the scout keeps its waypoint, and on arrival it becomes
  // (5 modulo 4) + 1 = 2.
  std::size_t next_waypoint;
  std::optional<Vec2> order;
};

class ScoutTest : public AiPhaseTest, public ::testing::WithParamInterface<ScoutCase> {};

// Arrival needs a distance strictly below 60: the offset (36, 48) gives 1296 + 2304 = 3600,
// exactly 60, and does not count. A scout still on its way gets no new order but is flagged in
// each case.
TEST_P(ScoutTest, AdvancesFleesOrKeepsGoing) {
  const ScoutCase& c = GetParam();
  const Vec2 pos{kWaypoints[1].x + c.offset.x, kWaypoints[1].y + c.offset.y};
  const EntityId scout = add_unit(0, UnitType::Triangle, pos).id;
  // Hidden and at exactly 120: the scout flees from enemies that are not visible too. In this case
  // it stands on its waypoint, so fleeing goes before arrival and the waypoint stays the same.
  if (c.enemy_near) hide(add_unit(1, UnitType::Square, {pos.x + 120.0f, pos.y}).id);
  ai_.scout = scout;
  ai_.scout_waypoint = 5;  // used modulo 4: waypoint 1
  AiContext& ctx = start();
  ai_assign(ctx, 0);  // taken by an earlier phase: the scout still acts
  ai_phase_scout(ctx);
  EXPECT_EQ(ai_.scout_waypoint, c.next_waypoint);
  if (c.order) {
    EXPECT_EQ(orders(), (std::vector<Order>{move(scout, *c.order)}));
  } else {
    EXPECT_TRUE(orders().empty());
  }
  EXPECT_TRUE(assigned(scout));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScoutTest,
    ::testing::Values(ScoutCase{"JustInside", {0.0f, 59.99f}, false, 2, kWaypoints[2]},
                      // dx * dx + dy * dy is exactly 3599 in floats.
                      ScoutCase{"Squared3599", {15.3297119140625f, 58.0f}, false, 2, kWaypoints[2]},
                      ScoutCase{"At60", {36.0f, 48.0f}, false, 5, std::nullopt},
                      ScoutCase{"FarAway", {-600.0f, 0.0f}, false, 5, std::nullopt},
                      ScoutCase{"EnemyWithin120", {0.0f, 0.0f}, true, 5, kBase}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiPhaseTest, LostScoutIsReplacedAndTheWaypointKept) {
  add_units(0, UnitType::Square, {500.0f, 500.0f}, 23);
  const EntityId nearest = add_unit(0, UnitType::Square, {375.0f, 1000.0f}).id;
  // No unit has this id, which is how a dead scout looks to the phase. A replacement must pass the
  // usual check, here 24 > 0 + 15.
  ai_.scout = 9999;
  // The new scout is chosen by its distance to the current waypoint, not to the first: it stands
  // 250 from (375, 1250).
  ai_.scout_waypoint = 2;
  AiContext& ctx = start();
  ctx.defenders = 0;
  ai_phase_scout(ctx);
  EXPECT_EQ(ai_.scout, nearest);
  EXPECT_EQ(ai_.scout_waypoint, 2u);
  EXPECT_EQ(orders(), (std::vector<Order>{move(nearest, kWaypoints[2])}));
}

// ---------------------------------------------------------------------------------------------
// Attack launch

struct LaunchCase {
  const char* name;
  std::size_t enemies;
  std::size_t free_units;
  // How many of the free units stand close to the base; the rest start 600 away from it.
  std::size_t near_base;
  std::size_t size;  // 0: no launch
};

// Eight free units that are at least three times the enemies all go, as with 15 against 5. With
// fewer, the attack needs 15 free units near the base and is as large as their number: 20 against
// 10 is not enough, so 16 near the base send 16 and 14 send none.
class AttackLaunchTest : public AiPhaseTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(AttackLaunchTest, LaunchesAtTheThresholds) {
  const LaunchCase& c = GetParam();
  add_units(1, UnitType::Square, kEnemyBase, c.enemies);
  add_units(0, UnitType::Square, {400.0f, 300.0f}, c.near_base);
  add_units(0, UnitType::Square, {900.0f, 300.0f}, c.free_units - c.near_base);
  // Close to the base but flagged, so they count neither as free nor as near. If they did, TooFew
  // would have ten units and FourteenNearBase would have 17 near the base, and both would launch.
  add_units(0, UnitType::Square, {300.0f, 310.0f}, 3);  // taken below
  AiContext& ctx = start();
  // Own units are indexed without the enemies listed before them, so the last three have the
  // indices free_units to free_units + 2.
  for (std::size_t k = c.free_units; k < c.free_units + 3; ++k) ai_assign(ctx, k);
  // Given by hand, as the phase that chooses the target does not run here.
  ctx.attack_target = {2000.0f, 300.0f};
  ai_phase_attack_launch(ctx);
  if (c.size == 0) {
    EXPECT_FALSE(ai_.attack_group);
    EXPECT_TRUE(orders().empty());
    return;
  }
  ASSERT_TRUE(ai_.attack_group);
  EXPECT_EQ(ai_.attack_group->unit_ids.size(), c.size);
  EXPECT_EQ(ai_.attack_group->target, (Vec2{2000.0f, 300.0f}));
  EXPECT_EQ(ai_.attack_group->started_tick, 400u);
  EXPECT_EQ(orders().size(), c.size);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttackLaunchTest,
                         ::testing::Values(LaunchCase{"TooFew", 0, 7, 7, 0},
                                           LaunchCase{"NoEnemiesAll", 0, 8, 0, 8},
                                           LaunchCase{"OutnumberedNoReserve", 5, 10, 10, 0},
                                           LaunchCase{"ThreeTimesEnemies", 5, 15, 12, 15},
                                           LaunchCase{"NearBaseOnly", 10, 20, 16, 16},
                                           LaunchCase{"FifteenNearBase", 10, 20, 15, 15},
                                           LaunchCase{"FourteenNearBase", 10, 20, 14, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiPhaseTest, AttackLaunchPrefersThePrimaryTypeAndCirclesHoldShort) {
  // E = 10, F = 20, N = 16: size 16. Primary Circhery prefers Circles: the four Circles 400
  // from the target come before the Squares 200 from it, then the nearest Squares follow.
  add_units(1, UnitType::Square, kEnemyBase, 10);
  const std::vector<EntityId> squares_mid = add_units(0, UnitType::Square, {900.0f, 300.0f}, 4);
  // Their distance of 400 less the 500 that the preferred type is worth gives -100, ahead of the
  // Squares at 200 and 300.
  const std::vector<EntityId> circles = add_units(0, UnitType::Circle, kBase, 4);
  const std::vector<EntityId> squares_home = add_units(0, UnitType::Square, {400.0f, 300.0f}, 12);
  // Set before start(), which passes it into the context.
  primary_ = BuildingKind::Circhery;
  AiContext& ctx = start();
  const Vec2 target{700.0f, 300.0f};
  ctx.attack_target = target;
  ai_phase_attack_launch(ctx);
  ASSERT_TRUE(ai_.attack_group);
  std::vector<EntityId> want = circles;
  want.insert(want.end(), squares_mid.begin(), squares_mid.end());
  // Eight places remain, 16 - 4 - 4, and the twelve Squares here are equally far, so the first
  // eight in the list go. The near count fixes the size of the group, not its members: the Squares
  // from x = 900 are not near the base.
  want.insert(want.end(), squares_home.begin(), squares_home.begin() + 8);
  EXPECT_EQ(ai_.attack_group->unit_ids, want);
  const std::vector<Order> got = orders();
  ASSERT_EQ(got.size(), 16u);
  // 700 + 105 * (300 - 700) / 400 = 595.
  EXPECT_EQ(got[0], attack_move(circles[0], {595.0f, 300.0f}));
  EXPECT_EQ(got[4], attack_move(squares_mid[0], target));
}

// ---------------------------------------------------------------------------------------------
// Harass launch

struct HarassCase {
  const char* name;
  Tick tick;
  std::size_t own;
  std::size_t taken;                  // of the own units, flagged before the phase
  std::optional<Vec2> attack_target;  // an attack group's target
  std::optional<std::size_t> chosen;  // index into the candidate buildings below
};

// The conditions are pinned one by one: tick 359 is too early, 29 own units are too few, and 20
// free units are refused while 21 suffice.
class HarassTest : public AiPhaseTest, public ::testing::WithParamInterface<HarassCase> {};

// Buildings in list order: 0 Squarracks with 2 defenders; 1 Circhery and 2 Triables with one
// defender each, equally far from the base; 3 Triables with one defender, farther; a hidden
// Squarracks and a tower, both undefended.
const Vec2 kHarassSites[4] = {
    {2000.0f, 2000.0f}, {1300.0f, 2100.0f}, {2100.0f, 1300.0f}, {2200.0f, 2200.0f}};

TEST_P(HarassTest, RanksByDefendersThenDistanceThenOrder) {
  const HarassCase& c = GetParam();
  game_.tick = c.tick;
  add_building(1, BuildingKind::Squarracks, kHarassSites[0]);
  add_building(1, BuildingKind::Circhery, kHarassSites[1]);
  add_building(1, BuildingKind::Triables, kHarassSites[2]);
  add_building(1, BuildingKind::Triables, kHarassSites[3]);
  // About 2025 from the base and undefended, it would beat the other Squarracks if it could be
  // seen. The tower below, about 1655 away, would win in turn if towers counted as targets.
  hide(add_building(1, BuildingKind::Squarracks, {1000.0f, 2200.0f}).id);
  add_building(1, BuildingKind::ArrowTower, {1800.0f, 1000.0f});
  add_units(1, UnitType::Square, {kHarassSites[0].x + 100.0f, kHarassSites[0].y}, 2);
  for (std::size_t i = 1; i < 4; ++i) {
    add_unit(1, UnitType::Square, {kHarassSites[i].x, kHarassSites[i].y - 200.0f});
  }
  const std::vector<EntityId> triangles = add_units(0, UnitType::Triangle, {300.0f, 2200.0f}, 4);
  const std::vector<EntityId> squares =
      add_units(0, UnitType::Square, kBase, c.own - triangles.size());
  // The phase looks at the target of this group, so it needs no members; upkeep, which would end
  // an empty one, does not run.
  if (c.attack_target) ai_.attack_group = group({}, *c.attack_target, 400);
  AiContext& ctx = start();
  // Flags the last own units, which are Squares. The four Triangles and the first two Squares stay
  // free, so the expected group is the same in each case that launches.
  for (std::size_t k = c.own - c.taken; k < c.own; ++k) ai_assign(ctx, k);
  ai_phase_harass_launch(ctx);
  if (!c.chosen) {
    EXPECT_FALSE(ai_.harass_group);
    EXPECT_TRUE(orders().empty());
    return;
  }
  const Vec2 target = kHarassSites[*c.chosen];
  ASSERT_TRUE(ai_.harass_group);
  // Six units, the Triangles first however far they stand.
  const std::vector<EntityId> want = {triangles[0], triangles[1], triangles[2],
                                      triangles[3], squares[0],   squares[1]};
  EXPECT_EQ(ai_.harass_group->unit_ids, want);
  EXPECT_EQ(ai_.harass_group->target, target);
  EXPECT_EQ(ai_.harass_group->started_tick, c.tick);
  std::vector<Order> orders_want;
  for (const EntityId id : want) orders_want.push_back(attack_move(id, target));
  // The orders follow the order of the pick, and no member holds short of the target.
  EXPECT_EQ(orders(), orders_want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HarassTest,
    ::testing::Values(HarassCase{"EqualCountAndDistanceTakesEarlier", 400, 30, 0, std::nullopt, 1},
                      HarassCase{"AttackTargetNearExcludes", 400, 30, 0, Vec2{1300.0f, 1901.0f}, 2},
                      HarassCase{"AttackTargetAt200Allowed", 400, 30, 0, Vec2{1300.0f, 1900.0f}, 1},
                      HarassCase{"Tick359", 359, 30, 0, std::nullopt, std::nullopt},
                      HarassCase{"Own29", 400, 29, 0, std::nullopt, std::nullopt},
                      HarassCase{"TwentyFree", 400, 30, 10, std::nullopt, std::nullopt},
                      HarassCase{"TwentyOneFree", 400, 30, 9, std::nullopt, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiPhaseTest, HarassAvoidsTheTargetOfAnAttackLaunchedInTheSameCall) {
  // E = 20, F = 50, N = 15: the attack takes 15 units to A and leaves 35 free. A is undefended
  // and would be the harass target, but it is the new attack group's target; B, 300 away with
  // one defender, is taken instead.
  const Vec2 a{1500.0f, 1500.0f};
  const Vec2 b{1800.0f, 1500.0f};
  add_building(1, BuildingKind::Squarracks, a);
  add_building(1, BuildingKind::Triables, b);
  add_unit(1, UnitType::Square, {b.x, b.y + 150.0f});
  // Hidden enemies still count in E. If they did not, 50 free units against one visible enemy
  // would pass the threefold rule and all would leave.
  for (const EntityId id : add_units(1, UnitType::Square, kEnemyBase, 19)) hide(id);
  add_units(0, UnitType::Square, {300.0f, 310.0f}, 15);
  add_units(0, UnitType::Square, kField, 35);
  AiContext& ctx = start();
  ctx.attack_target = a;
  ai_phase_attack_launch(ctx);
  ASSERT_TRUE(ai_.attack_group);
  EXPECT_EQ(ai_.attack_group->unit_ids.size(), 15u);
  // Runs on the same context without another start(), which would clear the flags of the 15
  // attackers. The 35 units left are enough for the 21 that a harass launch needs.
  ai_phase_harass_launch(ctx);
  ASSERT_TRUE(ai_.harass_group);
  EXPECT_EQ(ai_.harass_group->target, b);
  EXPECT_EQ(ai_.harass_group->unit_ids.size(), 6u);
}

TEST_F(AiPhaseTest, HarassFallsBackToTheNearerBuildingOnEqualCounts) {
  add_building(1, BuildingKind::Triables, {2200.0f, 2200.0f});
  // Undefended like the first building but nearer to the base, so it wins although it is listed
  // second.
  add_building(1, BuildingKind::Circhery, {1800.0f, 1800.0f});
  add_building(1, BuildingKind::Squarracks, {1000.0f, 1000.0f});
  // 150 from the building, near enough to count as its defender. The number of defenders goes
  // before distance, so the nearest building ranks last.
  add_units(1, UnitType::Square, {1000.0f, 1150.0f}, 1);  // the nearest has a defender
  add_units(0, UnitType::Square, kField, 30);
  ai_phase_harass_launch(start());
  ASSERT_TRUE(ai_.harass_group);
  EXPECT_EQ(ai_.harass_group->target, (Vec2{1800.0f, 1800.0f}));
}

// ---------------------------------------------------------------------------------------------
// Idle units

TEST_F(AiPhaseTest, IdleUnitsFarFromBaseGoHome) {
  const EntityId at250 = add_unit(0, UnitType::Square, {550.0f, 300.0f}).id;
  const EntityId at251 = add_unit(0, UnitType::Triangle, {551.0f, 300.0f}).id;
  Unit& heading = add_unit(0, UnitType::Square, kField);
  heading.dest = kBase;
  heading.attack_moving = true;
  const EntityId moving = add_unit(0, UnitType::Square, kField).id;
  unit(moving).dest = kBase;  // a plain move home is not an attack-move home
  const EntityId taken = add_unit(0, UnitType::Square, kField).id;
  // Far from enemies, so it goes to the base itself; Circles do not hold short on the way home.
  const EntityId circle = add_unit(0, UnitType::Circle, {1500.0f, 1500.0f}).id;
  // Well within the home radius, so it would stay put if it were not for the Triangle 10 away,
  // which makes it kite 60 to the left.
  const EntityId kiter = add_unit(0, UnitType::Circle, {400.0f, 300.0f}).id;
  add_unit(1, UnitType::Triangle, {410.0f, 300.0f});
  AiContext& ctx = start();
  // Index 4 is the unit called taken: seat 0's units are numbered from 0 in the order added, and
  // the enemy was added last.
  ai_assign(ctx, 4);
  ai_phase_idle_units(ctx);
  EXPECT_EQ(orders(),
            (std::vector<Order>{attack_move(at251, kBase), attack_move(moving, kBase),
                                attack_move(circle, kBase), attack_move(kiter, {340.0f, 300.0f})}));
  (void)at250;
  (void)taken;
  // The one flag is the one set by hand above.
  EXPECT_EQ(assigned_count(), 1u);  // idle units are not flagged
}

// ---------------------------------------------------------------------------------------------
// Picks

TEST_F(AiPhaseTest, PicksAreStableAndSkipTakenUnits) {
  const EntityId a = add_unit(0, UnitType::Square, {600.0f, 300.0f}).id;  // 300 from the base
  const EntityId b = add_unit(0, UnitType::Square, {300.0f, 0.0f}).id;    // 300, listed later
  // The nearest unit of all, so a pick that ignored the flags would put it first.
  add_unit(0, UnitType::Square, kBase);                                   // taken
  const EntityId c = add_unit(0, UnitType::Square, {300.0f, 350.0f}).id;
  AiContext& ctx = start();
  ai_assign(ctx, 2);
  const std::vector<std::size_t> picks = pick_nearest_free_units(ctx, 3, kBase);
  // The picks are positions in own_units, not ids: index 3 is 50 away, then 0 and 1 tie at 300 and
  // keep their list order.
  EXPECT_EQ(picks, (std::vector<std::size_t>{3, 0, 1}));
  EXPECT_EQ(ai_own_unit(ctx, picks[0]).id, c);
  EXPECT_EQ(ai_own_unit(ctx, picks[1]).id, a);
  EXPECT_EQ(ai_own_unit(ctx, picks[2]).id, b);
  // The three picks were flagged by the pick itself, on top of the one taken before, so a caller
  // must not flag them again to keep them.
  EXPECT_EQ(assigned_count(), 4u);
  // Nobody is free any more. Asking for more than there are gives a shorter result, here an empty
  // one, and not a failure.
  EXPECT_TRUE(pick_nearest_free_units(ctx, 2, kBase).empty());
}

TEST_F(AiPhaseTest, PreferenceWorthFiveHundred) {
  // A Triangle 499 away beats a Square at the point; at 500 they tie and list order decides.
  add_unit(0, UnitType::Square, kBase);
  add_unit(0, UnitType::Triangle, {kBase.x + 500.0f, kBase.y});
  add_unit(0, UnitType::Triangle, {kBase.x + 499.0f, kBase.y});
  AiContext& ctx = start();
  // The scores are 0 for the Square, 500 - 500 = 0 for the first Triangle and 499 - 500 = -1 for
  // the second.
  EXPECT_EQ(pick_nearest_free_units_preferring(ctx, 3, kBase, UnitType::Triangle),
            (std::vector<std::size_t>{2, 0, 1}));
}

// Every ordering comparison with NaN is false, so sorting by such a distance has no defined
// result. The pick must throw even though one unit is asked for and the other has a valid
// distance.
TEST_F(AiPhaseTest, PickWithNaNDistanceIsAFault) {
  add_unit(0, UnitType::Square, kBase);
  add_unit(0, UnitType::Square, {std::numeric_limits<float>::quiet_NaN(), 10.0f});
  AiContext& ctx = start();
  EXPECT_THROW(pick_nearest_free_units(ctx, 1, kBase), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// One whole call: phase order and what one phase hands to a later one

TEST_F(AiPhaseTest, WholeCallRunsThePhasesInOrderAndHandsOnTheirResults) {
  // Seat 0 holds Squarracks as its strategy; its only enemy producer is at (2200, 2200).
  ai_.primary = BuildingKind::Squarracks;
  // Far beyond tick 400, so the primary set above stands during this call.
  ai_.next_eval_tick = 10000;
  const EntityId barracks = add_building(0, BuildingKind::Squarracks, {150.0f, 150.0f}).id;
  add_building(1, BuildingKind::Squarracks, kEnemyBase);
  const Vec2 node_x{900.0f, 300.0f};   // held by seat 0, six miners present
  const Vec2 node_y{1500.0f, 300.0f};  // free, gets the two miners the budget allows
  const Vec2 node_z{300.0f, 2000.0f};  // free, left for capture
  add_node(node_x, 1.0f, Seat{0});
  add_node(node_y, 1.0f, std::nullopt);
  add_node(node_z, 1.0f, std::nullopt);
  const Vec2 item{600.0f, 300.0f};
  add_item(item);
  const EntityId star = add_star(StarTier::Weak, {300.0f, 1000.0f}).id;

  Unit& hurt_unit = add_unit(0, UnitType::Square, kField);
  // Set through the reference before any other unit is added. With the enemy 50 away it makes the
  // retreat phase send this unit home.
  hurt_unit.hp = 20;
  const EntityId hurt = hurt_unit.id;
  add_unit(1, UnitType::Square, {kField.x + 50.0f, kField.y});
  add_units(0, UnitType::Square, kBase, 8);  // the defence holds them without an order
  // 125 from waypoint 0 and the nearest to it, so the scout phase picks this one.
  const EntityId scout = add_unit(0, UnitType::Square, {2000.0f, 1250.0f}).id;
  const EntityId runner = add_unit(0, UnitType::Square, {620.0f, 300.0f}).id;
  // These already stand at their node and get no order. They fill six of the M = 8 places, which
  // leaves two for the other node.
  add_units(0, UnitType::Square, node_x, 6);
  const std::vector<EntityId> miners = add_units(0, UnitType::Square, {1500.0f, 420.0f}, 2);
  const EntityId capturer = add_unit(0, UnitType::Square, {300.0f, 1900.0f}).id;
  // 200 from the star. Five are sent to it, and the other nine stay free for the attack launch.
  const std::vector<EntityId> fillers = add_units(0, UnitType::Square, {300.0f, 1200.0f}, 14);
  const std::vector<EntityId> front = add_units(0, UnitType::Square, {2200.0f, 1900.0f}, 4);
  // 200 from the target while the front Squares are 300 away. The Squares still come first, as the
  // preference makes their 300 count as -200.
  const std::vector<EntityId> triangles = add_units(0, UnitType::Triangle, {2200.0f, 2000.0f}, 4);
  // Own count 42: M = 8, D = 8, and 42 > 8 + 15 gives a scout.

  const std::vector<PlayerCommand> cmds = simple_ai_decide(game_, 0, ai_);
  ASSERT_FALSE(cmds.empty());
  const auto* toggle = std::get_if<ToggleSpawn>(&cmds.front().command);
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->building_id, barracks);
  EXPECT_TRUE(toggle->on);

  // The order of this list is the order of the phases: retreat, scout, item, mining, capture,
  // star, attack. Moving a phase changes it even if each unit still gets the same order.
  std::vector<Order> want = {move(hurt, kBase),
                             move(scout, {2125.0f, 1250.0f}),
                             move(runner, item),
                             attack_move(miners[0], node_y),
                             attack_move(miners[1], node_y),
                             attack_move(capturer, node_z)};
  for (std::size_t i = 0; i < 5; ++i) want.push_back(attack_star(fillers[i], star));
  // The attack launch goes for the target of phase 4 and prefers the primary's Squares: the
  // Triangles nearer the target come after them.
  std::vector<EntityId> attackers = front;
  attackers.insert(attackers.end(), triangles.begin(), triangles.end());
  // 4 + 4 + 9 makes 17 free units against a single enemy, so all of them go. That leaves none for
  // a harass launch, although 42 own units would be enough for one.
  attackers.insert(attackers.end(), fillers.begin() + 5, fillers.end());
  for (const EntityId id : attackers) want.push_back(attack_move(id, kEnemyBase));
  EXPECT_EQ(orders_of(cmds), want);
  // orders_of skips other kinds of command, so the total is checked too: the ToggleSpawn is the
  // one command that is not a unit order.
  EXPECT_EQ(cmds.size(), want.size() + 1);
  ASSERT_TRUE(ai_.attack_group);
  EXPECT_EQ(ai_.attack_group->unit_ids, attackers);
  EXPECT_EQ(ai_.attack_group->target, kEnemyBase);
  EXPECT_EQ(ai_.scout, scout);
}

TEST_F(AiPhaseTest, ScoutWaitsForTheDefenceSizeOfTheSameCall) {
  // 24 own units far from the base: a scout needs 24 > D + 15. Visible enemies near the base
  // raise D: one gives trunc(0.6) + 8 = 8, two give trunc(1.2) + 8 = 9.
  struct Case {
    std::size_t enemies;
    bool scout;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    // Each case needs an empty field and a new AI state; a scout left over from the case before
    // would be kept instead of being chosen by the defence size.
    game_.units.clear();
    game_.buildings.clear();
    ai_ = AiState{};
    // The whole call works out what seat 0 sees by itself, so hide() has no say here and the
    // enemies must really be in sight.
    add_building(0, BuildingKind::Hematite, kBase);  // its sight shows the enemies
    add_units(1, UnitType::Square, {kBase.x, kBase.y + 100.0f}, c.enemies);
    add_units(0, UnitType::Square, {1000.0f, 1500.0f}, 24);
    simple_ai_decide(game_, 0, ai_);
    // One enemy adds trunc(0.6) = 0 and changes nothing, as 24 > 8 + 15. The second raises D to 9,
    // and 24 is not more than 24.
    EXPECT_EQ(ai_.scout.has_value(), c.scout) << c.enemies << " enemies";
  }
}

}  // namespace
}  // namespace ai_test
}  // namespace kestavor

namespace kestavor {
namespace {

// Two AI seats play a generated map for a while: every phase runs on real game states, no call
// faults, and two runs from the same seed give the same commands and the same state.
std::uint64_t play_ai_game(std::uint64_t seed, Tick ticks, std::size_t* orders) {
  Game g = Game::create(seed, 2, standard_terrain_config(false, false), ScenarioConfig{},
                        kWorldWidth, kWorldHeight);
  // One state per seat, kept over all ticks, since groups, scout and waypoint must last from one
  // decision to the next.
  std::array<AiState, 2> ai;
  std::uint64_t digest = 0;
  for (Tick t = 0; t < ticks; ++t) {
    std::vector<PlayerCommand> cmds;
    // Both seats decide on the same state: commands are queued after the loop, so seat 1 does not
    // act on what seat 0 has just ordered.
    for (Seat s = 0; s < 2; ++s) {
      const std::vector<PlayerCommand> mine = simple_ai_decide(g, s, ai[s]);
      cmds.insert(cmds.end(), mine.begin(), mine.end());
    }
    *orders += cmds.size();
    g.queue_ai_commands(cmds);
    g.run_tick();
    // Folds in a checksum every 100 ticks, first after tick 99, so 4000 ticks give 40. The
    // multiplication makes their order matter and wraps harmlessly in unsigned arithmetic. With
    // fewer than 100 ticks the digest would stay 0.
    if (t % 100 == 99) digest = digest * 1000003u ^ g.checksum();
  }
  return digest;
}

// The command totals are compared as well as the digests. The last check makes sure that commands
// were given at all, since two runs in which the AI did nothing would also be equal.
TEST(SimpleAiGame, TwoAiSeatsPlayTheSameGameTwice) {
  std::size_t first_orders = 0;
  std::size_t second_orders = 0;
  const std::uint64_t first = play_ai_game(11, 4000, &first_orders);
  const std::uint64_t second = play_ai_game(11, 4000, &second_orders);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_orders, second_orders);
  EXPECT_GT(first_orders, 0u);
}

}  // namespace
}  // namespace kestavor
