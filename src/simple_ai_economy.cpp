// The economy orders of the built-in AI: free units fetch dropped items near the base, miners
// stay at and are sent to resource nodes, nodes the seat does not hold are contested, and
// squads are sent against neutral stars. Nothing here persists between calls: miners, item
// runners, capturers and star squads are re-derived every acting call from positions and
// destinations. Resource nodes, stars and dropped items are read without a visibility test.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fault.h"
#include "game.h"
#include "numeric.h"
#include "simple_ai_internal.h"

namespace kestavor {

namespace {

// Item pickup: items within this of the base, not guarded by 3 visible enemies within 150,
// at most 3 per call.
constexpr float kItemSearchRadius = 3600.0f;
constexpr float kItemDangerRadius = 150.0f;
constexpr std::int32_t kItemDangerEnemies = 3;
constexpr std::size_t kItemLastSend = 2;  // sending goes on while sent <= this
// Mining.
constexpr float kMinerRadius = 96.0f;
constexpr float kDestinationTolerance = 2.0f;  // a destination strictly closer is "at" the node
constexpr std::int32_t kWantedMinersHeld = 2;  // uncontrolled or held by this seat
constexpr std::int32_t kWantedMinersEnemy = 4;
constexpr float kMinerBudgetShare = 0.2f;
constexpr std::int32_t kMinerBudgetMax = 18;
constexpr float kRichnessScore = 10.0f;
constexpr std::int32_t kScoreOwnNode = 30;
constexpr std::int32_t kScoreEnemyNode = 5;
constexpr std::int32_t kScoreFreeNode = 15;
// Capture.
constexpr float kCaptureCoverRadius = 192.0f;
constexpr std::size_t kCaptureLastSend = 3;  // sending goes on while sent <= this
// Star hunting.
constexpr std::size_t kStarMinFree = 21;
constexpr std::size_t kStarReserve = 15;
constexpr float kNearBaseRadius = 250.0f;
constexpr std::size_t kStarNearBasePerTier = 12;
constexpr Tick kShortLeashUntil = 480;
constexpr float kShortLeash = 900.0f;
constexpr Tick kLongLeashUntil = 1200;
constexpr float kLongLeash = 1400.0f;

Vec2 node_pos(const ResourceNode& n) { return {n.x, n.y}; }

// The destination is set and lies strictly within the tolerance of p.
bool dest_at(const Unit& u, Vec2 p) {
  return u.dest && dist_sq(*u.dest, p) < kDestinationTolerance * kDestinationTolerance;
}

std::size_t star_squad(StarTier tier) {
  switch (tier) {
    case StarTier::Weak:
      return 5;
    case StarTier::Medium:
      return 12;
    case StarTier::Strong:
      return 24;
  }
  raise_fault("ai: star of unknown tier");
}

// (star index, squared distance to p) of the stars within r of p, in star-list order; every
// star when r is absent.
void collect_within_radius(const std::vector<Star>& stars, Vec2 p, std::optional<float> r,
                           std::vector<std::pair<std::size_t, float>>& out) {
  out.clear();
  for (std::size_t i = 0; i < stars.size(); ++i) {
    const float d = dist_sq(stars[i].pos, p);
    if (r && !(d <= *r * *r)) continue;
    out.emplace_back(i, d);
  }
}

}  // namespace

void ai_build_node_list(const AiContext& ctx, std::vector<AiNodeEntry>& nodes) {
  const std::vector<ResourceNode>& map_nodes = ctx.game.map.resource_nodes;
  nodes.clear();
  for (std::size_t i = 0; i < map_nodes.size(); ++i) {
    const float distance = sqrtf(dist_sq(node_pos(map_nodes[i]), ctx.view.base));
    ai_check_ordered(distance);
    nodes.push_back(AiNodeEntry{i, distance, 0, 0});
  }
  // Equal distances in map order, as a stable sort would keep them (the nodes went in in map
  // order), without its temporary buffer.
  std::sort(nodes.begin(), nodes.end(), [](const AiNodeEntry& a, const AiNodeEntry& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.node < b.node;
  });
}

void score_node_deficits(const Map& map, Seat seat, const std::vector<AiNodeEntry>& nodes,
                         std::vector<std::pair<std::size_t, std::int32_t>>& scored) {
  scored.clear();
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::int32_t deficit = wrapping_sub(nodes[k].wanted, nodes[k].present);
    if (deficit <= 0) continue;
    const ResourceNode& node = map.resource_nodes[nodes[k].node];
    const std::int32_t control = !node.controlled_by           ? kScoreFreeNode
                                 : *node.controlled_by == seat ? kScoreOwnNode
                                                               : kScoreEnemyNode;
    const std::int32_t richness = trunc_i32(kRichnessScore * node.richness);
    scored.emplace_back(k, wrapping_add(wrapping_add(deficit, richness), control));
  }
}

