// Python class LocalGame:
//
//   class LocalGame:
//       def __new__(num_players, seed=0, ai_seats=[], flat_terrain=False, symmetric_map=False,
//                   resource_nodes=None, star_count=None, win_condition="buildings",
//                   starting_resources=None, no_fow=False)
//       def submit(player_idx, commands) -> None                # exclusive
//       def step(folded=[]) -> (game_over, winner_slot)        # exclusive
//       def observe(player_idx) -> str                         # shared, and so on below
//       def is_over() / winner_slot() / is_defeated(player_idx) / finishing_ranks(folded=[])
//       def current_tick() / map_info() / fow(player_idx)
//       def mulligan_deal() / mulligan_reroll(seat, indices) / mulligan_apply() / mulligan_hands()
//       num_players                                            # read-only attribute
#include "local_game.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "actions_py.h"
#include "args.h"
#include "bot_obs.h"
#include "env_state.h"
#include "fault.h"
#include "map_info.h"

namespace kestavor::py {

namespace {

// Whether the seat still has a unit or a building on the battlefield.
bool seat_owns_anything(const Game& game, std::size_t seat) {
  const auto owned = [seat](const auto& e) { return e.owner == seat; };
  return std::any_of(game.units.begin(), game.units.end(), owned) ||
         std::any_of(game.buildings.begin(), game.buildings.end(), owned);
}

}  // namespace

// Spells out its own coverage, scatter and pass numbers, where new_env starts from
// standard_terrain_config, so a change to one does not reach the other.
TerrainConfig local_game_terrain_config(const LocalGameOptions& options) {
  TerrainConfig cfg;
  cfg.resource_node_count = options.resource_nodes;
  // A given star count becomes a single Weak entry; otherwise star_count_config keeps its default.
  if (options.star_count) {
    cfg.star_count_config =
        std::vector<std::pair<StarTier, std::uint32_t>>{{StarTier::Weak, *options.star_count}};
  }
  cfg.hill_coverage_pct = 28;
  cfg.mountain_coverage_pct = 11;
  cfg.hill_min_blob = 10;
  cfg.mountain_min_blob = 15;
  cfg.hill_scatter = 44;
  cfg.hill_passes = 6;
  cfg.hill_born_frac = 0.55f;
  cfg.hill_survive_frac = 0.45f;
  cfg.mountain_scatter = 44;
  cfg.mountain_passes = 4;
  cfg.mountain_born_frac = 0.55f;
  cfg.mountain_survive_frac = 0.45f;
  cfg.kernel_radius = 2;
  cfg.flat_terrain = options.flat_terrain;
  // The symmetric layout exists for two seats only; the argument before clamping decides.
  cfg.symmetric_two_player = options.symmetric_map && options.num_players < 3;
  return cfg;
}

LocalGame LocalGame::create(const LocalGameOptions& options) {
  // A request for 1 seat gives 2 and one for 12 gives 8. Everything sized per seat below uses this
  // clamped n, not the option.
  const std::size_t n = std::clamp<std::size_t>(options.num_players, 2, kMaxPlayers);
  ScenarioConfig scenario;
  scenario.win_condition = WinCondition::DestroyMilitaryBuildings;
  scenario.starting_resources = options.starting_resources;
  // No units are placed at the start, which suits the buildings condition set above: units placed
  // at the start would come with no buildings.
  scenario.starting_units_per_player = 0;

  LocalGame s{
      .game = Game::create(options.seed, n, local_game_terrain_config(options), scenario,
                           kWorldWidth, kWorldHeight),
      .slot_tables = {},
      .ai_states = {},
      .pending = {},
      .seat_rngs = {},
      .hands = {},
      .num_players = n,
      .no_fow = options.no_fow,
  };
  for (std::size_t seat = 0; seat < n; ++seat) {
    // Fog is set up before the first step so that observe and fow have a grid to read at tick 0;
    // from then on advance_tick gets the no_fow flag on every step.
    if (options.no_fow) {
      s.game.reveal_all_fow(seat);
    } else {
      s.game.update_fow(seat);
    }
  }
  s.slot_tables.assign(n, SlotTable::empty(kLocalGameSlotRows));
  s.ai_states = new_ai_states(n, options.ai_seats);
  s.seat_rngs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // With seed 0 the first three seats get 0, 0x11111111 and 0x22222222. The arithmetic is
    // unsigned, so a large seed wraps around without error.
    s.seat_rngs.emplace_back(options.seed + static_cast<std::uint64_t>(k) * kMulliganSeedStride);
  }
  // One empty hand per seat from the start, so the mulligan methods can index by seat before
  // anything was dealt.
  s.hands.assign(n, {});
  return s;
}

