/*
 * Turns action values that are already plain C++ data into PlayerCommands for one seat. Unit rows
 * go through UnitRowCommands: add() is called per row and sorts each into a single command or an
 * attack-move group, and finish() joins the two lists. Building rows and dictionaries need no such
 * state, so free functions build their commands directly. Coordinates pass through
 * clamp_world_coord on both routes, and unknown names come back as nullopt for the caller to
 * report.
 */
#include "actions.h"

#include <array>
#include <bit>
#include <functional>
#include <utility>

namespace kestavor {

namespace {

// 0..1, NaN becoming 0 (see clamp_world_coord).
float clamp_unit_fraction(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

struct NamedDictType {
  std::string_view name;
  CommandDictType type;
};
constexpr std::array<NamedDictType, kCommandDictTypeCount> kDictTypes = {{
    {"move", CommandDictType::Move},
    {"halt", CommandDictType::Halt},
    {"attack_unit", CommandDictType::AttackUnit},
    {"attack_move", CommandDictType::AttackMove},
    {"toggle_spawn", CommandDictType::ToggleSpawn},
    {"upgrade", CommandDictType::Upgrade},
}};

// In UpgradeType order.
constexpr std::array<std::string_view, kUpgradeTypeCount> kUpgradeNames = {
    "SpawnRate", "WeaponDamage", "Armor", "MoveSpeed", "MiningRate", "HealingAura"};

}  // namespace

float clamp_world_coord(float v) {
  // The negated test catches NaN, for which every comparison is false, and also turns -0.0 into
  // +0.0.
  if (!(v > 0.0f)) return 0.0f;
  return v < kWorldWidth ? v : kWorldWidth;
}

// For example, (0.5, 1.7) becomes (0.5, 1.0) as fractions and then (1250, 2500) in the world.
Vec2 unit_row_target(float tx_norm, float ty_norm) {
  const float x = clamp_unit_fraction(tx_norm) * kWorldWidth;
  const float y = clamp_unit_fraction(ty_norm) * kWorldHeight;
  return {clamp_world_coord(x), clamp_world_coord(y)};
}

std::size_t UnitRowCommands::PointKeyHash::operator()(const PointKey& k) const noexcept {
  return std::hash<std::uint64_t>{}(k.bits);
}

void UnitRowCommands::add(EntityId unit_id, const UnitActionRow& row) {
  const std::int32_t action = row.action_type;
  if (action < 1 || action > 4) return;
  const Vec2 p = unit_row_target(row.tx_norm, row.ty_norm);
  switch (action) {
    case 1:
      commands_.push_back({seat_, MoveUnit{unit_id, p}});
      break;
    case 2: {
      // x fills the high 32 bits and y the low 32. Clamping has already removed NaN and -0.0, so
      // equal coordinates have equal bits here.
      const PointKey key{(std::uint64_t{std::bit_cast<std::uint32_t>(p.x)} << 32) |
                         std::bit_cast<std::uint32_t>(p.y)};
      // The map stores an index, not a pointer, because groups_ may reallocate as it grows. Points
      // A, B, A give indexes 0, 1, 0: the third row finds the existing entry and joins group 0.
      const auto [it, inserted] = group_of_.try_emplace(key, groups_.size());
      if (inserted) groups_.push_back(AttackMoveGroup{{}, p});
      groups_[it->second].unit_ids.push_back(unit_id);
      break;
    }
    case 3:
      commands_.push_back({seat_, HaltUnit{unit_id}});
      break;
    case 4:
      // Zero or a negative number yields no command, so a negative value does not reach the cast
      // to an id.
      if (row.target_slot > 0)
        commands_.push_back({seat_, AttackUnit{unit_id, static_cast<EntityId>(row.target_slot)}});
      break;
  }
}

std::vector<PlayerCommand> UnitRowCommands::finish() {
  std::vector<PlayerCommand> out = std::move(commands_);
  for (AttackMoveGroup& g : groups_) out.push_back({seat_, std::move(g)});
  // A moved-from vector has unspecified contents, hence the explicit clear. groups_ and group_of_
  // must be emptied together, since the map's indexes point into groups_.
  commands_.clear();
  groups_.clear();
  group_of_.clear();
  return out;
}

void append_building_row_commands(EntityId building_id, const BuildingActionRow& row, Seat seat,
                                  std::vector<PlayerCommand>& out) {
  // The two fields are independent, so one row can yield two commands: (-1, 3) turns spawning off
  // and then orders upgrade number 2, Armor.
  if (row.toggle_spawn != 0) out.push_back({seat, ToggleSpawn{building_id, row.toggle_spawn > 0}});
  if (row.upgrade_type >= 1 && row.upgrade_type <= 6)
    out.push_back({seat, Upgrade{building_id, static_cast<UpgradeType>(row.upgrade_type - 1)}});
}

std::vector<EntityId> owned_building_ids(const std::vector<Building>& buildings, std::size_t seat,
                                         std::size_t limit) {
  std::vector<EntityId> ids;
  for (const Building& b : buildings) {
    // Tested before the push, so a limit of 0 returns an empty list.
    if (ids.size() >= limit) break;
    if (b.owner == seat) ids.push_back(b.id);
  }
  return ids;
}

std::optional<CommandDictType> command_dict_type(std::string_view name) {
  for (const NamedDictType& t : kDictTypes)
    if (t.name == name) return t.type;
  return std::nullopt;
}

std::optional<UpgradeType> upgrade_from_name(std::string_view name) {
  // The index found is cast straight to UpgradeType, so reordering kUpgradeNames would silently
  // change which upgrade a name orders.
  for (std::size_t i = 0; i < kUpgradeNames.size(); ++i)
    if (kUpgradeNames[i] == name) return static_cast<UpgradeType>(i);
  return std::nullopt;
}

// Takes the fields by value so that the unit_ids list can be moved into the group.
PlayerCommand command_from_dict(CommandDictType type, CommandDictFields f, Seat seat) {
  const Vec2 target{clamp_world_coord(f.x), clamp_world_coord(f.y)};
  switch (type) {
    case CommandDictType::Move:
      return {seat, MoveUnit{f.unit_id, target}};
    case CommandDictType::Halt:
      return {seat, HaltUnit{f.unit_id}};
    case CommandDictType::AttackUnit:
      return {seat, AttackUnit{f.unit_id, f.target_id}};
    case CommandDictType::AttackMove:
      return {seat, AttackMoveGroup{std::move(f.unit_ids), target}};
    case CommandDictType::ToggleSpawn:
      return {seat, ToggleSpawn{f.building_id, f.on}};
    case CommandDictType::Upgrade:
      return {seat, Upgrade{f.building_id, f.upgrade}};
  }
  // Reached only when type holds a value outside the enumerators.
  return {seat, HaltUnit{f.unit_id}};
}

}  // namespace kestavor
