#include "betting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fault.h"
#include "game.h"
#include "numeric.h"
#include "rng.h"

namespace kestavor {
namespace {

// Place weights of a pot split: first, second and third place.
constexpr std::int64_t kPlaceWeights[3] = {70, 20, 10};

// Built-in betting decision.
constexpr float kFoldPotOdds = 0.6f;          // facing more than this share of the stack: out
constexpr float kRaiseFacingBet = 0.85f;      // draw needed to re-raise a bet
constexpr float kRaiseStrengthMin = 0.8f;     // strength needed to re-raise a bet
constexpr float kRaisePotOddsMax = 0.2f;      // a re-raise only against a small bet
constexpr float kRaiseUnopened = 0.75f;       // draw needed to raise when nothing is owed
constexpr std::int32_t kShortStack = 200;     // below it a beaten seat shoves instead of folding
constexpr float kRaiseStackShare = 0.15f;     // raise by this share of the stack ...
constexpr float kRaisePotShare = 0.25f;       // ... but by no more than this share of the pot
constexpr std::int32_t kRaisePotFloor = 200;  // the pot counted as at least this much
constexpr std::uint32_t kFirstStrengthRound = 2;  // rounds before it judge by score alone
constexpr float kMilitaryWeight = 0.4f;
constexpr float kArmyWeight = 0.6f;
constexpr float kMilitaryFull = 3.0f;  // military buildings that count as full strength
constexpr std::uint64_t kRoundMix = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kActorMix = 0xCA845A078C8C8C8Dull;
constexpr std::uint64_t kSequenceMix = 0xD1B54A32D192ED03ull;

// The first seat, walking cyclically from `start` over every seat once, that passes `pred`;
// `fallback` when none does.
template <typename Pred>
std::size_t first_seat_from(const std::vector<BettingSeat>& players, std::size_t start,
                            std::size_t fallback, Pred pred) {
  const std::size_t n = players.size();
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t k = (start + step) % n;
    if (pred(players[k])) return k;
  }
  return fallback;
}

bool can_act_seat(const BettingSeat& seat) { return can_act(seat.status); }

// A new round's blinds are only taken from a seat that is still in and has chips.
bool can_post_blind(const BettingSeat& seat) { return can_act(seat.status) && seat.bankroll > 0; }

void move_to_committed(BettingSeat& seat, std::int32_t chips) {
  seat.bankroll = wrapping_sub(seat.bankroll, chips);
  seat.chips_committed = wrapping_add(seat.chips_committed, chips);
}

// Posts a blind of `size` (at most the whole stack) and returns the stack before posting; the
// callers differ on which stacks count as all in.
std::int32_t post_blind(BettingSeat& seat, std::int32_t size) {
  const std::int32_t before = seat.bankroll;
  move_to_committed(seat, std::min(before, size));
  return before;
}

void write_trace_line(std::size_t seat, const BetAction& action, std::int32_t committed_before,
                      std::int32_t current_bet, std::size_t sb, std::size_t bb) {
  const std::string line = "[bet] slot=" + std::to_string(seat) + " action=" + action.fmt_debug() +
                           " committed_before=" + std::to_string(committed_before) +
                           " current_bet=" + std::to_string(current_bet) +
                           " sb=" + std::to_string(sb) + " bb=" + std::to_string(bb) + "\n";
  if (std::fputs(line.c_str(), stderr) < 0 || std::fflush(stderr) != 0) {
    raise_fault("betting: failed to write the trace line to standard error");
  }
}

// Ranking of one pot's contenders: the eligible seats of the finishing order in that order
// (a seat listed twice ranks twice), then the remaining eligible seats in seat order.
std::vector<std::size_t> rank_contenders(const std::vector<std::size_t>& eligible,
                                         std::span<const std::size_t> finish_order) {
  std::vector<std::size_t> ranking;
  for (const std::size_t seat : finish_order) {
    if (std::find(eligible.begin(), eligible.end(), seat) != eligible.end()) {
      ranking.push_back(seat);
    }
  }
  for (const std::size_t seat : eligible) {
    if (std::find(ranking.begin(), ranking.end(), seat) == ranking.end()) {
      ranking.push_back(seat);
    }
  }
  return ranking;
}

// Splits `remainder` chips of one pot among its ranking by place, 70/20/10; what truncation
// leaves goes to the best-ranked seat.
void split_by_place(std::int32_t remainder, const std::vector<std::size_t>& ranking,
                    std::vector<std::int32_t>& winnings) {
  const std::size_t places = ranking.size() <= 2 ? 1 : std::min<std::size_t>(ranking.size() - 1, 3);
  std::int64_t weight_sum = 0;
  for (std::size_t k = 0; k < places; ++k) weight_sum += kPlaceWeights[k];
  std::int32_t paid = 0;
  for (std::size_t k = 0; k < places; ++k) {
    const auto share =
        static_cast<std::int32_t>(std::int64_t{remainder} * kPlaceWeights[k] / weight_sum);
    winnings[ranking[k]] = wrapping_add(winnings[ranking[k]], share);
    paid = wrapping_add(paid, share);
  }
  winnings[ranking[0]] = wrapping_add(winnings[ranking[0]], wrapping_sub(remainder, paid));
}

// The actor's score over the best score of the compared seats, 0.5 when there is nothing to
// compare.
float score_ratio(const Game& game, std::size_t actor, std::size_t num_players) {
  const std::uint32_t own = actor < kMaxPlayers ? game.scores[actor] : 0u;
  if (num_players == 0) return 0.5f;
  std::uint32_t best = 0;
  for (std::size_t s = 0; s < std::min(num_players, kMaxPlayers); ++s) {
    best = std::max(best, game.scores[s]);
  }
  if (best == 0) return 0.5f;
  return std::min(1.0f, static_cast<float>(own) / static_cast<float>(best));
}

// From the first strength round on, the score ratio blended half and half with the board: the
// actor's military buildings and its army against the average opponent army.
float decision_strength(const Game& game, std::size_t actor, std::size_t num_players,
                        std::uint32_t betting_round_num) {
  const float o = score_ratio(game, actor, num_players);
  if (betting_round_num < kFirstStrengthRound) return o;
  std::size_t own_units = 0;
  std::size_t other_units = 0;
  for (const Unit& u : game.units) {
    if (u.owner == actor) {
      ++own_units;
    } else {
      ++other_units;
    }
  }
  // num_players 0 wraps to the largest divisor, which leaves avg at (almost) 0.
  const std::size_t divisor = num_players == 1 ? 1 : num_players - 1;
  const float avg = static_cast<float>(other_units) / static_cast<float>(divisor);
  const float army = avg > 0.0f ? static_cast<float>(own_units) / avg - 1.0f : 1.0f;
  std::size_t mil = 0;
  for (const Building& b : game.buildings) {
    if (b.owner == actor && is_producer(b.kind)) ++mil;
  }
  const float s = (static_cast<float>(mil) / kMilitaryFull) * kMilitaryWeight +
                  std::min(1.0f, std::max(0.0f, army)) * kArmyWeight;
  return std::min(1.0f, std::max(0.0f, std::min(1.0f, s) * 0.5f + o * 0.5f));
}

std::uint64_t decision_seed(std::uint32_t betting_round_num, std::uint32_t action_seq_in_round,
                            std::size_t actor, std::uint64_t map_seed) {
  return (std::uint64_t{betting_round_num} * kRoundMix) ^
         (static_cast<std::uint64_t>(actor) * kActorMix) ^ map_seed ^
         (std::uint64_t{action_seq_in_round} * kSequenceMix);
}

// A share of the stack, capped by a share of the pot, never below the minimum raise.
std::int32_t raise_amount(std::int32_t stack, std::int32_t pot) {
  const std::int32_t a =
      std::max(trunc_i32(kRaiseStackShare * static_cast<float>(stack)), kMinRaise);
  const std::int32_t b =
      trunc_i32(kRaisePotShare * static_cast<float>(std::max(pot, kRaisePotFloor)));
  return std::max(std::min(a, b), kMinRaise);
}

}  // namespace

