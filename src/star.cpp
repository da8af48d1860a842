// Star behaviour: leash, chase, melee strike with splash, volley and charged pulse.
#include "star.h"

#include <cmath>

#include "combat.h"
#include "entity.h"
#include "fault.h"
#include "game.h"

namespace kestavor {

namespace {

// The leash, melee and volley distances come in pairs: the plain radius for the grid query and its
// square for the exact test. Change both together, as with 51 and 2601.
constexpr float kLeashRadius = 200.0f;
constexpr float kLeashRadiusSq = 40000.0f;
constexpr float kMeleeReach = 51.0f;
constexpr float kMeleeReachSq = 2601.0f;
constexpr float kVolleyReach = 120.0f;
constexpr float kVolleyReachSq = 14400.0f;
// Squared as well: a star within 2 units of home stops walking.
constexpr float kHomeSlackSq = 4.0f;
constexpr std::int32_t kMeleeCooldown = 18;
constexpr std::int32_t kVolleyCooldown = 24;
constexpr std::uint32_t kVolleyMaxFlight = 18;

std::int32_t melee_damage(StarTier t) {
  switch (t) {
    case StarTier::Weak:
      return 15;
    case StarTier::Medium:
      return 25;
    default:
      return 40;
  }
}

bool fires_and_pulses(StarTier t) { return t == StarTier::Medium || t == StarTier::Strong; }

struct PulseSpec {
  std::uint32_t charge_ticks;
  float radius;
  float radius_sq;
  std::int32_t damage;
  std::int32_t cooldown;
};

// Every tier other than Medium gets the second row, so callers filter with fires_and_pulses first.
// The cooldowns 300 and 240 repeat those of star_initial_pulse_cooldown.
PulseSpec pulse_spec(StarTier t) {
  if (t == StarTier::Medium) return {150, 90.0f, 8100.0f, 35, 300};
  return {120, 120.0f, 14400.0f, 70, 240};
}

// Grid entries are positions in the units vector at the time the grid was built. The check catches
// an index past the end, not one that now names a different unit, so the vector must not be
// reordered while the grid is in use.
const Unit& unit_at(const std::vector<Unit>& units, std::size_t i) {
  if (i >= units.size()) raise_stale_grid_index(i, units.size());
  return units[i];
}

// Among the units of `seat` within r2 of `centre` (grid query of radius r), the index of the
// one nearest to `from`; the first met wins ties. A NaN distance is a fault.
std::optional<std::size_t> nearest_seat_unit(const SpatialGrid& grid,
                                             const std::vector<Unit>& units, Seat seat, Vec2 centre,
                                             float r, float r2, Vec2 from) {
  std::optional<std::size_t> best;
  float best_d = 0.0f;
  for (const std::size_t i : grid.query(centre.x, centre.y, r)) {
    const Unit& u = unit_at(units, i);
    // Written as a negated <= so that a NaN distance to the centre skips the unit.
    if (u.owner != seat || !(dist_sq(u.pos, centre) <= r2)) continue;
    const float d = dist_sq(u.pos, from);
    check_invariant(!std::isnan(d), "NaN distance in a star's target choice");
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

bool passable(const Map& map, Vec2 p) {
  return map.in_grid_not_mountain(map.col_of(p.x), map.row_of(p.y));
}

// One step of length 1 toward q (onto q when at most 1 away), or none when the new cell is
// outside the grid or Mountain. Returns whether the star moved.
bool step_toward_point(Star& star, Vec2 q, const Map& map, bool set_facing) {
  const Vec2 v{q.x - star.pos.x, q.y - star.pos.y};
  const float len = sqrtf(v.x * v.x + v.y * v.y);
  Vec2 next = q;
  // A star at (0, 0) heading for (3, 4) has len 5 and lands on (0.6, 0.8). A distance of 1 or less
  // keeps next = q, which also avoids dividing by zero.
  if (!(len <= 1.0f)) {
    const float inv = 1.0f / len;
    next = Vec2{star.pos.x + v.x * inv, star.pos.y + v.y * inv};
  }
  // A blocked star keeps both position and facing; no way around the obstacle is tried.
  if (!passable(map, next)) return false;
  const float dx = next.x - star.pos.x;
  const float dy = next.y - star.pos.y;
  // Steps shorter than 0.01 give no reliable direction and leave the facing alone. Facing 0 points
  // toward negative y, and pi/2 toward positive x.
  if (set_facing && dx * dx + dy * dy > 0.0001f) star.facing = atan2f(dx, -dy);
  star.pos = next;
  return true;
}

}  // namespace

void star_leash(std::vector<Star>& stars, const std::vector<Unit>& units, const SpatialGrid& grid) {
  for (Star& s : stars) {
    if (!s.aggressor) continue;
    // The distance is taken from home, not from the star, so a unit standing beside a star far
    // from home does not hold it. The phases here clear the aggressor but do not set it.
    if (!any_seat_unit_within(grid, units, *s.aggressor, s.home, kLeashRadius, kLeashRadiusSq))
      s.aggressor.reset();
  }
}

void star_move(std::vector<Star>& stars, const std::vector<Unit>& units, const Map& map,
               const SpatialGrid& grid) {
  for (Star& s : stars) {
    if (s.aggressor) {
      // Candidates lie within the leash circle around home, but the one nearest to the star itself
      // is chased.
      const std::optional<std::size_t> t =
          nearest_seat_unit(grid, units, *s.aggressor, s.home, kLeashRadius, kLeashRadiusSq, s.pos);
      if (!t) continue;
      const Vec2 target = units[*t].pos;
      // Stops at the distance where star_melee can strike. From 52 away the star steps to 51 and,
      // with its cooldown at 0, can strike in the same tick.
      if (dist_sq(target, s.pos) <= kMeleeReachSq) continue;
      step_toward_point(s, target, map, /*set_facing=*/true);
    } else if (dist_sq(s.pos, s.home) > kHomeSlackSq) {
      step_toward_point(s, s.home, map, /*set_facing=*/false);
    }
  }
}

void star_melee(std::vector<Star>& stars, std::vector<Unit>& units, Tick tick, const Map& map,
                const SpatialGrid& grid) {
  const auto now = static_cast<std::int32_t>(tick);
  for (Star& s : stars) {
    // A strike sets the cooldown to 18, the next 18 ticks count it down, and the following one may
    // strike, so strikes are at least 19 ticks apart. With no target in reach the cooldown stays
    // at 0 and the star remains ready.
    if (s.aggressor && s.melee_cooldown == 0) {
      const std::optional<std::size_t> t =
          nearest_seat_unit(grid, units, *s.aggressor, s.pos, kMeleeReach, kMeleeReachSq, s.pos);
      if (!t) continue;
      const auto damage = static_cast<float>(melee_damage(s.tier));
      // The multiplier for the main target's position also scales the splash, wherever the other
      // units stand.
      const float h = hill_multiplier_at(map, s.pos, units[*t].pos);
      Unit& target = units[*t];
      target.hp = wrapping_sub(target.hp, trunc_i32(damage * h));
      target.last_hit_tick = now;
      // Halved before truncation: with h = 1, a Weak star's 15 gives 7 and a Medium star's 25
      // gives 12.
      const std::int32_t splash = trunc_i32((damage * 0.5f) * h);
      // The splash is centred on the star and has no owner test, so units of every seat in reach
      // are hit. Units at zero hit points or below stay in the vector, which keeps the grid
      // indices valid for the later phases.
      for (const std::size_t i : grid.query(s.pos.x, s.pos.y, kMeleeReach)) {
        if (i == *t) continue;
        if (i >= units.size()) raise_stale_grid_index(i, units.size());
        Unit& u = units[i];
        if (!(dist_sq(u.pos, s.pos) <= kMeleeReachSq)) continue;
        u.hp = wrapping_sub(u.hp, splash);
        u.last_hit_tick = now;
      }
      s.melee_cooldown = kMeleeCooldown;
    } else if (s.melee_cooldown > 0) {
      s.melee_cooldown -= 1;
    }
  }
}

void star_volley(std::vector<Star>& stars, const std::vector<Unit>& units,
                 std::vector<Projectile>& projectiles, const Map& map, const SpatialGrid& grid) {
  for (Star& s : stars) {
    if (!fires_and_pulses(s.tier) || !s.aggressor) {
      // The cooldown also runs down without an aggressor, so a newly provoked star may fire at
      // once.
      if (s.ranged_cooldown > 0) s.ranged_cooldown -= 1;
      continue;
    }
    if (s.ranged_cooldown > 0) {
      s.ranged_cooldown -= 1;
      continue;
    }
    const std::optional<std::size_t> t =
        nearest_seat_unit(grid, units, *s.aggressor, s.pos, kVolleyReach, kVolleyReachSq, s.pos);
    if (!t) continue;
    const Vec2 l{units[*t].pos.x - s.pos.x, units[*t].pos.y - s.pos.y};
    const float n = sqrtf(l.x * l.x + l.y * l.y);
    // Too close to give a direction. The cooldown is left at 0, so the star tries again next tick.
    if (n < 0.01f) continue;
    s.facing = atan2f(l.x, -l.y);
    const Vec2 u{l.x / n, l.y / n};
    const std::uint32_t k = flight_ticks(n, kVolleyMaxFlight);
    const float arc = arc_height_for(n);
    const int count = s.tier == StarTier::Medium ? 2 : 3;
    const std::int32_t damage = s.tier == StarTier::Medium ? 18 : 30;
    // Centres the fan on the target: two shots turn by -0.075 and +0.075 radians, three by -0.15,
    // 0 and +0.15. All share the flight time and arc worked out for the target's distance.
    const float half = static_cast<float>(count - 1) * 0.5f;
    const bool high = is_hill_at(map, s.pos.x, s.pos.y);
    for (int j = 0; j < count; ++j) {
      const Vec2 dir = rotate(u, (static_cast<float>(j) - half) * 0.15f);
      Projectile p;
      p.pos = s.pos;
      p.prev_pos = s.pos;
      p.vel = Vec2{kProjectileSpeed * dir.x, kProjectileSpeed * dir.y};
      p.damage = damage;
      p.ticks_left = k;
      p.ticks_total = k;
      p.arc_height = arc;
      p.building_mult = 1.0f;
      p.splash_radius = 25.0f;
      p.seat = 0;
      // Seat 0 is also a real seat number, so this flag has to mark the shot as not a player's.
      p.is_player = false;
      p.from_high_ground = high;
      p.splash = true;
      projectiles.push_back(p);
    }
    s.ranged_cooldown = kVolleyCooldown;
  }
}

void star_pulse(std::vector<Star>& stars, std::vector<Unit>& units, Tick tick,
                const SpatialGrid& grid) {
  const auto now = static_cast<std::int32_t>(tick);
  for (Star& s : stars) {
    if (!fires_and_pulses(s.tier)) continue;
    if (!s.aggressor) {
      s.pulse_charge = 0;
      continue;
    }
    // A charge of 0 means not charging. The cooldown runs only while there is an aggressor, and
    // losing the aggressor drops the charge but keeps the remaining cooldown. A Medium star held
    // in combat counts 300 ticks down, then charges to 150 and releases on that tick, so its
    // pulses are 450 ticks apart.
    if (s.pulse_charge == 0) {
      if (s.pulse_cooldown > 0) {
        s.pulse_cooldown -= 1;
      } else {
        s.pulse_charge = 1;
      }
      continue;
    }
    s.pulse_charge += 1;
    const PulseSpec spec = pulse_spec(s.tier);
    if (s.pulse_charge < spec.charge_ticks) continue;
    // Centred on where the star stands at release, with the same damage for units of any seat and
    // no falloff.
    for (const std::size_t i : grid.query(s.pos.x, s.pos.y, spec.radius)) {
      if (i >= units.size()) raise_stale_grid_index(i, units.size());
      Unit& u = units[i];
      if (!(dist_sq(u.pos, s.pos) <= spec.radius_sq)) continue;
      u.hp = wrapping_sub(u.hp, spec.damage);
      u.last_hit_tick = now;
    }
    s.pulse_charge = 0;
    s.pulse_cooldown = spec.cooldown;
  }
}

}  // namespace kestavor
