// The whole state of one match: the map, every entity, the per-seat economy and records, the
// command queues, the caches and scratch buffers the tick reuses, the random generator, the
// recording logs and the outcome. All records are plain values with public fields that the
// simulation modules read and write directly; a Game shares nothing with another Game.
//
// Ids: one counter, next_id, serves units, buildings, stars and dropped items. Construction
// gives seat s's eight buildings 8s .. 8s+7 and the map's stars 8N, 8N+1, ...; every later
// entity takes next_id when it is appended. Ids are never reused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "combat.h"
#include "entity.h"
#include "fow.h"
#include "map.h"
#include "pathfinding.h"
#include "rng.h"
#include "star.h"
#include "types.h"

namespace kestavor {

// ---------------------------------------------------------------------------------------------
// Entity records

struct Unit {
  std::optional<Vec2> dest;           // ordered point (move, attack-move, patrol leg, group centre)
  std::optional<EntityId> target_id;  // unit, building or star it attacks
  std::optional<Vec2> return_pos;     // where it stood when it picked a target on its own
  std::optional<Vec2> patrol_point;   // other end of a patrol; swapped with dest on arrival
  std::optional<Vec2> formation_offset;  // slot offset from dest in a group move
  EntityId id = 0;
  std::int32_t hp = 0;
  Vec2 pos;
  std::uint32_t attack_cooldown = 0;
  float facing = 0.0f;            // radians: 0 toward smaller y, pi/2 toward larger x
  std::uint32_t swing_ticks = 0;  // melee swing ticks left; no movement while not 0
  std::int32_t last_hit_tick = 0;
  Vec2 prev_pos;  // position at the start of the current tick's movement
  bool attack_moving = false;
  Stance stance = Stance::Attack;
  Spacing spacing = Spacing::Normal;
  UnitType unit_type = UnitType::Square;
  Seat owner = 0;
};

struct Building {
  Vec2 pos;                                                    // centre
  std::array<std::uint32_t, kUpgradeTypeCount> upgrades = {};  // levels by UpgradeType
  EntityId id = 0;
  std::int32_t hp = 0;
  std::uint32_t spawn_progress = 0;
  std::int32_t fire_cooldown = 0;  // ArrowTower only
  Seat owner = 0;
  BuildingKind kind = BuildingKind::Squarracks;
  bool spawn_toggle = false;
};

struct Star {
  Vec2 pos;
  Vec2 home;  // where it appeared; centre of its leash
  EntityId id = 0;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  std::int32_t melee_cooldown = 0;
  std::int32_t ranged_cooldown = 0;
  std::int32_t last_hit_tick = 0;
  float facing = 0.0f;
  std::uint32_t pulse_charge = 0;
  std::int32_t pulse_cooldown = 0;
  StarTier tier = StarTier::Weak;
  std::optional<Seat> aggressor;  // seat it fights; none while passive
};

struct DroppedItem {
  ItemEffect effect;
  EntityId id = 0;
  Vec2 pos;
  Rarity rarity = Rarity::Common;
};

struct Projectile {
  Vec2 pos;       // current position; where it lands
  Vec2 prev_pos;  // position before the latest advance
  Vec2 vel;       // displacement per tick
  std::int32_t damage = 0;
  std::uint32_t ticks_left = 0;
  std::uint32_t ticks_total = 0;
  float arc_height = 0.0f;
  float building_mult = 0.0f;
  float splash_radius = 0.0f;
  Seat seat = 0;           // firing seat (0 for a star)
  bool is_player = false;  // fired by a seat's unit or tower
  bool from_high_ground = false;
  bool splash = false;
};

// Full hit points of a unit before the owner's hp_mult.
inline constexpr std::int32_t unit_base_hp(UnitType t) { return t == UnitType::Circle ? 60 : 100; }

// Full hit points of a building.
inline constexpr std::int32_t building_max_hp(BuildingKind k) {
  return k == BuildingKind::ArrowTower ? 800 : 1500;
}

// A star as construction and the periodic spawn make it: pos = home, hit points and
// pulse_cooldown by tier, every other counter 0, no aggressor.
Star make_star(Vec2 pos, StarTier tier, EntityId id);

// Producer (military) buildings: Squarracks, Circhery, Triables; the kind number is the
// UnitType produced.
inline constexpr bool is_producer(BuildingKind k) {
  return k == BuildingKind::Squarracks || k == BuildingKind::Circhery ||
         k == BuildingKind::Triables;
}

// ---------------------------------------------------------------------------------------------
// Match settings

struct ScenarioConfig {
  WinCondition win_condition = WinCondition::DestroyMilitaryBuildings;
  std::optional<std::int32_t> starting_resources;  // every seat's hematite instead of 200
  std::uint32_t starting_units_per_player = 0;     // above 0: no buildings, this many Squares
};

struct SeatEconomy {
  std::int32_t base_income = 0;
  float cost_mult = 1.0f;
};

enum class OutcomeKind : std::uint8_t { InProgress = 0, Winner = 1, Draw = 2 };

struct GameOutcome {
  OutcomeKind kind = OutcomeKind::InProgress;
  Seat seat = 0;  // the winner; meaningful only for Winner