std::string BetAction::fmt_debug() const {
  switch (kind) {
    case BetActionKind::Fold:
      return "Fold";
    case BetActionKind::Call:
      return "Call";
    case BetActionKind::Raise:
      return "Raise(" + std::to_string(amount) + ")";
    case BetActionKind::AllIn:
      return "AllIn";
  }
  return "";
}

BettingState BettingState::create(std::span<const std::int32_t> bankrolls, std::size_t num_players,
                                  std::optional<std::size_t> human_index, std::uint64_t seed) {
  check_invariant(num_players > 0, "betting: remainder by zero (a hand needs at least one seat)");
  check_invariant(bankrolls.size() >= num_players, "betting: bankroll index out of range");
  BettingState state;
  state.players.reserve(num_players);
  for (std::size_t k = 0; k < num_players; ++k) {
    state.players.push_back(BettingSeat{k, 0, bankrolls[k], SeatStatus::Waiting,
                                        human_index.has_value() && *human_index == k});
  }
  // The first blinds are taken whatever the seats hold; only a stack short of the blind
  // (strictly) makes the seat all in.
  const std::size_t sb = static_cast<std::size_t>(seed % num_players);
  const std::size_t bb = (sb + 1) % num_players;
  if (post_blind(state.players[sb], kSmallBlind) < kSmallBlind) {
    state.players[sb].status = SeatStatus::AllIn;
  }
  if (bb != sb && post_blind(state.players[bb], kBigBlind) < kBigBlind) {
    state.players[bb].status = SeatStatus::AllIn;
  }
  state.current_bet = kBigBlind;
  const std::size_t after_bb = (bb + 1) % num_players;
  state.action_index = first_seat_from(state.players, after_bb, after_bb, can_act_seat);
  state.acted.assign(num_players, false);
  state.round_complete = false;
  state.small_blind_seat = sb;
  state.big_blind_seat = bb;
  return state;
}

