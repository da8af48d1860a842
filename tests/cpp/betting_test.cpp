/*
 * Exercises BettingState from the first blinds to the final payout, with 50 and 100 as the blind
 * sizes throughout. Most tests are tables: each row builds a state, drives it through
 * process_action or start_new_round, and compares commitments, stacks, statuses and pots with
 * numbers worked out by hand. Order matters to the state under test, since pots stay empty while a
 * round is open, appear when it closes, and must exist before distribute_pot can pay anything. A
 * seeded random test then plays hundreds of hands and checks the sums that have to hold whatever
 * was played. The trace that process_action writes to standard error is part of the contract, so
 * the helpers capture it and count its lines.
 */
#include "betting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "fault.h"
#include "rng.h"

namespace kestavor {
namespace {

using S = SeatStatus;
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::vector<std::int32_t> committed_of(const BettingState& st) {
  std::vector<std::int32_t> v;
  for (const BettingSeat& p : st.players) v.push_back(p.chips_committed);
  return v;
}
std::vector<std::int32_t> bankroll_of(const BettingState& st) {
  std::vector<std::int32_t> v;
  for (const BettingSeat& p : st.players) v.push_back(p.bankroll);
  return v;
}
std::vector<SeatStatus> status_of(const BettingState& st) {
  std::vector<SeatStatus> v;
  for (const BettingSeat& p : st.players) v.push_back(p.status);
  return v;
}

// The 64-bit start value sets the type of the running sum. With a plain 0 the addition would be
// done in int, and two stacks of 1000000000 and 2000000000 would already overflow it.
std::int64_t sum64(const std::vector<std::int32_t>& v) {
  return std::accumulate(v.begin(), v.end(), std::int64_t{0});
}

// Counts newline characters, so text after the last newline is not counted as a line.
std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs `actions` in order with standard error captured; returns each call's result and checks
// that exactly one trace line was written per action taken while the round was open.
std::vector<bool> run_actions(BettingState& st, const std::vector<BetAction>& actions) {
  std::vector<bool> results;
  std::size_t open_calls = 0;
  // GoogleTest allows one capture of standard error at a time, so a caller must not have its own
  // capture open when it uses this helper.
  testing::internal::CaptureStderr();
  for (const BetAction& a : actions) {
    // The flag has to be read before the call. The action that ends the round still writes its
    // line, while one sent after the end writes none: four actions of which the second closes the
    // round give open_calls = 2.
    if (!st.round_complete) ++open_calls;
    results.push_back(st.process_action(a));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err), open_calls) << err;
  return results;
}

// Seed 4 over three seats puts the small blind on seat 1 (4 mod 3) and the big blind on seat 2.
// Seat 0 is therefore first to act, with nothing committed and 100 to call.
BettingState three_seats_seed4() { return BettingState::create({{1000, 1000, 1000}}, 3, {}, 4); }

// A hand with the given commitments and statuses (stacks empty), as settlement sees it.
BettingState with_commitments(const std::vector<std::int32_t>& committed,
                              const std::vector<SeatStatus>& statuses) {
  // Builds the state by hand instead of playing to it, so a test can pick commitments that no
  // short script would reach. Both vectors need the same length, because statuses is indexed by
  // the positions of committed without a check.
  BettingState st;
  for (std::size_t k = 0; k < committed.size(); ++k) {
    st.players.push_back(BettingSeat{k, committed[k], 0, statuses[k], false});
  }
  st.acted.assign(committed.size(), false);
  // Dereferences the result of max_element, so at least one commitment is required.
  st.current_bet = *std::max_element(committed.begin(), committed.end());
  // Settlement reads the stored pots and does not compute them, so they are filled in here before
  // the state is handed to a test.
  st.calculate_pots();
  return st;
}

// ---------------------------------------------------------------------------------------------
// Creation

struct CreateCase {
  const char* name;
  // May hold more entries than num_players; the surplus is expected to be ignored.
  std::vector<std::int32_t> bankrolls;
  std::size_t num_players;
  std::uint64_t seed;
  // Expected blind seats: the seed modulo the number of seats, then the seat after it, wrapping
  // round. Seed 3 with two seats gives 1 and 0; a single seat gets 0 for both.
  std::size_t sb, bb;
  std::vector<std::int32_t> committed, stacks;
  std::vector<SeatStatus> statuses;
  // Expected first actor: the first seat after the big blind that is still Waiting, or simply the
  // next seat when none is.
  std::size_t action_index;
};

// A blind is the smaller of its size and the stack, and a seat goes AllIn here only when it pays
// less than the full blind. A stack of 60 facing the 100 blind posts 60 and is AllIn, while a
// stack of exactly 100 posts it all and stays Waiting with 0 chips. The same minimum makes a stack
// of -30 post -30, which leaves 0 and keeps the chip sum unchanged.
TEST(BettingCreate, PostsFirstBlinds) {
  // clang-format off
  const CreateCase cases[] = {
      {"three seats, seed 4", {1000, 1000, 1000}, 3, 4, 1, 2, {0, 50, 100}, {1000, 950, 900},
       {S::Waiting, S::Waiting, S::Waiting}, 0},
      {"short big blind goes all in", {1000, 60}, 2, 0, 0, 1, {50, 60}, {950, 0},
       {S::Waiting, S::AllIn}, 0},
      {"small blind of exactly 50 stays waiting", {50, 1000}, 2, 0, 0, 1, {50, 100}, {0, 900},
       {S::Waiting, S::Waiting}, 0},
      {"big blind of exactly 100 stays waiting", {1000, 100}, 2, 0, 0, 1, {50, 100}, {950, 0},
       {S::Waiting, S::Waiting}, 0},
      {"short small blind goes all in", {30, 1000, 1000}, 3, 0, 0, 1, {30, 100, 0},
       {0, 900, 1000}, {S::AllIn, S::Waiting, S::Waiting}, 2},
      {"one seat posts only the small blind", {1000}, 1, 7, 0, 0, {50}, {950}, {S::Waiting}, 0},
      {"extra bankrolls ignored, seed wraps", {500, 400, 300, 200}, 2, 3, 1, 0, {100, 50},
       {400, 350}, {S::Waiting, S::Waiting}, 1},
      {"first actor skips all-in blinds", {1000, 20, 40}, 3, 1, 1, 2, {0, 20, 40},
       {1000, 0, 0}, {S::Waiting, S::AllIn, S::AllIn}, 0},
      {"nobody can act: seat after the big blind", {10, 20}, 2, 1, 1, 0, {10, 20}, {0, 0},
       {S::AllIn, S::AllIn}, 1},
      {"negative stack posts itself", {-30, 1000}, 2, 0, 0, 1, {-30, 100}, {0, 900},
       {S::AllIn, S::Waiting}, 1},
  };
  // clang-format on
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BettingState st = BettingState::create(c.bankrolls, c.num_players, {}, c.seed);
    ASSERT_EQ(st.players.size(), c.num_players);
    EXPECT_EQ(st.small_blind_seat, c.sb);
    EXPECT_EQ(st.big_blind_seat, c.bb);
    EXPECT_EQ(committed_of(st), c.committed);
    EXPECT_EQ(bankroll_of(st), c.stacks);
    EXPECT_EQ(status_of(st), c.statuses);
    EXPECT_EQ(st.current_bet, 100);  // whatever the blinds actually posted
    EXPECT_EQ(st.action_index, c.action_index);
    EXPECT_EQ(st.acted, std::vector<bool>(c.num_players, false));
    // Pots belong to a finished round, so a new hand has none even though blinds are already
    // committed.
    EXPECT_TRUE(st.pots.empty());
    EXPECT_FALSE(st.round_complete);
    // player_index has to equal the position in the list, as pots and finish orders name seats by
    // that number.
    for (std::size_t k = 0; k < st.players.size(); ++k) EXPECT_EQ(st.players[k].player_index, k);
  }
}

