/*
 * Turns a Replay into one JSON object and saves it. Control runs downward: save_replay_file builds
 * the text in a string, Replay::serialize emits the top-level keys, and the small writers beneath
 * it append their pieces to the same JsonWriter. That writer is the only state they share, so the
 * order of calls alone fixes the layout, and a function that writes a key must be called while an
 * object is open. Replay::assemble stands apart: it takes over the parts of a recording and folds
 * repeated metadata keys before anything is written.
 */
#include "replay.h"

#include <new>
#include <string_view>
#include <type_traits>
#include <variant>

#include "file_io.h"
#include "json.h"

namespace kestavor {
namespace {

// The in-memory buffer starts this large and grows as the replay is written.
constexpr std::size_t kInitialReplayBytes = 128;

// These flags choose, at compile time, which common members serialize_command reads. A type listed
// here must have a member named target, or that branch does not compile; a command in none of the
// flags and none of the dedicated branches would be written as an empty object.
template <typename T>
constexpr bool kHasTarget =
    std::is_same_v<T, MoveUnit> || std::is_same_v<T, AttackMove> || std::is_same_v<T, Patrol> ||
    std::is_same_v<T, AttackMoveGroup> || std::is_same_v<T, MoveGroup>;

template <typename T>
constexpr bool kHasUnitId =
    std::is_same_v<T, MoveUnit> || std::is_same_v<T, AttackMove> || std::is_same_v<T, AttackUnit> ||
    std::is_same_v<T, HaltUnit> || std::is_same_v<T, Patrol> || std::is_same_v<T, SetStance> ||
    std::is_same_v<T, SetSpacing>;

// No type is in both this list and kHasUnitId, so a command carries unit_id or unit_ids but not
// both.
template <typename T>
constexpr bool kHasUnitIds = std::is_same_v<T, AttackMoveGroup> || std::is_same_v<T, MoveGroup> ||
                             std::is_same_v<T, HaltGroup>;

// Writes only the value, so inside an object the caller must have written the key first. An empty
// vector gives [].
template <typename T>
void write_int_array(JsonWriter& w, const std::vector<T>& values) {
  w.begin_array();
  for (const T v : values) w.value(v);
  w.end_array();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

const char* command_variant_name(const Command& command) {
  // Indexed by the variant's position, so the names must stand in the order of Command's
  // alternatives. The assertion ties only their number: reordering the alternatives needs the same
  // reordering here.
  static constexpr const char* kNames[kCommandVariantCount] = {
      "MoveUnit",  "AttackMove", "AttackUnit",      "HaltUnit",  "ToggleSpawn",
      "Upgrade",   "Patrol",     "AttackMoveGroup", "MoveGroup", "HaltGroup",
      "SetStance", "SetSpacing", "EliminatePlayer"};
  static_assert(std::variant_size_v<Command> == kCommandVariantCount);
  return kNames[command.index()];
}

// Whatever is not Defensive is written as Attack, so a further stance would need its own branch.
const char* stance_name(Stance s) { return s == Stance::Defensive ? "Defensive" : "Attack"; }

const char* spacing_name(Spacing s) { return s == Spacing::Tactical ? "Tactical" : "Normal"; }

const char* win_condition_name(WinCondition wc) {
  switch (wc) {
    case WinCondition::DestroyMilitaryBuildings:
      return "DestroyMilitaryBuildings";
    case WinCondition::EliminateAllUnits:
      return "EliminateAllUnits";
    case WinCondition::Never:
      return "Never";
  }
  // Reached only by a value outside the cases above, which then shares the first case's name, so
  // the caller still gets a valid string.
  return "DestroyMilitaryBuildings";
}

const char* star_tier_name(StarTier t) {
  switch (t) {
    case StarTier::Weak:
      return "Weak";
    case StarTier::Medium:
      return "Medium";
    case StarTier::Strong:
      return "Strong";
  }
  // As in win_condition_name, a value outside the cases still gets a name, here that of the last
  // case.
  return "Strong";
}

// ---------------------------------------------------------------------------------------------
// Commands and frames

void serialize_target(JsonWriter& w, Vec2 target) {
  w.key("target").begin_object();
  w.key("x").value(target.x);
  w.key("y").value(target.y);
  w.end_object();
}

void encode_unit_ids(JsonWriter& w, const std::vector<EntityId>& ids) {
  w.key("unit_ids");
  write_int_array(w, ids);
}

// Nests two objects: the outer one has the variant name as its single key, the inner one holds the
// command's members. A HaltUnit for unit 7 becomes {"HaltUnit":{"unit_id":7}}.
void serialize_command(JsonWriter& w, const Command& command) {
  w.begin_object();
  w.key(command_variant_name(command)).begin_object();
  std::visit(
      [&w](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // The order of these tests is the order of the keys in the file. They must be if
        // constexpr: the lambda is instantiated for each alternative, and a plain if would have to
        // compile c.unit_id for types that lack it.
        if constexpr (kHasUnitId<T>) w.key("unit_id").value(c.unit_id);
        if constexpr (kHasUnitIds<T>) encode_unit_ids(w, c.unit_ids);
        if constexpr (kHasTarget<T>) serialize_target(w, c.target);
        if constexpr (std::is_same_v<T, AttackUnit>) w.key("target_id").value(c.target_id);
        if constexpr (std::is_same_v<T, ToggleSpawn>) {
          w.key("building_id").value(c.building_id);
          w.key("on").value(c.on);
        }
        if constexpr (std::is_same_v<T, Upgrade>) {
          w.key("building_id").value(c.building_id);
          w.key("upgrade");
          serialize_upgrade_type(w, c.upgrade);
        }
        if constexpr (std::is_same_v<T, SetStance>) w.key("stance").value(stance_name(c.stance));
        if constexpr (std::is_same_v<T, SetSpacing>) {
          w.key("spacing").value(spacing_name(c.spacing));
        }
        if constexpr (std::is_same_v<T, EliminatePlayer>) w.key("player").value(c.player);
      },
      command);
  w.end_object();
  w.end_object();
}

void serialize_player_command(JsonWriter& w, const PlayerCommand& pc) {
  w.begin_object();
  w.key("player").value(pc.player);
  w.key("command");
  serialize_command(w, pc.command);
  w.end_object();
}

void serialize_replay_commands(JsonWriter& w, const std::vector<PlayerCommand>& commands) {
  w.key("commands").begin_array();
  for (const PlayerCommand& pc : commands) serialize_player_command(w, pc);
  w.end_array();
}

void serialize_frame(JsonWriter& w, const Frame& frame) {
  w.begin_object();
  w.key("tick").value(frame.tick);
  serialize_replay_commands(w, frame.commands);
  w.end_object();
}

void serialize_frames(JsonWriter& w, const std::vector<Frame>& frames) {
  w.key("frames").begin_array();
  for (const Frame& f : frames) serialize_frame(w, f);
  w.end_array();
}

// ---------------------------------------------------------------------------------------------
// Settings

void serialize_star_count_config(
    JsonWriter& w, const std::optional<std::vector<std::pair<StarTier, std::uint32_t>>>& cfg) {
  // The key is written in both cases, so an absent config (null) stays distinct from a present but
  // empty one ([]).
  w.key("star_count_config");
  if (!cfg.has_value()) {
    w.null();
    return;
  }
  w.begin_array();
  for (const auto& [tier, count] : *cfg) {
    // A pair is a two-element array, not a key with a value, so list order and repeated tiers
    // survive. Three Strong stars give ["Strong",3].
    w.begin_array().value(star_tier_name(tier)).value(count).end_array();
  }
  w.end_array();
}

void serialize_terrain_config(JsonWriter& w, const TerrainConfig& cfg) {
  w.begin_object();
  w.key("hill_scatter").value(cfg.hill_scatter);
  w.key("hill_passes").value(cfg.hill_passes);
  w.key("hill_born_frac").value(cfg.hill_born_frac);
  w.key("hill_survive_frac").value(cfg.hill_survive_frac);
  // The cast fixes the type handed to the writer, whatever integer type the field itself has.
  w.key("hill_min_blob").value(static_cast<std::uint64_t>(cfg.hill_min_blob));
  w.key("mountain_scatter").value(cfg.mountain_scatter);
  w.key("mountain_passes").value(cfg.mountain_passes);
  w.key("mountain_born_frac").value(cfg.mountain_born_frac);
  w.key("mountain_survive_frac").value(cfg.mountain_survive_frac);
  w.key("mountain_min_blob").value(static_cast<std::uint64_t>(cfg.mountain_min_blob));
  w.key("kernel_radius").value(cfg.kernel_radius);
  w.key("hill_coverage_pct").value(cfg.hill_coverage_pct);
  w.key("mountain_coverage_pct").value(cfg.mountain_coverage_pct);
  w.key("flat_terrain").value(cfg.flat_terrain);
  w.key("resource_node_count").value(cfg.resource_node_count);
  serialize_star_count_config(w, cfg.star_count_config);
  w.key("symmetric_two_player").value(cfg.symmetric_two_player);
  w.end_object();
}

void serialize_terrain_cfg(JsonWriter& w, const TerrainConfig& cfg) {
  w.key("terrain_cfg");
  serialize_terrain_config(w, cfg);
}

void serialize_win_condition(JsonWriter& w, WinCondition wc) {
  w.key("win_condition").value(win_condition_name(wc));
}

void serialize_scenario_config(JsonWriter& w, const ScenarioConfig& cfg) {
  w.begin_object();
  serialize_win_condition(w, cfg.win_condition);
  w.key("starting_resources").value(cfg.starting_resources);
  w.key("starting_units_per_player").value(cfg.starting_units_per_player);
  w.end_object();
}

void serialize_scenario_cfg(JsonWriter& w, const ScenarioConfig& cfg) {
  w.key("scenario_cfg");
  serialize_scenario_config(w, cfg);
}

// An element's index is its seat, so b.serialize has to append exactly one value for each entry.
void serialize_starting_buffs(JsonWriter& w, const std::vector<PlayerBuffs>& buffs) {
  w.key("starting_buffs").begin_array();
  for (const PlayerBuffs& b : buffs) b.serialize(w);
  w.end_array();
}

// Each entry becomes a two-element array, tick first, in the order of the vector.
void serialize_checksums(JsonWriter& w, const std::vector<ChecksumEntry>& checksums) {
  w.key("checksums").begin_array();
  for (const auto& [tick, hash] : checksums) w.begin_array().value(tick).value(hash).end_array();
  w.end_array();
}

// Repeated keys are not looked for here; uniqueness comes from Replay::assemble. A Replay filled
// in directly must keep its keys unique itself, or the object would hold a key twice.
void serialize_metadata(JsonWriter& w, const ReplayMetadata& metadata) {
  w.key("metadata").begin_object();
  for (const auto& [k, v] : metadata) w.key(k).value(v);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------
// The record and the file

Replay Replay::assemble(std::uint64_t seed, TerrainConfig terrain_cfg, ScenarioConfig scenario_cfg,
                        std::vector<std::int32_t> base_income,
                        std::vector<std::int32_t> extra_starting_resources,
                        std::vector<PlayerBuffs> starting_buffs, std::uint64_t num_map_players,
                        std::vector<std::uint64_t> player_session_indices, ReplayMetadata metadata,
                        std::vector<Frame> frames, std::vector<ChecksumEntry> checksums) {
  // A map holds each key once: fold repeats into the first occurrence, last value winning.
  // Metadata is a handful of entries, so the quadratic search is cheaper than hashing.
  ReplayMetadata unique;
  unique.reserve(metadata.size());
  // The pairs (a,1), (b,2), (a,3) end as (a,3), (b,2). metadata is this function's own parameter,
  // so its strings can be moved from, and a key is moved only after the search comparing against
  // it has ended.
  for (auto& [k, v] : metadata) {
    auto it = unique.begin();
    while (it != unique.end() && it->first != k) ++it;
    if (it == unique.end()) {
      unique.emplace_back(std::move(k), std::move(v));
    } else {
      it->second = std::move(v);
    }
  }
  // Initialisation goes by position, so this list must follow the declaration order of Replay's
  // members. base_income and extra_starting_resources have the same type, so swapping them would
  // still compile.
  return Replay{seed,
                std::move(terrain_cfg),
                scenario_cfg,
                std::move(base_income),
                std::move(extra_starting_resources),
                std::move(starting_buffs),
                num_map_players,
                std::move(player_session_indices),
                std::move(unique),
                std::move(frames),
                std::move(checksums)};
}

// Some writers emit their own key and others only a value; for the latter the key is written here
// just before the call. Reordering these calls changes the file's key order.
void Replay::serialize(JsonWriter& w) const {
  w.begin_object();
  w.key("seed").value(seed);
  serialize_terrain_cfg(w, terrain_cfg);
  serialize_scenario_cfg(w, scenario_cfg);
  w.key("base_income");
  write_int_array(w, base_income);
  w.key("extra_starting_resources");
  write_int_array(w, extra_starting_resources);
  serialize_starting_buffs(w, starting_buffs);
  w.key("num_map_players").value(num_map_players);
  w.key("player_session_indices");
  write_int_array(w, player_session_indices);
  serialize_metadata(w, metadata);
  serialize_frames(w, frames);
  serialize_checksums(w, checksums);
  w.end_object();
}

// The text is complete in memory before write_file_whole is called, so an exception during
// serialization leaves the disk untouched. Being noexcept, the function would end the program if
// an exception escaped, hence the catch-all handler.
std::optional<std::string> save_replay_file(const Replay& replay,
                                            const std::string& path) noexcept {
  try {
    std::string json;
    json.reserve(kInitialReplayBytes);
    JsonWriter w(json);
    replay.serialize(w);
    // Errors from writing come back as a value and are passed on unchanged; the handlers below
    // deal only with exceptions.
    return write_file_whole(path, json);
  } catch (const std::bad_alloc&) {
    // Handled apart so that a failed allocation can be told from other exceptions, which share the
    // general message.
    return std::string("out of memory");
  } catch (...) {
    // Short enough for the string's inline buffer, so reporting cannot throw again.
    return std::string("write failed");
  }
}

}  // namespace kestavor
