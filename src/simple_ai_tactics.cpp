// The fighting orders of the built-in AI: retreat of badly hurt units, upkeep of the attack and
// harass groups, the attack target, steering of group members (Circles kite), defence of the
// base, the scout's tour, the launch of new groups and the return of idle units. Also the unit
// picks and the kite point that the economy phases share.
//
// Every point a phase recomputes on each call (stand-off points, kite points) comes from the
// same float expression evaluated the same way, so that "already heading there" can compare it
// for equality with the destination stored by an earlier call.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fault.h"
#include "game.h"
#include "numeric.h"
#include "simple_ai_internal.h"

namespace kestavor {

namespace {

// Retreat: a unit at or below this share of its base hit points falls back when an enemy is
// near.
constexpr float kRetreatHpFraction = 0.25f;
// Radius around a unit in which another seat's unit counts as a threat to it (retreat, fight,
// scout flight).
constexpr float kThreatRadius = 120.0f;
// Both groups end when this many visible enemy units crowd the base.
constexpr std::int32_t kCrowdedBaseEnemies = 6;
constexpr float kCrowdedBaseRadius = 400.0f;
constexpr std::size_t kAttackGroupMinSize = 5;
constexpr std::uint32_t kAttackGroupMaxAge = 2401;  // ends at this age
constexpr std::uint32_t kHarassGroupMaxAge = 960;   // ends above this age
// Attack target score: 0.7 * (distance to base + 40 * visible enemy units within 200).
constexpr float kTargetScoreFactor = 0.7f;
constexpr float kTargetDefenderWeight = 40.0f;
constexpr float kTargetDefenderRadius = 200.0f;
// Circles of a group hold this far short of the target, toward the base.
constexpr float kCircleStandOff = 105.0f;
// Kiting: an enemy melee unit within the trigger radius sends the Circle this far away.
constexpr float kKiteTrigger = 35.0f;
constexpr float kKiteFlight = 60.0f;
// Defence.
constexpr float kDefenceThreatCountRadius = 400.0f;
constexpr float kDefenceThreatRadius = 330.0f;
constexpr float kDefenderRadius = 220.0f;
constexpr float kDefendersPerThreat = 0.6f;
constexpr std::int32_t kDefendersBase = 8;
constexpr std::int64_t kDefenceKeepBack = 4;
constexpr std::int32_t kDefendersMax = 25;
// Scout.
constexpr Tick kScoutFromTick = 48;
constexpr float kScoutWaypointFraction = 0.35f;
constexpr float kScoutArrival = 60.0f;  // reached at strictly less
constexpr std::int64_t kScoutSpareUnits = 15;
constexpr std::size_t kScoutWaypoints = 4;
// Attack launch.
constexpr std::size_t kAttackMinFree = 8;
constexpr float kNearBaseRadius = 250.0f;
constexpr std::size_t kAttackMinNearBase = 15;
constexpr std::size_t kAttackEnemyRatio = 3;
// Harass launch.
constexpr Tick kHarassFromTick = 360;
constexpr std::size_t kHarassMinOwn = 30;
constexpr std::size_t kHarassMinFree = 21;
constexpr std::size_t kHarassSize = 6;
constexpr float kHarassMinTargetGap = 200.0f;
constexpr float kHarassDefenderRadius = 200.0f;
// Added to the squared distance of a unit that is not of the preferred type.
constexpr float kPreferencePenalty = 250000.0f;
// Idle units farther than this from the base go home.
constexpr float kHomeRadius = 250.0f;

std::uint32_t age_of(Tick tick, std::uint32_t started) {
  return tick >= started ? tick - started : 0;
}

float length_or_one(float dx, float dy) {
  const float len = sqrtf(dx * dx + dy * dy);
  return std::max(len, 1.0f);
}

// target + 105 * (base - target) / max(|base - target|, 1).
Vec2 stand_off_point(Vec2 target, Vec2 base) {
  const float dx = base.x - target.x;
  const float dy = base.y - target.y;
  const float m = length_or_one(dx, dy);
  return {target.x + kCircleStandOff * dx / m, target.y + kCircleStandOff * dy / m};
}

// Already heading to p: an attack-move whose destination is exactly p.
bool heading_to(const Unit& u, Vec2 p) { return u.dest && *u.dest == p && u.attack_moving; }

// Already heading to a kite point: an attack-move whose destination lies in the point's cell
// (unclamped).
bool heading_to_cell(const Unit& u, Vec2 p, float cell_size) {
  return u.dest && cell_of(u.dest->x, cell_size) == cell_of(p.x, cell_size) &&
         cell_of(u.dest->y, cell_size) == cell_of(p.y, cell_size) && u.attack_moving;
}

std::vector<EntityId> unit_ids_from_indices(const AiContext& ctx,
                                            const std::vector<std::size_t>& picks) {
  std::vector<EntityId> ids;
  ids.reserve(picks.size());
  for (const std::size_t k : picks) ids.push_back(ai_own_unit(ctx, k).id);
  return ids;
}

// Fills the candidate scratch with (own-unit index, squared distance to p [+ penalty]) for every
// free own unit, in own-unit order, and sorts it stably by key.
void collect_free_units(AiContext& ctx, Vec2 p, std::optional<UnitType> preferred) {
  std::vector<AiCandidate>& cands = ctx.state.defender_candidates;
  cands.clear();
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    if (!ai_is_free(ctx, k)) continue;
    const Unit& u = ai_own_unit(ctx, k);
    float key = dist_sq(u.pos, p);
    if (preferred && u.unit_type != *preferred) key = key + kPreferencePenalty;
    ai_check_ordered(key);
    cands.emplace_back(k, key);
  }
  ai_sort_by_key(cands);
}

std::vector<std::size_t> take_candidates(AiContext& ctx, std::size_t count) {
  const std::vector<AiCandidate>& cands = ctx.state.defender_candidates;
  const std::size_t n = std::min(count, cands.size());
  std::vector<std::size_t> picks;
  picks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ai_assign(ctx, cands[i].first);
    picks.push_back(cands[i].first);
  }
  return picks;
}

