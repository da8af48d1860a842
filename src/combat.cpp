/*
 * Resolves combat: melee strikes, Circle and tower shots, and projectile flight and landing. Hits
 * are first summed per entity in a CombatScratch and then applied together, so two units can kill
 * one another in the same pass. resolve_melee and advance_projectiles both begin by resetting that
 * scratch, which also drops the shot requests; requests for fire_circles must be filled in after
 * the first and used before the second. Grids and scratch arrays refer to entities by list index.
 * Since remove_dead shifts those indices, grids have to be rebuilt after it before they are
 * queried again.
 */
#include "combat.h"

#include <algorithm>
#include <cmath>

#include "entity.h"
#include "fault.h"
#include "game.h"
#include "map.h"
#include "rng.h"

namespace kestavor {

namespace {

// Melee reach against units, buildings and stars (squared: 169, 1089, 1936).
constexpr float kMeleeUnitRange = 13.0f;
// The plain radius selects grid cells and the square decides the hit, so the two must change
// together: 13 x 13 = 169.
constexpr float kMeleeUnitRangeSq = 169.0f;
// Buildings and stars have no unsquared melee reach because melee scans their whole lists and
// needs no query radius.
constexpr float kMeleeBuildingRangeSq = 1089.0f;
constexpr float kMeleeStarRangeSq = 1936.0f;
constexpr float kMeleeBaseDamage = 15.0f;
constexpr std::uint32_t kMeleeCooldown = 18;
constexpr std::uint32_t kMeleeSwingTicks = 6;
// The cosine of about 45 degrees, so the cone reaches that far to either side of the swing.
constexpr float kCleaveCone = 0.707f;

// The projectile speed squared, negated, as the lead computation writes it.
constexpr float kNegProjectileSpeedSq = -44.455555f;
constexpr float kCircleRange = 105.0f;
constexpr std::uint32_t kCircleMaxFlight = 18;
// Carried by the projectile and applied on landing: a shot of 20 damage takes 4 from a building.
constexpr float kCircleBuildingMult = 0.2f;
constexpr float kCircleSplashRadius = 25.0f;
constexpr float kTowerRange = 180.0f;
// The square of kTowerRange, 180 x 180; keep the pair in step.
constexpr float kTowerRangeSq = 32400.0f;
constexpr std::uint32_t kTowerMaxFlight = 32;
constexpr std::int32_t kTowerArrowDamage = 15;
constexpr float kTowerArrowOffset = 3.5f;
constexpr std::int32_t kTowerCooldown = 24;
constexpr float kLandUnitRange = 7.0f;
// The landing ranges follow the same pairing: 7 x 7 = 49 here and 27 x 27 = 729 for buildings.
// Stars are scanned as a list, so only their square exists.
constexpr float kLandUnitRangeSq = 49.0f;
constexpr float kLandBuildingRange = 27.0f;
constexpr float kLandBuildingRangeSq = 729.0f;
constexpr float kLandStarRangeSq = 1444.0f;
constexpr float kStarSplashRadius = 25.0f;
constexpr float kAimClamp = 2500.0f;

Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 scale(Vec2 v, float s) { return {v.x * s, v.y * s}; }
// Does not check for zero: callers put a floor under the divisor or skip very short vectors first.
Vec2 div(Vec2 v, float s) { return {v.x / s, v.y / s}; }
float length(Vec2 v) { return sqrtf(v.x * v.x + v.y * v.y); }
// max(x, lo) written as the comparison, so that a NaN x gives lo.
float at_least(float x, float lo) { return x > lo ? x : lo; }
// The mirror of at_least: a NaN x gives hi.
float at_most(float x, float hi) { return x < hi ? x : hi; }
// A led aim can fall outside the world. Each coordinate is limited on its own, so (-40, 2600)
// becomes (0, 2500), which also turns the direction of the shot.
Vec2 clamp_aim(Vec2 p) {
  return {std::clamp(p.x, 0.0f, kAimClamp), std::clamp(p.y, 0.0f, kAimClamp)};
}

// Owners index the per-seat tables directly, so this has to run before such a lookup.
void check_seat(Seat seat) { check_invariant(seat < kMaxPlayers, "combat: seat out of range"); }

// The unit type that `a` beats in the counter cycle.
UnitType prey_of(UnitType a) {
  // The cycle is Square over Triangle, Triangle over Circle, Circle over Square.
  // counter_multiplier reads it in both directions, so no second table is needed.
  switch (a) {
    case UnitType::Square:
      return UnitType::Triangle;
    case UnitType::Circle:
      return UnitType::Square;
    case UnitType::Triangle:
      return UnitType::Circle;
  }
  // Reached only by a value outside the enumerators.
  return UnitType::Circle;
}

// Walks the candidates of a grid query in the grid's iteration order. Every index is checked
// against the list length: a stale grid is a broken invariant.
template <typename Fn>
void walk_query(const SpatialGrid& grid, std::size_t list_len, Vec2 p, float radius, Fn&& fn) {
  // The rectangle is a coarse filter and may yield entities beyond the radius, so callers still
  // test the distance. Returning false keeps the visit going.
  grid.visit_until(grid.rect(p.x, p.y, radius), [&](std::size_t i) {
    check_invariant(i < list_len, "combat: grid index beyond its list");
    fn(i);
    return false;
  });
}

// The first accepted entity of a grid query within r2, in query order.
template <typename List, typename Accept>
std::optional<std::size_t> first_in_query(const SpatialGrid& grid, const List& list, Vec2 p,
                                          float radius, float r2, Accept&& accept) {
  std::optional<std::size_t> first;
  grid.visit_until(grid.rect(p.x, p.y, radius), [&](std::size_t i) {
    check_invariant(i < list.size(), "combat: grid index beyond its list");
    // The comparison is negated so that a NaN distance counts as a miss.
    if (!accept(i) || !(dist_sq(list[i].pos, p) <= r2)) return false;
    first = i;
    // Ends the visit, so the result depends on grid order and not on which entity is closer.
    return true;
  });
  return first;
}

// The nearest accepted entity of a grid query within r2 (first met kept on ties).
template <typename List, typename Accept>
std::optional<std::size_t> nearest_in_query(const SpatialGrid& grid, const List& list, Vec2 p,
                                            float radius, float r2, Accept&& accept) {
  std::optional<std::size_t> best;
  float best_d2 = 0.0f;
  walk_query(grid, list.size(), p, radius, [&](std::size_t i) {
    if (!accept(i)) return;
    const float d2 = dist_sq(list[i].pos, p);
    if (!(d2 <= r2)) return;
    // Strictly less keeps the earlier candidate at equal distance, which makes the winner of a tie
    // depend on the order the grid visits its cells.
    if (!best || d2 < best_d2) {
      best = i;
      best_d2 = d2;
    }
  });
  return best;
}

// The nearest accepted entity of a list, in list order, within r2 (first kept on ties).
template <typename List, typename Accept>
std::optional<std::size_t> nearest_in_list(const List& list, Vec2 p, float r2, Accept&& accept) {
  // Same acceptance and distance rules as nearest_in_query, but every entry is visited, so ties
  // are settled by list position.
  std::optional<std::size_t> best;
  float best_d2 = 0.0f;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!accept(i)) continue;
    const float d2 = dist_sq(list[i].pos, p);
    if (!(d2 <= r2)) continue;
    if (!best || d2 < best_d2) {
      best = i;
      best_d2 = d2;
    }
  }
  return best;
}

