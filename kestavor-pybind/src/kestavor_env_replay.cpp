/*
 * Writes the environment's recording to a replay file: checksums and frames are taken from the
 * current game and joined with its seed, map settings and incomes.
 */
#include <utility>

#include "env_state.h"
#include "metadata_json.h"
#include "replay.h"

namespace kestavor {

bool save_env_replay(EnvState& env, const std::string& path, std::string_view metadata_json) {
  if (!env.game) return false;
  Game& game = *env.game;
  std::vector<ChecksumEntry> checksums = game.take_checksums();
  std::vector<Frame> frames = game.take_frames();
  // Runs before the save, so recording restarts whether or not the file gets written.
  game.start_recording();

  // Metadata that does not parse becomes an empty map; the replay is still saved.
  ReplayMetadata metadata = parse_string_map_json(metadata_json).value_or(ReplayMetadata{});
  // The per-seat lists describe two seats whatever the seat count: seat 1 as the AI seat of
  // the two-seat handicap.
  const bool handicap = env.builtin_ai && env.builtin_ai_handicap;
  std::vector<std::int32_t> base_incomes = {env.base_income,
                                            handicap ? kHandicapBaseIncome : env.base_income};
  std::vector<std::int32_t> extra_resources = {0, handicap ? kHandicapExtraHematite : 0};
  const Replay replay =
      Replay::assemble(env.current_seed, env.terrain_cfg, env.scenario_cfg, std::move(base_incomes),
                       std::move(extra_resources), {}, 0, {}, std::move(metadata),
                       std::move(frames), std::move(checksums));
  // A filled optional from the save means failure.
  return !save_replay_file(replay, path).has_value();
}

}  // namespace kestavor
