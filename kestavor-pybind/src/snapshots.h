// The read-only snapshot classes PyUnit, PyBuilding, PyStar, PyResourceNode and PyDroppedItem:
// plain copies of one entity as one observer sees it, made by the module (never by Python:
// calling a class raises TypeError "No constructor defined for {name}") and read through
// read-only attributes. Fill a snapshot struct and make the object with
//   Ref unit = create(UnitSnapshot{...});
// Nothing in a snapshot refers back to the game.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "classes.h"

namespace kestavor::py {

struct UnitSnapshot {
  std::uint32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::uint8_t unit_type = 0;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  bool has_target = false;
  bool attack_moving = false;
  std::uint32_t attack_cooldown = 0;
  std::uint8_t stance = 0;
  std::uint8_t owner = 0;
  float facing = 0.0f;
  std::int64_t target_id = -1;  // -1: no tracked target
  float dest_x = -1.0f;         // -1.0: no move destination
  float dest_y = -1.0f;
};

struct BuildingSnapshot {
  std::uint32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::uint8_t kind = 0;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  bool spawn_toggle = false;
  std::uint32_t spawn_progress = 0;
  std::array<std::uint32_t, 6> upgrades{};  // UpgradeType order
  bool is_own = false;
  std::uint8_t owner = 0;
};

struct StarSnapshot {
  std::uint32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  std::uint8_t tier = 0;
  bool is_aggroed = false;
};

struct ResourceNodeSnapshot {
  float x = 0.0f;
  float y = 0.0f;
  float richness = 0.0f;
  std::int8_t control = 0;           // +1 the observer, -1 another seat, 0 nobody
  std::int8_t owner_player_id = -1;  // controlling seat, -1 nobody
  bool contested = false;
};

struct DroppedItemSnapshot {
  std::uint32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::string description;
};

template <>
ClassDef& class_def<UnitSnapshot>();
template <>
ClassDef& class_def<BuildingSnapshot>();
template <>
ClassDef& class_def<StarSnapshot>();
template <>
ClassDef& class_def<ResourceNodeSnapshot>();
template <>
ClassDef& class_def<DroppedItemSnapshot>();

}  // namespace kestavor::py