// Lets a caller skip building the id lookups when no unit tracks a target.
bool any_unit_has_target(const std::vector<Unit>& units) {
  return std::any_of(units.begin(), units.end(),
                     [](const Unit& u) { return u.target_id.has_value(); });
}

// truncated((1 + 0.1 x W) x (base x mult)): melee and Circle damage share this shape.
std::int32_t upgraded_damage(std::uint32_t weapon_level, float base, float mult) {
  const float w = static_cast<float>(weapon_level);
  // The fraction is cut, not rounded: level 1 with base 15 and multiplier 1 gives 1.1 x 15 = 16.5,
  // hence 16.
  return trunc_i32((1.0f + 0.1f * w) * (base * mult));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Upgrade table

void rebuild_upgrade_table(UpgradeTable& table, const std::vector<Building>& buildings,
                           std::size_t num_players) {
  // Levels are cleared first, so a seat whose producer is gone drops back to 0.
  for (SeatUpgradeLevels& seat : table) seat.fill(0);
  for (const Building& b : buildings) {
    if (b.owner >= num_players || b.owner >= kMaxPlayers || !is_producer(b.kind)) continue;
    // The cast relies on a producer's BuildingKind having the same number as the UnitType it
    // stands for. Reordering either enum would credit upgrades to the wrong type.
    const auto t = static_cast<UnitType>(b.kind);
    SeatUpgradeLevels& levels = table[b.owner];
    // Levels are assigned, not combined: with two producers of one kind, the later one in the list
    // decides.
    levels[weapon_damage_entry(t)] =
        b.upgrades[static_cast<std::size_t>(UpgradeType::WeaponDamage)];
    levels[armor_entry(t)] = b.upgrades[static_cast<std::size_t>(UpgradeType::Armor)];
    levels[move_speed_entry(t)] = b.upgrades[static_cast<std::size_t>(UpgradeType::MoveSpeed)];
  }
}

// ---------------------------------------------------------------------------------------------
// Scratch and shared rules

void reset_combat_scratch(CombatScratch& scratch, std::size_t unit_count,
                          std::size_t building_count, std::size_t star_count) {
  // assign both resizes and zeroes, so the arrays match the current lists even after entities were
  // added or removed. destroyed_military is not touched here: remove_dead appends to it, and its
  // entries outlive this reset.
  scratch.unit_damage.assign(unit_count, 0);
  scratch.building_damage.assign(building_count, 0);
  scratch.star_damage.assign(star_count, 0);
  scratch.star_attacker.assign(star_count, std::nullopt);
  scratch.struck.assign(unit_count, 0);
  scratch.cleaves.clear();
  scratch.shots.clear();
  scratch.ready_towers.clear();
  scratch.any_target = false;
}

// Height matters only when the two sides differ; both on a hill or both off it gives 1.
float hill_multiplier(bool attacker_on_hill, bool target_on_hill) {
  if (attacker_on_hill && !target_on_hill) return 1.25f;
  if (target_on_hill && !attacker_on_hill) return 0.75f;
  return 1.0f;
}

// Argument order matters: from is the attacker's position, and swapping the points turns 1.25 into
// 0.75.
float hill_multiplier_at(const Map& map, Vec2 from, Vec2 to) {
  return hill_multiplier(is_hill_at(map, from.x, from.y), is_hill_at(map, to.x, to.y));
}

// Square against Triangle gives 1.5 and Triangle against Square 0.5. Equal types match neither
// test and give 1.
float counter_multiplier(UnitType attacker, UnitType defender) {
  if (prey_of(attacker) == defender) return 1.5f;
  if (prey_of(defender) == attacker) return 0.5f;
  return 1.0f;
}

// With a base of 15, a Square deals 30 to a building where another type deals 3, before the hill
// factor.
float melee_building_multiplier(UnitType attacker) {
  return attacker == UnitType::Square ? 2.0f : 0.2f;
}

std::int32_t melee_base_damage(const PlayerBuffs& buffs, const UpgradeTable& upgrades, Seat seat,
                               UnitType type) {
  check_seat(seat);
  const auto t = static_cast<std::size_t>(type);
  // The result is already cut to an integer; resolve_melee multiplies that integer and cuts again,
  // so moving the truncation changes damage values.
  return upgraded_damage(upgrades[seat][weapon_damage_entry(type)], kMeleeBaseDamage,
                         buffs.damage_mult[t]);
}

void add_unit_damage(CombatScratch& scratch, std::size_t unit, std::int32_t damage) {
  check_invariant(unit < scratch.unit_damage.size(), "combat: unit index out of range");
  // Hits from several attackers add up here and hp is left alone. The sum wraps on overflow
  // instead of being undefined.
  scratch.unit_damage[unit] = wrapping_add(scratch.unit_damage[unit], damage);
}

void add_building_damage(CombatScratch& scratch, std::size_t building, std::int32_t damage) {
  check_invariant(building < scratch.building_damage.size(), "combat: building index out of range");
  scratch.building_damage[building] = wrapping_add(scratch.building_damage[building], damage);
}

void add_star_damage(CombatScratch& scratch, std::size_t star, std::int32_t damage, Seat seat) {
  check_invariant(star < scratch.star_damage.size(), "combat: star index out of range");
  scratch.star_damage[star] = wrapping_add(scratch.star_damage[star], damage);
  // The latest hit in processing order names the attacker, however small its damage was.
  scratch.star_attacker[star] = seat;
}

void apply_combat_damage(std::vector<Unit>& units, std::vector<Building>& buildings,
                         std::vector<Star>& stars, const SeatBuffs& buffs,
                         const UpgradeTable& upgrades, Tick tick, const CombatScratch& scratch) {
  // Scratch entries are matched to entities by index, so nothing may be added to or erased from
  // the lists between summing and this call.
  check_invariant(scratch.unit_damage.size() == units.size() &&
                      scratch.building_damage.size() == buildings.size() &&
                      scratch.star_damage.size() == stars.size() &&
                      scratch.star_attacker.size() == stars.size(),
                  "combat: scratch not sized to the entity lists");
  const auto tick_i32 = static_cast<std::int32_t>(tick);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::int32_t acc = scratch.unit_damage[i];
    // Skipping untouched units matters: the minimum of 1 below would otherwise wound everyone.
    if (acc <= 0) continue;
    Unit& u = units[i];
    check_seat(u.owner);
    const auto t = static_cast<std::size_t>(u.unit_type);
    const auto armor_level = static_cast<std::int32_t>(upgrades[u.owner][armor_entry(u.unit_type)]);
    // Armor is taken once from the whole sum, not from each hit. With level 2 and a buff of 1 the
    // reduction is 5, so three hits of 15 cost 45 - 5 = 40.
    const std::int32_t reduction =
        wrapping_add(wrapping_mul(2, armor_level), buffs[u.owner].armor[t]);
    // A hit costs at least 1: a sum of 4 against a reduction of 5 would give -1 and is raised to
    // 1.
    const std::int32_t taken = std::max(wrapping_sub(acc, reduction), std::int32_t{1});
    u.hp = wrapping_sub(u.hp, taken);
    u.last_hit_tick = tick_i32;
  }
  for (std::size_t j = 0; j < buildings.size(); ++j) {
    const std::int32_t acc = scratch.building_damage[j];
    // Buildings have no armor step and get no hit tick.
    if (acc > 0) buildings[j].hp = wrapping_sub(buildings[j].hp, acc);
  }
  for (std::size_t k = 0; k < stars.size(); ++k) {
    const std::int32_t acc = scratch.star_damage[k];
    if (acc <= 0) continue;
    Star& s = stars[k];
    s.hp = wrapping_sub(s.hp, acc);
    s.last_hit_tick = tick_i32;
    // Without a recorded attacker the star keeps its previous aggressor.
    if (scratch.star_attacker[k]) s.aggressor = *scratch.star_attacker[k];
  }
}

