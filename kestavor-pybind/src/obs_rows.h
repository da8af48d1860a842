// The unit and building rows of the NumPy observations (env_obs.h): one BotUnit or BotBuilding
// written as normalised 32-bit floats into a row of an observation buffer. Plain C++ with no
// Python objects, so the C++ tests can check every column on values that play never reaches
// (production progress past 120 ticks, hit points above the base).
//
// Unit row (7): x/2500, y/2500, unit_type/3, hp/max(max_hp, 1), has_target, attack_moving, 1.
// Building row (13): x/2500, y/2500, kind*0.25, hp/max(max_hp, 1), spawn_toggle,
//                    min(spawn_progress/120, 1), 1, upgrades[0..6]/5.
// The writers for other seats' rows leave the intent columns (4, 5 and 7-12) untouched, so a
// zero-filled buffer keeps them 0. Nothing is clamped except column 5 of a building row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bot_obs.h"
#include "types.h"

namespace kestavor {

inline constexpr std::size_t kObsUnitCols = 7;
inline constexpr std::size_t kObsBuildingCols = 13;
inline constexpr float kObsWorld = 2500.0f;

inline float obs_hp_fraction(std::int32_t hp, std::int32_t max_hp) {
  return static_cast<float>(hp) / static_cast<float>(std::max(max_hp, 1));
}

inline float obs_flag(bool b) { return b ? 1.0f : 0.0f; }

// Columns 0-3 and 6 of a unit row, all an enemy row shows.
inline void write_unit_row(float* row, const BotUnit& u) {
  row[0] = u.x / kObsWorld;
  row[1] = u.y / kObsWorld;
  row[2] = static_cast<float>(u.unit_type) / 3.0f;
  row[3] = obs_hp_fraction(u.hp, u.max_hp);
  row[6] = 1.0f;
}

inline void write_own_unit_row(float* row, const BotUnit& u) {
  write_unit_row(row, u);
  row[4] = obs_flag(u.has_target);
  row[5] = obs_flag(u.attack_moving);
}

// Columns 0-3 and 6 of a building row, all an enemy row shows.
inline void write_building_row(float* row, const BotBuilding& b) {
  row[0] = b.x / kObsWorld;
  row[1] = b.y / kObsWorld;
  row[2] = static_cast<float>(b.kind) * 0.25f;
  row[3] = obs_hp_fraction(b.hp, b.max_hp);
  row[6] = 1.0f;
}

inline void write_own_building_row(float* row, const BotBuilding& b) {
  write_building_row(row, b);
  row[4] = obs_flag(b.spawn_toggle);
  row[5] = std::min(static_cast<float>(b.spawn_progress) / 120.0f, 1.0f);
  for (std::size_t k = 0; k < kUpgradeTypeCount; ++k) {
    row[7 + k] = static_cast<float>(b.upgrades[k]) / 5.0f;
  }
}

}  // namespace kestavor
