// The replay file: everything needed to rebuild and re-run a recorded Game (seed, map and
// scenario settings, per-seat economy and starting buffs), free-form caller metadata, every
// command list the Game was handed while it recorded, and the state checksums it logged, so a
// re-run can be checked tick by tick.
//
// The file is one compact JSON object (no whitespace, no trailing newline) with the keys in
// the declaration order of Replay. Unlike observations, replays name enumerations: commands
// are objects keyed by their variant name, upgrades, stances, spacings, win conditions and
// star tiers are written as their variant names. Saving never throws: every failure, from
// directory creation to the final rename, comes back as an error message, and a failed save
// leaves an existing replay (a regular file of one name in a writable directory) untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game.h"
#include "map.h"
#include "star.h"

namespace kestavor {

class JsonWriter;

// Caller metadata: text keys to text values. Keys are unique; the pairs keep the order in
// which their keys first appeared, which is the order of the written object.
using ReplayMetadata = std::vector<std::pair<std::string, std::string>>;

struct Replay {
  std::uint64_t seed = 0;
  TerrainConfig terrain_cfg;
  ScenarioConfig scenario_cfg;
  std::vector<std::int32_t> base_income;               // by seat
  std::vector<std::int32_t> extra_starting_resources;  // by seat
  std::vector<PlayerBuffs> starting_buffs;             // by seat
  std::uint64_t num_map_players = 0;
  std::vector<std::uint64_t> player_session_indices;
  ReplayMetadata metadata;
  std::vector<Frame> frames;  // recording order
  std::vector<ChecksumEntry> checksums;

  // Takes every part as given. Frames and checksums keep their order and values. A metadata
  // key given more than once is kept once, at its first position, with its last value, as a
  // map filled in that order would hold it.
  static Replay assemble(std::uint64_t seed, TerrainConfig terrain_cfg, ScenarioConfig scenario_cfg,
                         std::vector<std::int32_t> base_income,
                         std::vector<std::int32_t> extra_starting_resources,
                         std::vector<PlayerBuffs> starting_buffs, std::uint64_t num_map_players,
                         std::vector<std::uint64_t> player_session_indices, ReplayMetadata metadata,
                         std::vector<Frame> frames, std::vector<ChecksumEntry> checksums);

  // The whole file's JSON object.
  void serialize(JsonWriter& w) const;
};

// Writes the replay to `path`, creating missing parent directories. std::nullopt on success,
// otherwise the error message; never throws.
std::optional<std::string> save_replay_file(const Replay& replay, const std::string& path) noexcept;

// ---------------------------------------------------------------------------------------------
// Writers of the pieces. The ones named after a key write that key and its value; the others
// write one value (object or array).

void serialize_target(JsonWriter& w, Vec2 target);                      // "target":{"x","y"}
void encode_unit_ids(JsonWriter& w, const std::vector<EntityId>& ids);  // "unit_ids":[...]
void serialize_command(JsonWriter& w, const Command& command);          // {"Variant":{...}}
void serialize_player_command(JsonWriter& w, const PlayerCommand& pc);  // {"player","command"}
void serialize_replay_commands(JsonWriter& w, const std::vector<PlayerCommand>& commands);
void serialize_frame(JsonWriter& w, const Frame& frame);  // {"tick","commands"}
void serialize_frames(JsonWriter& w, const std::vector<Frame>& frames);

void serialize_terrain_config(JsonWriter& w, const TerrainConfig& cfg);  // the object
void serialize_terrain_cfg(JsonWriter& w, const TerrainConfig& cfg);     // "terrain_cfg":{...}
void serialize_star_count_config(
    JsonWriter& w, const std::optional<std::vector<std::pair<StarTier, std::uint32_t>>>& cfg);

void serialize_scenario_config(JsonWriter& w, const ScenarioConfig& cfg);  // the object
void serialize_scenario_cfg(JsonWriter& w, const ScenarioConfig& cfg);     // "scenario_cfg":{...}
void serialize_win_condition(JsonWriter& w, WinCondition wc);              // "win_condition":"..."

void serialize_starting_buffs(JsonWriter& w, const std::vector<PlayerBuffs>& buffs);
void serialize_checksums(JsonWriter& w, const std::vector<ChecksumEntry>& checksums);
void serialize_metadata(JsonWriter& w, const ReplayMetadata& metadata);

// Variant names as written in replays.
const char* command_variant_name(const Command& command);
const char* stance_name(Stance s);
const char* spacing_name(Spacing s);
const char* win_condition_name(WinCondition wc);
const char* star_tier_name(StarTier t);

}  // namespace kestavor