// Folds are not remembered between steps. The caller passes the whole set each time; an AI seat
// left out of a later set is driven again.
GameOutcome LocalGame::step(const SeatSet& folded) {
  std::vector<PlayerCommand> external = std::move(pending);
  // Leaves the queue empty for the submits that follow, so a command takes part in one step only.
  pending.clear();
  // Ascending seat order, although the order of these commands does not change the game.
  for (std::size_t f = 0; f < num_players; ++f) {
    // The ownership test stops a seat that stays in `folded` from getting a new EliminatePlayer on
    // every later step once its units and buildings are gone. Seat numbers at or past num_players
    // are never reached by the loop and so are ignored.
    if (folded.contains(f) && seat_owns_anything(game, f)) {
      const Seat seat = static_cast<Seat>(f);
      external.push_back(PlayerCommand{seat, EliminatePlayer{seat}});
    }
  }
  std::vector<PlayerCommand> ai;
  // The AI picks its commands from the state before this tick: the eliminations and submitted
  // commands above are still only queued and take effect in advance_tick, together with the AI's
  // own.
  drive_ai_seats(game, ai_states, num_players, folded, ai);
  advance_tick(game, slot_tables, num_players, no_fow, std::move(external), std::move(ai));
  return game.outcome;
}

std::string LocalGame::observe(std::size_t seat) const {
  // The bound is kMaxPlayers, not num_players, so in a two-seat game seat 5 passes this check too.
  check_invariant(seat < kMaxPlayers, "observe: seat out of range");
  const BotGameObs obs = build_bot_obs(game, static_cast<Seat>(seat));
  std::string out;
  // Only a starting capacity; the string grows as the observation needs.
  out.reserve(128);
  obs.serialize(out);
  return out;
}

std::vector<std::uint8_t> LocalGame::fow(std::size_t seat) const { return fow_cells(game, seat); }

bool LocalGame::is_defeated(std::size_t seat) const { return !game.seat_alive(seat); }

std::vector<std::uint8_t> LocalGame::finishing_ranks(const SeatSet& folded) const {
  return compute_finishing_ranks(folded, game, num_players);
}

// Draws on from wherever each generator stands, so a second deal gives fresh draws instead of
// repeating the first. As no generator is shared, rerolls by one seat leave the cards of the
// others unchanged.
void LocalGame::mulligan_deal() {
  for (std::size_t s = 0; s < num_players; ++s) {
    std::vector<Item> hand;
    hand.reserve(kMulliganHandSize);
    for (std::size_t i = 0; i < kMulliganHandSize; ++i) {
      hand.push_back(roll_item_tier0(seat_rngs[s]));
    }
    hands[s] = std::move(hand);
  }
}

// With a hand of five, indices {1, 1, 7} draw twice for position 1, keep the second item and skip
// 7. Before the first deal the hand is empty, so every index is skipped and the result is still
// true.
bool LocalGame::mulligan_reroll(std::size_t seat, const std::vector<std::size_t>& indices) {
  if (seat >= num_players) return false;
  std::vector<Item>& hand = hands[seat];
  for (const std::size_t index : indices) {
    if (index < hand.size()) hand[index] = roll_item_tier0(seat_rngs[seat]);
  }
  return true;
}

// Works on the hands as they are now: a reroll made afterwards changes the hand but not the buffs.
// Before the first deal there is nothing to apply.
void LocalGame::mulligan_apply() {
  for (std::size_t s = 0; s < num_players; ++s) {
    for (const Item& item : hands[s]) apply_item(game.buffs[s], item.effect, item.rarity);
  }
}

std::int32_t outcome_winner_slot(const GameOutcome& outcome) {
  return outcome.kind == OutcomeKind::Winner ? static_cast<std::int32_t>(outcome.seat) : -1;
}

// ---------------------------------------------------------------------------------------------
// Python class

Ref item_to_dict(const Item& item) {
  // The payload split is the one of observation rows: 255, 0.0 and 0 where the kind has none.
  const BotItem row = item_row(DroppedItem{item.effect, 0, Vec2{}, item.rarity});
  Dict d;
  d.set("kind_id", row.kind_id);
  d.set("unit_type", row.unit_type);
  d.set("value_f", row.value_f);
  d.set("value_i", row.value_i);
  d.set("rarity", row.rarity);
  return d.take();
}

