// Items, buffs and stars. An item is one of fifteen effects with a rarity; collecting one
// changes the seat's PlayerBuffs, the per-seat record of every item effect that production,
// movement, combat, regeneration, income and fog read. Stars are the neutral enemies whose
// death drops an item; their per-tier creation values live here so that construction and the
// periodic star spawn make them identically.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace kestavor {
class JsonWriter;
class SeededRng;
struct Unit;
struct DroppedItem;
struct Star;
struct Map;
struct Projectile;
struct SpatialGrid;
}  // namespace kestavor

namespace kestavor {

enum class ItemKind : std::uint8_t {
  ExtraProjectile = 0,
  Ballistics = 1,
  DamageBoost = 2,
  SpeedBoost = 3,
  ArmorBoost = 4,
  SpawnRateBoost = 5,
  HpBoost = 6,
  CircleRangeBoost = 7,
  CircleAttackSpeedBoost = 8,
  SplashDamage = 9,
  Cleave = 10,
  ResourceRateBoost = 11,
  HematiteGrant = 12,
  HealthRegen = 13,
  VisionBoost = 14,
};
inline constexpr std::size_t kItemKindCount = 15;

// An item kind with its payload. Only the payload fields the kind carries are meaningful:
//   unit_type  DamageBoost, SpeedBoost, ArmorBoost, SpawnRateBoost, HpBoost, Cleave
//   fraction   DamageBoost, SpeedBoost, SpawnRateBoost, HpBoost, CircleRangeBoost,
//              CircleAttackSpeedBoost, ResourceRateBoost, VisionBoost (0.1 means +10 %)
//   points     ArmorBoost, HematiteGrant, HealthRegen
// The others stay at their defaults (Square, 0.0, 0).
struct ItemEffect {
  ItemKind kind = ItemKind::ExtraProjectile;
  UnitType unit_type = UnitType::Square;
  float fraction = 0.0f;
  std::int32_t points = 0;

  // The item's display text, e.g. "+12% Square damage".
  std::string description() const;
};

inline constexpr bool item_kind_has_unit_type(ItemKind k) {
  return k == ItemKind::DamageBoost || k == ItemKind::SpeedBoost || k == ItemKind::ArmorBoost ||
         k == ItemKind::SpawnRateBoost || k == ItemKind::HpBoost || k == ItemKind::Cleave;
}
inline constexpr bool item_kind_has_fraction(ItemKind k) {
  return k == ItemKind::DamageBoost || k == ItemKind::SpeedBoost || k == ItemKind::SpawnRateBoost ||
         k == ItemKind::HpBoost || k == ItemKind::CircleRangeBoost ||
         k == ItemKind::CircleAttackSpeedBoost || k == ItemKind::ResourceRateBoost ||
         k == ItemKind::VisionBoost;
}
inline constexpr bool item_kind_has_points(ItemKind k) {
  return k == ItemKind::ArmorBoost || k == ItemKind::HematiteGrant || k == ItemKind::HealthRegen;
}

struct Item {
  ItemEffect effect;
  Rarity rarity = Rarity::Common;
};

// Every effect a seat has collected. Arrays by UnitType; all additions are plain (float, or
// wrapping 32-bit integer) with no bound.
struct PlayerBuffs {
  std::uint32_t extra_projectiles = 0;
  bool ballistics = false;
  std::array<float, kUnitTypeCount> damage_mult = {1.0f, 1.0f, 1.0f};
  std::array<float, kUnitTypeCount> speed_mult = {1.0f, 1.0f, 1.0f};
  std::array<std::int32_t, kUnitTypeCount> armor = {0, 0, 0};
  std::array<float, kUnitTypeCount> spawn_rate_mult = {1.0f, 1.0f, 1.0f};
  std::array<float, kUnitTypeCount> hp_mult = {1.0f, 1.0f, 1.0f};
  std::vector<std::string> collected_items;  // one text per item applied
  float circle_range_mult = 1.0f;
  float circle_fire_speed_mult = 1.0f;
  bool splash_damage = false;
  std::array<bool, kUnitTypeCount> cleave = {false, false, false};
  float resource_rate_mult = 1.0f;
  std::int32_t health_regen = 0;
  float vision_mult = 1.0f;
  std::int32_t pending_hematite = 0;