void BettingState::start_new_round(std::uint64_t seed) {
  const std::size_t n = players.size();
  if (n == 0) return;
  for (BettingSeat& seat : players) {
    if (can_act(seat.status)) seat.status = SeatStatus::Waiting;
  }
  const std::size_t a = static_cast<std::size_t>(seed % n);
  const std::size_t sb = first_seat_from(players, a, a, can_post_blind);
  const std::size_t after_sb = (sb + 1) % n;
  const std::size_t bb = first_seat_from(players, after_sb, after_sb, can_post_blind);
  // Here a stack that the blind takes whole (equal included) leaves the seat all in.
  if (can_post_blind(players[sb]) && post_blind(players[sb], kSmallBlind) <= kSmallBlind) {
    players[sb].status = SeatStatus::AllIn;
  }
  if (bb != sb && can_post_blind(players[bb]) && post_blind(players[bb], kBigBlind) <= kBigBlind) {
    players[bb].status = SeatStatus::AllIn;
  }
  current_bet = players[0].chips_committed;
  for (const BettingSeat& seat : players) current_bet = std::max(current_bet, seat.chips_committed);
  small_blind_seat = sb;
  big_blind_seat = bb;
  round_complete = false;
  acted.assign(n, false);
  pots.clear();
  const std::size_t after_bb = (bb + 1) % n;
  action_index = first_seat_from(players, after_bb, after_bb, can_act_seat);
}

