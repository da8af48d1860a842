/*
 * Runs a series of games on one EnvState. new_env turns the arguments into a state without a game,
 * and reset_series starts the first one, so it must come before any tick. Each run_env_tick plays
 * the AI seats, advances the game and settles it; settling a finished game pays the bankrolls and,
 * while games remain, puts the next game in its place. The settled flag, cleared by
 * start_next_game, keeps the last game from being paid twice.
 */
#include <algorithm>
#include <utility>

#include "env_state.h"
#include "fault.h"
#include "map_gen.h"
#include "numeric.h"

namespace kestavor {

namespace {

// An exact match: every other string counts as the buildings condition.
bool wants_units_condition(const std::string& win_condition) { return win_condition == "units"; }

// Whether seat k gets the two-seat AI handicap in the current series.
bool gets_handicap(const EnvState& env, const std::vector<std::size_t>& ai_seats, std::size_t k) {
  return env.num_players == 2 && env.builtin_ai && env.builtin_ai_handicap &&
         std::find(ai_seats.begin(), ai_seats.end(), k) != ai_seats.end();
}

// Reward of a finishing rank among `num_players` seats: +100 for the first, -100 for the last,
// linear in between.
float placement_reward(std::int32_t rank, std::size_t num_players) {
  // With four seats t is 3, so ranks 1 to 4 earn 100, 33.3, -33.3 and -100. One seat would make t
  // zero; new_env's clamp to at least two prevents that.
  const float t = static_cast<float>(num_players - 1);
  return (t - 2.0f * static_cast<float>(rank - 1)) / t * 100.0f;
}

// Widened from bytes to signed integers because StepOutcome uses -1 for "no rank yet".
std::vector<std::int32_t> settled_ranks(const Game& game, std::size_t num_players) {
  const std::vector<std::uint8_t> ranks = compute_finishing_ranks({}, game, num_players);
  return std::vector<std::int32_t>(ranks.begin(), ranks.end());
}

// Anything but a draw is worded as a win, so the caller must first rule out a game in progress.
// Seats count from zero: seat 0 gives "p0_wins".
std::string result_text(const GameOutcome& outcome) {
  if (outcome.kind == OutcomeKind::Draw) return "draw";
  return "p" + std::to_string(outcome.seat) + "_wins";
}

}  // namespace

// A count equal to its bound passes and an absent one is not checked. When both are too high, only
// resource_nodes is reported.
std::optional<std::string> map_feature_counts_error(std::optional<std::size_t> resource_nodes,
                                                    std::optional<std::uint32_t> star_count) {
  const auto above = [](const char* name, std::uint64_t given, std::uint64_t bound) {
    return std::string(name) + " must be at most " + std::to_string(bound) + " (got " +
           std::to_string(given) + "); far fewer fit the map";
  };
  if (resource_nodes && *resource_nodes > kMaxResourceNodeRequest) {
    return above("resource_nodes", *resource_nodes, kMaxResourceNodeRequest);
  }
  if (star_count && *star_count > kMaxStarRequest) {
    return above("star_count", *star_count, kMaxStarRequest);
  }
  return std::nullopt;
}

std::optional<std::string> env_args_error(const EnvArgs& args) {
  if (auto error = map_feature_counts_error(args.resource_nodes, args.star_count)) return error;
  const bool units = wants_units_condition(args.win_condition);
  if (units && args.starting_units == 0) {
    return "win_condition='units' requires starting_units > 0: no player owns a unit at tick 0, "
           "so the game would be an instant draw";
  }
  if (!units && args.starting_units > 0) {
    return "starting_units > 0 clears all buildings, so win_condition='buildings' ends at tick ~1 "
           "with nobody owning a building; pair starting_units with win_condition='units'";
  }
  return std::nullopt;
}

// Does not check how the arguments fit together, which is env_args_error's part; seat and unit
// counts out of range are clamped, not refused.
EnvState new_env(const EnvArgs& args) {
  EnvState env;
  // Symmetry is decided on the seat count before clamping, so a request for one player can still
  // get the symmetric map for its two seats.
  env.terrain_cfg =
      standard_terrain_config(args.flat_terrain, args.symmetric_map && args.num_players < 3);
  env.terrain_cfg.resource_node_count = args.resource_nodes;
  if (args.star_count) {
    env.terrain_cfg.star_count_config =
        std::vector<std::pair<StarTier, std::uint32_t>>{{StarTier::Weak, *args.star_count}};
  }
  env.scenario_cfg.win_condition = wants_units_condition(args.win_condition)
                                       ? WinCondition::EliminateAllUnits
                                       : WinCondition::DestroyMilitaryBuildings;
  env.scenario_cfg.starting_units_per_player = args.starting_units;
  env.scenario_cfg.starting_resources = args.starting_resources;
  env.num_games = args.num_games;
  env.num_players = std::clamp<std::size_t>(args.num_players, 2, kMaxPlayers);
  env.max_units = std::clamp(args.max_units, kMinEnvUnits, kMaxEnvUnits);
  env.base_income = args.base_income;
  env.builtin_ai = args.builtin_ai;
  env.builtin_ai_handicap = args.builtin_ai_handicap;
  env.no_fow = args.no_fow;
  env.ai_seats = args.ai_seats;

  const std::size_t n = env.num_players;
  env.bankrolls.assign(n, kStartingBankroll);
  env.won_last.assign(n, false);
  env.lost_last.assign(n, false);
  env.slot_tables.assign(n, SlotTable::empty(env.max_units));
  env.ai_states.resize(n);
  return env;
}

void start_next_game(EnvState& env) {
  const std::size_t n = env.num_players;
  // Game i runs on base_seed + i: a base of 100 gives 100, 101, 102. This is why
  // settle_step_outcome raises games_done before it starts the next game.
  env.current_seed = env.base_seed + static_cast<std::uint64_t>(env.games_done);
  Game game = Game::create(env.current_seed, n, env.terrain_cfg, env.scenario_cfg, kWorldWidth,
                           kWorldHeight);

  const std::vector<std::size_t> ai_seats = ai_seat_list(env.ai_seats, env.builtin_ai, n);
  for (std::size_t k = 0; k < n; ++k) {
    // The handicap takes precedence over base_income, and a base_income of 0 leaves the economy as
    // Game::create made it.
    if (gets_handicap(env, ai_seats, k)) {
      game.hematite[k] = wrapping_add(game.hematite[k], kHandicapExtraHematite);
      game.economy[k] = SeatEconomy{kHandicapBaseIncome, 1.0f};
    } else if (env.base_income != 0) {
      game.economy[k] = SeatEconomy{env.base_income, 1.0f};
    }
  }
  if (env.recording) game.start_recording();
  for (std::size_t k = 0; k < n; ++k) {
    if (env.no_fow) {
      game.reveal_all_fow(k);
    } else {
      game.update_fow(k);
    }
  }

  env.game = std::move(game);
  env.settled = false;
  env.slot_tables.assign(n, SlotTable::empty(env.max_units));
  // Reads env.game, so the new game must already be moved in; the tables were emptied first
  // because their rows described the previous game's units.
  for (std::size_t k = 0; k < n; ++k) refresh_slot_table(env.slot_tables[k], env.game->units, k);
  env.ai_states = new_ai_states(n, ai_seats);
  env.submitted.clear();
}

// start_next_game leaves bankrolls and win flags alone, which carries them from game to game; a
// new series sets them back here.
void reset_series(EnvState& env, std::uint64_t seed) {
  const std::size_t n = env.num_players;
  env.base_seed = seed;
  env.games_done = 0;
  env.bankrolls.assign(n, kStartingBankroll);
  env.won_last.assign(n, false);
  env.lost_last.assign(n, false);
  start_next_game(env);
}

StepOutcome settle_step_outcome(EnvState& env) {
  const std::size_t n = env.num_players;
  StepOutcome out;
  out.rewards.assign(n, 0.0f);
  out.ranks.assign(n, -1);
  check_invariant(env.game.has_value(), "settle_step_outcome: no game");
  const Game& game = *env.game;
  if (game.outcome.is_in_progress()) return out;

  out.ranks = settled_ranks(game, n);
  out.result = result_text(game.outcome);
  if (env.settled) {
    // The last game of a complete series, already paid: report it again, pay nothing.
    out.done = env.games_done >= env.num_games;
    return out;
  }

  if (game.outcome.kind == OutcomeKind::Winner) {
    for (std::size_t k = 0; k < n; ++k) {
      env.won_last[k] = out.ranks[k] == 1;
      env.lost_last[k] = out.ranks[k] != 1;
      out.rewards[k] = placement_reward(out.ranks[k], n);
      // The bankroll moves by the reward cut toward zero: second of four seats is rewarded 33.33
      // but banks 33.
      env.bankrolls[k] = wrapping_add(env.bankrolls[k], trunc_i32(out.rewards[k]));
    }
  } else {
    env.won_last.assign(n, false);
    env.lost_last.assign(n, false);
  }

  env.games_done += 1;
  env.settled = true;
  out.done = env.games_done >= env.num_games;
  // `game` refers into env.game, which this call overwrites, so nothing may read it afterwards;
  // ranks and result were copied out above for that reason.
  if (!out.done) start_next_game(env);
  return out;
}

// On return env.game may already be the next game at its start, while the outcome still describes
// the one that ended.
StepOutcome run_env_tick(EnvState& env, std::vector<PlayerCommand>&& external) {
  check_invariant(env.game.has_value(), "run_env_tick: no game");
  std::vector<PlayerCommand> ai;
  drive_ai_seats(*env.game, env.ai_states, env.num_players, {}, ai);
  advance_tick(*env.game, env.slot_tables, env.num_players, env.no_fow, std::move(external),
               std::move(ai));
  return settle_step_outcome(env);
}

// The bound is kMaxPlayers, not the seat count. A grid whose size does not match the map counts as
// not computed and reads as fully visible.
std::vector<std::uint8_t> fow_cells(const Game& game, std::size_t seat) {
  if (seat >= kMaxPlayers) raise_fault("fow: player_idx " + std::to_string(seat) + " is not 0..7");
  const std::size_t cells = game.map.grid_width * game.map.grid_height;
  const std::vector<std::uint8_t>& visible = game.fow_grids[seat];
  if (visible.size() == cells) return visible;
  return std::vector<std::uint8_t>(cells, 1);
}

// A position off the grid reads as ground instead of faulting.
const char* terrain_name_at(const Map& map, float x, float y) {
  const std::int32_t col = cell_of(x, map.cell_size);
  const std::int32_t row = cell_of(y, map.cell_size);
  if (!map.in_grid(col, row)) return "ground";
  switch (map.terrain[map.index(col, row)]) {
    case Terrain::Ground:
      return "ground";
    case Terrain::Hill:
      return "hill";
    case Terrain::Mountain:
      return "mountain";
    case Terrain::Slope:
      return "slope";
  }
  return "ground";
}

}  // namespace kestavor
