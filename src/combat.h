// Combat: the per-tick combat scratch record, the damage rules every combat phase shares (hill
// advantage, the counter cycle, building multipliers, armor), the melee phase with its cleave,
// and the ranged phases: Circle volleys, tower volleys and projectile flight.
//
// Within one phase nothing is dealt directly: every hit adds into a per-target accumulator of
// the scratch (add_*_damage), and the phase applies them once at its end
// (apply_combat_damage), so a target takes armor once per phase and every attacker of the
// phase sees the same hit points. Whatever dies stays in its list until the end of the melee
// phase (remove_dead), so it still strikes and is still struck during the rest of the tick.
//
// Reads: unit, building and star records, the seats' PlayerBuffs, the upgrade table, the grids
// rebuilt after movement, the map's hills. Writes: hit points, cooldowns, last_hit_tick, star
// aggressors, the projectile list, the scratch; removes the dead units and buildings. Only the
// Circle volleys draw from the game's generator: one float per volley actually fired.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "star.h"
#include "types.h"

namespace kestavor {

struct Unit;
struct Building;
struct Star;
struct Projectile;
struct Map;
struct SpatialGrid;
class SeededRng;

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

// Per seat, nine levels: WeaponDamage by UnitType (0..2), Armor (3..5), MoveSpeed (6..8) of the
// seat's producer building of that type. Rebuilt every tick; movement and combat read it
// instead of the buildings.
inline constexpr std::size_t kUpgradeTableWidth = 9;
using SeatUpgradeLevels = std::array<std::uint32_t, kUpgradeTableWidth>;
using UpgradeTable = std::array<SeatUpgradeLevels, kMaxPlayers>;

inline constexpr std::size_t weapon_damage_entry(UnitType t) { return static_cast<std::size_t>(t); }
inline constexpr std::size_t armor_entry(UnitType t) { return 3 + static_cast<std::size_t>(t); }
inline constexpr std::size_t move_speed_entry(UnitType t) {
  return 6 + static_cast<std::size_t>(t);
}

using SeatBuffs = std::array<PlayerBuffs, kMaxPlayers>;

// Starts from zeros; each producer building of a seat below num_players, in list order, writes
// its WeaponDamage, Armor and MoveSpeed levels into its type's entries (a later one wins).
void rebuild_upgrade_table(UpgradeTable& table, const std::vector<Building>& buildings,
                           std::size_t num_players);

// ---------------------------------------------------------------------------------------------
// Scratch and the shared damage rules

// Sizes the per-target lists to the entity counts (all zero / empty / false), empties cleaves,
// shots and ready towers and clears any_target; destroyed_military is left alone.
void reset_combat_scratch(CombatScratch& scratch, std::size_t unit_count,
                          std::size_t building_count, std::size_t star_count);

// 1.25 from high ground onto low, 0.75 from low onto high, else 1.0.
float hill_multiplier(bool attacker_on_hill, bool target_on_hill);
// The same by the map's Hill cells under the two points (outside the grid is not Hill).
float hill_multiplier_at(const Map& map, Vec2 attacker, Vec2 target);
// 1.5 against the type the attacker beats, 0.5 against the type that beats it, else 1.0.
// Square beats Triangle, Circle beats Square, Triangle beats Circle.
float counter_multiplier(UnitType attacker, UnitType defender);
// Melee against buildings: 2.0 for a Square, 0.2 for any other type.
float melee_building_multiplier(UnitType attacker);
// truncated((1 + 0.1 x WeaponDamage) x (damage_mult x 15)). A seat above 7 is a fault.
std::int32_t melee_base_damage(const PlayerBuffs& buffs, const UpgradeTable& upgrades, Seat seat,
                               UnitType type);

// Accumulators of the current phase (wrapping 32-bit). A star hit also records its seat as the
// star's attacker of the phase; the latest hit wins.
void add_unit_damage(CombatScratch& scratch, std::size_t unit, std::int32_t damage);
void add_building_damage(CombatScratch& scratch, std::size_t building, std::int32_t damage);
void add_star_damage(CombatScratch& scratch, std::size_t star, std::int32_t damage, Seat seat);

// Applies the phase's accumulators: a unit loses max(acc - (2 x Armor level + armor buff), 1)
// and gets last_hit_tick; a building loses acc; a star loses acc, gets last_hit_tick and, when
// hit by a seat, that seat as aggressor. The scratch must be sized to the lists.
void apply_combat_damage(std::vector<Unit>& units, std::vector<Building>& buildings,
                         std::vector<Star>& stars, const SeatBuffs& buffs,
                         const UpgradeTable& upgrades, Tick tick, const CombatScratch& scratch);

// Removes units and buildings at 0 hit points or less, keeping the order of the rest; each
// destroyed producer building is first recorded in destroyed_military. Stars are left alone.
void remove_dead(std::vector<Unit>& units, std::vector<Building>& buildings,
                 CombatScratch& scratch);

// ---------------------------------------------------------------------------------------------
// Phases, in the tick's order: fire_circles, fire_towers, advance_projectiles, resolve_melee.

// Consumes scratch.shots in order: each request aims at its target (or the nearest enemy unit,
// building, star in range), draws one float for the volley's jitter, appends 1 +
// extra_projectiles projectiles and sets the Circle's attack_cooldown. A request that finds
// nothing to shoot draws nothing.
void fire_circles(std::vector<Unit>& units, const std::vector<Building>& buildings,
                  const std::vector<Star>& stars, const SeatBuffs& buffs,
                  const UpgradeTable& upgrades, std::vector<Projectile>& projectiles,
                  const SpatialGrid& unit_grid_moved, const SpatialGrid& building_spatial_grid,
                  const Map& map, SeededRng& rng, CombatScratch& scratch);

// Every ready ArrowTower fires three arrows at the nearest enemy unit within 180 and waits 24
// ticks; afterwards every tower's fire_cooldown counts down.
void fire_towers(std::vector<Building>& buildings, const std::vector<Unit>& units,
                 std::vector<Projectile>& projectiles, const Map& map, const SeatBuffs& buffs,
                 const SpatialGrid& unit_grid_moved, CombatScratch& scratch);

// Resets the scratch, advances every projectile one step, lands those that are due, applies
// the damage and drops the projectiles that landed.
void advance_projectiles(std::vector<Projectile>& projectiles, std::vector<Unit>& units,
                         std::vector<Building>& buildings, std::vector<Star>& stars,
                         const SeatBuffs& buffs, const UpgradeTable& upgrades, Tick tick,
                         const SpatialGrid& unit_grid_moved,
                         const SpatialGrid& building_spatial_grid, CombatScratch& scratch,
                         const Map& map);

// The melee phase: every eligible non-Circle unit strikes its target (or the nearest enemy
// unit, building, star within reach), then cleave, cooldowns, damage and removal of the dead.
void resolve_melee(std::vector<Unit>& units, std::vector<Building>& buildings,
                   std::vector<Star>& stars, const SeatBuffs& buffs, const UpgradeTable& upgrades,
                   Tick tick, const SpatialGrid& unit_grid_moved, CombatScratch& scratch,
                   const Map& map);

// ---------------------------------------------------------------------------------------------
// Projectile helpers

inline constexpr float kProjectileSpeed = 6.6675f;

// rot(v, a) = (cos a x v.x - sin a x v.y, sin a x v.x + cos a x v.y), sincosf.
Vec2 rotate(Vec2 v, float angle);
// ceil(distance / speed) as unsigned (saturating, negative and NaN 0), at least 1, at most max.
std::uint32_t flight_ticks(float distance, std::uint32_t max_ticks);
// min(30, max(5, 0.3 x distance)).
float arc_height_for(float distance);

}  // namespace kestavor
