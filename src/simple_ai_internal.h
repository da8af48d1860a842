// Internals of the built-in AI shared by its source files: the per-call context every phase
// reads and writes, the bucket-grid queries over the call's units, the AI's own visibility test,
// the command helpers and one function per phase, declared in the order simple_ai_decide runs
// them (which is also the order of the returned commands).
//
// Conventions of every phase: "own-unit index" k is a position in view.own_units; a unit is
// free while view.assigned[k] is 0; a phase that orders a unit, or chooses to leave it in place,
// sets its flag. Within r is a squared distance of at most r * r.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "game.h"
#include "simple_ai.h"
#include "types.h"

namespace kestavor {

// Everything one acting call shares between its phases.
struct AiContext {
  const Game& game;
  Seat seat;
  AiState& state;
  AiView& view;
  const AiBucketGrid& grid;
  std::vector<PlayerCommand>& out;
  // Handed from phase to phase.
  BuildingKind primary = BuildingKind::Triables;  // the strategy's primary kind (phase 1)
  Vec2 attack_target;                             // phase 4, read by the attack launch
  std::int32_t defenders = 0;                     // D of the defence, read by the scout
};

// ---------------------------------------------------------------------------------------------
// Visibility

// Whether the point lies on a set cell of `grid`; off-grid points are clamped to the border
// cells (NaN coordinates give column or row 0). A grid with no columns or rows, or shorter than
// the index, is an internal fault.
bool ai_cell_is_set(const std::vector<std::uint8_t>& grid, const Map& map, Vec2 p);

// ---------------------------------------------------------------------------------------------
// Bucket grid

// Fills the grid from the unit list (storage reused).
void ai_grid_rebuild(AiBucketGrid& grid, const std::vector<Unit>& units, float world_width,
                     float world_height);

struct AiGridRect {
  std::size_t c0 = 0;
  std::size_t c1 = 0;
  std::size_t r0 = 0;
  std::size_t r1 = 0;
};

// The cells that can hold a unit within r of p: the covering rectangle widened by one cell,
// clamped to the grid.
AiGridRect ai_grid_rect(const AiBucketGrid& grid, Vec2 p, float r);

// Calls visit(unit index) for the units in the cells of the rectangle, cell by cell, until
// visit returns true; returns whether it did.
template <typename Visit>
bool ai_grid_visit_until(const AiBucketGrid& grid, const AiGridRect& rc, Visit&& visit) {
  for (std::size_t row = rc.r0; row <= rc.r1; ++row) {
    for (std::size_t col = rc.c0; col <= rc.c1; ++col) {
      const std::size_t c = row * grid.cols + col;
      for (std::uint32_t k = grid.cell_start[c]; k < grid.cell_start[c + 1]; ++k) {
        if (visit(static_cast<std::size_t>(grid.indices[k]))) return true;
      }
    }
  }
  return false;
}

// Calls visit(unit index) for every unit in the cells of the rectangle, cell by cell.
template <typename Visit>
void ai_grid_visit(const AiBucketGrid& grid, const AiGridRect& rc, Visit&& visit) {
  ai_grid_visit_until(grid, rc, [&](std::size_t i) {
    visit(i);
    return false;
  });
}

// Whether some unit that passes `pred(unit index)` is within r of p.
template <typename Pred>
bool ai_any_within(const AiContext& ctx, Vec2 p, float r, Pred&& pred) {
  if (ctx.grid.cols == 0) return false;
  const float r2 = r * r;
  return ai_grid_visit_until(ctx.grid, ai_grid_rect(ctx.grid, p, r), [&](std::size_t i) {
    return pred(i) && dist_sq(ctx.game.units[i].pos, p) <= r2;
  });
}

// The number of units that pass `pred` within r of p.
template <typename Pred>
std::int32_t ai_count_within(const AiContext& ctx, Vec2 p, float r, Pred&& pred) {
  if (ctx.grid.cols == 0) return 0;
  const float r2 = r * r;
  std::int32_t n = 0;
  ai_grid_visit(ctx.grid, ai_grid_rect(ctx.grid, p, r), [&](std::size_t i) {
    if (pred(i) && dist_sq(ctx.game.units[i].pos, p) <= r2) ++n;
  });
  return n;
}

// The unit that passes `pred` nearest to p within r, as a unit index; of equally near units
// the earliest in the unit list, as a scan of the list in order would find.
template <typename Pred>
std::optional<std::size_t> ai_nearest_within(const AiContext& ctx, Vec2 p, float r, Pred&& pred) {
  std::optional<std::size_t> best;
  if (ctx.grid.cols == 0) return best;
  const float r2 = r * r;
  float best_d = 0.0f;
  ai_grid_visit(ctx.grid, ai_grid_rect(ctx.grid, p, r), [&](std::size_t i) {
    if (!pred(i)) return;
    const float d = dist_sq(ctx.game.units[i].pos, p);
    if (!(d <= r2)) return;
    if (!best || d < best_d || (d == best_d && i < *best)) {
      best = i;
      best_d = d;
    }
  });
  return best;
}

// Predicates over unit indices for the queries above.
inline bool ai_is_own(const AiContext& ctx, std::size_t i) {
  return (ctx.view.unit_class[i] & kAiOwnUnit) != 0;
}
inline bool ai_is_enemy(const AiContext& ctx, std::size_t i) {
  return (ctx.view.unit_class[i] & kAiEnemyUnit) != 0;
}
inline bool ai_is_visible_enemy(const AiContext& ctx, std::size_t i) {
  return (ctx.view.unit_class[i] & kAiVisibleEnemy) != 0;
}

// ---------------------------------------------------------------------------------------------
// Own units and flags

inline const Unit& ai_own_unit(const AiContext& ctx, std::size_t k) {
  return ctx.game.units[ctx.view.own_units[k]];
}
inline bool ai_is_free(const AiContext& ctx, std::size_t k) { return ctx.view.assigned[k] == 0; }
inline void ai_assign(AiContext& ctx, std::size_t k) { ctx.view.assigned[k] = 1; }
inline std::size_t ai_own_count(const AiContext& ctx) { return ctx.view.own_units.size(); }
// The number of free own units, and of those within r of p.
std::size_t ai_free_count(const AiContext& ctx);
std::size_t ai_free_count_within(const AiContext& ctx, Vec2 p, float r);

// ---------------------------------------------------------------------------------------------
// Commands (each carries player = the call's seat)

void ai_move_unit(AiContext& ctx, EntityId unit, Vec2 target);
void ai_attack_move(AiContext& ctx, EntityId unit, Vec2 target);
void ai_attack_unit(AiContext& ctx, EntityId unit, EntityId star);
void ai_toggle_spawn(AiContext& ctx, EntityId building, bool on);
void ai_upgrade(AiContext& ctx, EntityId building, UpgradeType upgrade);

// Aborts the call when a distance that has to be ordered is NaN.
void ai_check_ordered(float d);

// Sorts (index, key) entries by key, ascending, equal keys by index. For entries appended in
// increasing index order this is the stable sort by key, done without a temporary buffer. The
// keys must have passed ai_check_ordered.
void ai_sort_by_key(std::vector<std::pair<std::size_t, float>>& entries);

// ---------------------------------------------------------------------------------------------
// Strategy helpers

// The producer kind whose unit type beats the strictly most numerous visible enemy type;
// Squarracks without a strict maximum.
BuildingKind ai_counter_kind(std::int32_t squares, std::int32_t circles, std::int32_t triangles);
// Squarracks -> Triables, Circhery -> Squarracks, Triables -> Circhery.
BuildingKind ai_secondary_kind(BuildingKind primary);
// The AI's price of raising `type` from `level` to level + 1 (no cost multiplier); 0 for the
// types it never prices (HealingAura).
std::int32_t ai_upgrade_price(UpgradeType type, std::uint32_t level);

// ---------------------------------------------------------------------------------------------
// Shared unit picks and movement tests of the fighting phases

// The `count` free own units nearest p (stable by squared distance), flagged, as own-unit
// indices in pick order. Uses state.defender_candidates as scratch.
std::vector<std::size_t> pick_nearest_free_units(AiContext& ctx, std::size_t count, Vec2 p);
// The same with 250000 added to the key of every unit not of `preferred` type.
std::vector<std::size_t> pick_nearest_free_units_preferring(AiContext& ctx, std::size_t count,
                                                            Vec2 p, UnitType preferred);
// The flight point of a Circle at p from the nearest visible non-Circle enemy within 35.
std::optional<Vec2> kite_point(const AiContext& ctx, Vec2 p);

// ---------------------------------------------------------------------------------------------
// Economy helpers

// Node order of mining and capture: every resource node of the map with its distance from the
// base, sorted stably by distance (a NaN distance is an internal fault); present and wanted
// miners are left 0.
void ai_build_node_list(const AiContext& ctx, std::vector<AiNodeEntry>& nodes);
// (node-list entry, score) for every entry whose deficit (wanted - present) is positive, in
// node order: deficit + trunc(10 * richness) + 30 for a node the seat holds, 5 for one another
// seat holds, 15 for an uncontrolled one.
void score_node_deficits(const Map& map, Seat seat, const std::vector<AiNodeEntry>& nodes,
                         std::vector<std::pair<std::size_t, std::int32_t>>& scored);

// ---------------------------------------------------------------------------------------------
// Phases, in the order of the call

// 1. Unit cap, strategy, under-army test, spawn toggles, healing aura, upgrades.
void ai_phase_strategy(AiContext& ctx);
// 2. Retreat of badly hurt units; engaged attack-movers are left to fight.
void ai_phase_retreat(AiContext& ctx);
// 3. Pruning and ending of the attack and harass groups.
void ai_phase_group_upkeep(AiContext& ctx);
// 4. Choice of the attack target (ctx.attack_target).
void ai_phase_attack_target(AiContext& ctx);
// 5. Orders to the attack group's members, then the harass group's.
void ai_phase_group_orders(AiContext& ctx);
// 6. Defence of the base (sets ctx.defenders).
void ai_phase_defence(AiContext& ctx);
// 7. Scout, from tick 48.
void ai_phase_scout(AiContext& ctx);
// 8. Item pickup.
void ai_phase_item_pickup(AiContext& ctx);
// 9. Mining.
void ai_phase_mining(AiContext& ctx);
// 10. Capture of resource nodes.
void ai_phase_capture(AiContext& ctx);
// 11. Star hunting.
void ai_phase_star_hunting(AiContext& ctx);
// 12. Launch of a new attack group.
void ai_phase_attack_launch(AiContext& ctx);
// 13. Launch of a new harass group.
void ai_phase_harass_launch(AiContext& ctx);
// 14. Idle units: kiting Circles and the return home.
void ai_phase_idle_units(AiContext& ctx);

}  // namespace kestavor