  static constexpr GameOutcome in_progress() { return {OutcomeKind::InProgress, 0}; }
  static constexpr GameOutcome winner(Seat s) { return {OutcomeKind::Winner, s}; }
  static constexpr GameOutcome draw() { return {OutcomeKind::Draw, 0}; }
  constexpr bool is_in_progress() const { return kind == OutcomeKind::InProgress; }
  friend bool operator==(const GameOutcome& a, const GameOutcome& b) {
    if (a.kind != b.kind) return false;
    return a.kind != OutcomeKind::Winner || a.seat == b.seat;
  }
};

// ---------------------------------------------------------------------------------------------
// Commands: one order of one seat. The variant index is the command's number.

struct MoveUnit {
  EntityId unit_id = 0;
  Vec2 target;
};
struct AttackMove {
  EntityId unit_id = 0;
  Vec2 target;
};
struct AttackUnit {
  EntityId unit_id = 0;
  EntityId target_id = 0;
};
struct HaltUnit {
  EntityId unit_id = 0;
};
struct ToggleSpawn {
  EntityId building_id = 0;
  bool on = false;
};
struct Upgrade {
  EntityId building_id = 0;
  UpgradeType upgrade = UpgradeType::SpawnRate;
};
struct Patrol {
  EntityId unit_id = 0;
  Vec2 target;
};
struct AttackMoveGroup {
  std::vector<EntityId> unit_ids;
  Vec2 target;
};
struct MoveGroup {
  std::vector<EntityId> unit_ids;
  Vec2 target;
};
struct HaltGroup {
  std::vector<EntityId> unit_ids;
};
struct SetStance {
  EntityId unit_id = 0;
  Stance stance = Stance::Attack;
};
struct SetSpacing {
  EntityId unit_id = 0;
  Spacing spacing = Spacing::Normal;
};
struct EliminatePlayer {
  Seat player = 0;
};

using Command =
    std::variant<MoveUnit, AttackMove, AttackUnit, HaltUnit, ToggleSpawn, Upgrade, Patrol,
                 AttackMoveGroup, MoveGroup, HaltGroup, SetStance, SetSpacing, EliminatePlayer>;
inline constexpr std::size_t kCommandVariantCount = 13;

// Unit orders count toward the per-seat cap; ToggleSpawn, Upgrade and EliminatePlayer do not.
inline bool is_unit_order(const Command& c) {
  return !std::holds_alternative<ToggleSpawn>(c) && !std::holds_alternative<Upgrade>(c) &&
         !std::holds_alternative<EliminatePlayer>(c);
}

struct PlayerCommand {
  Seat player = 0;
  Command command;
};

// One recorded command list, stamped with the tick in which it is applied.
struct Frame {
  Tick tick = 0;
  std::vector<PlayerCommand> commands;
};

// (tick, state hash) entries of the checksum log.
using ChecksumEntry = std::pair<Tick, std::uint64_t>;

// ---------------------------------------------------------------------------------------------
// Tick scratch records

struct CellCoordHash {
  std::size_t operator()(const CellCoord& c) const noexcept {
    const std::uint64_t packed =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.col)) << 32) |
        static_cast<std::uint32_t>(c.row);
    return std::hash<std::uint64_t>{}(packed);
  }
};

// Flow fields by goal cell. Lookups and order-independent pruning only; never iterated in an
// order that reaches the state.
using FlowFieldCache = std::unordered_map<CellCoord, FlowField, CellCoordHash>;

// Fields pruned from the cache, kept for when their goal cell is wanted again: a field is a
// function of its goal cell and the map's grids alone, so taking one back gives what a new
// search would. Only fields known to have been built on `terrain` and `footprint` (the map's
// grids, checked on every use) are kept; oldest first.
struct RetiredFlowFields {
  std::vector<FlowField> fields;
  std::vector<Terrain> terrain;
  std::vector<std::uint8_t> footprint;
  std::size_t grid_width = 0;
  bool trusted = false;  // the cache holds only fields built on these grids
};

// How many units want a goal cell this tick.
struct GoalCount {
  std::int32_t col = 0;
  std::int32_t row = 0;
  std::size_t count = 0;
};

// A unit (by index) that found a target (by id) in the auto-acquire phase.
struct Acquisition {
  std::size_t unit = 0;
  EntityId target = 0;
};

// One unit filed under its 20 x 20 separation cell.
struct SeparationEntry {
  CellCoord key;
  std::size_t unit = 0;
};

