// One seat's observation of a live Game, the BotGameObs that a bot receives as JSON and that
// the tensor observations are built from. Assembly is a pure read of the Game: the seat's own
// units and buildings in full, other seats' units and buildings, stars and dropped items only
// where they stand on a cell the seat sees now, every resource node with its control and
// whether units of two seats stand near it, and the seat's totals and the match outcome.
//
// Enemy rows hide what the owner alone knows: orders (has_target, attack_moving, target_id,
// destination) and production (spawn toggle, progress, upgrade levels) are written as their
// neutral values. max_hp columns are the fixed bases of the type or kind, never the unit's
// item-raised maximum.
//
// Visibility here reads the seat's visible grid with its own cell rule (unsigned, saturating:
// positions left of or above the world fall into column or row 0); an empty grid, a seat whose
// fog was never computed, sees everything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fault.h"
#include "numeric.h"
#include "types.h"

namespace kestavor {

class JsonWriter;
struct Game;
struct Unit;
struct Building;
struct Star;
struct DroppedItem;
struct ResourceNode;

struct BotUnit {
  EntityId id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::uint8_t unit_type = 0;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  bool has_target = false;  // a move destination or a tracked target
  bool attack_moving = false;
  Seat owner = 0;
  float facing = 0.0f;
  std::int64_t target_id = -1;  // -1: none
  float dest_x = -1.0f;         // -1.0, -1.0: no destination
  float dest_y = -1.0f;

  void serialize(JsonWriter& w) const;
};

struct BotBuilding {
  EntityId id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::uint8_t kind = 0;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  bool spawn_toggle = false;
  std::uint32_t spawn_progress = 0;
  std::array<std::uint32_t, kUpgradeTypeCount> upgrades = {};
  Seat owner = 0;

  void serialize(JsonWriter& w) const;
};

struct BotResourceNode {
  float x = 0.0f;
  float y = 0.0f;
  float richness = 0.0f;
  std::optional<Seat> controlled_by;  // absent: neutral
  bool contested = false;             // units of two or more seats within 120

  void serialize(JsonWriter& w) const;
};

struct BotStar {
  EntityId id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  std::uint8_t tier = 0;

  void serialize(JsonWriter& w) const;
};

// The payload columns carry only what the item's kind has: 255, 0.0 and 0 otherwise.
struct BotItem {
  EntityId id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::uint8_t kind_id = 0;
  std::uint8_t unit_type = 255;
  float value_f = 0.0f;
  std::int32_t value_i = 0;
  std::uint8_t rarity = 0;

  void serialize(JsonWriter& w) const;
};

inline constexpr std::uint8_t kNoUnitType = 255;

// Fields in declaration order, which is also their JSON order.
struct BotGameObs {
  Tick tick = 0;
  Seat player_slot = 0;
  std::int32_t resources = 0;
  std::vector<BotUnit> my_units;
  std::vector<BotBuilding> my_buildings;
  std::vector<BotUnit> enemy_units;
  std::vector<BotBuilding> enemy_buildings;
  std::vector<BotResourceNode> resource_nodes;
  std::vector<BotStar> stars;
  std::vector<BotItem> dropped_items;
  std::uint32_t items_collected = 0;
  bool game_over = false;
  std::int8_t winner_slot = -1;       // -1: no winner (in progress or a draw)
  std::vector<std::uint32_t> scores;  // the first num_players seats
  std::uint32_t my_score = 0;         // 0 for a seat at or beyond num_players
  std::uint32_t elapsed_ticks = 0;    // always equal to tick

  // Appends the compact JSON object to `out`, reserving room for all rows first. Writing
  // into memory cannot fail.
  void serialize(std::string& out) const;
};

// Seat s's observation. A seat of 8 or more is an internal fault.
BotGameObs build_bot_obs(const Game& game, Seat seat);

// ---------------------------------------------------------------------------------------------
// Pieces of the assembly, each usable on its own.

// A seat's visible grid with the map geometry needed to look positions up in it.
struct FogView {
  std::span<const std::uint8_t> visible;  // row-major; empty: everything visible
  float cell_size = kCellSize;
  std::size_t grid_width = 0;
  std::size_t grid_height = 0;
};

// Whether (x, y) lies on a visible cell. A non-empty grid shorter than the cell it is asked
// about is an internal fault. Inline: the tensor observations ask it for every other seat's
// unit on every step.
inline bool obs_position_visible(const FogView& fog, float x, float y) {
  if (fog.visible.empty()) return true;
  const std::size_t col = trunc_usize(x / fog.cell_size);
  const std::size_t row = trunc_usize(y / fog.cell_size);
  if (row >= fog.grid_height || col >= fog.grid_width) return false;
  const std::size_t index = row * fog.grid_width + col;
  check_invariant(index < fog.visible.size(), "visible grid index out of range");
  return fog.visible[index] != 0;
}

// Whether units of two distinct seats (any seats, fog ignored) stand within 120 of (nx, ny);
// the walk stops at the second owner. A counted unit whose owner is 8 or more is a fault.
bool node_contested(float nx, float ny, const std::vector<Unit>& units);

BotUnit own_unit_row(const Unit& u);
BotUnit enemy_unit_row(const Unit& u);
BotBuilding own_building_row(const Building& b);
BotBuilding enemy_building_row(const Building& b);
BotStar star_row(const Star& s);
BotItem item_row(const DroppedItem& item);

// Single passes over one Game list each, keeping list order.
std::vector<BotUnit> collect_own_units_obs(const std::vector<Unit>& units, Seat seat);
std::vector<BotUnit> collect_visible_enemy_units_obs(const std::vector<Unit>& units, Seat seat,
                                                     const FogView& fog);
std::vector<BotBuilding> collect_own_buildings_obs(const std::vector<Building>& buildings,
                                                   Seat seat);
std::vector<BotBuilding> collect_visible_enemy_buildings_obs(const std::vector<Building>& buildings,
                                                             Seat seat, const FogView& fog);
std::vector<BotStar> collect_visible_stars_obs(const std::vector<Star>& stars, const FogView& fog);
std::vector<BotItem> collect_visible_items_obs(const std::vector<DroppedItem>& items,
                                               const FogView& fog);
// One row per node, in map order; `out` must hold exactly one entry per node.
void resource_node_rows(const std::vector<ResourceNode>& nodes, const std::vector<Unit>& units,
                        std::span<BotResourceNode> out);
std::vector<BotResourceNode> collect_resource_nodes_obs(const std::vector<ResourceNode>& nodes,
                                                        const std::vector<Unit>& units);

// The list writers: the key, then the rows as an array.
void serialize_units_field(JsonWriter& w, std::string_view key, const std::vector<BotUnit>& rows);
void serialize_buildings_field(JsonWriter& w, std::string_view key,
                               const std::vector<BotBuilding>& rows);
void serialize_resource_nodes_field(JsonWriter& w, const std::vector<BotResourceNode>& rows);
void serialize_stars_field(JsonWriter& w, const std::vector<BotStar>& rows);
void serialize_dropped_items_field(JsonWriter& w, const std::vector<BotItem>& rows);

}  // namespace kestavor