TEST(BettingCreate, ThreeSeatsOweTheBigBlind) {
  const BettingState st = three_seats_seed4();
  // The bet of 100 less the 0 that seat 0 has committed.
  EXPECT_EQ(st.call_amount(), 100);
  // The total counts live commitments, 50 + 100, and so is available before any pot has been
  // computed.
  EXPECT_EQ(st.total_pot(), 150);
}

TEST(BettingCreate, MarksOnlyTheHumanSeat) {
  const std::vector<std::int32_t> rolls{1000, 1000, 1000};
  const BettingState st = BettingState::create(rolls, 3, 1, 0);
  EXPECT_FALSE(st.players[0].is_human);
  EXPECT_TRUE(st.players[1].is_human);
  EXPECT_FALSE(st.players[2].is_human);
  // Seat 9 does not exist, so nobody is marked and no fault is raised. The loop binds to a data
  // member of the returned temporary, which keeps that whole state alive until the loop ends; an
  // accessor returning a reference would not extend its life in the same way before C++23.
  for (const BettingSeat& p : BettingState::create(rolls, 3, 9, 0).players) {
    EXPECT_FALSE(p.is_human);
  }
}

// The two refused shapes are zero seats and fewer bankrolls than seats. The opposite mismatch,
// more bankrolls than seats, is accepted and has its own row in PostsFirstBlinds.
TEST(BettingCreate, RefusesNoSeatsAndTooFewBankrolls) {
  const std::vector<std::int32_t> rolls{1000};
  EXPECT_THROW(BettingState::create(rolls, 0, {}, 0), InternalFault);
  EXPECT_THROW(BettingState::create(rolls, 2, {}, 0), InternalFault);
}