namespace {

Ref hand_to_list(const std::vector<Item>& hand) {
  return make_list(hand.size(), [&](std::size_t i) { return item_to_dict(hand[i]); });
}

}  // namespace

Ref hands_to_list(const std::vector<std::vector<Item>>& hands) {
  return make_list(hands.size(), [&](std::size_t s) { return hand_to_list(hands[s]); });
}

namespace {

// A sequence of seat numbers as a set (membership only).
SeatSet seat_set(const std::vector<std::size_t>& seats) {
  // Repeated numbers collapse into one. Numbers past the seat count are kept here, and
  // LocalGame::step ignores them.
  return SeatSet(seats.begin(), seats.end());
}

// The slot alone cannot tell a running game from a draw, as both give -1, so the finished flag
// goes with it: (False, -1) is running, (True, -1) a draw, (True, 2) a win for seat 2.
Ref outcome_tuple(const GameOutcome& outcome) {
  return make_tuple(!outcome.is_in_progress(), outcome_winner_slot(outcome));
}

// The numbers passed to get and get_or are positions in kSig's name list, so names and reads must
// be reordered together. The 1 in the signature is the count of required arguments, here
// num_players; the others fall back to the defaults given below.
Ref construct(PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{
      "LocalGame.__new__",
      1,
      {"num_players", "seed", "ai_seats", "flat_terrain", "symmetric_map", "resource_nodes",
       "star_count", "win_condition", "starting_resources", "no_fow"}};
  Args a = Args::match(kSig, args, kwargs);
  LocalGameOptions o;
  o.num_players = a.get<std::size_t>(0);
  o.seed = a.get_or<std::uint64_t>(1, 0);
  o.ai_seats = a.get_or<std::vector<std::size_t>>(2, {});
  o.flat_terrain = a.get_or<bool>(3, false);
  o.symmetric_map = a.get_or<bool>(4, false);
  o.resource_nodes = a.get_or<std::optional<std::size_t>>(5, std::nullopt);
  o.star_count = a.get_or<std::optional<std::uint32_t>>(6, std::nullopt);
  const std::string win_condition = a.get_or<std::string>(7, "buildings");
  o.starting_resources = a.get_or<std::optional<std::int32_t>>(8, std::nullopt);
  o.no_fow = a.get_or<bool>(9, false);
  // Checked before LocalGame::create, so an oversized request becomes a ValueError before any map
  // is generated.
  if (auto error = map_feature_counts_error(o.resource_nodes, o.star_count)) {
    raise(PyExc_ValueError, *error);
  }
  // The string is used for this check only and is not passed on: LocalGame::create sets the
  // buildings condition itself.
  if (win_condition == "units") {
    raise(PyExc_ValueError,
          "LocalGame does not support win_condition='units' (it cannot pre-place units, so "
          "the game is an instant draw); use KestavorEnv(win_condition='units', "
          "starting_units=N) for skirmishes");
  }
  // The inner create builds the plain C++ state; the outer one wraps it in the Python object that
  // is returned.
  return create(LocalGame::create(o));
}

Ref submit(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"LocalGame.submit", 2, {"player_idx", "commands"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<LocalGame> g(self);
  const std::size_t player_idx = a.get<std::size_t>(0);
  PyObject* commands = list_arg(a, 1);
  // Stricter than observe and fow, which accept any seat below kMaxPlayers: commands are taken
  // only for seats that play in this game.
  if (player_idx >= g->num_players) raise(PyExc_ValueError, "player_idx out of range");
  // The whole list is converted before pending is touched, so if the conversion raises, none of
  // its commands have been queued.
  std::vector<PlayerCommand> converted =
      command_dicts_to_commands(commands, static_cast<Seat>(player_idx));
  // Appends instead of replacing, so several submits before one step add up in call order, for the
  // same seat as well as for different ones.
  g->pending.insert(g->pending.end(), std::make_move_iterator(converted.begin()),
                    std::make_move_iterator(converted.end()));
  return none();
}

// Needs the exclusive guard because a step changes the game, the slot tables, the AI states and
// the command queue.
Ref step(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"LocalGame.step", 0, {"folded"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<LocalGame> g(self);
  const SeatSet folded = seat_set(a.get_or<std::vector<std::size_t>>(0, {}));
  return outcome_tuple(g->step(folded));
}

Ref observe(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"LocalGame.observe", 1, {"player_idx"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<LocalGame> g(self);
  return to_py(g->observe(a.get<std::size_t>(0)));
}

// A draw counts as over too.
Ref is_over(PyObject* self) {
  Shared<LocalGame> g(self);
  return to_py(!g->game.outcome.is_in_progress());
}

Ref winner_slot(PyObject* self) {
  Shared<LocalGame> g(self);
  return to_py(outcome_winner_slot(g->game.outcome));
}

Ref is_defeated(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"LocalGame.is_defeated", 1, {"player_idx"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<LocalGame> g(self);
  return to_py(g->is_defeated(a.get<std::size_t>(0)));
}

// The object keeps no record of folds, so the caller has to name the folded seats again here;
// leaving them out ranks them like any other seat.
Ref finishing_ranks(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"LocalGame.finishing_ranks", 0, {"folded"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<LocalGame> g(self);
  const SeatSet folded = seat_set(a.get_or<std::vector<std::size_t>>(0, {}));
  return to_py(g->finishing_ranks(folded));
}

Ref current_tick(PyObject* self) {
  Shared<LocalGame> g(self);
  return to_py(g->game.tick);
}

Ref map_info(PyObject* self) {
  Shared<LocalGame> g(self);
  return map_info_dict(g->game.map);
}

// The list runs row by row: on a grid 100 cells wide, row 2, column 5 is element 205.
Ref fow(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"LocalGame.fow", 1, {"player_idx"}};
  Args a = Args::match(kSig, args, kwargs);
  Shared<LocalGame> g(self);
  return to_py(g->fow(a.get<std::size_t>(0)));
}

// The returned dictionaries are built new from the hands, so editing them in Python does not
// change what mulligan_apply will use.
Ref mulligan_deal(PyObject* self) {
  Exclusive<LocalGame> g(self);
  g->mulligan_deal();
  return hands_to_list(g->hands);
}

Ref mulligan_reroll(PyObject* self, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"LocalGame.mulligan_reroll", 2, {"seat", "indices"}};
  Args a = Args::match(kSig, args, kwargs);
  Exclusive<LocalGame> g(self);
  const std::size_t seat = a.get<std::size_t>(0);
  const std::vector<std::size_t> indices = a.get<std::vector<std::size_t>>(1);
  // A seat outside the game gives an empty list, not an exception. A playing seat gives the same
  // before the first deal, since its hand is still empty.
  if (!g->mulligan_reroll(seat, indices)) return make_list(0, [](std::size_t) { return none(); });
  return hand_to_list(g->hands[seat]);
}

Ref mulligan_apply(PyObject* self) {
  Exclusive<LocalGame> g(self);
  g->mulligan_apply();
  return none();
}

// Before the first deal this is one empty list per seat, not an empty outer list.
Ref mulligan_hands(PyObject* self) {
  Shared<LocalGame> g(self);
  return hands_to_list(g->hands);
}

// Reports the count after clamping, so LocalGame(1) answers 2.
Ref get_num_players(PyObject* self) {
  Shared<LocalGame> g(self);
  return to_py(g->num_players);
}

// CPython splits this text at the "--" line: the part before it becomes the signature that inspect
// and help() show, the rest the docstring. The marker and the blank line after it must stay
// exactly as they are.
constexpr const char* kDoc =
    "LocalGame(num_players, seed=0, ai_seats=..., flat_terrain=False, symmetric_map=False, "
    "resource_nodes=None, star_count=None, win_condition=\"buildings\", starting_resources=None, "
    "no_fow=False)\n"
    "--\n"
    "\n"
    "N-player (2..=8) offline RTS substrate for SDK bots \u2014 each seat gets the\n"
    "same per-seat JSON observation the live server sends.\n"
    "\n"
    "LocalGame(num_players, seed=0, ai_seats=[], flat_terrain=False,\n"
    "          symmetric_map=False, resource_nodes=None, star_count=None,\n"
    "          win_condition=\"buildings\", starting_resources=None, no_fow=False)\n"
    "\n"
    "`ai_seats` lists the seats the built-in AI drives; every other seat is driven\n"
    "from Python with `submit(seat, commands)` and then `step()`.\n"
    "`win_condition` accepts only \"buildings\" (\"units\" raises ValueError; use\n"
    "KestavorEnv for unit skirmishes).\n"
    "A seat passed in `step(folded=[...])` resigns from the battlefield: its remaining\n"
    "units and buildings are removed.\n"
    "Betting is layered on top in Python with `PyBettingState`.";

// Method texts use the same "--" split, with $self marking the bound argument. The entry kind must
// match the function: method_kw for those taking args and kwargs, method_noargs for those taking
// self alone. CPython reads the table up to its end entry, so new methods go before kMethodsEnd.
PyMethodDef kMethods[] = {
    method_kw("submit", &call_kw<submit>,
              "submit($self, player_idx, commands)\n--\n\n"
              "Queue `commands` for seat `player_idx` for the next step(). Same dict format\n"
              "as KestavorEnv.step_direct: each dict has a \"type\" key (\"move\", \"halt\",\n"
              "\"attack_unit\", \"attack_move\", \"toggle_spawn\", \"upgrade\")."),
    method_kw("step", &call_kw<step>,
              "step($self, folded=...)\n--\n\n"
              "step(folded=[]) -> (game_over, winner_slot).\n"
              "\n"
              "Generates commands for every AI seat not in `folded`, applies them together\n"
              "with the submitted commands, advances one tick and refreshes fog. A seat in\n"
              "`folded` has its remaining units and buildings removed on this step."),
    method_kw("observe", &call_kw<observe>,
              "observe($self, player_idx)\n--\n\n"
              "observe(player_idx) -> JSON string of the per-seat BotGameObs.\n"
              "\n"
              "This is the payload a live bot receives every tick."),
    method_noargs("is_over", &call_noargs<is_over>, "is_over($self)\n--\n\n"),
    method_noargs("winner_slot", &call_noargs<winner_slot>,
                  "winner_slot($self)\n--\n\n"
                  "Winning seat (0-based) or -1 (in progress, or mutual-KO draw)."),
    method_kw("is_defeated", &call_kw<is_defeated>,
              "is_defeated($self, player_idx)\n--\n\n"
              "True once the seat is eliminated under the game's active win condition."),
    method_kw("finishing_ranks", &call_kw<finishing_ranks>,
              "finishing_ranks($self, folded=...)\n--\n\n"
              "finishing_ranks(folded=[]) -> list[int]: per-slot finishing position\n"
              "(1-based, 1 = winner). Competition ranking: seats eliminated on the same tick\n"
              "share a rank and the next rank skips by the size of the tie group. Pass the\n"
              "folded seats so that they rank no better than a battle survivor. Meaningful\n"
              "once is_over() is True."),
    method_noargs("current_tick", &call_noargs<current_tick>, "current_tick($self)\n--\n\n"),
    method_noargs("map_info", &call_noargs<map_info>,
                  "map_info($self)\n--\n\n"
                  "Static map geometry, terrain and spawn positions: what the start of a live\n"
                  "game carries."),
    method_kw("fow", &call_kw<fow>,
              "fow($self, player_idx)\n--\n\n"
              "fow(player_idx) -> list[int] flat (grid_height*grid_width) 0/1 visibility"),
    method_noargs("mulligan_deal", &call_noargs<mulligan_deal>,
                  "mulligan_deal($self)\n--\n\n"
                  "Deal each seat 5 starting items from its own mulligan generator; returns\n"
                  "them per seat as item dicts. Nothing is applied to the game before\n"
                  "mulligan_apply()."),
    method_kw("mulligan_reroll", &call_kw<mulligan_reroll>,
              "mulligan_reroll($self, seat, indices)\n--\n\n"
              "Reroll the given card indices of `seat` from its generator; returns the seat's\n"
              "updated items. The cap of MAX_MULLIGAN_CARDS rerolled cards is the caller's to\n"
              "enforce."),
    method_noargs("mulligan_apply", &call_noargs<mulligan_apply>,
                  "mulligan_apply($self)\n--\n\n"
                  "Apply every seat's final hand to the game as unit and economy buffs, after\n"
                  "all rerolls and before stepping. Idempotent-unsafe: call exactly once."),
    method_noargs("mulligan_hands", &call_noargs<mulligan_hands>, "mulligan_hands($self)\n--\n\n"),
    kMethodsEnd,
};

// Only a getter is given, which makes the attribute read-only from Python. The end entry must stay
// last here as well.
PyGetSetDef kGetters[] = {
    getter_def("num_players", &call_get<get_num_players>),
    kGettersEnd,
};

}  // namespace

template <>
ClassDef& class_def<LocalGame>() {
  // Built on the first call and the same object on every later one. The size is that of the whole
  // Instance wrapper, which holds the LocalGame by value, not of LocalGame alone.
  static ClassDef def{
      "LocalGame", kDoc,    sizeof(Instance<LocalGame>), &dealloc<LocalGame>, &call_new<construct>,
      kMethods,    kGetters};
  return def;
}

// The pointer leads into the Python object's own value, so it must not be kept beyond the life of
// `self`. No guard is taken here.
const Game* local_game_game(PyObject* self) { return &instance_of<LocalGame>(self)->value.game; }

}  // namespace kestavor::py
