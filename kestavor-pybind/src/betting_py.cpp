// Python class PyBettingState:
//
//   class PyBettingState:
//       def __new__(bankrolls, num_players=None, human_index=None, seed=0)
//       def process_action(self, action: str, amount: int = 0) -> bool      # exclusive
//       def start_new_round(self, seed: int) -> None                          # exclusive
//       def calculate_pots(self) -> None                                      # exclusive
//       def distribute_winnings(self, finish_order) -> list[int]              # shared
//       def distribute_pot(self, finish_order, bounties=[]) -> tuple[list[int], list[int]]
//       def total_pot(self) -> int                                            # shared
//       def call_amount(self) -> int                                          # shared
//       def is_player_turn(self, player_index: int) -> bool                   # shared
//       def players(self) -> list[dict]                                       # shared
//       action_index: int; current_bet: int; small_blind_seat: int; big_blind_seat: int;
//       round_complete: bool                                                  # read-only
//
// A thin layer over BettingState: convert, check the ValueErrors, call, convert back.
#include "betting_py.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "args.h"

namespace kestavor::py {

namespace {

// The first line and the "--" line follow CPython's docstring convention: the interpreter takes
// them as the text signature and leaves them out of __doc__. Keep that layout, and keep the
// defaults in step with construct().
constexpr const char* kDoc =
    "PyBettingState(bankrolls, num_players=None, human_index=None, seed=0)\n"
    "--\n"
    "\n"
    "A poker-style betting hand over N seats. Blinds are posted on construction;\n"
    "drive it with `process_action`, accumulate rounds with `start_new_round`,\n"
    "then settle with `calculate_pots()` + `distribute_winnings(finish_order)`.";

// The limit is 2147483647, held in 64 bits so that a sum above it can still be represented and
// compared.
constexpr std::int64_t kMaxHandChips = std::numeric_limits<std::int32_t>::max();

// players() indexes this by the numeric value of the seat status, so the order must follow that
// enum.
constexpr std::array<const char*, kSeatStatusCount> kStatusText = {"waiting", "called", "raised",
                                                                   "folded", "allin"};

// The text in double quotes with backslash escapes, as the unknown-action message shows it.
std::string quoted_escaped(const std::string& text) {
  // Works byte by byte. Quotes and backslashes are escaped so that the end of the text stays
  // unambiguous in the message.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;  // printable ASCII and UTF-8 bytes of other characters
        }
    }
  }
  return out + "\"";
}