void ai_phase_item_pickup(AiContext& ctx) {
  const float search2 = kItemSearchRadius * kItemSearchRadius;
  std::size_t sent = 0;
  for (const DroppedItem& item : ctx.game.dropped_items) {
    if (sent > kItemLastSend) break;
    if (dist_sq(item.pos, ctx.view.base) > search2) continue;
    const std::int32_t guards =
        ai_count_within(ctx, item.pos, kItemDangerRadius,
                        [&](std::size_t i) { return ai_is_visible_enemy(ctx, i); });
    if (guards >= kItemDangerEnemies) continue;
    const std::vector<std::size_t> picks = pick_nearest_free_units(ctx, 1, item.pos);
    for (const std::size_t k : picks) ai_move_unit(ctx, ai_own_unit(ctx, k).id, item.pos);
    sent += picks.size();
  }
}

void ai_phase_mining(AiContext& ctx) {
  const Map& map = ctx.game.map;
  const std::vector<ResourceNode>& map_nodes = map.resource_nodes;
  const std::size_t own = ai_own_count(ctx);

  // 1. Units standing at a node or heading to one stay there as miners.
  std::vector<std::uint8_t>& at_node = ctx.state.node_mask;  // per own unit
  at_node.assign(own, 0);
  for (const ResourceNode& n : map_nodes) {
    const Vec2 p = node_pos(n);
    const float r2 = kMinerRadius * kMinerRadius;
    ai_grid_visit(ctx.grid, ai_grid_rect(ctx.grid, p, kMinerRadius), [&](std::size_t i) {
      if (ai_is_own(ctx, i) && dist_sq(ctx.game.units[i].pos, p) <= r2) {
        at_node[ctx.view.own_index_of[i]] = 1;
      }
    });
  }
  for (std::size_t k = 0; k < own; ++k) {
    if (!ai_is_free(ctx, k)) continue;
    const Unit& u = ai_own_unit(ctx, k);
    const bool staying = at_node[k] != 0 || std::any_of(map_nodes.begin(), map_nodes.end(),
                                                        [&](const ResourceNode& n) {
                                                          return dest_at(u, node_pos(n));
                                                        });
    if (staying) ai_assign(ctx, k);
  }

  // 2. Node list with present and wanted miners; the miner budget.
  std::vector<AiNodeEntry>& nodes = ctx.state.scratch.nodes;
  ai_build_node_list(ctx, nodes);
  std::int32_t present_sum = 0;
  for (AiNodeEntry& e : nodes) {
    const ResourceNode& n = map_nodes[e.node];
    e.present = ai_count_within(ctx, node_pos(n), kMinerRadius,
                                [&](std::size_t i) { return ai_is_own(ctx, i); });
    e.wanted =
        n.controlled_by && *n.controlled_by != ctx.seat ? kWantedMinersEnemy : kWantedMinersHeld;
    present_sum = wrapping_add(present_sum, e.present);
  }
  const std::int32_t budget =
      std::min(trunc_i32(kMinerBudgetShare * static_cast<float>(own)), kMinerBudgetMax);

  // 3. Nothing to send once the present miners fill the budget.
  std::int32_t remaining = wrapping_sub(budget, present_sum);
  if (remaining <= 0) return;

  // 4. Neediest nodes first; equal scores keep node order.
  std::vector<std::pair<std::size_t, std::int32_t>>& scored = ctx.state.scratch.scored;
  score_node_deficits(map, ctx.seat, nodes, scored);
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });

  // 5. Send miners.
  for (const auto& [k, score] : scored) {
    if (remaining <= 0) break;
    AiNodeEntry& e = nodes[k];
    const std::int32_t need = wrapping_sub(e.wanted, e.present);
    if (need <= 0) continue;
    const std::int32_t take = std::min(need, remaining);
    const Vec2 p = node_pos(map_nodes[e.node]);
    for (const std::size_t pick : pick_nearest_free_units_preferring(
             ctx, static_cast<std::size_t>(take), p, UnitType::Triangle)) {
      ai_attack_move(ctx, ai_own_unit(ctx, pick).id, p);
      ++e.present;
      --remaining;
    }
  }
}

