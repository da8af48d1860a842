// One poker-style betting hand over N seats, layered by the caller on top of a game: the
// seats' stacks and commitments, the blinds posted at creation and at every new round, the
// four actions, the turn order and the end of a round, then the main and side pots and the
// settlement by the battle's finishing order (with optional elimination bounties).
// The hand is plain data; only the built-in betting decision (ai_bet_action) reads a Game, for
// its scores, units and buildings, and it changes neither. Its only output besides its own
// state is the "[bet]" trace line that process_action writes to standard error for every action
// taken while a round is open. Settlement only reads the state, so it can be asked again with
// another finishing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestavor {

struct Game;

inline constexpr std::int32_t kSmallBlind = 50;
inline constexpr std::int32_t kBigBlind = 100;
inline constexpr std::int32_t kMinRaise = 100;

// A seat can act while its status is Raised or below; Folded and AllIn last the whole hand.
enum class SeatStatus : std::uint8_t { Waiting = 0, Called = 1, Raised = 2, Folded = 3, AllIn = 4 };
inline constexpr std::size_t kSeatStatusCount = 5;

constexpr bool can_act(SeatStatus s) { return static_cast<std::uint8_t>(s) <= 2; }

enum class BetActionKind : std::uint8_t { Fold = 0, Call = 1, Raise = 2, AllIn = 3 };
inline constexpr std::size_t kBetActionKindCount = 4;

// `amount` is the raise-by amount of a Raise as given (before the minimum raise applies); the
// other kinds ignore it and carry 0.
struct BetAction {
  BetActionKind kind = BetActionKind::Call;
  std::int32_t amount = 0;

  static constexpr BetAction fold() { return {BetActionKind::Fold, 0}; }
  static constexpr BetAction call() { return {BetActionKind::Call, 0}; }
  static constexpr BetAction raise(std::int32_t by) { return {BetActionKind::Raise, by}; }
  static constexpr BetAction all_in() { return {BetActionKind::AllIn, 0}; }

  // "Fold", "Call", "AllIn" or "Raise(<amount>)", as the trace line shows it.
  std::string fmt_debug() const;

  friend bool operator==(const BetAction&, const BetAction&) = default;
};

struct BettingSeat {
  std::size_t player_index = 0;      // equal to the seat's position in the list
  std::int32_t chips_committed = 0;  // over the whole hand, all rounds
  std::int32_t bankroll = 0;         // the stack: chips not yet committed
  SeatStatus status = SeatStatus::Waiting;
  bool is_human = false;  // informational; no rule reads it
};

struct Pot {
  std::vector<std::size_t> eligible;  // seats that can win it, in seat order; may be empty
  std::int32_t amount = 0;

  friend bool operator==(const Pot&, const Pot&) = default;
};

// Per-seat settlement of distribute_pot, one entry per seat in seat order.
struct PotDistribution {
  std::vector<std::int32_t> winnings;          // chips received, bounties included
  std::vector<std::int32_t> bounties_awarded;  // the bounty part of winnings
};

struct BettingState {
  std::vector<BettingSeat> players;
  std::vector<Pot> pots;  // main pot first, then side pots; empty until computed
  // Per seat: acted since the round began, the last raise, or the last all-in that lifted the
  // current bet.
  std::vector<bool> acted;
  std::size_t action_index = 0;
  std::size_t small_blind_seat = 0;
  std::size_t big_blind_seat = 0;
  std::int32_t current_bet = 0;  // hand-wide level a seat must reach to stay in
  bool round_complete = false;

  // Seats 0..num_players-1 take the first num_players bankrolls; seed picks the first small
  // blind. Posts the first blinds. num_players == 0 or too few bankrolls is a fault.
  static BettingState create(std::span<const std::int32_t> bankrolls, std::size_t num_players,
                             std::optional<std::size_t> human_index, std::uint64_t seed);

  // Opens the next round of the same hand: commitments and sticky statuses carry over, new
  // blinds are posted.
  void start_new_round(std::uint64_t seed);

  // Applies `action` for the seat to act and passes the turn; true once the round is complete
  // (also when it already was, in which case nothing is printed or changed).
  bool process_action(BetAction action);

  std::int32_t call_amount() const;
  std::int32_t total_pot() const;

  // Recomputes `pots` from the commitments (leaves them alone when every seat has folded).
  void calculate_pots();

  // Settles the pots as they stand by `finish_order` (winner first; out-of-range seats are
  // ignored), paying `bounties[k]` to seat k off the top, scaled down when they exceed the pots.
  PotDistribution distribute_pot(std::span<const std::size_t> finish_order,
                                 std::span<const std::int32_t> bounties) const;

  // Bankroll change per seat for the hand, settled without bounties.
  std::vector<std::int32_t> distribute_winnings(std::span<const std::size_t> finish_order) const;

  // The built-in betting decision for seat `actor`: pot odds against a strength taken from the
  // game's scores (over seats below num_players) and, from round 2 on, its army and military
  // buildings, compared with one float drawn from a generator seeded by (betting_round_num,
  // action_seq_in_round, actor, map_seed). Returns Fold, Call, AllIn, or Raise with its raise-by
  // amount; reads only. An actor outside the seat list is a fault.
  BetAction ai_bet_action(const Game& game, std::size_t actor, std::size_t num_players,
                          std::uint32_t betting_round_num, std::uint32_t action_seq_in_round,
                          std::uint64_t map_seed) const;
};

}  // namespace kestavor