bool BettingState::process_action(BetAction action) {
  if (round_complete) return true;
  const std::size_t s = action_index;
  check_invariant(s < players.size(), "betting: action_index out of range");
  BettingSeat& seat = players[s];
  write_trace_line(s, action, seat.chips_committed, current_bet, small_blind_seat, big_blind_seat);

  switch (action.kind) {
    case BetActionKind::Fold:
      seat.status = SeatStatus::Folded;
      break;
    case BetActionKind::Call: {
      const std::int32_t to_call = wrapping_sub(current_bet, seat.chips_committed);
      const std::int32_t before = seat.bankroll;
      move_to_committed(seat, std::min(before, to_call));
      seat.status = before < to_call ? SeatStatus::AllIn : SeatStatus::Called;
      break;
    }
    case BetActionKind::Raise: {
      // Worked in 64 bits so that a raise near the top of the chip range cannot overflow.
      const std::int64_t by = std::max(action.amount, kMinRaise);
      const std::int64_t committed = seat.chips_committed;
      const std::int64_t stack = seat.bankroll;
      const std::int64_t target = std::min(std::int64_t{current_bet} + by, committed + stack);
      const std::int64_t pay =
          std::max<std::int64_t>(std::min(std::max(target, committed) - committed, stack), 0);
      move_to_committed(seat, static_cast<std::int32_t>(pay));
      current_bet = std::max(current_bet, seat.chips_committed);
      seat.status = seat.bankroll == 0 ? SeatStatus::AllIn : SeatStatus::Raised;
      std::fill(acted.begin(), acted.end(), false);
      break;
    }
    case BetActionKind::AllIn:
      move_to_committed(seat, seat.bankroll);
      if (seat.chips_committed > current_bet) {
        current_bet = seat.chips_committed;
        std::fill(acted.begin(), acted.end(), false);
      }
      seat.status = SeatStatus::AllIn;
      break;
  }
  acted[s] = true;

  const auto live = std::count_if(players.begin(), players.end(), [](const BettingSeat& p) {
    return p.status != SeatStatus::Folded;
  });
  bool goes_on = false;
  if (live >= 2) {
    for (std::size_t k = 0; k < players.size(); ++k) {
      if (can_act(players[k].status) && (!acted[k] || players[k].chips_committed < current_bet)) {
        goes_on = true;
        break;
      }
    }
  }
  if (goes_on) {
    const std::size_t next = (s + 1) % players.size();
    action_index = first_seat_from(players, next, next, can_act_seat);
    return false;
  }
  round_complete = true;
  calculate_pots();
  return true;
}

std::int32_t BettingState::call_amount() const {
  if (round_complete) return 0;
  check_invariant(action_index < players.size(), "betting: action_index out of range");
  const BettingSeat& seat = players[action_index];
  return std::max(std::min(seat.bankroll, wrapping_sub(current_bet, seat.chips_committed)), 0);
}

std::int32_t BettingState::total_pot() const {
  std::int32_t sum = 0;
  for (const BettingSeat& seat : players) sum = wrapping_add(sum, seat.chips_committed);
  return sum;
}

