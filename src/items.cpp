// Item rolls, pickup, effects on PlayerBuffs, description texts and the buff JSON form.
#include <algorithm>
#include <cstdio>

#include "fault.h"
#include "game.h"
#include "json.h"
#include "rng.h"
#include "star.h"

namespace kestavor {

namespace {

// Values of the ten common kinds by rarity column: Common, Uncommon, Rare.
struct KindRow {
  // The kind copied into the effect; table_effect picks rows by position and never searches on
  // this field.
  ItemKind kind;
  // True when the effect applies to one unit type; false leaves the effect's unit_type at its
  // default, even though a type was drawn.
  bool has_type;
  // Additive share, so 0.125 stands for +12.5%; zero in rows that work in whole points.
  float fraction[3];
  // Whole-number amount for armor, Hematite and regeneration; zero in rows that work by fraction.
  std::int32_t points[3];
};

// Row order matters: roll_item draws k below 10 and uses it as the row index, so reordering rows
// changes what a given seed yields. The row count must match that draw.
constexpr KindRow kKindTable[10] = {
    {ItemKind::DamageBoost, true, {0.1f, 0.125f, 0.15f}, {0, 0, 0}},
    {ItemKind::SpeedBoost, true, {0.1f, 0.125f, 0.15f}, {0, 0, 0}},
    {ItemKind::ArmorBoost, true, {0.0f, 0.0f, 0.0f}, {2, 3, 3}},
    {ItemKind::SpawnRateBoost, true, {0.1f, 0.125f, 0.15f}, {0, 0, 0}},
    {ItemKind::HpBoost, true, {0.1f, 0.125f, 0.15f}, {0, 0, 0}},
    {ItemKind::CircleAttackSpeedBoost, false, {0.1f, 0.125f, 0.15f}, {0, 0, 0}},
    {ItemKind::ResourceRateBoost, false, {0.1f, 0.125f, 0.15f}, {0, 0, 0}},
    {ItemKind::VisionBoost, false, {0.15f, 0.1875f, 0.225f}, {0, 0, 0}},
    {ItemKind::HematiteGrant, false, {0.0f, 0.0f, 0.0f}, {1000, 1500, 2000}},
    {ItemKind::HealthRegen, false, {0.0f, 0.0f, 0.0f}, {1, 2, 3}},
};

// Turns a roll r in 0..99 into a rarity by cumulative, exclusive upper bounds. For Weak, 0..64 is
// Common, 65..89 Uncommon, 90..97 Rare and 98..99 Legendary, giving shares of 65, 25, 8 and 2 in a
// hundred.
Rarity rarity_for(StarTier tier, std::uint32_t r) {
  // Thresholds of Uncommon, Rare and Legendary.
  std::uint32_t t[3];
  switch (tier) {
    case StarTier::Weak:
      t[0] = 65, t[1] = 90, t[2] = 98;
      break;
    case StarTier::Medium:
      t[0] = 40, t[1] = 75, t[2] = 93;
      break;
    default:
      t[0] = 15, t[1] = 45, t[2] = 80;
      break;
  }
  if (r < t[0]) return Rarity::Common;
  if (r < t[1]) return Rarity::Uncommon;
  if (r < t[2]) return Rarity::Rare;
  return Rarity::Legendary;
}

// Unit type u and kind k of the ten-kind table, with the values of the rarity's column.
ItemEffect table_effect(std::uint32_t u, std::uint32_t k, std::size_t column) {
  const KindRow& row = kKindTable[k];
  ItemEffect e;
  e.kind = row.kind;
  if (row.has_type) e.unit_type = static_cast<UnitType>(u);
  e.fraction = row.fraction[column];
  e.points = row.points[column];
  return e;
}

// The percentage placeholder: value x 100 as a float, no decimals, ties to even.
std::string percent(float fraction) {
  const float pct = fraction * 100.0f;
  char buf[64];
  // For example 0.125 gives 12.5 and prints as "12", while 0.1875 gives 18.75 and prints as "19".
  // Only the text is rounded; apply_item adds the fraction itself.
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(pct));
  return buf;
}

}  // namespace

const char* unit_type_name(UnitType t) {
  switch (t) {
    case UnitType::Square:
      return "Square";
    case UnitType::Circle:
      return "Circle";
    case UnitType::Triangle:
      return "Triangle";
  }
  return "Square";
}

const char* rarity_name(Rarity r) {
  switch (r) {
    case Rarity::Common:
      return "Common";
    case Rarity::Uncommon:
      return "Uncommon";
    case Rarity::Rare:
      return "Rare";
    case Rarity::Legendary:
      return "Legendary";
  }
  return "Common";
}

