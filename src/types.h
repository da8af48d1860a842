// Vocabulary shared by every module: world positions, seats, ids and the small enumerations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numeric.h"

namespace kestavor {

using EntityId = std::uint32_t;
using Seat = std::uint8_t;
using Tick = std::uint32_t;

inline constexpr std::size_t kMaxPlayers = 8;
inline constexpr float kWorldWidth = 2500.0f;
inline constexpr float kWorldHeight = 2500.0f;
inline constexpr float kCellSize = 20.0f;
// pi / 2 as the nearest float (headings are radians, 0 toward smaller y).
inline constexpr float kHalfPi = 1.5707964f;

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

inline constexpr float dist_sq(Vec2 a, Vec2 b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// "Within radius r": dx*dx + dy*dy <= r*r in floats (a NaN distance is never within).
inline constexpr bool within_radius(Vec2 a, Vec2 b, float r) { return dist_sq(a, b) <= r * r; }

enum class Terrain : std::uint8_t { Ground = 0, Hill = 1, Mountain = 2, Slope = 3 };

enum class StarTier : std::uint8_t { Weak = 0, Medium = 1, Strong = 2 };
inline constexpr std::size_t kStarTierCount = 3;

enum class UnitType : std::uint8_t { Square = 0, Circle = 1, Triangle = 2 };
inline constexpr std::size_t kUnitTypeCount = 3;

enum class BuildingKind : std::uint8_t {
  Squarracks = 0,
  Circhery = 1,
  Triables = 2,
  Hematite = 3,
  ArrowTower = 4,
};
inline constexpr std::size_t kBuildingKindCount = 5;

enum class UpgradeType : std::uint8_t {
  SpawnRate = 0,
  WeaponDamage = 1,
  Armor = 2,
  MoveSpeed = 3,
  MiningRate = 4,
  HealingAura = 5,
};
inline constexpr std::size_t kUpgradeTypeCount = 6;

enum class Rarity : std::uint8_t { Common = 0, Uncommon = 1, Rare = 2, Legendary = 3 };

enum class Stance : std::uint8_t { Attack = 0, Defensive = 1 };
enum class Spacing : std::uint8_t { Normal = 0, Tactical = 1 };

enum class WinCondition : std::uint8_t {
  DestroyMilitaryBuildings = 0,
  EliminateAllUnits = 1,
  Never = 2,
};

// Cell of a world coordinate: truncated toward zero with saturation, NaN gives 0, so
// -20 < x < 0 lies in column 0.
inline constexpr std::int32_t cell_of(float coord, float cell_size) {
  return trunc_i32(coord / cell_size);
}

}  // namespace kestavor