TEST(BettingState, SeatToActOutsideTheListIsAFault) {
  BettingState st = three_seats_seed4();
  // Three seats have the indices 0 to 2, so 3 is the first index out of range.
  st.action_index = 3;
  EXPECT_THROW(st.call_amount(), InternalFault);
  testing::internal::CaptureStderr();
  EXPECT_THROW(st.process_action(BetAction::call()), InternalFault);
  // The index must be checked before the trace line is written; a faulting action leaves no line
  // behind.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // With the round complete nobody owes anything, so call_amount answers 0 without looking up the
  // seat, and the bad index no longer matters.
  st.round_complete = true;
  EXPECT_EQ(st.call_amount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Actions and rounds

TEST(BetAction, FormatsForTheTraceLine) {
  // clang-format off
  const std::pair<BetAction, const char*> cases[] = {
      {BetAction::fold(), "Fold"},          {BetAction::call(), "Call"},
      {BetAction::all_in(), "AllIn"},       {BetAction::raise(250), "Raise(250)"},
      {BetAction::raise(0), "Raise(0)"},    {BetAction::raise(-5), "Raise(-5)"},
      {BetAction::raise(kI32Max), "Raise(2147483647)"},
  };
  // clang-format on
  for (const auto& [action, text] : cases) EXPECT_EQ(action.fmt_debug(), text);
}

// One scripted round. results holds one value per action, and its last value also tells whether
// the round should be complete, which selects the columns that are compared. Rows that end
// complete carry a filler 0 as action_index, and rows that end open carry empty pots.
struct ScriptCase {
  const char* name;
  std::vector<std::int32_t> bankrolls;
  std::uint64_t seed;
  std::vector<BetAction> actions;
  std::vector<bool> results;
  std::vector<std::int32_t> committed;
  std::vector<SeatStatus> statuses;
  std::int32_t current_bet;
  std::size_t action_index;  // checked while the round is open
  std::vector<Pot> pots;     // checked once the round is complete
};

// Pots are cut in layers at each distinct commitment, and a layer can be won by the seats that
// reached it and did not fold. With commitments 200, 200, 200 and 80 the first layer is 4 x 80 =
// 320 for all four seats and the second is 3 x 120 = 360 for the first three. Layers with the same
// winners are not merged: after two folds on 0, 50 and 100, seat 2 is alone in a pot of 100 and in
// another of 50.
TEST(BettingRound, ScriptedActions) {
  const auto F = BetAction::fold();
  const auto C = BetAction::call();
  const auto A = BetAction::all_in();
  // The argument is added on top of the current bet and is not a target total: R(250) against a
  // bet of 100 asks for 350. Amounts below 100 count as 100, so R(0) and R(50) both lift a bet of
  // 100 to 200. The stack caps the payment.
  const auto R = [](std::int32_t by) { return BetAction::raise(by); };
  const std::vector<std::int32_t> k3{1000, 1000, 1000};
  // clang-format off
  const ScriptCase cases[] = {
      {"raise of 0 raises by 100", k3, 4, {R(0)}, {false}, {200, 50, 100},
       {S::Raised, S::Waiting, S::Waiting}, 200, 1, {}},
      {"raise past the stack commits it all", {150, 1000, 1000}, 4, {R(250)}, {false},
       {150, 50, 100}, {S::AllIn, S::Waiting, S::Waiting}, 150, 1, {}},
      {"short raise never lowers the bet", {60, 1000, 1000}, 4, {R(250)}, {false},
       {60, 50, 100}, {S::AllIn, S::Waiting, S::Waiting}, 100, 1, {}},
      {"everyone calls, the big blind included", k3, 4, {C, C, C}, {false, false, true},
       {100, 100, 100}, {S::Called, S::Called, S::Called}, 100, 0, {{{0, 1, 2}, 300}}},
      {"a raise makes the others act again", k3, 4, {C, R(200), C, C},
       {false, false, false, true}, {300, 300, 300}, {S::Called, S::Raised, S::Called}, 300, 0,
       {{{0, 1, 2}, 900}}},
      {"the round ends when all others fold", k3, 4, {F, F}, {false, true}, {0, 50, 100},
       {S::Folded, S::Folded, S::Waiting}, 100, 0, {{{2}, 100}, {{2}, 50}}},
      {"an all-in that lifts the bet reopens", k3, 4, {C, A, C, C},
       {false, false, false, true}, {1000, 1000, 1000}, {S::Called, S::AllIn, S::Called}, 1000,
       0, {{{0, 1, 2}, 3000}}},
      {"a short all-in does not reopen", {1000, 1000, 1000, 80}, 0, {R(100), A, C, C},
       {false, false, false, true}, {200, 200, 200, 80},
       {S::Called, S::Called, S::Raised, S::AllIn}, 200, 0,
       {{{0, 1, 2, 3}, 320}, {{0, 1, 2}, 360}}},
      {"a waiting seat without chips still acts", {50, 1000}, 0, {C, C}, {false, true},
       {50, 100}, {S::AllIn, S::Called}, 100, 0, {{{0, 1}, 100}, {{1}, 50}}},
      {"a call that takes the whole stack is a call", {200, 1000}, 1, {R(50), C},
       {false, true}, {200, 200}, {S::Called, S::Raised}, 200, 0, {{{0, 1}, 400}}},
      {"heads-up: the small blind acts first", {1000, 1000}, 1, {C, C}, {false, true},
       {100, 100}, {S::Called, S::Called}, 100, 0, {{{0, 1}, 200}}},
      {"nobody can act: the seat to act still acts", {10, 20}, 1, {F}, {true}, {10, 20},
       {S::AllIn, S::Folded}, 100, 0, {{{0}, 20}, {{}, 10}}},
      {"actions after the end change nothing", k3, 4, {F, F, R(500), A},
       {false, true, true, true}, {0, 50, 100}, {S::Folded, S::Folded, S::Waiting}, 100, 0,
       {{{2}, 100}, {{2}, 50}}},
      {"an all-in that only matches the bet does not reopen", {1000, 1000, 1000, 100}, 0,
       {C, A, C, C}, {false, false, false, true}, {100, 100, 100, 100},
       {S::Called, S::Called, S::Called, S::AllIn}, 100, 0, {{{0, 1, 2, 3}, 400}}},
      // A negative stack pays nothing on its raise and stays Raised: everyone has acted, but
      // that seat is still short of the bet, so the round goes on and comes back to it.
      {"a seat that acted but is short keeps the round open", {1000, 1000, -50}, 0,
       {R(100), C, C}, {false, false, false}, {100, 100, 0},
       {S::Called, S::Called, S::Raised}, 100, 2, {}},
  };
  // clang-format on
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    BettingState st = BettingState::create(c.bankrolls, c.bankrolls.size(), {}, c.seed);
    // Taken from the input stacks rather than from the new state, so chips lost or created while
    // posting the blinds would show up as well.
    const std::int64_t chips = sum64(c.bankrolls);
    EXPECT_EQ(run_actions(st, c.actions), c.results);
    EXPECT_EQ(committed_of(st), c.committed);
    EXPECT_EQ(status_of(st), c.statuses);
    EXPECT_EQ(st.current_bet, c.current_bet);
    EXPECT_EQ(sum64(committed_of(st)) + sum64(bankroll_of(st)), chips);
    // process_action returns whether the round is over, so its last result and the stored flag
    // must agree.
    EXPECT_EQ(st.round_complete, c.results.back());
    // Which seat action_index names after the end is left unchecked, since no seat is due to act
    // any more.
    if (st.round_complete) {
      EXPECT_EQ(st.pots, c.pots);
      EXPECT_EQ(st.call_amount(), 0);
    } else {
      EXPECT_EQ(st.action_index, c.action_index);
      EXPECT_TRUE(st.pots.empty());
    }
  }
}

// The acted flags are what decide who must act again: a raise clears them for the others and keeps
// the raiser's own. The state is passed by reference, so the second run_actions call continues the
// same round where the first one stopped.
TEST(BettingRound, ActedFlagsFollowRaises) {
  BettingState st = three_seats_seed4();
  run_actions(st, {BetAction::call(), BetAction::call()});
  EXPECT_EQ(st.acted, (std::vector<bool>{true, true, false}));
  run_actions(st, {BetAction::raise(100)});  // seat 2 lifts the bet to 200
  EXPECT_EQ(st.acted, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(st.action_index, 0u);
  // Seat 0 had already matched 100 and now owes the difference to the new bet of 200.
  EXPECT_EQ(st.call_amount(), 100);
}

// Pins the exact trace text. committed_before and current_bet are the values from before the
// action is applied: the first line shows a bet of 100 although Raise(250) lifts it to 350, which
// only the next line shows.
TEST(BettingRound, TraceLinesOfAShortHand) {
  BettingState st = three_seats_seed4();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(st.process_action(BetAction::raise(250)));
  EXPECT_FALSE(st.process_action(BetAction::fold()));
  EXPECT_FALSE(st.process_action(BetAction::all_in()));
  EXPECT_TRUE(st.process_action(BetAction::call()));
  EXPECT_TRUE(st.process_action(BetAction::call()));  // round over: silent
  // Seat 1 has folded and the other two have no chips left, so no seat can pay a blind. The blind
  // seats then come straight from the seed, 2 mod 3 = 2 and the next seat 0, and nothing is
  // posted.
  st.start_new_round(2);
  EXPECT_TRUE(st.process_action(BetAction::raise(-7)));  // both live seats now all in
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[bet] slot=0 action=Raise(250) committed_before=0 current_bet=100 sb=1 bb=2\n"
            "[bet] slot=1 action=Fold committed_before=50 current_bet=350 sb=1 bb=2\n"
            "[bet] slot=2 action=AllIn committed_before=100 current_bet=350 sb=1 bb=2\n"
            "[bet] slot=0 action=Call committed_before=350 current_bet=1000 sb=1 bb=2\n"
            "[bet] slot=0 action=Raise(-7) committed_before=1000 current_bet=1000 sb=2 bb=0\n");
}

// The bet of 100 minus a commitment of 0 would be 100, but the amount is limited by the stack.
// With a stack of -50 that limit is negative, and the result must stop at 0 instead of following
// it down.
TEST(BettingRound, NegativeStackOwesNothingToCall) {
  const BettingState st = BettingState::create({{1000, 1000, -50}}, 3, {}, 0);
  // Seed 0 puts the blinds on seats 0 and 1. This guards the premise that the seat asked about is
  // the one with the negative stack.
  ASSERT_EQ(st.action_index, 2u);
  EXPECT_EQ(st.call_amount(), 0);
}

// The trace goes to standard error only; settlement and the queries print nothing at all.
TEST(BettingRound, NothingOnStandardOutput) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  BettingState st = three_seats_seed4();
  // Seat 0 raises to 200 and the other two call, which completes the round, so a new one can be
  // started below.
  st.process_action(BetAction::raise(100));
  st.process_action(BetAction::call());
  st.process_action(BetAction::call());
  st.start_new_round(1);
  const std::vector<std::size_t> order{2, 1, 0};
  // start_new_round has emptied the pots, and the new round is still open. Without this call the
  // two settlement calls would have nothing to pay and would run less of their code.
  st.calculate_pots();
  st.distribute_pot(order, std::vector<std::int32_t>{10, 20, 30});
  st.distribute_winnings(order);
  st.call_amount();
  st.total_pot();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // One line for each of the three process_action calls; the new round and the settlement add
  // none.
  EXPECT_EQ(count_lines(err), 3u) << err;
}