void BettingState::calculate_pots() {
  if (std::all_of(players.begin(), players.end(),
                  [](const BettingSeat& p) { return p.status == SeatStatus::Folded; })) {
    return;
  }
  std::vector<std::int32_t> levels;
  for (const BettingSeat& seat : players) {
    if (seat.chips_committed > 0) levels.push_back(seat.chips_committed);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  std::vector<Pot> result;
  std::int32_t prev = 0;
  for (const std::int32_t level : levels) {
    Pot pot;
    std::int32_t count = 0;
    for (const BettingSeat& seat : players) {
      if (seat.chips_committed < level) continue;
      count = wrapping_add(count, 1);
      if (seat.status != SeatStatus::Folded) pot.eligible.push_back(seat.player_index);
    }
    pot.amount = wrapping_mul(level - prev, count);
    result.push_back(std::move(pot));
    prev = level;
  }
  pots = std::move(result);
}

PotDistribution BettingState::distribute_pot(std::span<const std::size_t> finish_order,
                                             std::span<const std::int32_t> bounties) const {
  const std::size_t n = players.size();
  PotDistribution out{std::vector<std::int32_t>(n, 0), std::vector<std::int32_t>(n, 0)};
  // The pot total and the claim total are formed in 64 bits: with large stacks a 32-bit sum
  // wraps and would pay out nothing, or pay bounties the pots cannot cover.
  std::int64_t pot_total = 0;
  for (const Pot& pot : pots) pot_total += pot.amount;
  if (pots.empty() || pot_total <= 0) return out;

  std::vector<std::int32_t> claims(n, 0);
  std::int64_t claim_total = 0;
  for (std::size_t k = 0; k < n && k < bounties.size(); ++k) {
    claims[k] = std::max(bounties[k], 0);
    claim_total += claims[k];
  }
  std::int64_t budget = 0;
  if (claim_total > 0) {
    for (std::size_t k = 0; k < n; ++k) {
      std::int32_t paid = claims[k];
      if (claim_total > pot_total) {
        // pot_total * claim can pass 2^64 once pot_total itself has left the 32-bit range.
        const unsigned __int128 product =
            static_cast<unsigned __int128>(pot_total) * static_cast<unsigned __int128>(claims[k]);
        paid = static_cast<std::int32_t>(product / static_cast<unsigned __int128>(claim_total));
      }
      out.bounties_awarded[k] = paid;
      out.winnings[k] = paid;
      budget += paid;
    }
  }

  for (const Pot& pot : pots) {
    const std::int64_t to_bounties = std::min<std::int64_t>(pot.amount, budget);
    budget -= to_bounties;
    const auto remainder = static_cast<std::int32_t>(pot.amount - to_bounties);
    if (remainder <= 0 || pot.eligible.empty()) continue;
    split_by_place(remainder, rank_contenders(pot.eligible, finish_order), out.winnings);
  }
  return out;
}

std::vector<std::int32_t> BettingState::distribute_winnings(
    std::span<const std::size_t> finish_order) const {
  std::vector<std::int32_t> change = distribute_pot(finish_order, {}).winnings;
  for (std::size_t k = 0; k < change.size(); ++k) {
    change[k] = wrapping_sub(change[k], players[k].chips_committed);
  }
  return change;
}

BetAction BettingState::ai_bet_action(const Game& game, std::size_t actor, std::size_t num_players,
                                      std::uint32_t betting_round_num,
                                      std::uint32_t action_seq_in_round,
                                      std::uint64_t map_seed) const {
  check_invariant(actor < players.size(), "betting: actor out of range");
  const BettingSeat& seat = players[actor];
  const std::int32_t to_call = wrapping_sub(current_bet, seat.chips_committed);
  const std::int32_t stack = seat.bankroll;
  const float pot_odds =
      stack > 0 ? static_cast<float>(std::max(to_call, 0)) / static_cast<float>(stack) : 1.0f;
  const float strength = decision_strength(game, actor, num_players, betting_round_num);

  SeededRng rng(decision_seed(betting_round_num, action_seq_in_round, actor, map_seed));
  const float draw = rng.bet_f32();
  const float u = draw * strength;

  const bool strength_round = betting_round_num >= kFirstStrengthRound;
  if (to_call > 0) {
    if (std::isnan(pot_odds) || std::isnan(u) || pot_odds > kFoldPotOdds || u < pot_odds) {
      return stack < kShortStack ? BetAction::all_in() : BetAction::fold();
    }
    if (strength_round && strength > kRaiseStrengthMin && u > kRaiseFacingBet &&
        pot_odds < kRaisePotOddsMax) {
      return BetAction::raise(raise_amount(stack, total_pot()));
    }
    return BetAction::call();
  }
  if (strength_round && u > kRaiseUnopened) {
    return BetAction::raise(raise_amount(stack, total_pot()));
  }
  return BetAction::call();
}

}  // namespace kestavor