// The defence candidates: free own units within 220 of the base, nearest first.
void collect_defender_candidates(AiContext& ctx) {
  std::vector<AiCandidate>& cands = ctx.state.defender_candidates;
  cands.clear();
  const Vec2 base = ctx.view.base;
  const float r2 = kDefenderRadius * kDefenderRadius;
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    if (!ai_is_free(ctx, k)) continue;
    const float d = dist_sq(ai_own_unit(ctx, k).pos, base);
    if (!(d <= r2)) continue;
    ai_check_ordered(d);
    cands.emplace_back(k, d);
  }
  ai_sort_by_key(cands);
}

// The id set of the call (a sorted list in reused storage) filled with id_of(item) for every
// item. (A projection rather than a transformed view: clang 14 cannot read libstdc++ 12's
// ranges.)
template <typename Items, typename IdOf>
const std::vector<EntityId>& load_id_set(AiContext& ctx, const Items& items, IdOf id_of) {
  std::vector<EntityId>& set = ctx.state.scratch.group_ids;
  set.clear();
  for (const auto& item : items) set.push_back(id_of(item));
  if (!std::is_sorted(set.begin(), set.end())) std::sort(set.begin(), set.end());
  return set;
}

bool id_set_contains(const std::vector<EntityId>& set, EntityId id) {
  return std::binary_search(set.begin(), set.end(), id);
}

bool enemy_within(const AiContext& ctx, Vec2 p, float r) {
  return ai_any_within(ctx, p, r, [&](std::size_t i) { return ai_is_enemy(ctx, i); });
}

std::int32_t visible_enemies_within(const AiContext& ctx, Vec2 p, float r) {
  return ai_count_within(ctx, p, r, [&](std::size_t i) { return ai_is_visible_enemy(ctx, i); });
}

// Orders the free members of a group, flagging each; Circles of an attack group kite or hold
// at the stand-off point.
void order_group(AiContext& ctx, const AiGroup& group, bool kiting) {
  const std::vector<EntityId>& ids =
      load_id_set(ctx, group.unit_ids, [](EntityId id) { return id; });
  const Vec2 stand_off = stand_off_point(group.target, ctx.view.base);
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    const Unit& u = ai_own_unit(ctx, k);
    if (!ai_is_free(ctx, k) || !id_set_contains(ids, u.id)) continue;
    ai_assign(ctx, k);
    if (kiting && u.unit_type == UnitType::Circle) {
      if (const std::optional<Vec2> kite = kite_point(ctx, u.pos)) {
        if (!heading_to_cell(u, *kite, ctx.game.map.cell_size)) ai_attack_move(ctx, u.id, *kite);
      } else if (!heading_to(u, stand_off)) {
        ai_attack_move(ctx, u.id, stand_off);
      }
    } else if (!heading_to(u, group.target)) {
      ai_attack_move(ctx, u.id, group.target);
    }
  }
}

