// The record behind a Python KestavorEnv (kestavor_env.h): a series of num_games games played back
// to back with a chip bankroll per seat, placement-graded rewards paid when a game ends, the seats'
// slot tables and AI states, submitted actions and the recording switch. Everything here is
// plain C++ (no Python objects): construction from converted arguments, the start of each
// game of the series, the settlement of an ended game, and the fog and terrain queries.
// The Python methods (kestavor_env.cpp) convert arguments and results around these.
//
// Owns its Game, slot tables and AI states by value; a new game replaces all three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"
#include "game.h"
#include "map.h"
#include "simple_ai.h"

namespace kestavor {

inline constexpr std::int32_t kStartingBankroll = 1000;
inline constexpr std::size_t kDefaultMaxUnits = 512;
inline constexpr std::size_t kMinEnvUnits = 16;
inline constexpr std::size_t kMaxEnvUnits = 4096;
inline constexpr std::size_t kMaxBuildingRows = 8;
// What a two-seat AI seat gets with the handicap on: this base income and extra hematite.
inline constexpr std::int32_t kHandicapBaseIncome = 4;
inline constexpr std::int32_t kHandicapExtraHematite = 100;

// The constructor arguments after conversion, with the Python defaults.
struct EnvArgs {
  std::size_t num_games = 0;
  bool flat_terrain = false;
  bool symmetric_map = false;
  std::optional<std::size_t> resource_nodes;
  std::optional<std::uint32_t> star_count;
  std::string win_condition = "buildings";
  std::uint32_t starting_units = 0;
  std::optional<std::int32_t> starting_resources;
  std::int32_t base_income = 0;
  bool builtin_ai = false;
  bool builtin_ai_handicap = true;
  bool no_fow = false;
  std::size_t num_players = 2;
  std::optional<std::vector<std::size_t>> ai_seats;
  std::size_t max_units = kDefaultMaxUnits;
};

struct EnvState {
  // Settings fixed at construction
  TerrainConfig terrain_cfg;
  ScenarioConfig scenario_cfg;
  std::size_t num_games = 0;
  std::size_t num_players = 2;               // 2..8
  std::size_t max_units = kDefaultMaxUnits;  // rows per unit bank, 16..4096
  std::int32_t base_income = 0;
  bool builtin_ai = false;
  bool builtin_ai_handicap = true;
  bool no_fow = false;
  std::optional<std::vector<std::size_t>> ai_seats;  // absent: the default seat rule

  // Series
  std::optional<Game> game;  // absent until the first reset
  std::size_t games_done = 0;
  std::uint64_t base_seed = 0;
  std::uint64_t current_seed = 0;  // base_seed + games_done when the game started
  bool settled = false;            // the current game's end has been paid out (a finished series)
  bool recording = false;          // record the next game that starts
  std::vector<std::int32_t> bankrolls;  // per seat
  std::vector<bool> won_last;           // per seat
  std::vector<bool> lost_last;          // per seat

  // Per-seat driving state of the current game
  std::vector<SlotTable> slot_tables;             // max_units rows each
  std::vector<std::optional<AiState>> ai_states;  // present for AI-driven seats
  std::vector<PlayerCommand> submitted;           // queued by submit_actions
};

// The ValueError text for a resource node or star count above its bound, or nullopt; checked
// at construction, before any map is generated (KestavorEnv and LocalGame alike).
std::optional<std::string> map_feature_counts_error(std::optional<std::size_t> resource_nodes,
                                                    std::optional<std::uint32_t> star_count);

// The ValueError text for arguments that cannot make a game (feature counts first, then the
// scenario), or nullopt.
std::optional<std::string> env_args_error(const EnvArgs& args);

// The record from valid arguments (no game yet; every seat externally driven).
EnvState new_env(const EnvArgs& args);

// Creates and installs game games_done of the series: seed, handicap or base income, the
// recording switch, every seat's fog, fresh slot tables, AI states, no submitted actions.
void start_next_game(EnvState& env);

// Starts a new series from `seed`: bankrolls back to 1000, outcome flags cleared, game 0.
void reset_series(EnvState& env, std::uint64_t seed);

struct StepOutcome {
  std::vector<float> rewards;       // per seat
  std::vector<std::int32_t> ranks;  // per seat, -1 while the game runs
  bool done = false;
  std::string result = "in_progress";  // "in_progress", "draw" or "p{seat}_wins"
};

// Run after every tick: while the game runs, nothing; once it is over, ranks, rewards paid
// into the bankrolls, the game counted and, unless the series is complete, the next game
// started. A game of a complete series is paid only once: later calls report its ranks and
// result with zero rewards and change nothing.
StepOutcome settle_step_outcome(EnvState& env);

// Drives one tick of the current game with the external commands `external`: the AI seats
// decide, the driver ticks, and the outcome is settled.
StepOutcome run_env_tick(EnvState& env, std::vector<PlayerCommand>&& external);

// Saves the current game's recording as a replay file at `path`: takes the checksum log and
// the frames, switches recording on again with empty logs, and writes the replay with the
// env's seed and settings and the metadata read from `metadata_json` (empty when that is not
// a JSON object of strings). False without a game or when the file cannot be written; the
// taken logs are lost either way.
bool save_env_replay(EnvState& env, const std::string& path, std::string_view metadata_json);

// Seat's visible grid (1 visible, 0 fog) as grid_width x grid_height cells; all ones when the
// grid was never computed. A seat of 8 or more is an InternalFault.
std::vector<std::uint8_t> fow_cells(const Game& game, std::size_t seat);

// "ground", "hill", "mountain" or "slope" at a world position; "ground" off the grid.
const char* terrain_name_at(const Map& map, float x, float y);

}  // namespace kestavor