// ---------------------------------------------------------------------------------------------
// New rounds

struct NewRoundCase {
  const char* name;
  std::vector<std::int32_t> bankrolls;
  std::uint64_t seed;
  // Has to complete the round, since the next round is opened only after that has been checked.
  std::vector<BetAction> first_round;
  std::uint64_t round_seed;
  // Expected seats for the second round. Unlike at creation, seats that have folded or have no
  // chips are passed over, as long as some seat is able to pay.
  std::size_t sb, bb;
  std::vector<std::int32_t> committed, stacks;
  std::vector<SeatStatus> statuses;
  std::int32_t current_bet;
  std::size_t action_index;
  std::int32_t call_amount;
};

// Commitments run through the whole hand, so new blinds are added to them. Three seats at 100
// become 150, 200 and 100; the bet becomes 200, and the third seat owes 100. An exact payment is
// treated differently from creation: a seat whose last 50 goes into the small blind is AllIn here
// but stays Waiting there. When one seat fills both roles it pays only the small blind, 1000 + 50
// = 1050.
TEST(BettingNewRound, PostsBlindsOnTopOfTheHand) {
  const auto C = BetAction::call();
  const auto F = BetAction::fold();
  const auto A = BetAction::all_in();
  // clang-format off
  const NewRoundCase cases[] = {
      {"commitments carry over; matched seats owe only the new blinds", {1000, 1000, 1000}, 4,
       {C, C, C}, 0, 0, 1, {150, 200, 100}, {850, 800, 900},
       {S::Waiting, S::Waiting, S::Waiting}, 200, 2, 100},
      {"small blind of exactly 50 goes all in", {150, 1000}, 1, {C, C}, 0, 0, 1, {150, 200},
       {0, 800}, {S::AllIn, S::Waiting}, 200, 1, 0},
      {"big blind of exactly 100 goes all in", {1000, 200}, 0, {C, C}, 0, 0, 1, {150, 200},
       {850, 0}, {S::Waiting, S::AllIn}, 200, 0, 50},
      {"folded seats are skipped for blinds and turn", {1000, 1000, 1000}, 4, {F, C, C}, 0, 1,
       2, {0, 150, 200}, {1000, 850, 800}, {S::Folded, S::Waiting, S::Waiting}, 200, 1, 50},
      {"one seat able to pay is both blinds", {1000, 1000, 5000}, 4, {A, A, C}, 0, 2, 2,
       {1000, 1000, 1050}, {0, 0, 3950}, {S::AllIn, S::AllIn, S::Waiting}, 1050, 2, 0},
      {"nobody able to pay: seats from the seed", {1000, 1000, 1000}, 4, {A, A, C}, 0, 0, 1,
       {1000, 1000, 1000}, {0, 0, 0}, {S::AllIn, S::AllIn, S::Waiting}, 1000, 2, 0},
      {"nobody able to pay: a folded seat at the seed posts nothing", {1000, 1000, 1000}, 4,
       {F, A, C}, 0, 0, 1, {0, 1000, 1000}, {1000, 0, 0}, {S::Folded, S::AllIn, S::Waiting},
       1000, 2, 0},
  };
  // clang-format on
  for (const NewRoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    BettingState st = BettingState::create(c.bankrolls, c.bankrolls.size(), {}, c.seed);
    // A script that failed to close its round would make every value below meaningless, so the
    // test stops here.
    ASSERT_TRUE(run_actions(st, c.first_round).back());
    // Pots must exist at this point, otherwise the later check that they are empty would not show
    // that start_new_round clears them.
    ASSERT_FALSE(st.pots.empty());
    st.start_new_round(c.round_seed);
    EXPECT_EQ(st.small_blind_seat, c.sb);
    EXPECT_EQ(st.big_blind_seat, c.bb);
    EXPECT_EQ(committed_of(st), c.committed);
    EXPECT_EQ(bankroll_of(st), c.stacks);
    EXPECT_EQ(status_of(st), c.statuses);
    EXPECT_EQ(st.current_bet, c.current_bet);
    EXPECT_EQ(st.action_index, c.action_index);
    EXPECT_EQ(st.call_amount(), c.call_amount);
    EXPECT_FALSE(st.round_complete);
    EXPECT_TRUE(st.pots.empty());
    EXPECT_EQ(st.acted, std::vector<bool>(st.players.size(), false));
    EXPECT_EQ(sum64(committed_of(st)) + sum64(bankroll_of(st)), sum64(c.bankrolls));
  }
}