std::optional<std::size_t> find_own_unit(const AiContext& ctx, EntityId id) {
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    if (ai_own_unit(ctx, k).id == id) return k;
  }
  return std::nullopt;
}

Vec2 scout_waypoint(const AiContext& ctx, std::size_t index) {
  const Vec2 c = ctx.view.world_centre;
  const float w = ctx.game.map.world_width;
  const float h = ctx.game.map.world_height;
  switch (index % kScoutWaypoints) {
    case 0:
      return {c.x + kScoutWaypointFraction * w, c.y};
    case 1:
      return {c.x, c.y + kScoutWaypointFraction * h};
    case 2:
      return {c.x - kScoutWaypointFraction * w, c.y};
    default:
      return {c.x, c.y - kScoutWaypointFraction * h};
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared picks and tests

std::size_t ai_free_count(const AiContext& ctx) {
  return static_cast<std::size_t>(
      std::count(ctx.view.assigned.begin(), ctx.view.assigned.end(), std::uint8_t{0}));
}

std::size_t ai_free_count_within(const AiContext& ctx, Vec2 p, float r) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    if (ai_is_free(ctx, k) && within_radius(ai_own_unit(ctx, k).pos, p, r)) ++n;
  }
  return n;
}

std::vector<std::size_t> pick_nearest_free_units(AiContext& ctx, std::size_t count, Vec2 p) {
  collect_free_units(ctx, p, std::nullopt);
  return take_candidates(ctx, count);
}

std::vector<std::size_t> pick_nearest_free_units_preferring(AiContext& ctx, std::size_t count,
                                                            Vec2 p, UnitType preferred) {
  collect_free_units(ctx, p, preferred);
  return take_candidates(ctx, count);
}

std::optional<Vec2> kite_point(const AiContext& ctx, Vec2 p) {
  const std::optional<std::size_t> near =
      ai_nearest_within(ctx, p, kKiteTrigger, [&](std::size_t i) {
        return ai_is_visible_enemy(ctx, i) && ctx.game.units[i].unit_type != UnitType::Circle;
      });
  if (!near) return std::nullopt;
  const Vec2 u = ctx.game.units[*near].pos;
  const float dx = p.x - u.x;
  const float dy = p.y - u.y;
  const float m = length_or_one(dx, dy);
  return Vec2{p.x + kKiteFlight * dx / m, p.y + kKiteFlight * dy / m};
}

// ---------------------------------------------------------------------------------------------
// Phases

void ai_phase_retreat(AiContext& ctx) {
  const Vec2 base = ctx.view.base;
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    const Unit& u = ai_own_unit(ctx, k);
    const float fraction = static_cast<float>(u.hp) / static_cast<float>(unit_base_hp(u.unit_type));
    if (fraction <= kRetreatHpFraction && enemy_within(ctx, u.pos, kThreatRadius)) {
      ai_move_unit(ctx, u.id, base);
      ai_assign(ctx, k);
    }
  }
  // Attack-movers already in a fight are left to it.
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    const Unit& u = ai_own_unit(ctx, k);
    if (ai_is_free(ctx, k) && u.attack_moving && enemy_within(ctx, u.pos, kThreatRadius)) {
      ai_assign(ctx, k);
    }
  }
}

void ai_phase_group_upkeep(AiContext& ctx) {
  AiState& st = ctx.state;
  const std::vector<EntityId>& own_ids =
      load_id_set(ctx, ctx.view.own_units, [&](std::size_t i) { return ctx.game.units[i].id; });
  for (std::optional<AiGroup>* group : {&st.attack_group, &st.harass_group}) {
    if (*group) {
      std::erase_if((*group)->unit_ids, [&](EntityId id) { return !id_set_contains(own_ids, id); });
    }
  }

  if (visible_enemies_within(ctx, ctx.view.base, kCrowdedBaseRadius) >= kCrowdedBaseEnemies) {
    st.attack_group.reset();
    st.harass_group.reset();
  }

  const Tick tick = ctx.game.tick;
  if (st.attack_group) {
    const bool military_left =
        std::any_of(ctx.view.enemy_buildings.begin(), ctx.view.enemy_buildings.end(),
                    [&](std::size_t i) { return is_producer(ctx.game.buildings[i].kind); });
    if (!military_left || st.attack_group->unit_ids.size() < kAttackGroupMinSize ||
        age_of(tick, st.attack_group->started_tick) >= kAttackGroupMaxAge) {
      st.attack_group.reset();
    }
  }
  if (st.harass_group && age_of(tick, st.harass_group->started_tick) > kHarassGroupMaxAge) {
    st.harass_group.reset();
  }
}