  // One compact JSON object, keys in declaration order.
  void serialize(JsonWriter& w) const;
};

// Display names: "Square", "Circle", "Triangle".
const char* unit_type_name(UnitType t);
// "Common", "Uncommon", "Rare", "Legendary".
const char* rarity_name(Rarity r);
// The upgrade's variant name ("SpawnRate", ...), as a JSON string.
const char* upgrade_type_name(UpgradeType u);
void serialize_upgrade_type(JsonWriter& w, UpgradeType u);

// The random item of a star of the given tier (any tier other than Weak or Medium rolls as
// Strong). Draws, in order: rarity (100), then by rarity: unit type (3) and kind (10); Rare
// first draws (11) for its range item; Legendary draws kind (4) and, for Cleave, its type (2).
Item roll_item(StarTier tier, SeededRng& rng);
Item roll_item_tier0(SeededRng& rng);

// Appends the item's text "{description} ({rarity})" and applies its effect.
void apply_item(PlayerBuffs& buffs, const ItemEffect& effect, Rarity rarity);

// One dropped item: the first unit in list order within 25 of it collects it. Returns whether
// it was taken (the caller removes it).
bool try_pickup_item(const DroppedItem& item, const std::vector<Unit>& units,
                     std::array<PlayerBuffs, kMaxPlayers>& buffs);
// Every dropped item in list order; picked-up items are removed keeping the others' order.
void pickup_dropped_items(std::vector<DroppedItem>& items, const std::vector<Unit>& units,
                          std::array<PlayerBuffs, kMaxPlayers>& buffs);

// Hit points (and max_hp) of a star at creation, by tier.
inline constexpr std::int32_t star_max_hp(StarTier tier) {
  switch (tier) {
    case StarTier::Weak:
      return 300;
    case StarTier::Medium:
      return 750;
    case StarTier::Strong:
      return 1500;
  }
  return 1500;
}

// pulse_cooldown of a star at creation, by tier (Weak stars never pulse).
inline constexpr std::int32_t star_initial_pulse_cooldown(StarTier tier) {
  switch (tier) {
    case StarTier::Weak:
      return 0;
    case StarTier::Medium:
      return 300;
    case StarTier::Strong:
      return 240;
  }
  return 240;
}

// ---------------------------------------------------------------------------------------------
// Star behaviour. Each phase runs over all stars in list order with the unit grid rebuilt after
// movement; star melee and pulse damage go straight to unit hit points, volleys become
// projectiles. Stars draw nothing from the generator.

// Releases stars whose aggressor has no unit within 200 of home.
void star_leash(std::vector<Star>& stars, const std::vector<Unit>& units, const SpatialGrid& grid);
// Chases the aggressor's nearest unit near home, or walks back home; 1 unit per tick.
void star_move(std::vector<Star>& stars, const std::vector<Unit>& units, const Map& map,
               const SpatialGrid& grid);
// Strikes the nearest aggressor unit within reach, with half damage to every other unit near.
void star_melee(std::vector<Star>& stars, std::vector<Unit>& units, Tick tick, const Map& map,
                const SpatialGrid& grid);
// Medium and Strong stars fire a fan of splashing projectiles at the aggressor's nearest unit.
void star_volley(std::vector<Star>& stars, const std::vector<Unit>& units,
                 std::vector<Projectile>& projectiles, const Map& map, const SpatialGrid& grid);
// Medium and Strong stars charge and release a pulse around themselves.
void star_pulse(std::vector<Star>& stars, std::vector<Unit>& units, Tick tick,
                const SpatialGrid& grid);

}  // namespace kestavor