const char* upgrade_type_name(UpgradeType u) {
  switch (u) {
    case UpgradeType::SpawnRate:
      return "SpawnRate";
    case UpgradeType::WeaponDamage:
      return "WeaponDamage";
    case UpgradeType::Armor:
      return "Armor";
    case UpgradeType::MoveSpeed:
      return "MoveSpeed";
    case UpgradeType::MiningRate:
      return "MiningRate";
    case UpgradeType::HealingAura:
      return "HealingAura";
  }
  return "SpawnRate";
}

void serialize_upgrade_type(JsonWriter& w, UpgradeType u) { w.value(upgrade_type_name(u)); }

// Draws the rarity first, then an effect from that rarity's pool. The number and order of draws
// are part of the result: a Common or Uncommon item takes three, a Rare two or four, a Legendary
// two, or three for Cleave. Changing either shifts everything drawn later from the same generator.
Item roll_item(StarTier tier, SeededRng& rng) {
  const std::uint32_t r = rng.below(100);
  const Rarity rarity = rarity_for(tier, r);
  Item item;
  item.rarity = rarity;
  switch (rarity) {
    case Rarity::Common:
    case Rarity::Uncommon: {
      const std::uint32_t u = rng.below(3);
      const std::uint32_t k = rng.below(10);
      item.effect = table_effect(u, k, rarity == Rarity::Common ? 0 : 1);
      break;
    }
    case Rarity::Rare: {
      // Eleven outcomes: 10 is the range boost, which no other rarity can roll, and 0..9 lead to
      // the shared table. The value of q is not reused as the row; k is drawn afresh.
      const std::uint32_t q = rng.below(11);
      if (q == 10) {
        item.effect.kind = ItemKind::CircleRangeBoost;
        item.effect.fraction = 0.2f;
        break;
      }
      const std::uint32_t u = rng.below(3);
      const std::uint32_t k = rng.below(10);
      item.effect = table_effect(u, k, 2);
      break;
    }
    case Rarity::Legendary: {
      const std::uint32_t k = rng.below(4);
      static constexpr ItemKind kLegendary[4] = {ItemKind::Ballistics, ItemKind::Cleave,
                                                 ItemKind::ExtraProjectile, ItemKind::SplashDamage};
      item.effect.kind = kLegendary[k];
      if (item.effect.kind == ItemKind::Cleave) {
        const std::uint32_t c = rng.below(2);
        // Circle is never chosen, and the other Legendary kinds skip this draw.
        item.effect.unit_type = c == 0 ? UnitType::Square : UnitType::Triangle;
      }
      break;
    }
  }
  return item;
}

Item roll_item_tier0(SeededRng& rng) { return roll_item(StarTier::Weak, rng); }

// Builds the text that apply_item stores in collected_items. The type name is looked up first but
// appears only in kinds that vary by unit type.
std::string ItemEffect::description() const {
  const std::string type = unit_type_name(unit_type);
  switch (kind) {
    case ItemKind::ExtraProjectile:
      return "+1 Circle projectile";
    case ItemKind::Ballistics:
      return "Ballistics";
    case ItemKind::DamageBoost:
      return "+" + percent(fraction) + "% " + type + " damage";
    case ItemKind::SpeedBoost:
      return "+" + percent(fraction) + "% " + type + " speed";
    case ItemKind::ArmorBoost:
      return "+" + std::to_string(points) + " " + type + " armor";
    case ItemKind::SpawnRateBoost:
      return "+" + percent(fraction) + "% " + type + " spawn rate";
    case ItemKind::HpBoost:
      return "+" + percent(fraction) + "% " + type + " HP";
    case ItemKind::CircleRangeBoost:
      return "+" + percent(fraction) + "% Circle attack range";
    case ItemKind::CircleAttackSpeedBoost:
      return "+" + percent(fraction) + "% Circle attack speed";
    case ItemKind::SplashDamage:
      return "Circles deal splash damage on impact";
    case ItemKind::Cleave:
      return type + " cleave (cone attack on every hit)";
    case ItemKind::ResourceRateBoost:
      return "+" + percent(fraction) + "% resource income rate";
    case ItemKind::HematiteGrant:
      return "+" + std::to_string(points) + " Hematite";
    case ItemKind::HealthRegen:
      return "Units regenerate " + std::to_string(points) + " HP every 30 ticks";
    case ItemKind::VisionBoost:
      return "+" + percent(fraction) + "% unit vision range";
  }
  return {};
}

