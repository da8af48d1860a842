// Combat: the per-tick combat scratch record and the damage rules shared by the melee phase,
// the Circle and tower volleys and projectile flight. Damage of one phase is accumulated per
// target and applied once at the phase's end; the dead are removed after melee.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "types.h"

namespace kestavor {

struct DestroyedBuilding {
  Seat owner = 0;  // seat of the destroyed military building
};

struct CleaveSwing {
  std::size_t attacker = 0;  // index into units
  Vec2 dir;                  // unit vector from the attacker toward the unit it struck
};

struct ShotRequest {
  std::size_t unit = 0;  // index into units of the Circle
  Vec2 pos;
  std::int32_t damage = 0;  // base damage, always 12
  Seat seat = 0;
  std::optional<EntityId> target_id;
};

struct ReadyTower {
  std::size_t building = 0;  // index into buildings
  Seat owner = 0;
  Vec2 pos;
};

// The Game's combat record; every list keeps its storage from tick to tick.
struct CombatScratch {
  std::vector<std::int32_t> unit_damage;      // one per unit
  std::vector<std::int32_t> building_damage;  // one per building
  // Military buildings removed by the melee phase, in building-list order; taken by the tick.
  std::vector<DestroyedBuilding> destroyed_military;
  std::vector<std::int32_t> star_damage;           // one per star
  std::vector<std::optional<Seat>> star_attacker;  // seat of the phase's latest hit, per star
  std::vector<std::uint8_t> struck;  // per unit: 1 when it landed a melee blow this tick
  std::vector<CleaveSwing> cleaves;
  std::vector<ShotRequest> shots;  // filled by the tick, consumed by the Circle volleys
  std::vector<ReadyTower> ready_towers;
  bool any_target = false;  // some unit had a target_id while the shots were collected
};

}  // namespace kestavor