// The separation entries laid out by key: a dense table over the tick's range of keys (column
// major, so that table order is key order), each key's (start, count) in separation_cells.
// Only the entries filled by the previous tick (`dirty`) are reset.
struct SeparationBuckets {
  std::vector<GridCell> cells;
  std::vector<std::uint32_t> dirty;   // table entries filled this tick, sorted ascending
  std::vector<std::uint32_t> bucket;  // per unit: its table entry
  std::vector<CellCoord> keys;        // per unit: its key
};

// UpgradeTable (combat.h): per seat, nine levels rebuilt every tick.

// ---------------------------------------------------------------------------------------------
// The game

struct Game {
  // World and entities
  Map map;
  std::vector<Unit> units;                 // spawn order
  std::vector<Building> buildings;         // creation order
  std::vector<Projectile> projectiles;     // in flight
  std::vector<Star> stars;                 // map stars first, then spawned stars
  std::vector<DroppedItem> dropped_items;  // drop order

  // Per seat (entries at or beyond num_players keep their initial values unless stated)
  std::array<PlayerBuffs, kMaxPlayers> buffs;
  std::array<std::int32_t, kMaxPlayers> hematite = {};
  std::array<SeatEconomy, kMaxPlayers> economy;
  std::array<std::uint32_t, kMaxPlayers> scores = {};
  std::array<std::optional<Tick>, kMaxPlayers> eliminated_at;
  std::array<bool, kMaxPlayers> defeated = {};
  std::array<std::vector<std::uint8_t>, kMaxPlayers> fow_grids;       // empty: all visible
  std::array<std::vector<std::uint8_t>, kMaxPlayers> explored_grids;  // empty until updated

  // Commands and logs
  std::vector<PlayerCommand> commands;                  // external queue
  std::vector<PlayerCommand> ai_commands;               // built-in AI queue
  std::optional<std::vector<Frame>> recorded_frames;    // present while recording
  std::optional<std::vector<ChecksumEntry>> checksums;  // present while recording

  // Caches and scratch
  std::unordered_map<EntityId, std::size_t> unit_index;  // id -> index in units
  bool unit_ids_searched = false;  // commands binary-search units instead; unit_index unused
  FlowFieldCache flow_fields;
  RetiredFlowFields retired_flow_fields;
  FlowFieldScratch flow_scratch;
  MountainDistanceField mountain_distance;
  VisionBuckets vision_buckets;
  SpatialGrid unit_grid;           // rebuilt after commands
  UnitGridSnapshot unit_snapshot;  // unit_grid against the current positions, for the searches
  SpatialGrid unit_grid_moved;     // rebuilt after movement
  SpatialGrid building_spatial_grid;
  CombatScratch combat;
  std::vector<std::optional<Vec2>> attack_move_goals;  // by unit index, kept across ticks
  // Per-tick lists refilled by the tick; their contents never carry to the next tick.
  UpgradeTable upgrade_table = {};
  std::vector<CellCoord> goal_cells;
  std::vector<GoalCount> goal_counts;
  std::vector<std::uint8_t> engaged;  // per unit
  std::vector<Vec2> pushes;           // per unit: separation and push-out accumulators
  std::vector<Acquisition> acquisitions;
  std::vector<SeparationEntry> separation_cells;
  SeparationBuckets separation_buckets;

  // Match state
  SeededRng rng{0};
  std::size_t num_players = 2;
  Tick tick = 0;
  EntityId next_id = 0;
  std::optional<Seat> runaway_leader;
  GameOutcome outcome;
  bool buildings_dirty = true;
  WinCondition win_condition = WinCondition::DestroyMilitaryBuildings;

  // Construction. create is the full construction (map generation, then from_map, then the
  // scenario); from_map builds the game on a given map with the default scenario.
  static Game create(std::uint64_t seed, std::size_t num_players, const TerrainConfig& terrain,
                     const ScenarioConfig& scenario, float world_width, float world_height);
  static Game from_map(Map map, std::uint64_t seed);
  // The scenario steps of create after from_map: win condition, starting hematite and the
  // skirmish start (buildings removed, starting Squares placed around each spawn point).
  void apply_scenario(const ScenarioConfig& scenario);

  // Whether the seat still counts as alive under win_condition (read-only).
  bool seat_alive(std::size_t seat) const;

  // Queuing: records the list as a Frame while recording (non-empty lists only), then appends.
  void queue_commands(const std::vector<PlayerCommand>& list);
  void queue_ai_commands(const std::vector<PlayerCommand>& list);
  // Applies one list in order with a per-seat cap on unit orders; finds units as
  // prepare_unit_lookup (game_commands.h) left them to be found, and prepares that again on an
  // elimination.
  void apply_commands(const std::vector<PlayerCommand>& list, std::size_t cap);

  // Advances the match by one tick (named run_tick since `tick` is the tick counter).
  void run_tick();

  // Fog of war.
  void update_fow(std::size_t seat);
  void reveal_all_fow(std::size_t seat);

  // Recording.
  void start_recording();
  std::vector<ChecksumEntry> take_checksums();
  std::vector<Frame> take_frames();
  std::uint64_t checksum() const;
};

}  // namespace kestavor