void remove_dead(std::vector<Unit>& units, std::vector<Building>& buildings,
                 CombatScratch& scratch) {
  // Survivors keep their order but move to lower indices, so earlier grids, id lookups and scratch
  // entries no longer match the list.
  std::erase_if(units, [](const Unit& u) { return u.hp <= 0; });
  // Owners of fallen producers are noted before the erase below, after which they could not be
  // read. Other building kinds vanish without an entry.
  for (const Building& b : buildings) {
    if (b.hp <= 0 && is_producer(b.kind)) scratch.destroyed_military.push_back({b.owner});
  }
  std::erase_if(buildings, [](const Building& b) { return b.hp <= 0; });
}

// ---------------------------------------------------------------------------------------------
// Melee

void resolve_melee(std::vector<Unit>& units, std::vector<Building>& buildings,
                   std::vector<Star>& stars, const SeatBuffs& buffs, const UpgradeTable& upgrades,
                   Tick tick, const SpatialGrid& unit_grid_moved, CombatScratch& scratch,
                   const Map& map) {
  reset_combat_scratch(scratch, units.size(), buildings.size(), stars.size());
  // Target ids are looked up only on ticks where some unit has a target.
  const EntityIdLookups lookups =
      any_unit_has_target(units) ? EntityIdLookups(units, buildings, stars) : EntityIdLookups{};

  for (std::size_t m = 0; m < units.size(); ++m) {
    const Unit& unit = units[m];
    // Circles attack through fire_circles instead. The rest must have fully cooled down.
    if (unit.unit_type == UnitType::Circle || unit.attack_cooldown != 0) continue;
    // A unit under a plain move order walks past enemies; attack-moving or having a target id lets
    // it strike on the way.
    if (unit.dest && !unit.attack_moving && !unit.target_id) continue;
    const Seat s = unit.owner;
    check_seat(s);
    const UnitType t = unit.unit_type;
    const Vec2 p = unit.pos;
    const std::int32_t base = melee_base_damage(buffs[s], upgrades, s, t);
    const auto base_f = static_cast<float>(base);

    std::optional<EntityRef> target;
    // An ordered target is exclusive: if it is gone, friendly or out of reach, the unit does not
    // look for another. Without an order the search runs unit, then building, then star, so a star
    // is struck only when no enemy unit or building is in reach.
    if (unit.target_id) {
      const std::optional<EntityRef> found = lookups.find(*unit.target_id);
      if (found && found->kind == EntityKind::Unit) {
        const Unit& v = units[found->index];
        if (found->index != m && v.owner != s && dist_sq(v.pos, p) <= kMeleeUnitRangeSq) {
          target = found;
        }
      } else if (found && found->kind == EntityKind::Building) {
        const Building& b = buildings[found->index];
        if (b.owner != s && dist_sq(b.pos, p) <= kMeleeBuildingRangeSq) target = found;
      } else if (found && found->kind == EntityKind::Star) {
        if (dist_sq(stars[found->index].pos, p) <= kMeleeStarRangeSq) target = found;
      }
    } else if (const auto vi =
                   nearest_in_query(unit_grid_moved, units, p, kMeleeUnitRange, kMeleeUnitRangeSq,
                                    [&](std::size_t i) { return i != m && units[i].owner != s; })) {
      target = EntityRef{EntityKind::Unit, *vi};
    } else if (const auto bi =
                   nearest_in_list(buildings, p, kMeleeBuildingRangeSq,
                                   [&](std::size_t j) { return buildings[j].owner != s; })) {
      target = EntityRef{EntityKind::Building, *bi};
    } else if (const auto ki =
                   nearest_in_list(stars, p, kMeleeStarRangeSq, [](std::size_t) { return true; })) {
      target = EntityRef{EntityKind::Star, *ki};
    }
    // Without a target struck stays 0, so no cooldown starts and the unit can try again next time.
    if (!target) continue;

    switch (target->kind) {
      case EntityKind::Unit: {
        const Unit& v = units[target->index];
        const float h = hill_multiplier_at(map, p, v.pos);
        const float c = counter_multiplier(t, v.unit_type);
        // With base 15, a favorable counter and the high ground this is 1.25 x (1.5 x 15) =
        // 28.125, hence 28. The factors are multiplied before the single cut.
        add_unit_damage(scratch, target->index, trunc_i32(h * (c * base_f)));
        if (buffs[s].cleave[static_cast<std::size_t>(t)]) {
          const float d2 = dist_sq(v.pos, p);
          // Stores the unit direction to the victim. The floor avoids a division by zero when both
          // stand on one spot; the direction is then zero and the cone test below rejects
          // everyone.
          scratch.cleaves.push_back({m, div(sub(v.pos, p), at_least(sqrtf(d2), 0.001f))});
        }
        break;
      }
      case EntityKind::Building: {
        const float h = hill_multiplier_at(map, p, buildings[target->index].pos);
        add_building_damage(scratch, target->index,
                            trunc_i32((h * base_f) * melee_building_multiplier(t)));
        break;
      }
      case EntityKind::Star: {
        const float h = hill_multiplier_at(map, p, stars[target->index].pos);
        add_star_damage(scratch, target->index, trunc_i32(h * base_f), s);
        break;
      }
    }
    // Only marked here. The cooldown is set in a later loop, after the swings have been worked
    // out.
    scratch.struck[m] = 1;
  }

  // Cleave: half the base damage to every enemy in a forward cone, the struck unit included.
  for (const CleaveSwing& swing : scratch.cleaves) {
    check_invariant(swing.attacker < units.size(), "combat: cleave attacker out of range");
    const Unit& a = units[swing.attacker];
    const Seat s = a.owner;
    check_seat(s);
    const Vec2 p = a.pos;
    const std::int32_t base = melee_base_damage(buffs[s], upgrades, s, a.unit_type);
    // Cut before the hill factor and cut again after it: base 15 gives 7, and from a hill 1.25 x 7
    // = 8.75 gives 8. The counter multiplier is not used for cleave.
    const std::int32_t cleave_damage = trunc_i32(static_cast<float>(base) * 0.5f);
    walk_query(unit_grid_moved, units.size(), p, kMeleeUnitRange, [&](std::size_t i) {
      if (i == swing.attacker) return;
      const Unit& v = units[i];
      if (v.owner == s) return;
      const float d2 = dist_sq(v.pos, p);
      if (!(d2 <= kMeleeUnitRangeSq)) return;
      const Vec2 off = sub(v.pos, p);
      const Vec2 u = div(off, at_least(length(off), 0.001f));
      // Compares the cosine between the swing and the direction to this unit. For a swing along
      // (1, 0), a unit at offset (6, 5) has 0.768 and is hit, while one at (5, 6) has 0.640 and is
      // not.
      if (!(swing.dir.x * u.x + swing.dir.y * u.y >= kCleaveCone)) return;
      const float h = hill_multiplier_at(map, p, v.pos);
      add_unit_damage(scratch, i, trunc_i32(h * static_cast<float>(cleave_damage)));
    });
  }

  for (std::size_t i = 0; i < units.size(); ++i) {
    Unit& u = units[i];
    if (u.unit_type == UnitType::Circle) continue;
    // A unit that struck gets the full 18 and is not counted down in the same pass. By this
    // countdown alone the next strike comes 19 ticks later.
    if (scratch.struck[i]) {
      u.attack_cooldown = kMeleeCooldown;
      u.swing_ticks = kMeleeSwingTicks;
    } else if (u.attack_cooldown > 0) {
      u.attack_cooldown -= 1;
    }
  }

  // Damage must be applied before the removal, while the scratch indices still match the lists.
  apply_combat_damage(units, buildings, stars, buffs, upgrades, tick, scratch);
  remove_dead(units, buildings, scratch);
}