void ai_phase_capture(AiContext& ctx) {
  const std::vector<ResourceNode>& map_nodes = ctx.game.map.resource_nodes;
  std::vector<AiNodeEntry>& nodes = ctx.state.scratch.nodes;
  ai_build_node_list(ctx, nodes);
  const float cover2 = kCaptureCoverRadius * kCaptureCoverRadius;
  std::size_t sent = 0;
  for (const AiNodeEntry& e : nodes) {
    if (sent > kCaptureLastSend) break;
    const ResourceNode& n = map_nodes[e.node];
    if (n.controlled_by == ctx.seat) continue;
    const Vec2 p = node_pos(n);
    bool covered = false;
    for (std::size_t k = 0; k < ai_own_count(ctx) && !covered; ++k) {
      if (ai_is_free(ctx, k)) continue;
      const Unit& u = ai_own_unit(ctx, k);
      covered = dist_sq(u.pos, p) <= cover2 || dest_at(u, p);
    }
    if (covered) continue;
    const std::vector<std::size_t> picks =
        pick_nearest_free_units_preferring(ctx, 1, p, UnitType::Triangle);
    for (const std::size_t k : picks) ai_attack_move(ctx, ai_own_unit(ctx, k).id, p);
    sent += picks.size();
  }
}

void ai_phase_star_hunting(AiContext& ctx) {
  const std::size_t free = ai_free_count(ctx);
  if (free < kStarMinFree) return;
  const std::size_t near_base = ai_free_count_within(ctx, ctx.view.base, kNearBaseRadius);
  const Tick tick = ctx.game.tick;
  std::optional<float> leash;
  if (tick < kShortLeashUntil) {
    leash = kShortLeash;
  } else if (tick < kLongLeashUntil) {
    leash = kLongLeash;
  }

  std::vector<std::pair<std::size_t, float>>& stars = ctx.state.scratch.stars;
  collect_within_radius(ctx.game.stars, ctx.view.base, leash, stars);
  for (const auto& s : stars) ai_check_ordered(s.second);
  ai_sort_by_key(stars);

  std::size_t spare = free > kStarReserve ? free - kStarReserve : 0;
  for (const auto& [index, d] : stars) {
    const Star& star = ctx.game.stars[index];
    const std::size_t squad = star_squad(star.tier);
    const std::size_t tier_number = static_cast<std::size_t>(star.tier);
    if (spare < squad || near_base < kStarNearBasePerTier * tier_number) continue;
    const std::vector<std::size_t> picks = pick_nearest_free_units(ctx, squad, star.pos);
    for (const std::size_t k : picks) ai_attack_unit(ctx, ai_own_unit(ctx, k).id, star.id);
    spare -= picks.size();
  }
}

}  // namespace kestavor
