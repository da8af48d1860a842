// The two forms in which Python orders a seat, once their Python values have been read:
// action rows (unit rows addressed by slot row, building rows by the seat's building order)
// and command dictionaries (units and buildings named by id). Turns them into the
// PlayerCommands the stepping paths queue. Pure: reads its arguments, writes only the
// returned commands. The Python side (actions_py.h) reads the objects and calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game.h"
#include "types.h"

namespace kestavor {

// Unit row (action_type, tx_norm, ty_norm, target_slot). action_type: 0 skip, 1 move,
// 2 attack-move, 3 halt, 4 attack target_slot (a raw EntityId, not a row); others skip.
struct UnitActionRow {
  std::int32_t action_type = 0;
  float tx_norm = 0.0f;  // fraction of the world width
  float ty_norm = 0.0f;  // fraction of the world height
  std::int32_t target_slot = 0;
};

// Building row (toggle_spawn, upgrade_type). toggle_spawn: 0 leave, > 0 on, < 0 off;
// upgrade_type: 0 none, 1..6 the UpgradeType number plus one; others none.
struct BuildingActionRow {
  std::int32_t toggle_spawn = 0;
  std::int32_t upgrade_type = 0;
};

// Clamps a world coordinate to 0..2500. A NaN becomes 0: a NaN target would reach the
// simulation and abort a later distance comparison.
float clamp_world_coord(float v);

// The target point of a unit row: each fraction clamped to 0..1, scaled by 2500, clamped
// once more to 0..2500, in floats.
Vec2 unit_row_target(float tx_norm, float ty_norm);

// Collects one seat's unit-row commands: row commands in row order, then one AttackMoveGroup
// per distinct attack-move point (bit-for-bit equal coordinates share a group), groups in the
// order their point first appeared. Even a single attack-move row becomes a group.
class UnitRowCommands {
 public:
  explicit UnitRowCommands(Seat seat) : seat_(seat) {}

  // The row of the unit `unit_id` (the id standing in its slot row).
  void add(EntityId unit_id, const UnitActionRow& row);
  // The row commands followed by the group commands; the builder is left empty.
  std::vector<PlayerCommand> finish();

 private:
  struct PointKey {
    std::uint64_t bits = 0;
    friend bool operator==(const PointKey&, const PointKey&) = default;
  };
  struct PointKeyHash {
    std::size_t operator()(const PointKey& k) const noexcept;
  };

  Seat seat_;
  std::vector<PlayerCommand> commands_;
  std::vector<AttackMoveGroup> groups_;                               // first-appearance order
  std::unordered_map<PointKey, std::size_t, PointKeyHash> group_of_;  // point -> groups_ index
};

// Appends the commands of one building row for the building `building_id`: ToggleSpawn when
// toggle_spawn is not 0, then Upgrade when upgrade_type is 1..6.
void append_building_row_commands(EntityId building_id, const BuildingActionRow& row, Seat seat,
                                  std::vector<PlayerCommand>& out);

// Ids of the first `limit` buildings of the seat, in building-list order.
std::vector<EntityId> owned_building_ids(const std::vector<Building>& buildings, std::size_t seat,
                                         std::size_t limit);

// --- Command dictionaries --------------------------------------------------------------------

enum class CommandDictType : std::uint8_t {
  Move = 0,
  Halt = 1,
  AttackUnit = 2,
  AttackMove = 3,
  ToggleSpawn = 4,
  Upgrade = 5,
};
inline constexpr std::size_t kCommandDictTypeCount = 6;

// "move", "halt", "attack_unit", "attack_move", "toggle_spawn", "upgrade"; exact match.
std::optional<CommandDictType> command_dict_type(std::string_view name);

// "SpawnRate", "WeaponDamage", "Armor", "MoveSpeed", "MiningRate", "HealingAura"; exact match.
std::optional<UpgradeType> upgrade_from_name(std::string_view name);

// The fields of one command dictionary as read for its type; fields the type does not read
// keep their defaults.
struct CommandDictFields {
  EntityId unit_id = 0;
  EntityId target_id = 0;
  EntityId building_id = 0;
  std::vector<EntityId> unit_ids;
  float x = 0.0f;
  float y = 0.0f;
  bool on = false;
  UpgradeType upgrade = UpgradeType::SpawnRate;
};

// The command of a dictionary of the given type for the seat; x and y clamped to the world.
PlayerCommand command_from_dict(CommandDictType type, CommandDictFields fields, Seat seat);

}  // namespace kestavor