// ---------------------------------------------------------------------------------------------
// Ranged attacks

Vec2 rotate(Vec2 v, float angle) {
  // A plane rotation with the angle in radians; the length of v is kept up to rounding.
  float s = 0.0f;
  float c = 0.0f;
  sincosf(angle, &s, &c);
  return {c * v.x - s * v.y, s * v.x + c * v.y};
}

std::uint32_t flight_ticks(float distance, std::uint32_t max_ticks) {
  // Rounded up to whole ticks: a distance of 2.5 times the speed takes 3. Since a projectile
  // covers its full speed each tick, it can land a little past the aim, or short of it when
  // max_ticks cuts the flight.
  const std::uint32_t k = trunc_u32(ceilf(distance / kProjectileSpeed));
  return std::min(std::max(k, std::uint32_t{1}), max_ticks);
}

// The height is 0.3 of the distance kept within 5 and 30: distance 10 gives 5, 60 gives about 18
// and 200 gives 30.
float arc_height_for(float distance) { return at_most(at_least(0.3f * distance, 5.0f), 30.0f); }

namespace {

// The lead time for a shot from the origin at a target offset d moving with v, or none.
std::optional<float> lead_time(Vec2 v, Vec2 d) {
  // Solves for the time t at which the target, at d + v x t, is as far from the shooter as the
  // projectile has flown. Squaring both sides gives a quadratic with these coefficients; a is
  // negative while the target is slower than the projectile. kNegProjectileSpeedSq must agree with
  // kProjectileSpeed.
  const float a = (v.y * v.y + v.x * v.x) + kNegProjectileSpeedSq;
  const float b = 2.0f * (v.y * d.y + v.x * d.x);
  const float c = d.y * d.y + d.x * d.x;
  // At nearly equal speeds the quadratic term vanishes and dividing by a would blow up, so the
  // linear equation b x t + c = 0 is solved instead.
  if (fabsf(a) < 0.0001f) {
    if (fabsf(b) > 0.000001f) return at_least(-c / b, 0.0f);
    return std::nullopt;
  }
  const float disc = b * b + (a * -4.0f) * c;
  // No real solution means that the projectile cannot meet the target on this course.
  if (disc < 0.0f) return std::nullopt;
  const float s = sqrtf(disc);
  const float t1 = (-b + s) / (2.0f * a);
  const float t2 = (-b - s) / (2.0f * a);
  // The earliest meeting in the future counts. For d = (60, 0) and v = (2, 0) the roots are about
  // -6.9 and 12.9, so 12.9 is returned and the aim moves to about x = 85.7.
  if (t1 > 0.0f && t2 > 0.0f) return std::min(t1, t2);
  if (t1 > 0.0f) return t1;
  if (t2 > 0.0f) return t2;
  return std::nullopt;
}

struct Aim {
  Vec2 point;
  Vec2 vel;  // the target's movement this tick, or zero
};

// The Circle's aim for one shot request, or none when it has nothing to shoot at.
std::optional<Aim> circle_aim(const ShotRequest& r, float r2, float range, bool ballistics,
                              const std::vector<Unit>& units,
                              const std::vector<Building>& buildings,
                              const std::vector<Star>& stars, const EntityIdLookups& lookups,
                              const SpatialGrid& unit_grid_moved,
                              const SpatialGrid& building_spatial_grid) {
  const auto unit_aim = [&](std::size_t i) {
    const Unit& u = units[i];
    // The last movement is reported only with ballistics. Otherwise the velocity is zero and the
    // caller does no leading.
    return Aim{u.pos, ballistics ? sub(u.pos, u.prev_pos) : Vec2{}};
  };
  // As in melee, an ordered target has no substitute: a missing, friendly or distant one yields no
  // aim.
  if (r.target_id) {
    const std::optional<EntityRef> found = lookups.find(*r.target_id);
    if (!found) return std::nullopt;
    switch (found->kind) {
      case EntityKind::Unit: {
        const Unit& u = units[found->index];
        if (u.owner == r.seat || !(dist_sq(u.pos, r.pos) <= r2)) return std::nullopt;
        return unit_aim(found->index);
      }
      case EntityKind::Building: {
        const Building& b = buildings[found->index];
        if (b.owner == r.seat || !(dist_sq(b.pos, r.pos) <= r2)) return std::nullopt;
        return Aim{b.pos, {}};
      }
      case EntityKind::Star: {
        const Star& s = stars[found->index];
        if (!(dist_sq(s.pos, r.pos) <= r2)) return std::nullopt;
        return Aim{s.pos, {}};
      }
    }
    return std::nullopt;
  }
  // Unordered shots prefer the nearest enemy unit, then a building, then a star, even when a later
  // choice is closer. Buildings come from a grid here because the range is larger than in melee.
  if (const auto ui = nearest_in_query(unit_grid_moved, units, r.pos, range, r2,
                                       [&](std::size_t i) { return units[i].owner != r.seat; })) {
    return unit_aim(*ui);
  }
  if (const auto bi =
          nearest_in_query(building_spatial_grid, buildings, r.pos, range, r2,
                           [&](std::size_t j) { return buildings[j].owner != r.seat; })) {
    return Aim{buildings[*bi].pos, {}};
  }
  if (const auto ki = nearest_in_list(stars, r.pos, r2, [](std::size_t) { return true; })) {
    return Aim{stars[*ki].pos, {}};
  }
  return std::nullopt;
}

Projectile make_projectile(Vec2 pos, Vec2 vel, std::int32_t damage, std::uint32_t ticks, float arc,
                           float building_mult, float splash_radius, Seat seat,
                           bool from_high_ground, bool splash) {
  Projectile p;
  p.pos = pos;
  p.prev_pos = pos;
  p.vel = vel;
  p.damage = damage;
  p.ticks_left = ticks;
  p.ticks_total = ticks;
  p.arc_height = arc;
  p.building_mult = building_mult;
  p.splash_radius = splash_radius;
  p.seat = seat;
  // Marks the shot as belonging to a seat; on landing it then passes over that seat's own units
  // and buildings.
  p.is_player = true;
  p.from_high_ground = from_high_ground;
  p.splash = splash;
  return p;
}

}  // namespace