void ai_phase_attack_target(AiContext& ctx) {
  const AiView& v = ctx.view;
  std::optional<Vec2> best;
  float best_score = 0.0f;
  for (const std::size_t i : v.enemy_buildings) {
    const Building& b = ctx.game.buildings[i];
    if (!is_producer(b.kind)) continue;
    const float defenders =
        static_cast<float>(visible_enemies_within(ctx, b.pos, kTargetDefenderRadius));
    const float score =
        kTargetScoreFactor * (sqrtf(dist_sq(b.pos, v.base)) + kTargetDefenderWeight * defenders);
    if (!best || score < best_score) {
      best = b.pos;
      best_score = score;
    }
  }
  if (best) {
    ctx.attack_target = *best;
  } else if (!v.visible_enemy_units.empty()) {
    ctx.attack_target = ctx.game.units[v.visible_enemy_units.front()].pos;
  } else {
    ctx.attack_target = v.world_centre;
  }
}

void ai_phase_group_orders(AiContext& ctx) {
  if (ctx.state.attack_group) order_group(ctx, *ctx.state.attack_group, /*kiting=*/true);
  if (ctx.state.harass_group) order_group(ctx, *ctx.state.harass_group, /*kiting=*/false);
}

void ai_phase_defence(AiContext& ctx) {
  const AiView& v = ctx.view;
  const std::int32_t threats = visible_enemies_within(ctx, v.base, kDefenceThreatCountRadius);
  const std::int64_t spare =
      std::max<std::int64_t>(static_cast<std::int64_t>(ai_own_count(ctx)) - kDefenceKeepBack, 0);
  const std::int64_t wanted = std::min<std::int64_t>(
      std::min<std::int64_t>(
          static_cast<std::int64_t>(trunc_i32(kDefendersPerThreat * static_cast<float>(threats))) +
              kDefendersBase,
          spare),
      kDefendersMax);
  ctx.defenders = static_cast<std::int32_t>(wanted);
  const std::size_t d = static_cast<std::size_t>(wanted);

  const std::optional<std::size_t> threat =
      ai_nearest_within(ctx, v.base, kDefenceThreatRadius,
                        [&](std::size_t i) { return ai_is_visible_enemy(ctx, i); });
  const Vec2 threat_point = threat ? ctx.game.units[*threat].pos : v.base;

  collect_defender_candidates(ctx);
  const std::size_t candidates = ctx.state.defender_candidates.size();
  const std::size_t held = std::min(d, candidates);
  for (std::size_t i = 0; i < held; ++i) {
    const std::size_t k = ctx.state.defender_candidates[i].first;
    ai_assign(ctx, k);
    if (threat) ai_attack_move(ctx, ai_own_unit(ctx, k).id, threat_point);
  }
  if (candidates < d) {
    for (const std::size_t k : pick_nearest_free_units(ctx, d - candidates, v.base)) {
      ai_attack_move(ctx, ai_own_unit(ctx, k).id, threat_point);
    }
  }
}

void ai_phase_scout(AiContext& ctx) {
  if (ctx.game.tick < kScoutFromTick) return;
  AiState& st = ctx.state;
  if (st.scout) {
    if (const std::optional<std::size_t> k = find_own_unit(ctx, *st.scout)) {
      ai_assign(ctx, *k);
      const Unit& u = ai_own_unit(ctx, *k);
      if (enemy_within(ctx, u.pos, kThreatRadius)) {
        ai_move_unit(ctx, u.id, ctx.view.base);
      } else if (dist_sq(u.pos, scout_waypoint(ctx, st.scout_waypoint)) <
                 kScoutArrival * kScoutArrival) {
        st.scout_waypoint = (st.scout_waypoint + 1) % kScoutWaypoints;
        ai_move_unit(ctx, u.id, scout_waypoint(ctx, st.scout_waypoint));
      }
      return;
    }
    st.scout.reset();
  }
  if (static_cast<std::int64_t>(ai_own_count(ctx)) <= ctx.defenders + kScoutSpareUnits) return;
  const Vec2 wp = scout_waypoint(ctx, st.scout_waypoint);
  const std::vector<std::size_t> picks = pick_nearest_free_units(ctx, 1, wp);
  if (picks.empty()) return;
  const Unit& u = ai_own_unit(ctx, picks.front());
  st.scout = u.id;
  ai_move_unit(ctx, u.id, wp);
}

