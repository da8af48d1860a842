// Seat strength, the runaway leader with its two thresholds, and the four-component scores.
#include "score.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game.h"

namespace kestavor {
namespace {

void add_units(Game& g, Seat seat, std::size_t count, std::int32_t hp = 100) {
  for (std::size_t i = 0; i < count; ++i) {
    Unit u;
    u.id = static_cast<EntityId>(1000 + g.units.size());
    u.owner = seat;
    u.hp = hp;
    g.units.push_back(u);
  }
}

void add_building(Game& g, Seat seat, std::array<std::uint32_t, kUpgradeTypeCount> levels,
                  std::int32_t hp = 1500) {
  Building b;
  b.id = static_cast<EntityId>(g.buildings.size());
  b.owner = seat;
  b.hp = hp;
  b.upgrades = levels;
  g.buildings.push_back(b);
}

void add_node(Game& g, float richness, std::optional<Seat> owner) {
  ResourceNode n;
  n.richness = richness;
  n.controlled_by = owner;
  g.map.resource_nodes.push_back(n);
}

// A game whose seats have exactly these strengths, given as unit counts.
Game with_strengths(const std::vector<std::size_t>& strengths) {
  Game g;
  g.num_players = strengths.size();
  for (std::size_t s = 0; s < strengths.size(); ++s) {
    add_units(g, static_cast<Seat>(s), strengths[s]);
  }
  return g;
}

// Replaces the units so that the seats have new strengths; the leader carries over.
void set_strengths(Game& g, const std::vector<std::size_t>& strengths) {
  g.units.clear();
  for (std::size_t s = 0; s < strengths.size(); ++s) {
    add_units(g, static_cast<Seat>(s), strengths[s]);
  }
}

TEST(SeatStrength, UnitsLevelsAndRichness) {
  Game g;
  g.num_players = 3;
  add_units(g, 1, 3);
  add_units(g, 1, 4, 0);  // dead units count for nothing
  add_building(g, 1, {1, 0, 1, 0, 0, 0});
  add_building(g, 1, {0, 0, 0, 0, 9, 0}, 0);  // nor do dead buildings
  add_node(g, 1.5f, 1);
  add_node(g, 0.75f, 0);
  EXPECT_EQ(seat_strength(g, 1), 16.0f);  // (3 + 5 * 2) + (1.5 + 1.5)
  EXPECT_EQ(seat_strength(g, 0), 1.5f);
  EXPECT_EQ(seat_strength(g, 2), 0.0f);
  add_units(g, 3, 5);  // a seat outside the game has no strength
  EXPECT_EQ(seat_strength(g, 3), 0.0f);
}

TEST(SeatStrength, OthersInSeatOrder) {
  const std::vector<float> strengths = {4.0f, 9.0f, 1.0f, 7.0f};
  EXPECT_EQ(collect_other_seat_values(1, strengths), (std::vector<float>{4.0f, 1.0f, 7.0f}));
  EXPECT_EQ(collect_other_seat_values(0, strengths), (std::vector<float>{9.0f, 1.0f, 7.0f}));
}

struct LeaderStep {
  std::vector<std::size_t> strengths;
  std::optional<Seat> leader;
};

struct LeaderCase {
  std::string name;
  std::vector<LeaderStep> steps;  // run in order on one game
};

class LeaderTest : public ::testing::TestWithParam<LeaderCase> {};

TEST_P(LeaderTest, FollowsTheThresholds) {
  const LeaderCase& c = GetParam();
  Game g = with_strengths(c.steps.front().strengths);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    set_strengths(g, c.steps[i].strengths);
    update_leader(g);
    EXPECT_EQ(g.runaway_leader, c.steps[i].leader) << "step " << i;
  }
}

const std::optional<Seat> kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Leaders, LeaderTest,
    ::testing::Values(
        // Set at ratio 3, kept at 1.2 (>= 1.15), cleared at 1.1, not set again at 1.4 (< 1.5).
        LeaderCase{
            "SetKeepClearNotReset",
            {{{30, 10, 10}, 0}, {{12, 10, 10}, 0}, {{11, 10, 10}, kNone}, {{14, 10, 10}, kNone}}},
        LeaderCase{"ExactlyTheThresholds",
                   {{{15, 10, 10}, 0}, {{23, 20, 20}, 0}, {{22, 20, 20}, kNone}}},
        LeaderCase{"JustBelowTheSetThreshold", {{{149, 100, 100}, kNone}}},
        LeaderCase{"NoOtherSeatAboveZero", {{{10, 0, 0}, kNone}}},
        LeaderCase{"MedianOfTwo", {{{10, 5, 0}, 0}}},         // [0, 5]: median 2.5, ratio 4
        LeaderCase{"TopIsNotSeatZero", {{{0, 8, 8, 2}, 1}}},  // [0, 2, 8]: median 2
        LeaderCase{"MedianZeroIsInfiniteRatio", {{{3, 0, 0, 1}, 0}}},
        LeaderCase{"TieGoesToTheLowerSeat", {{{1, 10, 10}, 1}}},  // [1, 10]: 10 / 5.5
        LeaderCase{"NobodyHasAnything", {{{0, 0, 0}, kNone}}},
        // A new top seat must clear the higher threshold: 1.3 is not enough to take over.
        LeaderCase{"NewTopNeedsTheSetThreshold", {{{30, 10, 10}, 0}, {{10, 13, 10}, kNone}}},
        LeaderCase{"TwoSeatsNeverLead", {{{30, 1}, kNone}, {{100, 1}, kNone}}}),
    [](const ::testing::TestParamInfo<LeaderCase>& info) { return info.param.name; });