void fire_circles(std::vector<Unit>& units, const std::vector<Building>& buildings,
                  const std::vector<Star>& stars, const SeatBuffs& buffs,
                  const UpgradeTable& upgrades, std::vector<Projectile>& projectiles,
                  const SpatialGrid& unit_grid_moved, const SpatialGrid& building_spatial_grid,
                  const Map& map, SeededRng& rng, CombatScratch& scratch) {
  // Target ids are looked up only on ticks where some unit has a target.
  const EntityIdLookups lookups =
      scratch.any_target ? EntityIdLookups(units, buildings, stars) : EntityIdLookups{};
  for (const ShotRequest& r : scratch.shots) {
    check_seat(r.seat);
    check_invariant(r.unit < units.size(), "combat: shot request unit out of range");
    const PlayerBuffs& pb = buffs[r.seat];
    // The scaled range serves both the grid query and, squared, the distance test, so a range buff
    // widens the two together.
    const float range = pb.circle_range_mult * kCircleRange;
    const float r2 = range * range;
    const std::optional<Aim> target =
        circle_aim(r, r2, range, pb.ballistics, units, buildings, stars, lookups, unit_grid_moved,
                   building_spatial_grid);
    // Leaves before the random draw and the cooldown, so a Circle with nothing in range stays
    // ready.
    if (!target) continue;
    const std::int32_t damage = upgraded_damage(
        upgrades[r.seat][weapon_damage_entry(UnitType::Circle)], static_cast<float>(r.damage),
        pb.damage_mult[static_cast<std::size_t>(UnitType::Circle)]);

    Vec2 aim = target->point;
    const Vec2 v = target->vel;
    // A target that barely moved is shot at directly.
    if (pb.ballistics && (fabsf(v.x) > 0.001f || fabsf(v.y) > 0.001f)) {
      // Without a solution the aim stays on the target's present position.
      if (const std::optional<float> t = lead_time(v, sub(aim, r.pos))) {
        aim = clamp_aim(add(aim, scale(v, *t)));
      }
    }

    const Vec2 dir = sub(aim, r.pos);
    const float dist = length(dir);
    // Too close to give a direction. The request is dropped before the draw and without starting
    // the cooldown.
    if (dist < 0.01f) continue;
    // One draw per shot, whatever the number of projectiles. Moving it or adding another shifts
    // the values later users of the same generator get.
    const float g = rng.next_f32();
    // Maps 0 to -0.04, 0.5 to 0 and 1 to 0.04 radians.
    const float jitter = (g * 0.08f) + -0.04f;

    const Vec2 u = div(dir, dist);
    const std::uint32_t extra = pb.extra_projectiles;
    const std::uint32_t n = extra + 1;
    // Centers the fan on the aim. With two extra projectiles the spreads are -0.15, 0 and 0.15;
    // with one extra they are -0.075 and 0.075.
    const float half = static_cast<float>(extra) * 0.5f;
    const std::uint32_t ticks = flight_ticks(dist, kCircleMaxFlight);
    const float arc = arc_height_for(dist);
    const float splash_radius = pb.splash_damage ? kCircleSplashRadius : 0.0f;
    const bool high = is_hill_at(map, r.pos.x, r.pos.y);
    for (std::uint32_t j = 0; j < n; ++j) {
      const float spread = extra > 0 ? (static_cast<float>(j) - half) * 0.15f : 0.0f;
      // The whole volley shares one jitter, so the gaps between its projectiles stay even.
      const Vec2 heading = rotate(rotate(u, jitter), spread);
      projectiles.push_back(make_projectile(r.pos, scale(heading, kProjectileSpeed), damage, ticks,
                                            arc, kCircleBuildingMult, splash_radius, r.seat, high,
                                            pb.splash_damage));
    }

    // Faster fire shortens the wait down to 10 ticks: a multiplier of 1.5 gives 12, while 3 would
    // give 6 and is raised to 10.
    units[r.unit].attack_cooldown = trunc_u32(at_least(18.0f / pb.circle_fire_speed_mult, 10.0f));
  }
}