void ai_phase_attack_launch(AiContext& ctx) {
  AiState& st = ctx.state;
  if (st.attack_group) return;
  const std::size_t free = ai_free_count(ctx);
  const std::size_t near_base = ai_free_count_within(ctx, ctx.view.base, kNearBaseRadius);
  const std::size_t enemies = ctx.view.enemy_units.size();
  if (free < kAttackMinFree) return;
  std::size_t size = free;
  if (enemies > 0) {
    const bool outnumbering = free >= kAttackEnemyRatio * enemies;
    if (near_base < kAttackMinNearBase && !outnumbering) return;
    size = outnumbering ? free : near_base;
  }
  const Vec2 target = ctx.attack_target;
  const auto preferred = static_cast<UnitType>(static_cast<std::uint8_t>(ctx.primary));
  const std::vector<std::size_t> picks =
      pick_nearest_free_units_preferring(ctx, size, target, preferred);
  const Vec2 stand_off = stand_off_point(target, ctx.view.base);
  for (const std::size_t k : picks) {
    const Unit& u = ai_own_unit(ctx, k);
    ai_attack_move(ctx, u.id, u.unit_type == UnitType::Circle ? stand_off : target);
  }
  st.attack_group = AiGroup{unit_ids_from_indices(ctx, picks), target, ctx.game.tick};
}

void ai_phase_harass_launch(AiContext& ctx) {
  AiState& st = ctx.state;
  if (ctx.game.tick < kHarassFromTick || ai_own_count(ctx) < kHarassMinOwn || st.harass_group) {
    return;
  }
  const AiView& v = ctx.view;
  const float gap2 = kHarassMinTargetGap * kHarassMinTargetGap;
  std::optional<std::size_t> best;
  std::int32_t best_count = 0;
  float best_dist = 0.0f;
  for (const std::size_t i : v.visible_enemy_buildings) {
    const Building& b = ctx.game.buildings[i];
    if (!is_producer(b.kind)) continue;
    if (st.attack_group && !(dist_sq(b.pos, st.attack_group->target) >= gap2)) continue;
    const std::int32_t count = visible_enemies_within(ctx, b.pos, kHarassDefenderRadius);
    const float dist = dist_sq(b.pos, v.base);
    ai_check_ordered(dist);
    if (!best || count < best_count || (count == best_count && dist < best_dist)) {
      best = i;
      best_count = count;
      best_dist = dist;
    }
  }
  if (!best) return;
  if (ai_free_count(ctx) < kHarassMinFree) return;
  const Vec2 target = ctx.game.buildings[*best].pos;
  const std::vector<std::size_t> picks =
      pick_nearest_free_units_preferring(ctx, kHarassSize, target, UnitType::Triangle);
  for (const std::size_t k : picks) ai_attack_move(ctx, ai_own_unit(ctx, k).id, target);
  st.harass_group = AiGroup{unit_ids_from_indices(ctx, picks), target, ctx.game.tick};
}

void ai_phase_idle_units(AiContext& ctx) {
  const Vec2 base = ctx.view.base;
  const float home2 = kHomeRadius * kHomeRadius;
  for (std::size_t k = 0; k < ai_own_count(ctx); ++k) {
    if (!ai_is_free(ctx, k)) continue;
    const Unit& u = ai_own_unit(ctx, k);
    if (u.unit_type == UnitType::Circle) {
      if (const std::optional<Vec2> kite = kite_point(ctx, u.pos)) {
        if (!heading_to_cell(u, *kite, ctx.game.map.cell_size)) ai_attack_move(ctx, u.id, *kite);
        continue;
      }
    }
    if (dist_sq(u.pos, base) > home2 && !heading_to(u, base)) ai_attack_move(ctx, u.id, base);
  }
}

}  // namespace kestavor