// Seats 0 and 1 are all in at 1000, so seat 2 is both blinds and stands at 1050. It owes nothing,
// but the round stays open until it has acted. The extra 50 forms a layer that seat 2 alone can
// win, next to the 3 x 1000 shared by all.
TEST(BettingNewRound, SingleContenderClosesOnItsCall) {
  BettingState st = BettingState::create({{1000, 1000, 5000}}, 3, {}, 4);
  run_actions(st, {BetAction::all_in(), BetAction::all_in(), BetAction::call()});
  st.start_new_round(0);
  EXPECT_EQ(run_actions(st, {BetAction::call()}), std::vector<bool>{true});
  EXPECT_EQ(st.pots, (std::vector<Pot>{{{0, 1, 2}, 3000}, {{2}, 50}}));
}

TEST(BettingNewRound, WithoutSeatsDoesNothing) {
  BettingState st;
  // An arbitrary marker: a reset of the bet would overwrite it, so finding it unchanged shows that
  // the call returned early.
  st.current_bet = 7;
  st.start_new_round(3);
  EXPECT_EQ(st.current_bet, 7);
  EXPECT_TRUE(st.players.empty());
}

// ---------------------------------------------------------------------------------------------
// Pots and settlement

struct SettleCase {
  const char* name;
  std::vector<std::int32_t> committed;
  std::vector<SeatStatus> statuses;
  // Best seat first. It may be incomplete, repeat a seat or name one that does not exist.
  std::vector<std::size_t> finish_order;
  std::vector<std::int32_t> bounties;
  std::vector<Pot> pots;
  // winnings already include the bounties, so the two columns must not be added together.
  std::vector<std::int32_t> winnings, bounties_awarded;
  std::vector<std::int32_t> changes;  // distribute_winnings; checked when bounties are empty
};