void apply_item(PlayerBuffs& buffs, const ItemEffect& effect, Rarity rarity) {
  buffs.collected_items.push_back(effect.description() + " (" + rarity_name(rarity) + ")");
  const auto t = static_cast<std::size_t>(effect.unit_type);
  // Tested for every kind, even those that ignore the type, since t indexes the per-type arrays
  // below.
  check_invariant(t < kUnitTypeCount, "item unit type out of range");
  switch (effect.kind) {
    case ItemKind::ExtraProjectile:
      buffs.extra_projectiles += 1;
      break;
    case ItemKind::Ballistics:
      buffs.ballistics = true;
      break;
    case ItemKind::DamageBoost:
      buffs.damage_mult[t] += effect.fraction;
      break;
    case ItemKind::SpeedBoost:
      buffs.speed_mult[t] += effect.fraction;
      break;
    case ItemKind::ArmorBoost:
      buffs.armor[t] = wrapping_add(buffs.armor[t], effect.points);
      break;
    case ItemKind::SpawnRateBoost:
      buffs.spawn_rate_mult[t] += effect.fraction;
      break;
    case ItemKind::HpBoost:
      buffs.hp_mult[t] += effect.fraction;
      break;
    case ItemKind::CircleRangeBoost:
      buffs.circle_range_mult += effect.fraction;
      break;
    case ItemKind::CircleAttackSpeedBoost:
      buffs.circle_fire_speed_mult += effect.fraction;
      break;
    case ItemKind::SplashDamage:
      buffs.splash_damage = true;
      break;
    case ItemKind::Cleave:
      buffs.cleave[t] = true;
      break;
    case ItemKind::ResourceRateBoost:
      buffs.resource_rate_mult += effect.fraction;
      break;
    case ItemKind::HematiteGrant:
      // Grants accumulate here without being paid out: 1000 and then 1500 add 2500 to the pending
      // amount.
      buffs.pending_hematite = wrapping_add(buffs.pending_hematite, effect.points);
      break;
    case ItemKind::HealthRegen:
      buffs.health_regen = wrapping_add(buffs.health_regen, effect.points);
      break;
    case ItemKind::VisionBoost:
      buffs.vision_mult += effect.fraction;
      break;
  }
}

// Gives the item to the owner of the first unit in vector order that is within reach, not to the
// nearest one. True tells the caller to remove the item; false means no buffs changed.
bool try_pickup_item(const DroppedItem& item, const std::vector<Unit>& units,
                     std::array<PlayerBuffs, kMaxPlayers>& buffs) {
  for (const Unit& u : units) {
    // 625 is 25 squared, so a unit exactly 25 units away still collects. Writing the test as a
    // negated <= makes a NaN distance count as out of reach.
    if (!(dist_sq(u.pos, item.pos) <= 625.0f)) continue;
    check_invariant(u.owner < kMaxPlayers, "unit owner out of range");
    apply_item(buffs[u.owner], item.effect, item.rarity);
    return true;
  }
  return false;
}

void pickup_dropped_items(std::vector<DroppedItem>& items, const std::vector<Unit>& units,
                          std::array<PlayerBuffs, kMaxPlayers>& buffs) {
  // The predicate has a side effect: it applies the item while deciding on its removal. erase_if
  // calls it once per element, so no item is applied twice, and the items left keep their order.
  std::erase_if(items,
                [&](const DroppedItem& item) { return try_pickup_item(item, units, buffs); });
}

void PlayerBuffs::serialize(JsonWriter& w) const {
  // Writes one per-type array in index order, the same index apply_item derives from unit_type.
  // Holding w by reference keeps comma placement continuous with the surrounding object.
  const auto floats3 = [&](const std::array<float, kUnitTypeCount>& a) {
    w.begin_array();
    for (float v : a) w.value(v);
    w.end_array();
  };
  w.begin_object();
  w.key("extra_projectiles").value(extra_projectiles);
  w.key("ballistics").value(ballistics);
  w.key("damage_mult");
  floats3(damage_mult);
  w.key("speed_mult");
  floats3(speed_mult);
  w.key("armor").begin_array();
  for (std::int32_t v : armor) w.value(v);
  w.end_array();
  w.key("spawn_rate_mult");
  floats3(spawn_rate_mult);
  w.key("hp_mult");
  floats3(hp_mult);
  w.key("collected_items").begin_array();
  for (const std::string& s : collected_items) w.value(s);
  w.end_array();
  w.key("circle_range_mult").value(circle_range_mult);
  w.key("circle_fire_speed_mult").value(circle_fire_speed_mult);
  w.key("splash_damage").value(splash_damage);
  w.key("cleave").begin_array();
  for (bool v : cleave) w.value(v);
  w.end_array();
  w.key("resource_rate_mult").value(resource_rate_mult);
  w.key("health_regen").value(health_regen);
  w.key("vision_mult").value(vision_mult);
  w.key("pending_hematite").value(pending_hematite);
  w.end_object();
}

}  // namespace kestavor