void fire_towers(std::vector<Building>& buildings, const std::vector<Unit>& units,
                 std::vector<Projectile>& projectiles, const Map& map, const SeatBuffs& buffs,
                 const SpatialGrid& unit_grid_moved, CombatScratch& scratch) {
  scratch.ready_towers.clear();
  for (std::size_t i = 0; i < buildings.size(); ++i) {
    const Building& b = buildings[i];
    if (b.kind == BuildingKind::ArrowTower && b.hp > 0 && b.fire_cooldown == 0) {
      // Copies what firing needs. The stored index stays valid because this function neither adds
      // nor erases buildings.
      scratch.ready_towers.push_back({i, b.owner, b.pos});
    }
  }
  for (const ReadyTower& t : scratch.ready_towers) {
    check_seat(t.owner);
    const auto target = nearest_in_query(unit_grid_moved, units, t.pos, kTowerRange, kTowerRangeSq,
                                         [&](std::size_t i) { return units[i].owner != t.owner; });
    // The tower keeps its cooldown of 0 and looks again on the next call.
    if (!target) continue;
    const Unit& v = units[*target];
    Vec2 aim = v.pos;
    if (buffs[t.owner].ballistics) {
      // A simpler lead than the Circle's: the flight time to the target's present position,
      // without solving for the meeting point. A target ten ticks of flight away is led by ten
      // times its last movement.
      const float lead = at_least(length(sub(v.pos, t.pos)), 1.0f) / kProjectileSpeed;
      aim = clamp_aim(add(v.pos, scale(sub(v.pos, v.prev_pos), lead)));
    }
    const Vec2 d = sub(aim, t.pos);
    // The floor keeps the division finite. For a target exactly on the tower the direction is zero
    // and the arrows do not move.
    const float dist = at_least(length(d), 1.0f);
    const Vec2 u = div(d, dist);
    const std::uint32_t k = flight_ticks(dist, kTowerMaxFlight);
    const float arc = arc_height_for(dist);
    // Perpendicular to the flight: for u = (1, 0) it is (0, -3.5), so the outer arrows start 3.5
    // to either side of the middle one.
    const Vec2 o{kTowerArrowOffset * u.y, -kTowerArrowOffset * u.x};
    const Vec2 vel = scale(u, kProjectileSpeed);
    const bool high = is_hill_at(map, t.pos.x, t.pos.y);
    const auto arrow = [&](Vec2 from, std::uint32_t ticks) {
      projectiles.push_back(make_projectile(from, vel, kTowerArrowDamage, ticks, arc, 1.0f, 0.0f,
                                            t.owner, high, false));
    };
    // The arrows share one velocity but fly k, k + 1 and k + 2 ticks, so they land one after
    // another, each a tick's travel farther. The extra ticks come on top of the flight cap.
    arrow(add(t.pos, o), k);
    arrow(t.pos, k + 1);
    arrow(sub(t.pos, o), k + 2);
    buildings[t.building].fire_cooldown = kTowerCooldown;
  }
  for (Building& b : buildings) {
    // Runs after the firing, so a tower that just shot already goes from 24 to 23 and can fire
    // again 24 ticks later.
    if (b.kind == BuildingKind::ArrowTower && b.fire_cooldown > 0) b.fire_cooldown -= 1;
  }
}