// Each pot is divided among its own contenders in finish order: two contenders give everything to
// the better one, and four or more give 70, 20 and 10 percent to the first three. Three contenders
// split 600 into 467, 133 and 0, close to 7 to 2 with the odd chip going to the first. In the side
// pot row seat 2 takes that 133 plus the whole side pot of 600, which makes 733.
TEST(BettingSettle, WorkedExamples) {
  const std::vector<S> two{S::Called, S::Called};
  const std::vector<S> four(4, S::Called);
  // With commitments 500, 500 and 0 there is one pot of 1000, and bounties leave it before the
  // winner is paid. Claims of 900, 600 and 300 come to 1800, so each is scaled by 1000/1800 and
  // rounded down to 500, 333 and 166. The one chip left over is the remaining pot and goes to the
  // best finisher, seat 1, for 334 in total.
  const std::vector<S> fold_third{S::Called, S::Called, S::Folded};
  // clang-format off
  const SettleCase cases[] = {
      {"two contenders: the better takes all", {500, 500}, two, {1, 0}, {}, {{{0, 1}, 1000}},
       {0, 1000}, {0, 0}, {-500, 500}},
      {"main and side pot", {200, 500, 500}, {S::AllIn, S::Called, S::Called}, {0, 2, 1}, {},
       {{{0, 1, 2}, 600}, {{1, 2}, 600}}, {467, 0, 733}, {0, 0, 0}, {267, -500, 233}},
      {"four contenders: 70/20/10", {250, 250, 250, 250}, four, {3, 2, 1, 0}, {},
       {{{0, 1, 2, 3}, 1000}}, {0, 100, 200, 700}, {0, 0, 0, 0}, {-250, -150, -50, 450}},
      {"unlisted seats follow in seat order", {250, 250, 250, 250}, four, {2}, {},
       {{{0, 1, 2, 3}, 1000}}, {200, 100, 700, 0}, {0, 0, 0, 0}, {-50, -150, 450, -250}},
      {"a seat listed twice ranks twice", {250, 250, 250, 250}, four, {0, 0, 1, 2}, {},
       {{{0, 1, 2, 3}, 1000}}, {900, 100, 0, 0}, {0, 0, 0, 0}, {650, -150, -250, -250}},
      {"unknown seats are ignored", {500, 500}, two, {9, 1, 0}, {}, {{{0, 1}, 1000}},
       {0, 1000}, {0, 0}, {-500, 500}},
      {"orphan pot of a folded top commitment", {200, 300, 500}, fold_third, {0, 1}, {},
       {{{0, 1}, 600}, {{1}, 200}, {{}, 200}}, {600, 200, 0}, {0, 0, 0}, {400, -100, -500}},
      {"bounty off the top of the main pot", {500, 500, 0}, fold_third, {1, 0, 2}, {50, 0, 0},
       {{{0, 1}, 1000}}, {50, 950, 0}, {50, 0, 0}, {}},
      {"bounties beyond the pots are scaled down", {500, 500, 0}, fold_third, {1, 0, 2},
       {900, 600, 300}, {{{0, 1}, 1000}}, {500, 334, 166}, {500, 333, 166}, {}},
      {"negative and missing claims count as 0", {500, 500, 0}, fold_third, {1, 0}, {-100, 70},
       {{{0, 1}, 1000}}, {0, 1000, 0}, {0, 70, 0}, {}},
      {"the budget drains the main pot, then the side pot", {200, 500, 500},
       {S::AllIn, S::Called, S::Called}, {0, 2, 1}, {0, 0, 700},
       {{{0, 1, 2}, 600}, {{1, 2}, 600}}, {0, 0, 1200}, {0, 0, 700}, {}},
      {"a folded seat still collects its bounty", {500, 500, 100}, fold_third, {0, 1},
       {0, 0, 40}, {{{0, 1}, 300}, {{0, 1}, 800}}, {1060, 0, 40}, {0, 0, 40}, {}},
  };
  // clang-format on
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is const because settlement only reports amounts. That is why two settlement calls
    // can follow each other on it without the first changing the second.
    const BettingState st = with_commitments(c.committed, c.statuses);
    EXPECT_EQ(st.pots, c.pots);
    const PotDistribution d = st.distribute_pot(c.finish_order, c.bounties);
    EXPECT_EQ(d.winnings, c.winnings);
    EXPECT_EQ(d.bounties_awarded, c.bounties_awarded);
    // distribute_winnings takes no bounties and returns payout minus commitment, for example 467 -
    // 200 = 267. Rows with claims therefore have no matching column.
    if (c.bounties.empty()) {
      EXPECT_EQ(st.distribute_winnings(c.finish_order), c.changes);
    }
  }
}

TEST(BettingSettle, AllFoldedKeepsThePreviousPots) {
  BettingState st = with_commitments({300, 500}, {S::Called, S::Called});
  const std::vector<Pot> before = st.pots;
  // With no seat left to win anything, calculate_pots is expected to leave the earlier pots of 600
  // and 200 in place instead of clearing them or storing pots without contenders.
  for (BettingSeat& p : st.players) p.status = S::Folded;
  st.calculate_pots();
  EXPECT_EQ(st.pots, before);
}