TEST(Leader, TwoSeatGameClearsAnOldLeader) {
  Game g = with_strengths({50, 1});
  g.runaway_leader = 0;
  update_leader(g);
  EXPECT_FALSE(g.runaway_leader.has_value());
}

TEST(Scores, WorkedTwoSeatExample) {
  Game g;
  g.num_players = 2;
  add_units(g, 0, 10);
  add_units(g, 1, 5);
  add_units(g, 1, 3, 0);  // dead
  add_building(g, 0, {1, 1, 0, 0, 0, 0});
  add_building(g, 0, {0, 0, 0, 0, 1, 0});
  add_building(g, 1, {0, 0, 0, 0, 0, 0});
  add_node(g, 1.5f, 0);
  add_node(g, 2.0f, std::nullopt);
  g.buffs[0].collected_items = {"a", "b"};
  g.buffs[1].collected_items = {"c", "d"};
  const auto scores = compute_scores(g);
  EXPECT_EQ(scores[0], 400u);
  EXPECT_EQ(scores[1], 150u);
  for (std::size_t s = 2; s < kMaxPlayers; ++s) EXPECT_EQ(scores[s], 0u);
}

TEST(Scores, EmptyComponentsGiveZeroAndShareRounds) {
  Game g;
  g.num_players = 3;
  add_units(g, 0, 3);
  add_units(g, 1, 2);  // 2 / 3 * 100 = 66.67 -> 67
  add_units(g, 2, 1);  // 33.33 -> 33
  // Nobody has levels, nodes or items: those components are 0 for everyone.
  add_node(g, 1.0f, std::nullopt);
  const auto scores = compute_scores(g);
  EXPECT_EQ(scores[0], 100u);
  EXPECT_EQ(scores[1], 67u);
  EXPECT_EQ(scores[2], 33u);
}

TEST(Scores, HalfwayRoundsAwayFromZero) {
  Game g;
  g.num_players = 2;
  add_node(g, 2.0f, 0);
  add_node(g, 0.5f, 1);
  add_node(g, 0.005f, 1);  // richness share of seat 1: 0.505 / 2 * 100 = 25.25
  g.buffs[0].collected_items = {"a", "b", "c", "d", "e", "f", "g", "h"};
  g.buffs[1].collected_items = {"a", "b"};  // 25
  const auto scores = compute_scores(g);
  EXPECT_EQ(scores[0], 200u);
  EXPECT_EQ(scores[1], 50u);  // 50.25 -> 50
  // 1 / 8 of the items: 12.5, rounded up.
  g.map.resource_nodes.clear();
  g.buffs[1].collected_items = {"a"};
  EXPECT_EQ(compute_scores(g)[1], 13u);
}

}  // namespace
}  // namespace kestavor