void advance_projectiles(std::vector<Projectile>& projectiles, std::vector<Unit>& units,
                         std::vector<Building>& buildings, std::vector<Star>& stars,
                         const SeatBuffs& buffs, const UpgradeTable& upgrades, Tick tick,
                         const SpatialGrid& unit_grid_moved,
                         const SpatialGrid& building_spatial_grid, CombatScratch& scratch,
                         const Map& map) {
  // Besides zeroing the sums this discards the shot requests, so it must come after fire_circles
  // has used them.
  reset_combat_scratch(scratch, units.size(), buildings.size(), stars.size());
  for (Projectile& p : projectiles) {
    p.prev_pos = p.pos;
    p.pos = add(p.pos, p.vel);
    // Decided before the count goes down: a projectile with one tick left moves a last time and
    // lands now. The guard on the next line keeps a count of 0 from wrapping around.
    const bool lands = p.ticks_left <= 1;
    if (p.ticks_left > 0) p.ticks_left -= 1;
    if (!lands) continue;
    const Vec2 x = p.pos;

    // Splash around x to every unit other than the one hit that `accept` admits.
    const auto splash = [&](std::size_t hit, float radius, auto&& accept) {
      // Half the projectile's raw damage, cut to an integer, so 15 gives 7. Neither hill nor
      // counter factors apply to splash.
      const std::int32_t s = trunc_i32(static_cast<float>(p.damage) * 0.5f);
      const float r2 = radius * radius;
      walk_query(unit_grid_moved, units.size(), x, radius, [&](std::size_t i) {
        if (i == hit || !accept(i)) return;
        if (dist_sq(units[i].pos, x) <= r2) add_unit_damage(scratch, i, s);
      });
    };

    if (p.is_player) {
      const auto enemy = [&](std::size_t i) { return units[i].owner != p.seat; };
      // One landing strikes one kind of thing: the nearest enemy unit, failing that a building,
      // failing that a star.
      if (const auto ui = nearest_in_query(unit_grid_moved, units, x, kLandUnitRange,
                                           kLandUnitRangeSq, enemy)) {
        const Unit& u = units[*ui];
        // The shooter's height was recorded at launch, while the target's is read where it stands
        // now.
        const float h = hill_multiplier(p.from_high_ground, is_hill_at(map, u.pos.x, u.pos.y));
        add_unit_damage(scratch, *ui, trunc_i32(h * static_cast<float>(p.damage)));
        // Splash needs a direct hit on a unit; a landing on a building, a star or bare ground
        // spreads nothing.
        if (p.splash && p.splash_radius > 0.0f) splash(*ui, p.splash_radius, enemy);
        continue;
      }
      // The first building met, not the nearest.
      const std::optional<std::size_t> hit_building = first_in_query(
          building_spatial_grid, buildings, x, kLandBuildingRange, kLandBuildingRangeSq,
          [&](std::size_t j) { return buildings[j].owner != p.seat; });
      if (hit_building) {
        // Uses the multiplier given at launch and no hill factor: 15 damage becomes 3 for a Circle
        // shot and stays 15 for a tower arrow.
        add_building_damage(scratch, *hit_building,
                            trunc_i32(static_cast<float>(p.damage) * p.building_mult));
        continue;
      }
      for (std::size_t k = 0; k < stars.size(); ++k) {
        // Takes the first star in list order within reach, at full damage and without a hill
        // factor.
        if (dist_sq(stars[k].pos, x) <= kLandStarRangeSq) {
          add_star_damage(scratch, k, p.damage, p.seat);
          break;
        }
      }
      continue;
    }

    const auto any = [](std::size_t) { return true; };
    // A projectile not fired by a seat spares nobody on account of ownership, but it hits units
    // only. Its direct damage is unmodified.
    if (const auto ui =
            nearest_in_query(unit_grid_moved, units, x, kLandUnitRange, kLandUnitRangeSq, any)) {
      add_unit_damage(scratch, *ui, p.damage);
      // This splash does not depend on the splash flag; a projectile without a radius of its own
      // uses 25.
      splash(*ui, p.splash_radius > 0.0f ? p.splash_radius : kStarSplashRadius, any);
    }
  }
  // Applied once after every landing, so projectiles that land together count as one sum against
  // armor. Entities brought to 0 hp stay in the lists until remove_dead is called.
  apply_combat_damage(units, buildings, stars, buffs, upgrades, tick, scratch);
  // A count of 0 marks the projectiles that landed in the loop above.
  std::erase_if(projectiles, [](const Projectile& p) { return p.ticks_left == 0; });
}

}  // namespace kestavor
