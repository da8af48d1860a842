#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "betting.h"
#include "fault.h"
#include "game.h"
#include "map.h"
#include "rng.h"

namespace kestavor {
namespace {

constexpr std::uint64_t kMapSeed = 1234;

// A game on a generated flat map with its units and buildings cleared, so each case places
// exactly the board it needs.
const Game& empty_board() {
  static const Game game = [] {
    Game g = Game::from_map(
        generate_map(kMapSeed, 2, standard_terrain_config(true, false), 2500.0f, 2500.0f),
        kMapSeed);
    g.units.clear();
    g.buildings.clear();
    g.scores = {};
    return g;
  }();
  return game;
}

// How many units and military buildings each seat has, and the scores.
struct Board {
  std::vector<std::uint32_t> scores;  // seat k gets entry k; the rest 0
  std::vector<std::size_t> units;     // units per seat
  std::vector<std::size_t> military;  // Squarracks/Circhery/Triables per seat
  std::vector<std::size_t> towers;    // arrow towers per seat (never military)
  std::size_t num_players = 2;
};

Game make_game(const Board& b) {
  Game g = empty_board();
  g.num_players = b.num_players;
  for (std::size_t k = 0; k < b.scores.size(); ++k) g.scores[k] = b.scores[k];
  for (std::size_t seat = 0; seat < b.units.size(); ++seat) {
    for (std::size_t i = 0; i < b.units[seat]; ++i) {
      Unit u;
      u.id = g.next_id++;
      u.hp = 100;
      u.pos =
          Vec2{100.0f + 10.0f * static_cast<float>(i), 100.0f + 100.0f * static_cast<float>(seat)};
      u.owner = static_cast<Seat>(seat);
      g.units.push_back(u);
    }
  }
  constexpr BuildingKind kMilitaryKinds[3] = {BuildingKind::Squarracks, BuildingKind::Circhery,
                                              BuildingKind::Triables};
  for (std::size_t seat = 0; seat < b.military.size(); ++seat) {
    for (std::size_t i = 0; i < b.military[seat]; ++i) {
      Building bd;
      bd.id = g.next_id++;
      bd.hp = 1500;
      bd.owner = static_cast<Seat>(seat);
      bd.kind = kMilitaryKinds[i % 3];
      g.buildings.push_back(bd);
    }
  }
  for (std::size_t seat = 0; seat < b.towers.size(); ++seat) {
    for (std::size_t i = 0; i < b.towers[seat]; ++i) {
      Building bd;
      bd.id = g.next_id++;
      bd.hp = 800;
      bd.owner = static_cast<Seat>(seat);
      bd.kind = BuildingKind::ArrowTower;
      g.buildings.push_back(bd);
    }
  }
  return g;
}

// The actor's hand: it has put in `committed` of a current bet `current_bet` and holds `stack`;
// seat 1 (and any further seats) matched the bet. `seats` seats in all.
BettingState make_hand(std::int32_t committed, std::int32_t stack, std::int32_t current_bet,
                       std::size_t actor = 0, std::size_t seats = 2) {
  BettingState st;
  for (std::size_t k = 0; k < seats; ++k) {
    BettingSeat p;
    p.player_index = k;
    p.chips_committed = k == actor ? committed : current_bet;
    p.bankroll = k == actor ? stack : 1000;
    st.players.push_back(p);
  }
  st.acted.assign(seats, false);
  st.current_bet = current_bet;
  st.action_index = actor;
  return st;
}

// The drawn float, worked out from the generator without the decision code: the seed mixes the
// round, the actor, the map seed and the sequence number with 64-bit wrapping products.
float draw_for(std::uint32_t round, std::uint32_t seq, std::size_t actor, std::uint64_t map_seed) {
  const std::uint64_t seed = (std::uint64_t{round} * 0x9E3779B97F4A7C15ull) ^
                             (std::uint64_t{actor} * 0xCA845A078C8C8C8Dull) ^ map_seed ^
                             (std::uint64_t{seq} * 0xD1B54A32D192ED03ull);
  SeededRng rng(seed);
  const std::uint32_t w = rng.next_u32();
  return static_cast<float>(w >> 8) * 0x1.0p-24f;
}

// Strongest board for seat 0 of two: top score, three military buildings, twice the army.
Board strong_board() { return Board{{300, 100}, {20, 10}, {3, 0}, {}, 2}; }

// ---------------------------------------------------------------------------------------------
// Situations whose answer does not depend on the draw: every sequence number gives it.

struct ForcedCase {
  const char* name;
  Board board;
  std::int32_t committed;
  std::int32_t stack;
  std::int32_t current_bet;
  std::uint32_t round;
  std::size_t actor;
  std::size_t seats;
  BetAction expected;
};

class BettingAiForced : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(BettingAiForced, SameAnswerForEveryDraw) {
  const ForcedCase& c = GetParam();
  const Game g = make_game(c.board);
  const BettingState st = make_hand(c.committed, c.stack, c.current_bet, c.actor, c.seats);
  for (std::uint32_t seq = 0; seq < 64; ++seq) {
    EXPECT_EQ(st.ai_bet_action(g, c.actor, c.board.num_players, c.round, seq, kMapSeed), c.expected)
        << "seq " << seq;
  }
}

const ForcedCase kForcedCases[] = {
    // Nothing owed in rounds 0 and 1: always a call, however strong.
    {"Round0NothingOwedCalls", strong_board(), 100, 1000, 100, 0, 0, 2, BetAction::call()},
    {"Round1NothingOwedCalls", strong_board(), 100, 1000, 100, 1, 0, 2, BetAction::call()},
    // Facing more than 0.6 of the stack: out whatever the strength.
    {"BigBetFoldsAtFullStrength", strong_board(), 100, 1000, 800, 3, 0, 2, BetAction::fold()},
    {"BigBetFoldsRound0", strong_board(), 100, 1000, 701, 0, 0, 2, BetAction::fold()},
    {"StackOf200StillFolds", strong_board(), 100, 200, 250, 2, 0, 2, BetAction::fold()},
    {"ShortStackGoesAllInInstead", strong_board(), 100, 199, 250, 2, 0, 2, BetAction::all_in()},
    // Stack 0: pot odds 1.0, so a seat facing a bet goes all in.
    {"EmptyStackFacingBetAllIn", strong_board(), 100, 0, 200, 2, 0, 2, BetAction::all_in()},
    {"NegativeStackFacingBetAllIn", strong_board(), 100, -5, 200, 0, 0, 2, BetAction::all_in()},
    // Score 0 against a positive best: ratio 0, strength 0 in rounds 0-1, so any bet beats it.
    {"ZeroScoreFoldsSmallBet", Board{{0, 100}, {}, {}, {}, 2}, 100, 1000, 101, 0, 0, 2,
     BetAction::fold()},
    {"ZeroScoreShortStackAllIn", Board{{0, 100}, {}, {}, {}, 2}, 100, 199, 101, 1, 0, 2,
     BetAction::all_in()},
    // A betting seat above 7 has score 0: ratio 0 while some seat scored.
    {"ActorAbove7HasRatio0", Board{{100, 50}, {}, {}, {}, 2}, 100, 1000, 150, 0, 8, 9,
     BetAction::fold()},
    // Round 2 with nothing owed and a middling board (strength at most 0.75): a call.
    {"Round2EvenArmiesCalls", Board{{100, 100}, {10, 10}, {3, 3}, {}, 2}, 100, 1000, 100, 2, 0, 2,
     BetAction::call()},
    // No game seats to compare: ratio 0.5 and the divisor wraps; no fault, never a raise.
    {"NoSeatsComparedCalls", Board{{400, 400}, {5, 5}, {3, 0}, {}, 0}, 100, 1000, 100, 2, 0, 2,
     BetAction::call()},
    // Owning no units while others do: army term 0, strength (0.4 * 0.5 + 0.5) = 0.7.
    {"NoOwnUnitsNeverRaises", Board{{300, 100}, {0, 10}, {3, 0}, {}, 2}, 100, 1000, 100, 4, 0, 2,
     BetAction::call()},
};

INSTANTIATE_TEST_SUITE_P(Situations, BettingAiForced, ::testing::ValuesIn(kForcedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With every score 0 the ratio is 0.5, so strength is at most 0.75: the draw can never pass
// the raise thresholds, even on the strongest board and from round 2 on.
TEST(BettingAi, NeverRaisesWithAllScoresZero) {
  Board b = strong_board();
  b.scores = {0, 0};
  const Game g = make_game(b);
  const BettingState unopened = make_hand(100, 1000, 100);
  const BettingState small_bet = make_hand(100, 1000, 150);
  for (std::uint32_t round = 0; round < 5; ++round) {
    for (std::uint32_t seq = 0; seq < 128; ++seq) {
      EXPECT_EQ(unopened.ai_bet_action(g, 0, 2, round, seq, kMapSeed), BetAction::call());
      EXPECT_NE(small_bet.ai_bet_action(g, 0, 2, round, seq, kMapSeed).kind, BetActionKind::Raise);
    }
  }
}

// Rounds 0 and 1 judge by score alone and never raise, even at full strength facing a small bet.
TEST(BettingAi, EarlyRoundsNeverRaise) {
  const Game g = make_game(strong_board());
  const BettingState small_bet = make_hand(100, 10000, 150);
  bool called = false;
  for (std::uint32_t round = 0; round < 2; ++round) {
    for (std::uint32_t seq = 0; seq < 256; ++seq) {
      const BetAction a = small_bet.ai_bet_action(g, 0, 2, round, seq, kMapSeed);
      EXPECT_NE(a.kind, BetActionKind::Raise);
      called = called || a.kind == BetActionKind::Call;
    }
  }
  EXPECT_TRUE(called);
}

// ---------------------------------------------------------------------------------------------
// Answers that depend on the drawn word, checked against the generator directly.

// Round 2, a bet of 0.1 of the stack, full strength: the draw decides between fold (below the
// pot odds), raise (above 0.85) and call; over enough sequence numbers all three occur.
TEST(BettingAi, DrawDecidesFacingSmallBet) {
  const Game g = make_game(strong_board());
  const BettingState st = make_hand(100, 1000, 200);  // pot 300, T 100
  bool seen[3] = {false, false, false};
  for (std::uint32_t seq = 0; seq < 200; ++seq) {
    const float u = draw_for(2, seq, 0, kMapSeed);  // times strength 1.0
    BetAction expected = BetAction::call();
    if (u < 0.1f) {
      expected = BetAction::fold();
      seen[0] = true;
    } else if (u > 0.85f) {
      expected = BetAction::raise(100);  // min(150, 0.25 * 300 = 75) lifted to 100
      seen[2] = true;
    } else {
      seen[1] = true;
    }
    EXPECT_EQ(st.ai_bet_action(g, 0, 2, 2, seq, kMapSeed), expected) << "seq " << seq;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

// Nothing owed from round 2 on: a raise exactly when draw * strength > 0.75. The strength rows
// check the blend of score ratio, military buildings and army.
struct StrengthCase {
  const char* name;
  Board board;
  float strength;
};

class BettingAiStrength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(BettingAiStrength, RaisesWhenDrawTimesStrengthPasses) {
  const StrengthCase& c = GetParam();
  const Game g = make_game(c.board);
  const BettingState st = make_hand(1000, 2000, 1000);  // pot 2000: raise min(300, 500)
  std::size_t raises = 0;
  for (std::uint32_t seq = 0; seq < 200; ++seq) {
    const float u = draw_for(3, seq, 0, kMapSeed) * c.strength;
    const BetAction expected = u > 0.75f ? BetAction::raise(300) : BetAction::call();
    const BetAction got = st.ai_bet_action(g, 0, c.board.num_players, 3, seq, kMapSeed);
    EXPECT_EQ(got, expected) << "seq " << seq;
    if (got.kind == BetActionKind::Raise) ++raises;
  }
  EXPECT_GT(raises, 0u);
}

const StrengthCase kStrengthCases[] = {
    {"DoubleArmyFullStrength", strong_board(), 1.0f},
    // No other seat has units: avg 0 and the army counts as fully ahead.
    {"NoEnemyUnitsCountsAhead", Board{{300, 100}, {0, 0}, {3, 0}, {}, 2}, 1.0f},
    // Army 15 against 10: army term 0.5, s = 0.4 + 0.3.
    {"ArmyHalfAhead", Board{{300, 100}, {15, 10}, {3, 0}, {}, 2},
     ((3.0f / 3.0f) * 0.4f + 0.5f * 0.6f) * 0.5f + 1.0f * 0.5f},
    // Three seats: the others' 20 units average 10 over the 2 opponents.
    {"AverageOverOpponents", Board{{300, 100, 200}, {15, 12, 8}, {3, 1, 1}, {}, 3},
     ((3.0f / 3.0f) * 0.4f + 0.5f * 0.6f) * 0.5f + 1.0f * 0.5f},
    // Two military buildings and towers that do not count; the enemy's buildings do not count.
    {"TowersAreNotMilitary", Board{{300, 100}, {20, 10}, {2, 3}, {4, 0}, 2},
     ((2.0f / 3.0f) * 0.4f + 1.0f * 0.6f) * 0.5f + 1.0f * 0.5f},
    // Units of seats beyond num_players still count as other seats' units.
    {"UnitsOfAnySeatCount", Board{{300, 100}, {15, 5, 5}, {3, 0}, {}, 2},
     ((3.0f / 3.0f) * 0.4f + 0.5f * 0.6f) * 0.5f + 1.0f * 0.5f},
};

INSTANTIATE_TEST_SUITE_P(Boards, BettingAiStrength, ::testing::ValuesIn(kStrengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Raise sizing: 0.15 of the stack (at least 100), at most 0.25 of the pot counted as at least 200,
// never below 100.

struct SizingCase {
  std::int32_t stack;
  std::int32_t pot;
  std::int32_t amount;
};

class BettingAiSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(BettingAiSizing, RaiseAmount) {
  const SizingCase& c = GetParam();
  const Game g = make_game(strong_board());
  // Both seats put in half the pot, so nothing is owed; the first draw above 0.75 raises.
  const BettingState st = make_hand(c.pot / 2, c.stack, c.pot / 2);
  ASSERT_EQ(st.total_pot(), c.pot);
  std::uint32_t seq = 0;
  while (!(draw_for(2, seq, 0, kMapSeed) > 0.75f)) ++seq;
  EXPECT_EQ(st.ai_bet_action(g, 0, 2, 2, seq, kMapSeed), BetAction::raise(c.amount));
}

INSTANTIATE_TEST_SUITE_P(StackAndPot, BettingAiSizing,
                         ::testing::Values(SizingCase{10000, 300, 100},    // min(1500, 75) -> 100
                                           SizingCase{1000, 4000, 150},    // min(150, 1000)
                                           SizingCase{10000, 100, 100},    // pot floor 200 -> 50
                                           SizingCase{2000, 2000, 300},    // min(300, 500)
                                           SizingCase{600, 1000, 100},     // 90 lifted to 100
                                           SizingCase{10000, 4000, 1000},  // min(1500, 1000)
                                           SizingCase{999, 8000, 149}));   // 149.85 truncated

// ---------------------------------------------------------------------------------------------
// Determinism, read-only, faults.

TEST(BettingAi, SameInputsSameAnswerAndNothingChanges) {
  const Game g = make_game(strong_board());
  const BettingState st = make_hand(100, 1000, 200);
  const BettingState before = st;
  for (std::uint32_t seq = 0; seq < 32; ++seq) {
    const BetAction first = st.ai_bet_action(g, 0, 2, 3, seq, kMapSeed);
    EXPECT_EQ(st.ai_bet_action(g, 0, 2, 3, seq, kMapSeed), first);
    EXPECT_EQ(
        make_hand(100, 1000, 200).ai_bet_action(make_game(strong_board()), 0, 2, 3, seq, kMapSeed),
        first);
  }
  EXPECT_EQ(st.current_bet, before.current_bet);
  for (std::size_t k = 0; k < st.players.size(); ++k) {
    EXPECT_EQ(st.players[k].chips_committed, before.players[k].chips_committed);
    EXPECT_EQ(st.players[k].bankroll, before.players[k].bankroll);
    EXPECT_EQ(st.players[k].status, before.players[k].status);
  }
}

// The map seed and the actor enter the seed: with both seats at full strength and nothing owed,
// some answers differ between map seeds and between the two actors.
TEST(BettingAi, MapSeedAndActorChangeTheAnswer) {
  // Two of three seats level on score, buildings and units: each has army 10 against an
  // average of 5 and strength 1.
  const Game g = make_game(Board{{300, 300, 0}, {10, 10, 0}, {3, 3, 0}, {}, 3});
  const BettingState st = make_hand(1000, 2000, 1000);
  std::size_t differ_seed = 0;
  std::size_t differ_actor = 0;
  for (std::uint32_t seq = 0; seq < 64; ++seq) {
    const BetAction a = st.ai_bet_action(g, 0, 3, 2, seq, kMapSeed);
    if (a != st.ai_bet_action(g, 0, 3, 2, seq, kMapSeed + 1)) ++differ_seed;
    if (a != st.ai_bet_action(g, 1, 3, 2, seq, kMapSeed)) ++differ_actor;
    const BetAction expected_seat1 =
        draw_for(2, seq, 1, kMapSeed) > 0.75f ? BetAction::raise(150) : BetAction::call();
    EXPECT_EQ(st.ai_bet_action(g, 1, 3, 2, seq, kMapSeed), expected_seat1) << "seq " << seq;
  }
  EXPECT_GT(differ_seed, 0u);
  EXPECT_GT(differ_actor, 0u);
}

TEST(BettingAi, ActorOutsideTheHandIsAFault) {
  const Game g = make_game(strong_board());
  const BettingState st = make_hand(100, 1000, 100);
  EXPECT_THROW(st.ai_bet_action(g, 2, 2, 0, 0, kMapSeed), InternalFault);
  EXPECT_THROW(BettingState{}.ai_bet_action(g, 0, 2, 0, 0, kMapSeed), InternalFault);
}

}  // namespace
}  // namespace kestavor
