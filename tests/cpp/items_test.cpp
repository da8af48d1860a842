/*
 * Checks how items are rolled, described, applied to a player's buffs and picked up from the
 * ground. The roll tests run roll_item on one SeededRng and repeat its below() calls on a second
 * one with the same seed, which pins both the values drawn and how many there are, so the
 * reference calls must keep the order of the roll. The later tests build effects by hand with
 * effect(), pass them to apply_item or pickup_dropped_items, and read the outcome from the
 * PlayerBuffs fields, its text list or its JSON. Each test sets up its own generators and buffs,
 * so tests can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fault.h"
#include "game.h"
#include "json.h"
#include "rng.h"
#include "star.h"

namespace kestavor {
namespace {

// The number of below() calls a roll must make, from the rarity and kind it produced.
int expected_draws(const Item& item) {
  // The rarity draw counts as one in every branch. Common and Uncommon add unit type and kind,
  // giving 3. Rare adds the range draw and stops at 2 when that gives CircleRangeBoost, else it
  // adds type and kind for 4. Legendary adds its kind, and Cleave alone needs a third draw for its
  // type.
  switch (item.rarity) {
    case Rarity::Common:
    case Rarity::Uncommon:
      return 3;
    case Rarity::Rare:
      return item.effect.kind == ItemKind::CircleRangeBoost ? 2 : 4;
    case Rarity::Legendary:
      return item.effect.kind == ItemKind::Cleave ? 3 : 2;
  }
  // Reached only by a rarity outside the four names. The replay counts at least 2 draws, so a 0
  // makes the comparison fail.
  return 0;
}

// Two checks work together: the replay branches on the raw numbers it draws, expected_draws on the
// item that came out, and both counts must agree. Comparing the next word then shows that the roll
// left its generator at the same place.
TEST(RollItem, ConsumesExactlyTheDrawsOfItsBranch) {
  for (std::uint64_t seed = 0; seed < 3000; ++seed) {
    for (StarTier tier : {StarTier::Weak, StarTier::Medium, StarTier::Strong}) {
      SeededRng rng(seed);
      const Item item = roll_item(tier, rng);
      // Replay the same draws with small ranges: each below() here takes one word unless the
      // roll's did, which only happens on rejection; replaying the same n values keeps that.
      SeededRng ref(seed);
      // The value serves only the failure message, but the draw must be made, or the reference
      // stream would lag one word behind the roll.
      const std::uint32_t r = ref.below(100);
      int draws = 1;
      if (item.rarity == Rarity::Common || item.rarity == Rarity::Uncommon) {
        ref.below(3), ref.below(10), draws += 2;
      } else if (item.rarity == Rarity::Rare) {
        const std::uint32_t q = ref.below(11);
        ++draws;
        // A 10 out of 0 to 10 is the range boost and ends the roll. The other ten values go on to
        // the type and kind draws.
        if (q != 10) ref.below(3), ref.below(10), draws += 2;
      } else {
        const std::uint32_t k = ref.below(4);
        ++draws;
        // Index 1 is Cleave, the one Legendary kind that draws a unit type, here from two choices
        // instead of three.
        if (k == 1) ref.below(2), ++draws;
      }
      ASSERT_EQ(draws, expected_draws(item)) << "seed " << seed << " r " << r;
      // One draw too many or too few in roll_item would shift its stream, and the next words would
      // differ.
      ASSERT_EQ(rng.next_u32(), ref.next_u32()) << "seed " << seed;
    }
  }
}

// The values of the draws land where the roll order says: the unit type from the draw after
// the rarity (or after the Rare range draw), the kind from the one after it; for Legendary the
// kind first, then Cleave's type.
TEST(RollItem, DrawValuesFillTheirPlaces) {
  // The position is the value of below(10), so the order matters: a draw of 4 must give HpBoost.
  // Reordering the roll table changes what existing seeds produce.
  static constexpr ItemKind kTableKinds[10] = {
      ItemKind::DamageBoost,       ItemKind::SpeedBoost,  ItemKind::ArmorBoost,
      ItemKind::SpawnRateBoost,    ItemKind::HpBoost,     ItemKind::CircleAttackSpeedBoost,
      ItemKind::ResourceRateBoost, ItemKind::VisionBoost, ItemKind::HematiteGrant,
      ItemKind::HealthRegen};
  // Indexed by below(4). Cleave at 1 matches the k == 1 branch of the draw-count test.
  static constexpr ItemKind kLegendaryKinds[4] = {
      ItemKind::Ballistics, ItemKind::Cleave, ItemKind::ExtraProjectile, ItemKind::SplashDamage};
  // Counts rolls by the numeric value of the rarity, 0 for Common up to 3 for Legendary.
  std::array<int, 4> seen{};
  for (std::uint64_t seed = 0; seed < 2000; ++seed) {
    for (StarTier tier : {StarTier::Weak, StarTier::Strong}) {
      SeededRng rng(seed);
      const Item item = roll_item(tier, rng);
      ++seen[static_cast<std::size_t>(item.rarity)];
      SeededRng ref(seed);
      // Taken only to move the reference past the rarity draw.
      const std::uint32_t r = ref.below(100);
      (void)r;
      const ItemEffect& e = item.effect;
      if (item.rarity == Rarity::Legendary) {
        const std::uint32_t k = ref.below(4);
        ASSERT_EQ(e.kind, kLegendaryKinds[k]) << "seed " << seed;
        if (e.kind == ItemKind::Cleave) {
          const std::uint32_t c = ref.below(2);
          ASSERT_EQ(e.unit_type, c == 0 ? UnitType::Square : UnitType::Triangle);
        }
        continue;
      }
      // The && makes the range draw happen for Rare items only. A Rare roll that does not give 10
      // falls through with that word already used, so the two draws below line up for all table
      // kinds.
      if (item.rarity == Rarity::Rare && ref.below(11) == 10) {
        ASSERT_EQ(e.kind, ItemKind::CircleRangeBoost) << "seed " << seed;
        continue;
      }
      // The type is drawn before the kind, and also for kinds that have no unit type. Swapping
      // these two lines or skipping this one would misalign k.
      const std::uint32_t u = ref.below(3);
      const std::uint32_t k = ref.below(10);
      ASSERT_EQ(e.kind, kTableKinds[k]) << "seed " << seed;
      // For the other kinds the drawn type says nothing about the effect, so it is left unchecked.
      if (item_kind_has_unit_type(e.kind)) {
        ASSERT_EQ(e.unit_type, static_cast<UnitType>(u)) << "seed " << seed;
      }
    }
  }
  // Guards against empty success: a rarity that never came up would leave its branch above
  // untested.
  for (int n : seen) EXPECT_GT(n, 0);
}

TEST(RollItem, RarityFollowsTierThresholds) {
  // Find seeds whose first draw(100) is a threshold value, and check the rarity it selects.
  struct Case {
    StarTier tier;
    std::uint32_t r;
    Rarity want;
  };
  // The pairs sit on both sides of a cut. For Weak, 64 is the last Common and 65 the first
  // Uncommon; 98 and 99 are Legendary. A tier value outside the enum must still give a result: 80
  // is Legendary under Strong's cuts, whereas Medium needs 93.
  const Case cases[] = {
      {StarTier::Weak, 64, Rarity::Common},
      {StarTier::Weak, 65, Rarity::Uncommon},
      {StarTier::Weak, 97, Rarity::Rare},
      {StarTier::Weak, 98, Rarity::Legendary},
      {StarTier::Medium, 39, Rarity::Common},
      {StarTier::Medium, 40, Rarity::Uncommon},
      {StarTier::Medium, 92, Rarity::Rare},
      {StarTier::Medium, 93, Rarity::Legendary},
      {StarTier::Strong, 14, Rarity::Common},
      {StarTier::Strong, 15, Rarity::Uncommon},
      {StarTier::Strong, 79, Rarity::Rare},
      {StarTier::Strong, 80, Rarity::Legendary},
      {static_cast<StarTier>(7), 80, Rarity::Legendary},
  };
  for (const Case& c : cases) {
    // Each try builds a new generator, so only the first draw of a seed is looked at. The search
    // has no upper limit and relies on every value from 0 to 99 turning up as some seed's first
    // draw.
    std::uint64_t seed = 0;
    while (SeededRng(seed).below(100) != c.r) ++seed;
    // Starts the found seed afresh, so that roll_item itself sees c.r as its first draw.
    SeededRng rng(seed);
    EXPECT_EQ(roll_item(c.tier, rng).rarity, c.want) << "tier " << int(c.tier) << " r " << c.r;
  }
}

TEST(RollItem, ValuesMatchRarityColumnsAndCleaveNeverNamesCircle) {
  std::array<int, 4> seen{};
  for (std::uint64_t seed = 0; seed < 4000; ++seed) {
    SeededRng rng(seed);
    const Item item = roll_item(StarTier::Strong, rng);
    ++seen[static_cast<std::size_t>(item.rarity)];
    const ItemEffect& e = item.effect;
    if (e.kind == ItemKind::Cleave) {
      EXPECT_NE(e.unit_type, UnitType::Circle);
    }
    if (e.kind == ItemKind::DamageBoost) {
      // One entry for each of Common, Uncommon and Rare, indexed by the rarity. Three are enough
      // because Legendary rolls take their kind from a separate list. The comparison is exact, so
      // the roll must yield these very floats.
      const float want[] = {0.1f, 0.125f, 0.15f};
      EXPECT_EQ(e.fraction, want[static_cast<std::size_t>(item.rarity)]);
    }
    if (e.kind == ItemKind::VisionBoost) {
      const float want[] = {0.15f, 0.1875f, 0.225f};
      EXPECT_EQ(e.fraction, want[static_cast<std::size_t>(item.rarity)]);
    }
    if (e.kind == ItemKind::HematiteGrant) {
      const std::int32_t want[] = {1000, 1500, 2000};
      EXPECT_EQ(e.points, want[static_cast<std::size_t>(item.rarity)]);
    }
    if (e.kind == ItemKind::CircleRangeBoost) {
      EXPECT_EQ(item.rarity, Rarity::Rare);
      EXPECT_EQ(e.fraction, 0.2f);
    }
    if (item.rarity != Rarity::Legendary) {
      EXPECT_NE(e.kind, ItemKind::Ballistics);
      EXPECT_NE(e.kind, ItemKind::SplashDamage);
      EXPECT_NE(e.kind, ItemKind::ExtraProjectile);
      EXPECT_NE(e.kind, ItemKind::Cleave);
    }
  }
  // Strong: 15 / 30 / 35 / 20 percent; loose bounds over 4000 rolls.
  EXPECT_NEAR(seen[0], 600, 120);
  // 30 percent of 4000 is 1200, with a standard deviation near 29, so a margin of 150 is about
  // five deviations. The seeds are fixed, so the counts change only when the roll or the generator
  // does.
  EXPECT_NEAR(seen[1], 1200, 150);
  EXPECT_NEAR(seen[2], 1400, 150);
  EXPECT_NEAR(seen[3], 800, 120);
}

// Percentage kinds use f and flat amounts use p. Kinds that ignore the unit type can leave it at
// Square.
ItemEffect effect(ItemKind k, UnitType t = UnitType::Square, float f = 0.0f, std::int32_t p = 0) {
  return ItemEffect{k, t, f, p};
}

struct DescCase {
  ItemEffect effect;
  const char* text;
};

// Percentages are rounded to whole numbers, and a tie does not simply go up: 0.125f is exact, so
// 12.5 prints as 12, while 18.75 prints as 19. The Circle kinds are given Square on purpose, since
// their text must say Circle whatever unit type is stored.
TEST(ItemEffect, Descriptions) {
  const DescCase cases[] = {
      {effect(ItemKind::ExtraProjectile), "+1 Circle projectile"},
      {effect(ItemKind::Ballistics), "Ballistics"},
      {effect(ItemKind::DamageBoost, UnitType::Square, 0.125f), "+12% Square damage"},
      {effect(ItemKind::SpeedBoost, UnitType::Circle, 0.15f), "+15% Circle speed"},
      {effect(ItemKind::ArmorBoost, UnitType::Triangle, 0.0f, 3), "+3 Triangle armor"},
      {effect(ItemKind::SpawnRateBoost, UnitType::Circle, 0.1f), "+10% Circle spawn rate"},
      {effect(ItemKind::HpBoost, UnitType::Triangle, 0.125f), "+12% Triangle HP"},
      {effect(ItemKind::CircleRangeBoost, UnitType::Square, 0.2f), "+20% Circle attack range"},
      {effect(ItemKind::CircleAttackSpeedBoost, UnitType::Square, 0.15f),
       "+15% Circle attack speed"},
      {effect(ItemKind::SplashDamage), "Circles deal splash damage on impact"},
      {effect(ItemKind::Cleave, UnitType::Triangle), "Triangle cleave (cone attack on every hit)"},
      {effect(ItemKind::ResourceRateBoost, UnitType::Square, 0.1f), "+10% resource income rate"},
      {effect(ItemKind::HematiteGrant, UnitType::Square, 0.0f, 1000), "+1000 Hematite"},
      {effect(ItemKind::HealthRegen, UnitType::Square, 0.0f, 2),
       "Units regenerate 2 HP every 30 ticks"},
      {effect(ItemKind::VisionBoost, UnitType::Square, 0.1875f), "+19% unit vision range"},
      {effect(ItemKind::VisionBoost, UnitType::Square, 0.225f), "+22% unit vision range"},
  };
  for (const DescCase& c : cases) EXPECT_EQ(c.effect.description(), c.text);
}

// All calls act on the same buffs, so the text list grows through the whole test. Per-unit arrays
// are indexed Square 0, Circle 1, Triangle 2.
TEST(ApplyItem, EachKindChangesItsField) {
  PlayerBuffs b;
  apply_item(b, effect(ItemKind::DamageBoost, UnitType::Square, 0.125f), Rarity::Uncommon);
  EXPECT_EQ(b.damage_mult[0], 1.125f);
  EXPECT_EQ(b.collected_items.back(), "+12% Square damage (Uncommon)");
  apply_item(b, effect(ItemKind::HematiteGrant, UnitType::Square, 0.0f, 1000), Rarity::Common);
  // The grant is held in the buffs as a pending amount, and it gets a text entry like any other
  // item.
  EXPECT_EQ(b.pending_hematite, 1000);
  EXPECT_EQ(b.collected_items.back(), "+1000 Hematite (Common)");
  apply_item(b, effect(ItemKind::ExtraProjectile), Rarity::Legendary);
  apply_item(b, effect(ItemKind::ExtraProjectile), Rarity::Legendary);
  // Projectiles add up, in contrast to flags such as ballistics.
  EXPECT_EQ(b.extra_projectiles, 2u);
  apply_item(b, effect(ItemKind::Ballistics), Rarity::Legendary);
  apply_item(b, effect(ItemKind::Ballistics), Rarity::Legendary);
  EXPECT_TRUE(b.ballistics);
  apply_item(b, effect(ItemKind::SpeedBoost, UnitType::Circle, 0.1f), Rarity::Common);
  // Written as a float sum so that the expected value is rounded just as adding the fraction to 1
  // is.
  EXPECT_EQ(b.speed_mult[1], 1.0f + 0.1f);
  apply_item(b, effect(ItemKind::ArmorBoost, UnitType::Triangle, 0.0f, 3), Rarity::Rare);
  EXPECT_EQ(b.armor[2], 3);
  apply_item(b, effect(ItemKind::SpawnRateBoost, UnitType::Triangle, 0.15f), Rarity::Rare);
  EXPECT_EQ(b.spawn_rate_mult[2], 1.0f + 0.15f);
  apply_item(b, effect(ItemKind::HpBoost, UnitType::Circle, 0.1f), Rarity::Common);
  EXPECT_EQ(b.hp_mult[1], 1.0f + 0.1f);
  apply_item(b, effect(ItemKind::CircleRangeBoost, UnitType::Square, 0.2f), Rarity::Rare);
  EXPECT_EQ(b.circle_range_mult, 1.0f + 0.2f);
  apply_item(b, effect(ItemKind::CircleAttackSpeedBoost, UnitType::Square, 0.1f), Rarity::Common);
  EXPECT_EQ(b.circle_fire_speed_mult, 1.0f + 0.1f);
  apply_item(b, effect(ItemKind::SplashDamage), Rarity::Legendary);
  EXPECT_TRUE(b.splash_damage);
  apply_item(b, effect(ItemKind::Cleave, UnitType::Triangle), Rarity::Legendary);
  EXPECT_EQ(b.cleave, (std::array<bool, 3>{false, false, true}));
  apply_item(b, effect(ItemKind::ResourceRateBoost, UnitType::Square, 0.1f), Rarity::Common);
  EXPECT_EQ(b.resource_rate_mult, 1.0f + 0.1f);
  apply_item(b, effect(ItemKind::HealthRegen, UnitType::Square, 0.0f, 2), Rarity::Uncommon);
  EXPECT_EQ(b.health_regen, 2);
  apply_item(b, effect(ItemKind::VisionBoost, UnitType::Square, 0.225f), Rarity::Rare);
  EXPECT_EQ(b.vision_mult, 1.0f + 0.225f);
  EXPECT_EQ(b.collected_items.back(), "+22% unit vision range (Rare)");
  // One text for each of the 17 apply_item calls above, the repeated kinds included.
  EXPECT_EQ(b.collected_items.size(), 17u);
}

// A flag set twice changes nothing more; only the text list grows.
TEST(ApplyItem, SecondBallisticsOnlyAddsItsText) {
  PlayerBuffs once;
  apply_item(once, effect(ItemKind::Ballistics), Rarity::Legendary);
  PlayerBuffs twice = once;
  apply_item(twice, effect(ItemKind::Ballistics), Rarity::Legendary);
  EXPECT_EQ(twice.collected_items,
            (std::vector<std::string>{"Ballistics (Legendary)", "Ballistics (Legendary)"}));
  // With the lists made equal, any remaining difference in the JSON must come from another
  // serialized field.
  twice.collected_items = once.collected_items;
  std::string a, b;
  JsonWriter wa(a), wb(b);
  once.serialize(wa);
  twice.serialize(wb);
  EXPECT_EQ(a, b);
}

Unit unit_at(Seat owner, float x, float y) {
  Unit u;
  u.owner = owner;
  u.pos = {x, y};
  return u;
}

TEST(Pickup, FirstUnitInListOrderWithinRadiusTakesIt) {
  std::array<PlayerBuffs, kMaxPlayers> buffs;
  DroppedItem a{effect(ItemKind::Ballistics), 50, {100.0f, 100.0f}, Rarity::Legendary};
  DroppedItem b{effect(ItemKind::SplashDamage), 51, {500.0f, 500.0f}, Rarity::Legendary};
  DroppedItem c{effect(ItemKind::ExtraProjectile), 52, {900.0f, 900.0f}, Rarity::Legendary};
  std::vector<DroppedItem> items{a, b, c};
  // Seat 1's unit is farther but earlier in the list; seat 0's stands on the item.
  const std::vector<Unit> units{unit_at(1, 124.0f, 100.0f), unit_at(0, 100.0f, 100.0f),
                                unit_at(0, 900.0f, 925.0f), unit_at(1, 500.0f, 525.01f)};
  // Works on both arguments in place: taken items leave the list, and their effects go to the
  // buffs of the owner's seat.
  pickup_dropped_items(items, units, buffs);
  EXPECT_TRUE(buffs[1].ballistics);
  EXPECT_FALSE(buffs[0].ballistics);
  EXPECT_EQ(buffs[0].extra_projectiles, 1u);  // exactly 25 away
  ASSERT_EQ(items.size(), 1u);                // 25.01 away stays
  EXPECT_EQ(items[0].id, 51u);
}

TEST(Pickup, OwnerBeyondSeatsIsFault) {
  std::array<PlayerBuffs, kMaxPlayers> buffs;
  std::vector<DroppedItem> items{{effect(ItemKind::Ballistics), 9, {0.0f, 0.0f}, Rarity::Rare}};
  // The unit stands right on the item, so the pickup is certain to need a buffs slot for seat 8,
  // and has to throw instead of indexing past the array.
  const std::vector<Unit> units{unit_at(8, 0.0f, 0.0f)};
  EXPECT_THROW(pickup_dropped_items(items, units, buffs), InternalFault);
}

TEST(PlayerBuffs, SerializeKeysInDeclarationOrder) {
  PlayerBuffs b;
  apply_item(b, effect(ItemKind::DamageBoost, UnitType::Square, 0.125f), Rarity::Uncommon);
  std::string out;
  JsonWriter w(out);
  b.serialize(w);
  // The exact text pins key order and number form: multipliers are floats and keep a ".0", while
  // armor and health_regen are integers without one. One applied item shows a changed multiplier
  // beside the defaults.
  EXPECT_EQ(out,
            "{\"extra_projectiles\":0,\"ballistics\":false,\"damage_mult\":[1.125,1.0,1.0],"
            "\"speed_mult\":[1.0,1.0,1.0],\"armor\":[0,0,0],\"spawn_rate_mult\":[1.0,1.0,1.0],"
            "\"hp_mult\":[1.0,1.0,1.0],\"collected_items\":[\"+12% Square damage (Uncommon)\"],"
            "\"circle_range_mult\":1.0,\"circle_fire_speed_mult\":1.0,\"splash_damage\":false,"
            "\"cleave\":[false,false,false],\"resource_rate_mult\":1.0,\"health_regen\":0,"
            "\"vision_mult\":1.0,\"pending_hematite\":0}");
  std::string up;
  JsonWriter uw(up);
  uw.begin_array();
  // Goes through the enum by number, so the array ties each value to its name, from 0 for
  // SpawnRate to 5 for HealingAura.
  for (std::uint8_t i = 0; i < kUpgradeTypeCount; ++i)
    serialize_upgrade_type(uw, static_cast<UpgradeType>(i));
  uw.end_array();
  EXPECT_EQ(up,
            "[\"SpawnRate\",\"WeaponDamage\",\"Armor\",\"MoveSpeed\",\"MiningRate\","
            "\"HealingAura\"]");
}

}  // namespace
}  // namespace kestavor