// Both results still have one entry per seat, all 0. The claims of 100 show that a bounty is paid
// from pots only, and the changes are then just the lost blinds.
TEST(BettingSettle, NoPotsPayNothing) {
  const BettingState st = three_seats_seed4();  // pots not computed yet
  const std::vector<std::size_t> order{0, 1, 2};
  const std::vector<std::int32_t> bounties{100, 100, 100};
  const PotDistribution d = st.distribute_pot(order, bounties);
  EXPECT_EQ(d.winnings, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(d.bounties_awarded, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(st.distribute_winnings(order), (std::vector<std::int32_t>{0, -50, -100}));
}

// Pot totals and claim totals past 2^31 must neither swallow nor invent chips.
TEST(BettingSettle, LargeTotalsDoNotWrap) {
  // Two all-ins of 1e9 and 2e9: pots of 2e9 and 1e9, 3e9 in all.
  BettingState st = BettingState::create({{1000000000, 2000000000}}, 2, {}, 0);
  // Each stack fits in 32 bits but their sum of 3000000000 does not, so the totals behind this
  // settlement must be kept in a wider type.
  EXPECT_EQ(run_actions(st, {BetAction::all_in(), BetAction::all_in()}),
            (std::vector<bool>{false, true}));
  EXPECT_EQ(st.pots, (std::vector<Pot>{{{0, 1}, 2000000000}, {{1}, 1000000000}}));
  const std::vector<std::size_t> order{0, 1};
  EXPECT_EQ(st.distribute_pot(order, {}).winnings,
            (std::vector<std::int32_t>{2000000000, 1000000000}));
  EXPECT_EQ(st.distribute_winnings(order), (std::vector<std::int32_t>{1000000000, -1000000000}));

  // Claims summing to 2^32 + 498 against pots of 1200: scaled down, not paid in full.
  const BettingState small = with_commitments({400, 400, 400}, {S::Called, S::Called, S::Called});
  // Added in 32 bits these claims would wrap to 498, look smaller than the pots of 1200, and be
  // paid in full.
  const std::vector<std::int32_t> claims{kI32Max, kI32Max, 500};
  const PotDistribution d = small.distribute_pot(std::vector<std::size_t>{2, 1, 0}, claims);
  // Each large claim is just under half of the claim total, so its share of 1200 is a little under
  // 600 and rounds down to 599. The claim of 500 scales to less than one chip. The 2 chips that
  // remain go to seat 2, which finishes first.
  EXPECT_EQ(d.bounties_awarded, (std::vector<std::int32_t>{599, 599, 0}));
  EXPECT_EQ(d.winnings, (std::vector<std::int32_t>{599, 599, 2}));

  // Forty seats: pot total 4.1e10, every claim at the top of the range, so pot total times
  // claim passes 2^64; equal claims split the whole total evenly.
  std::vector<std::int32_t> committed;
  // The largest commitment is 50000000 x 40 = 2000000000, still inside 32 bits. The sum is
  // 50000000 x 820 = 41000000000.
  for (std::int32_t k = 0; k < 40; ++k) committed.push_back(50000000 * (k + 1));
  const BettingState many = with_commitments(committed, std::vector<S>(40, S::Called));
  std::int64_t pot_total = 0;
  for (const Pot& p : many.pots) pot_total += p.amount;
  EXPECT_EQ(pot_total, 41000000000);
  const PotDistribution e =
      many.distribute_pot(std::vector<std::size_t>{}, std::vector<std::int32_t>(40, kI32Max));
  // 41000000000 / 40 = 1025000000, which is below each claim. Nothing remains after the bounties,
  // so the empty finish order has no effect on the result.
  EXPECT_EQ(e.bounties_awarded, std::vector<std::int32_t>(40, 1025000000));
  EXPECT_EQ(e.winnings, std::vector<std::int32_t>(40, 1025000000));
}

// ---------------------------------------------------------------------------------------------
// Random hands: chips are conserved through play, and settlement pays exactly the pots that
// someone can win.

std::int32_t random_stack(SeededRng& rng) {
  // Weighted towards the edges of the blind rules: stacks of 0 to 59, exactly 50 or 100, and plain
  // 0 sit beside ordinary ones. Negative stacks are not produced here; the tables cover those.
  const std::uint32_t kind = rng.below(5);
  if (kind == 0) return static_cast<std::int32_t>(rng.below(60));
  if (kind == 1) return rng.below(2) == 0 ? 50 : 100;
  if (kind == 2) return 100 + static_cast<std::int32_t>(rng.below(2000));
  if (kind == 3) return static_cast<std::int32_t>(rng.below(100000));
  return 0;
}

BetAction random_action(SeededRng& rng) {
  const std::uint32_t kind = rng.below(4);
  if (kind == 0) return BetAction::fold();
  if (kind == 1) return BetAction::call();
  // Gives -100 to 599, so zero and negative raises are played as well.
  if (kind == 2) return BetAction::raise(static_cast<std::int32_t>(rng.below(700)) - 100);
  return BetAction::all_in();
}

// Plays up to four rounds per hand, then settles with a random finish order and random claims. The
// generator has a fixed seed, so a failing hand number can be replayed; adding or removing a
// single draw changes every hand after it.
TEST(BettingProperty, RandomHandsConserveChips) {
  SeededRng rng(20240611);
  for (int hand = 0; hand < 500; ++hand) {
    SCOPED_TRACE(hand);
    const std::size_t n = 1 + rng.below(8);
    std::vector<std::int32_t> rolls;
    for (std::size_t k = 0; k < n; ++k) rolls.push_back(random_stack(rng));
    const std::uint32_t seed = rng.next_u32();
    BettingState st = BettingState::create(rolls, n, {}, seed);
    const std::int64_t chips = sum64(rolls);

    std::size_t open_calls = 0;
    testing::internal::CaptureStderr();
    const std::uint32_t rounds = 1 + rng.below(4);
    for (std::uint32_t round = 0; round < rounds; ++round) {
      if (round > 0) st.start_new_round(rng.next_u32());
      // About one round in eight is cut off after at most three actions, which leaves hands to be
      // settled while still open. The limit of 400 in the other rounds also keeps a round that
      // never closes from hanging the test.
      const std::uint32_t budget = rng.below(8) == 0 ? rng.below(4) : 400;  // some end mid-round
      for (std::uint32_t i = 0; i < budget && !st.round_complete; ++i) {
        const std::vector<SeatStatus> before = status_of(st);
        // Must be read before the action, because process_action moves the turn on to the next
        // seat.
        const std::size_t actor = st.action_index;
        ++open_calls;
        st.process_action(random_action(rng));
        ASSERT_EQ(sum64(committed_of(st)) + sum64(bankroll_of(st)), chips);
        for (std::size_t k = 0; k < n; ++k) {
          // No seat may stand above the current bet, or it would have paid more than anyone is
          // asked to match.
          EXPECT_LE(st.players[k].chips_committed, st.current_bet);
          // Folded and AllIn stick, except for a seat that is handed the turn anyway.
          if (k != actor && !can_act(before[k])) {
            EXPECT_EQ(st.players[k].status, before[k]);
          }
        }
        ASSERT_LT(st.action_index, n);
      }
    }
    EXPECT_EQ(count_lines(testing::internal::GetCapturedStderr()), open_calls);

    // Needed for hands that stopped in mid-round, where no pots have been computed yet.
    st.calculate_pots();
    const bool all_folded = std::all_of(st.players.begin(), st.players.end(),
                                        [](const BettingSeat& p) { return p.status == S::Folded; });
    // Splits the pot money by whether anyone can still win it. A pot without eligible seats arises
    // when the highest commitments belong to folded seats.
    std::int64_t pot_total = 0, winnable = 0, orphaned = 0;
    for (const Pot& p : st.pots) {
      pot_total += p.amount;
      (p.eligible.empty() ? orphaned : winnable) += p.amount;
      for (const std::size_t k : p.eligible) EXPECT_NE(st.players[k].status, S::Folded);
    }
    // When everyone has folded calculate_pots keeps whatever was there before, so its total need
    // not match the commitments.
    if (!all_folded) {
      EXPECT_EQ(pot_total, st.total_pot());
    }

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A Fisher-Yates shuffle written out with the test's own generator. std::shuffle may consume
    // random numbers differently in each standard library, which would make the hands differ
    // between platforms.
    for (std::size_t k = n; k > 1; --k) std::swap(order[k - 1], order[rng.below(k)]);
    // Keeps between 0 and n entries, so some seats are usually missing from the order.
    order.resize(rng.below(static_cast<std::uint32_t>(n) + 1));
    // Sometimes appends a seat number from n to n + 2, which no seat has.
    if (rng.below(4) == 0) order.push_back(n + rng.below(3));
    // From 0 to n + 1 claims, so the list can be shorter or longer than the seats; the values run
    // from -500 to 2499.
    std::vector<std::int32_t> bounties(rng.below(static_cast<std::uint32_t>(n) + 2));
    for (std::int32_t& b : bounties) b = static_cast<std::int32_t>(rng.below(3000)) - 500;

    const PotDistribution plain = st.distribute_pot(order, {});
    EXPECT_EQ(sum64(plain.winnings), winnable);
    // The changes sum to 0 unless a pot is orphaned, and then fall short by exactly that pot:
    // winnings of 800 against commitments of 1000 give -200.
    EXPECT_EQ(sum64(st.distribute_winnings(order)), winnable - st.total_pot());

    const PotDistribution d = st.distribute_pot(order, bounties);
    const std::int64_t paid = sum64(d.bounties_awarded);
    EXPECT_LE(paid, std::max<std::int64_t>(pot_total, 0));
    if (orphaned == 0) {
      EXPECT_EQ(sum64(d.winnings), pot_total);
    }
    // With claims in play and an orphaned pot present the exact sum is not pinned down. It must
    // lie between what the contenders can win and the full pot total.
    EXPECT_LE(sum64(d.winnings), pot_total);
    EXPECT_GE(sum64(d.winnings), pot_total - orphaned);
    for (std::size_t k = 0; k < n; ++k) {
      // A seat past the end of the claims, or with a negative one, counts as claiming 0, and no
      // seat may be awarded more than it claimed.
      const std::int32_t claim = k < bounties.size() ? std::max(bounties[k], 0) : 0;
      EXPECT_LE(d.bounties_awarded[k], claim);
      EXPECT_GE(d.winnings[k], d.bounties_awarded[k]);
      // Folding gives up the pots but not the bounty, so the two amounts must be equal for such a
      // seat.
      if (st.players[k].status == S::Folded) {
        EXPECT_EQ(d.winnings[k], d.bounties_awarded[k]);
      }
    }
  }
}

}  // namespace
}  // namespace kestavor