// Maps the action text to a BetAction; amount is used only for a raise. "ALL_IN" is lowered to
// "all_in" and goes all in, while "Check" matches nothing and is reported as "check", in its
// lowered form.
BetAction parse_action(const std::string& text, std::int32_t amount) {
  std::string lower = text;
  for (char& c : lower) {
    // Only ASCII letters are lowered, which keeps the result independent of the locale and leaves
    // UTF-8 bytes untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "fold") return BetAction::fold();
  if (lower == "call") return BetAction::call();
  if (lower == "raise") return BetAction::raise(amount);
  if (lower == "allin" || lower == "all_in") return BetAction::all_in();
  raise(PyExc_ValueError,
        "unknown action " + quoted_escaped(lower) + "; expected fold|call|raise|allin");
}

// Backs __new__: converts the arguments in parameter order, checks the seat count and then the
// chip total, and only then creates the state. No state exists yet, so no access guard is taken.
Ref construct(PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{
      "PyBettingState.__new__", 1, {"bankrolls", "num_players", "human_index", "seed"}};
  Args a = Args::match(kSig, args, kwargs);
  const auto bankrolls = a.get<std::vector<std::int32_t>>(0);
  // When num_players is omitted, every bankroll gets a seat. When it is smaller than the list, the
  // extra bankrolls do not count towards the chip total below.
  const auto num_players =
      a.get_or<std::optional<std::size_t>>(1, std::nullopt).value_or(bankrolls.size());
  const auto human_index = a.get_or<std::optional<std::size_t>>(2, std::nullopt);
  const auto seed = a.get_or<std::uint64_t>(3, 0);
  // Must come before the sum, which indexes bankrolls up to num_players. An empty bankroll list
  // with num_players omitted gives 0 and is refused here too.
  if (num_players < 1 || num_players > bankrolls.size()) {
    raise(PyExc_ValueError, "need num_players >= 1 and at least num_players bankrolls");
  }
  // Pots, claims and winnings are 32-bit: none can wrap while every chip of the hand fits one.
  // A negative bankroll counts by its size, as settlement pays its negative commitment back.
  std::int64_t chips = 0;
  // Stops as soon as the limit is passed. Bankrolls of 2000000000 and 200000000 add up to
  // 2200000000 and are refused, and so are 1500000000 and -1000000000, which count as 2500000000.
  for (std::size_t k = 0; k < num_players && chips <= kMaxHandChips; ++k) {
    // Widened before abs because the size of the lowest 32-bit value does not fit in 32 bits.
    chips += std::abs(std::int64_t{bankrolls[k]});
  }
  if (chips > kMaxHandChips) {
    raise(PyExc_ValueError, "bankrolls of the playing seats add up to more than " +
                                std::to_string(kMaxHandChips) +
                                " chips, which no pot can hold (a negative bankroll counts by "
                                "its size)");
  }
  return create(BettingState::create(bankrolls, num_players, human_index, seed));
}

// Arguments are matched first, then the exclusive guard is taken, then values are converted, and
// the guard is held until the return. Both conversions precede parse_action, so an amount that
// does not convert raises even for a fold, and ahead of an unknown action. An unknown action
// raises before the state is asked to do anything.
Ref process_action(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"PyBettingState.process_action", 1, {"action", "amount"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<BettingState> state(self);
  const auto action = a.get<std::string>(0);
  const auto amount = a.get_or<std::int32_t>(1, 0);
  return to_py(state->process_action(parse_action(action, amount)));
}

Ref start_new_round(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"PyBettingState.start_new_round", 1, {"seed"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<BettingState> state(self);
  // The seed is converted while the guard is held but before start_new_round runs, so a bad seed
  // leaves the round as it was.
  state->start_new_round(a.get<std::uint64_t>(0));
  return none();
}

// Takes no arguments, so there is nothing to match and the guard comes first.
Ref calculate_pots(PyObject* self) {
  Exclusive<BettingState> state(self);
  state->calculate_pots();
  return none();
}

// Takes the shared guard, as it only computes a settlement to return. Leaving out bounties passes
// an empty list. The result goes back as a pair, winnings first and awarded bounties second.
Ref distribute_pot(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"PyBettingState.distribute_pot", 1, {"finish_order", "bounties"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<BettingState> state(self);
  const auto finish_order = a.get<std::vector<std::size_t>>(0);
  const auto bounties = a.get_or<std::vector<std::int32_t>>(1, {});
  const PotDistribution d = state->distribute_pot(finish_order, bounties);
  return make_tuple(d.winnings, d.bounties_awarded);
}

// The settlement without bounties. It returns a single list where distribute_pot returns a pair.
Ref distribute_winnings(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"PyBettingState.distribute_winnings", 1, {"finish_order"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<BettingState> state(self);
  const auto finish_order = a.get<std::vector<std::size_t>>(0);
  return to_py(state->distribute_winnings(finish_order));
}

Ref total_pot(PyObject* self) {
  Shared<BettingState> state(self);
  return to_py(state->total_pot());
}

Ref call_amount(PyObject* self) {
  Shared<BettingState> state(self);
  return to_py(state->call_amount());
}

Ref is_player_turn(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"PyBettingState.is_player_turn", 1, {"player_index"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<BettingState> state(self);
  const auto player_index = a.get<std::size_t>(0);
  // Once the round is complete the answer is False for every seat, even the one action_index still
  // names. With action_index 2 in an open round, only 2 gives True.
  return to_py(!state->round_complete && player_index == state->action_index);
}

// Builds new dictionaries on each call, in the order of the players vector, so the result is a
// snapshot that later actions do not update. The shared guard covers the whole build because the
// lambda reads the seats by reference.
Ref players(PyObject* self) {
  Shared<BettingState> state(self);
  return make_list(state->players.size(), [&](std::size_t i) {
    const BettingSeat& seat = state->players[i];
    Dict d;
    d.set("player_index", seat.player_index);
    d.set("status", kStatusText[static_cast<std::size_t>(seat.status)]);
    d.set("chips_committed", seat.chips_committed);
    d.set("bankroll", seat.bankroll);
    d.set("is_human", seat.is_human);
    return d.take();
  });
}

// The wrapper must fit the handler: call_kw for those taking args and kwargs, call_noargs for
// those taking only self. The signature lines are plain text, so a changed parameter or default
// has to be edited both here and in the handler's Signature or get_or call. CPython scans the
// table up to the end marker, which must stay last.
PyMethodDef kMethods[] = {
    method_kw("process_action", &call_kw<process_action>,
              "process_action($self, action, amount=0)\n--\n\n"
              "process_action(action, amount=0) -> bool (True once the round completes).\n"
              "\n"
              "`action`: \"fold\" | \"call\" | \"raise\" | \"allin\" (case-insensitive).\n"
              "`amount` is the raise-BY amount; ignored for non-raise actions."),
    method_kw("start_new_round", &call_kw<start_new_round>,
              "start_new_round($self, seed)\n--\n\n"
              "Open a fresh betting round on top of the running hand (pots and sticky\n"
              "Folded/AllIn statuses carry over; new blinds are posted)."),
    method_noargs("calculate_pots", &call_noargs<calculate_pots>,
                  "calculate_pots($self)\n--\n\n"
                  "Recompute main + side pots from committed chips (call before settling if\n"
                  "the hand ends mid-round)."),
    method_kw("distribute_winnings", &call_kw<distribute_winnings>,
              "distribute_winnings($self, finish_order)\n--\n\n"
              "distribute_winnings(finish_order) -> list[int]: bankroll delta per seat.\n"
              "`finish_order` = seat indices ordered winner-first \u2026 first-eliminated-last\n"
              "(the same ordering the match-server derives from the RTS result). \u03a3 == 0."),
    method_kw("distribute_pot", &call_kw<distribute_pot>,
              "distribute_pot($self, finish_order, bounties=...)\n--\n\n"
              "Bounty-aware settlement, matching the ranked `payout_match_pot`: awards\n"
              "per-seat elimination bounties off the top, then splits the remainder by\n"
              "placement (side-pot aware). `bounties[i]` = bounty chips seat i earned\n"
              "(e.g. 1 small blind per military-building kill); empty = no bounties.\n"
              "Returns `(winnings, bounties_awarded)` \u2014 `winnings` sums exactly to the pot."),
    method_noargs("total_pot", &call_noargs<total_pot>, "total_pot($self)\n--\n\n"),
    method_noargs("call_amount", &call_noargs<call_amount>, "call_amount($self)\n--\n\n"),
    method_kw("is_player_turn", &call_kw<is_player_turn>,
              "is_player_turn($self, player_index)\n--\n\n"),
    method_noargs("players", &call_noargs<players>,
                  "players($self)\n--\n\n"
                  "players() -> list[dict]: per-seat {player_index, status, chips_committed,\n"
                  "bankroll, is_human}. status \u2208 waiting|called|raised|folded|allin."),
    kMethodsEnd,
};

// Each entry binds a state field by member pointer and names only a read function. The list needs
// its end marker for the same reason as the method table.
PyGetSetDef kGetters[] = {
    getter_def("action_index", &read_field<&BettingState::action_index>),
    getter_def("current_bet", &read_field<&BettingState::current_bet>),
    getter_def("small_blind_seat", &read_field<&BettingState::small_blind_seat>),
    getter_def("big_blind_seat", &read_field<&BettingState::big_blind_seat>),
    getter_def("round_complete", &read_field<&BettingState::round_complete>),
    kGettersEnd,
};

}  // namespace

template <>
ClassDef& class_def<BettingState>() {
  // A function-local static is built on the first call and shared by later ones, so all callers
  // get the same definition. The method and getter tables it points to also have static storage
  // and outlive any use of the class. The instance size and the dealloc function must name the
  // same state type, BettingState.
  static ClassDef def{"PyBettingState",
                      kDoc,
                      sizeof(Instance<BettingState>),
                      &dealloc<BettingState>,
                      &call_new<construct>,
                      kMethods,
                      kGetters};
  return def;
}

}  // namespace kestavor::py
