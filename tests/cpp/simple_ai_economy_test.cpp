// The economy phases of the built-in AI on hand-built states: item pickup, mining with its
// node scores and budget, capture of nodes and star hunting.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "fault.h"
#include "simple_ai_phase_fixture.h"

namespace kestavor {
namespace ai_test {
namespace {

// Parameter tables print as their case names.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr Vec2 kField{1000.0f, 1000.0f};

// ---------------------------------------------------------------------------------------------
// Item pickup

TEST_F(AiPhaseTest, ItemsInListOrderAtMostThreeWithinReach) {
  add_item({kBase.x + 3601.0f, kBase.y});  // too far
  const Vec2 a{500.0f, 300.0f};
  const Vec2 b{300.0f, 3900.0f};  // exactly 3600 away
  const Vec2 c{900.0f, 900.0f};
  const Vec2 d{400.0f, 400.0f};
  for (const Vec2 p : {a, b, c, d}) add_item(p);
  const EntityId near_a = add_unit(0, UnitType::Square, {520.0f, 300.0f}).id;
  const EntityId other = add_unit(0, UnitType::Square, {300.0f, 1500.0f}).id;
  const EntityId near_c = add_unit(0, UnitType::Square, {880.0f, 900.0f}).id;
  const EntityId spare = add_unit(0, UnitType::Square, {400.0f, 420.0f}).id;
  ai_phase_item_pickup(start());
  // b's nearest unit is `other`; d comes fourth and is left for a later call.
  EXPECT_EQ(orders(), (std::vector<Order>{move(near_a, a), move(other, b), move(near_c, c)}));
  EXPECT_FALSE(assigned(spare));
}

struct GuardCase {
  const char* name;
  std::size_t guards;
  float distance;
  bool one_hidden;
  bool fetched;
};

class ItemGuardTest : public AiPhaseTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ItemGuardTest, GuardedItemsAreLeft) {
  const GuardCase& c = GetParam();
  const Vec2 item{800.0f, 800.0f};
  add_item(item);
  const std::vector<EntityId> guards =
      add_units(1, UnitType::Square, {item.x + c.distance, item.y}, c.guards);
  if (c.one_hidden) hide(guards.front());
  const EntityId runner = add_unit(0, UnitType::Square, kBase).id;
  ai_phase_item_pickup(start());
  if (c.fetched) {
    EXPECT_EQ(orders(), (std::vector<Order>{move(runner, item)}));
  } else {
    EXPECT_TRUE(orders().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemGuardTest,
                         ::testing::Values(GuardCase{"ThreeAt150", 3, 150.0f, false, false},
                                           GuardCase{"TwoAt150", 2, 150.0f, false, true},
                                           GuardCase{"ThreeAt151", 3, 151.0f, false, true},
                                           GuardCase{"ThreeOneUnseen", 3, 100.0f, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiPhaseTest, ItemWithoutFreeUnitSendsNobody) {
  add_item({500.0f, 300.0f});
  add_unit(0, UnitType::Square, kBase);
  AiContext& ctx = start();
  ai_assign(ctx, 0);
  ai_phase_item_pickup(ctx);
  EXPECT_TRUE(orders().empty());
}

// ---------------------------------------------------------------------------------------------
// Node scores

struct ScoreCase {
  const char* name;
  std::optional<Seat> controlled_by;
  float richness;
  std::int32_t present;
  std::optional<std::int32_t> score;  // absent: no deficit
};

class NodeScoreTest : public AiPhaseTest, public ::testing::WithParamInterface<ScoreCase> {};

TEST_P(NodeScoreTest, DeficitPlusRichnessPlusControl) {
  const ScoreCase& c = GetParam();
  add_node({900.0f, 900.0f}, c.richness, c.controlled_by);
  const std::int32_t wanted = c.controlled_by && *c.controlled_by != 0 ? 4 : 2;
  const std::vector<AiNodeEntry> nodes = {AiNodeEntry{0, 1.0f, c.present, wanted}};
  std::vector<std::pair<std::size_t, std::int32_t>> scored = {{7, 7}};  // replaced
  score_node_deficits(game_.map, 0, nodes, scored);
  if (c.score) {
    EXPECT_EQ(scored, (std::vector<std::pair<std::size_t, std::int32_t>>{{0, *c.score}}));
  } else {
    EXPECT_TRUE(scored.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeScoreTest,
    ::testing::Values(ScoreCase{"FreeFilled", std::nullopt, 1.5f, 2, std::nullopt},
                      ScoreCase{"FreeEmpty", std::nullopt, 1.5f, 0, 2 + 15 + 15},
                      ScoreCase{"EnemyHeldTwoPresent", Seat{1}, 1.55f, 2, 2 + 15 + 5},
                      ScoreCase{"EnemyHeldCrowded", Seat{1}, 1.0f, 5, std::nullopt},
                      ScoreCase{"OwnOnePresent", Seat{0}, 0.99f, 1, 1 + 9 + 30}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Mining

TEST_F(AiPhaseTest, MinerBudgetFollowsOwnCount) {
  for (std::size_t i = 0; i < 10; ++i) {
    add_node({400.0f + 150.0f * static_cast<float>(i), 2000.0f}, 1.0f, std::nullopt);
  }
  add_units(0, UnitType::Square, kField, 4);
  ai_phase_mining(start());
  EXPECT_TRUE(orders().empty());  // M = trunc(0.8) = 0

  game_.units.clear();
  add_units(0, UnitType::Square, kField, 100);
  ai_phase_mining(start());
  EXPECT_EQ(orders().size(), 18u);  // M = min(20, 18); 20 places wanted
}

TEST_F(AiPhaseTest, PresentMinersFillingTheBudgetStopSending) {
  // Own count 10: M = 2, and two units already stand at the uncontrolled node.
  add_node({500.0f, 500.0f}, 1.0f, std::nullopt);
  add_node({900.0f, 900.0f}, 1.0f, Seat{1});  // deficit 4, but the budget is spent
  const std::vector<EntityId> miners = add_units(0, UnitType::Square, {580.0f, 500.0f}, 2);
  add_units(0, UnitType::Triangle, kField, 8);
  ai_phase_mining(start());
  EXPECT_TRUE(orders().empty());
  for (const EntityId id : miners) EXPECT_TRUE(assigned(id));
  EXPECT_EQ(assigned_count(), 2u);
}

TEST_F(AiPhaseTest, UnitsAtOrHeadingToANodeStayThere) {
  // Own count 20: M = 4. One unit stands 90 from node A; another is heading to within 1.9 of
  // node B; a third heads to exactly 2 from B and counts as free.
  const Vec2 node_a{500.0f, 500.0f};
  const Vec2 node_b{900.0f, 500.0f};
  add_node(node_a, 1.0f, std::nullopt);
  add_node(node_b, 1.0f, std::nullopt);
  const EntityId at_a = add_unit(0, UnitType::Triangle, {590.0f, 500.0f}).id;
  Unit& to_b = add_unit(0, UnitType::Square, kField);
  to_b.dest = Vec2{node_b.x + 1.9f, node_b.y};
  const EntityId heading = to_b.id;
  Unit& near_b = add_unit(0, UnitType::Triangle, {900.0f, 900.0f});
  near_b.dest = Vec2{node_b.x, node_b.y + 2.0f};
  const EntityId not_yet = near_b.id;
  add_units(0, UnitType::Square, {1500.0f, 300.0f}, 17);
  ai_phase_mining(start());
  EXPECT_TRUE(assigned(at_a));
  EXPECT_TRUE(assigned(heading));
  const std::vector<Order> got = orders();
  for (const Order& o : got) {
    EXPECT_NE(o.unit, at_a);
    EXPECT_NE(o.unit, heading);
  }
  // Present 1 at A, 0 at B: remaining 3; B (score 27) before A (26): two to B, one to A. The
  // free Triangle is preferred for B.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], attack_move(not_yet, node_b));
  EXPECT_EQ(got[1].target, node_b);
  EXPECT_EQ(got[2].target, node_a);
}

TEST_F(AiPhaseTest, MinersGoToTheBestScoredNodesInTurn) {
  // Own count 25: M = 5. Map order differs from node order (distance from the base).
  // Scores: N3 own-held 2 + 5 + 30 = 37; N1 and N4 free 2 + 10 + 15 = 27 (N4 is nearer, so it
  // comes first); N2 enemy-held 4 + 10 + 5 = 19.
  const Vec2 n1{1300.0f, 300.0f};
  const Vec2 n2{300.0f, 1400.0f};
  const Vec2 n3{1800.0f, 1800.0f};
  const Vec2 n4{300.0f, 1200.0f};
  add_node(n1, 1.0f, std::nullopt);
  add_node(n2, 1.0f, Seat{1});
  add_node(n3, 0.5f, Seat{0});
  add_node(n4, 1.0f, std::nullopt);
  const EntityId far_triangle = add_unit(0, UnitType::Triangle, {1800.0f, 900.0f}).id;
  add_units(0, UnitType::Square, {1250.0f, 1250.0f}, 24);
  AiContext& ctx = start();
  ai_phase_mining(ctx);
  const std::vector<Order> got = orders();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], attack_move(far_triangle, n3));  // preferred though far
  EXPECT_EQ(got[1].target, n3);
  EXPECT_EQ(got[2].target, n4);
  EXPECT_EQ(got[3].target, n4);
  EXPECT_EQ(got[4].target, n1);
  const std::vector<AiNodeEntry>& nodes = ai_.scratch.nodes;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].node, 3u);    // n4, 900 away
  EXPECT_EQ(nodes[1].node, 0u);    // n1, 1000 away
  EXPECT_EQ(nodes[0].present, 2);  // grown by the two sent
  EXPECT_EQ(nodes[2].wanted, 4);   // n2, held by seat 1
}

TEST_F(AiPhaseTest, NodeWithNaNDistanceIsAFault) {
  add_node({std::numeric_limits<float>::quiet_NaN(), 500.0f}, 1.0f, std::nullopt);
  add_units(0, UnitType::Square, kField, 20);
  AiContext& ctx = start();
  EXPECT_THROW(ai_phase_mining(ctx), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Capture

TEST_F(AiPhaseTest, CaptureSendsOneUnitToEachUncoveredNode) {
  // Node order by distance: held (skipped), covered by a flagged unit within 192, covered by a
  // flagged unit heading there, next to a free unit only (not covered), then four plain nodes
  // of which only three get a unit (four sent in all).
  const Vec2 held{400.0f, 300.0f};
  const Vec2 guarded{500.0f, 300.0f};
  const Vec2 headed{600.0f, 300.0f};
  const Vec2 with_free{700.0f, 300.0f};
  const Vec2 plain[4] = {{800.0f, 300.0f}, {900.0f, 300.0f}, {1000.0f, 300.0f}, {1100.0f, 300.0f}};
  add_node(plain[3], 1.0f, std::nullopt);
  add_node(held, 1.0f, Seat{0});
  add_node(guarded, 1.0f, Seat{1});
  add_node(headed, 1.0f, std::nullopt);
  add_node(with_free, 1.0f, std::nullopt);
  for (std::size_t i = 0; i < 3; ++i) add_node(plain[i], 1.0f, std::nullopt);
  add_unit(0, UnitType::Square, {500.0f, 492.0f});  // 192 from `guarded`, flagged
  Unit& h = add_unit(0, UnitType::Square, {2000.0f, 2000.0f});
  h.dest = Vec2{headed.x, headed.y + 1.0f};  // flagged
  const EntityId free_one = add_unit(0, UnitType::Square, {700.0f, 400.0f}).id;
  const EntityId triangle = add_unit(0, UnitType::Triangle, {700.0f, 700.0f}).id;
  add_units(0, UnitType::Square, {800.0f, 2400.0f}, 10);
  AiContext& ctx = start();
  ai_assign(ctx, 0);
  ai_assign(ctx, 1);
  ai_phase_capture(ctx);
  const std::vector<Order> got = orders();
  ASSERT_EQ(got.size(), 4u);
  // The lone Triangle is preferred for the first uncovered node; then the nearest Squares.
  EXPECT_EQ(got[0], attack_move(triangle, with_free));
  EXPECT_EQ(got[1], attack_move(free_one, plain[0]));
  EXPECT_EQ(got[2].target, plain[1]);
  EXPECT_EQ(got[3].target, plain[2]);
}

TEST_F(AiPhaseTest, CaptureJudgesCoverByPositionsAndStoredDestinations) {
  // Two uncontrolled nodes 1 apart: the unit just ordered to the first still stands far away
  // with no destination there, so it does not cover the second, which gets its own unit.
  add_node({800.0f, 300.0f}, 1.0f, std::nullopt);
  add_node({800.0f, 301.0f}, 1.0f, std::nullopt);
  add_units(0, UnitType::Square, {2000.0f, 2000.0f}, 3);
  ai_phase_capture(start());
  EXPECT_EQ(orders().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Star hunting

TEST_F(AiPhaseTest, StarHuntNeedsTwentyOneFreeUnits) {
  add_star(StarTier::Weak, {300.0f, 600.0f});
  add_units(0, UnitType::Square, kBase, 20);
  ai_phase_star_hunting(start());
  EXPECT_TRUE(orders().empty());
}

TEST_F(AiPhaseTest, StarSquadsBySpareUnitsAndNearBaseStrength) {
  // 40 free, 12 near the base, tick 500: spare 25. Strong (nearest) needs 24 near the base:
  // skipped. Medium: 12 units, spare 13. Weak: 5 units.
  game_.tick = 500;
  const EntityId weak = add_star(StarTier::Weak, {300.0f, 1100.0f}).id;
  const EntityId strong = add_star(StarTier::Strong, {300.0f, 900.0f}).id;
  const EntityId medium = add_star(StarTier::Medium, {300.0f, 1000.0f}).id;
  add_units(0, UnitType::Square, {350.0f, 300.0f}, 12);
  add_units(0, UnitType::Square, kField, 28);
  ai_phase_star_hunting(start());
  const std::vector<Order> got = orders();
  ASSERT_EQ(got.size(), 17u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(got[i].target_id, medium);
  for (std::size_t i = 12; i < 17; ++i) EXPECT_EQ(got[i].target_id, weak);
  for (const Order& o : got) {
    EXPECT_EQ(o.kind, Order::AttackStar);
    EXPECT_NE(o.target_id, strong);
  }
}

TEST_F(AiPhaseTest, NearerStarsFirstWhileSpareUnitsLast) {
  // 22 free: spare 7. The nearer Weak star (listed second) takes 5; the other is skipped.
  const EntityId far = add_star(StarTier::Weak, {300.0f, 1000.0f}).id;
  const EntityId near = add_star(StarTier::Weak, {300.0f, 800.0f}).id;
  add_units(0, UnitType::Square, kBase, 22);
  ai_phase_star_hunting(start());
  const std::vector<Order> got = orders();
  ASSERT_EQ(got.size(), 5u);
  for (const Order& o : got) EXPECT_EQ(o.target_id, near);
  (void)far;
}

struct LeashCase {
  const char* name;
  Tick tick;
  float distance;
  bool hunted;
};

class StarLeashTest : public AiPhaseTest, public ::testing::WithParamInterface<LeashCase> {};

TEST_P(StarLeashTest, LeashGrowsWithTheTick) {
  const LeashCase& c = GetParam();
  game_.tick = c.tick;
  add_star(StarTier::Weak, {kBase.x + c.distance, kBase.y});
  add_units(0, UnitType::Square, kBase, 30);
  ai_phase_star_hunting(start());
  EXPECT_EQ(orders().size(), c.hunted ? 5u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StarLeashTest,
                         ::testing::Values(LeashCase{"Tick0At900", 0, 900.0f, true},
                                           LeashCase{"Tick479At901", 479, 901.0f, false},
                                           LeashCase{"Tick480At1400", 480, 1400.0f, true},
                                           LeashCase{"Tick1199At1401", 1199, 1401.0f, false},
                                           LeashCase{"Tick1200Anywhere", 1200, 5000.0f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ai_test
}  // namespace kestavor
