#include "tick_units.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "entity.h"
#include "fault.h"
#include "map.h"
#include "numeric.h"
#include "pathfinding.h"

namespace kestavor {
namespace {

// Auto-acquire radii (Circles see farther).
constexpr float kAcquireRadius = 120.0f;
constexpr float kAcquireRadiusSq = 14400.0f;
constexpr float kCircleAcquireRadius = 200.0f;
constexpr float kCircleAcquireRadiusSq = 40000.0f;
// Attack-move search radius.
constexpr float kAttackMoveRadius = 100.0f;
constexpr float kAttackMoveRadiusSq = 10000.0f;
// Engage distances: a Circle stops within its firing reach of anything, a melee unit only
// when touching.
constexpr float kCircleEngageRadius = 105.0f;
constexpr float kCircleEngageRadiusSq = 11025.0f;
constexpr float kMeleeEngageRadius = 13.0f;
constexpr float kMeleeEngageRadiusSq = 169.0f;
constexpr float kMeleeEngageBuildingSq = 1089.0f;
constexpr float kMeleeEngageStarSq = 1936.0f;
// A Circle keeps still while its next shot is close.
constexpr std::uint32_t kCircleMoveCooldownMax = 12;
constexpr float kSlopeSpeedFactor = 0.65f;
constexpr float kMoveSpeedPerLevel = 0.08f;
constexpr float kFacingMinStepSq = 0.0001f;
constexpr float kArrivalSq = 1.0f;
constexpr float kFormationArrivalSq = 100.0f;
constexpr float kMountainSteerStrength = 0.5f;
// Separation: 20-unit cells whatever the map's cell size; pair radius by spacing.
constexpr float kSeparationCell = 20.0f;
constexpr float kNormalSpacing = 10.0f;
constexpr float kNormalSpacingSq = 100.0f;
constexpr float kTacticalSpacing = 30.0f;
constexpr float kTacticalSpacingSq = 900.0f;
// Push-out radii of buildings and stars.
constexpr float kBuildingPushRadius = 30.0f;
constexpr float kBuildingPushRadiusSq = 900.0f;
constexpr float kStarPushRadius = 41.0f;
constexpr float kStarPushRadiusSq = 1681.0f;
// Largest key range laid out as a dense separation table (a world of 20 000 x 20 000 fits).
constexpr std::int64_t kSeparationTableLimit = std::int64_t{1} << 20;
constexpr float kPushEpsilon = 0.001f;

// Bounds-checked seat arrays: an owner of 8 or more is a broken invariant.
template <typename T>
const T& seat_entry(const std::array<T, kMaxPlayers>& arr, Seat owner) {
  check_invariant(owner < kMaxPlayers, "unit owner beyond the seat arrays");
  return arr[owner];
}

float clamp_to(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

bool point_in_grid_not_mountain(const Map& map, Vec2 p) {
  return map.in_grid_not_mountain(map.col_of(p.x), map.row_of(p.y));
}

// A unit standing on a footprint cell (in the grid, not Mountain) goes to the centre of the
// nearest walkable cell; any other unit is left alone.
void unstick_from_footprint(const Map& map, Unit& u) {
  const std::int32_t col = map.col_of(u.pos.x);
  const std::int32_t row = map.row_of(u.pos.y);
  if (!map.in_grid_not_mountain(col, row)) return;
  if (map.building_grid[map.index(col, row)] == 0) return;
  const CellCoord c = nearest_walkable_cell(col, row, map);
  u.pos = map.cell_center(c.col, c.row);
}

bool is_parity_unit(std::size_t index, Tick tick) { return index % 2 == tick % 2; }

bool cell_less(const CellCoord& a, const CellCoord& b) {
  if (a.col != b.col) return a.col < b.col;
  return a.row < b.row;
}

// The point the unit walks toward this tick: its attack-move goal, else its slot point in a
// group move, else its dest. Only called for units with a dest.
Vec2 target_point(const Map& map, const Unit& u, const std::optional<Vec2>& attack_goal) {
  if (attack_goal) return *attack_goal;
  if (u.formation_offset) return formation_slot_point(map, *u.dest, *u.formation_offset);
  return *u.dest;
}

bool any_enemy_building_within(const std::vector<Building>& buildings, const Unit& u, float r2) {
  for (const Building& b : buildings) {
    if (b.owner != u.owner && dist_sq(u.pos, b.pos) <= r2) return true;
  }
  return false;
}

bool any_star_within(const std::vector<Star>& stars, const Unit& u, float r2) {
  for (const Star& s : stars) {
    if (dist_sq(u.pos, s.pos) <= r2) return true;
  }
  return false;
}

// any_enemy_unit_within on unit_grid, through the snapshot when it is valid.
bool enemy_unit_within(const Game& game, const Unit& u, float r, float r2) {
  if (game.unit_snapshot.valid)
    return any_enemy_unit_within(game.unit_snapshot, game.unit_grid, u, r, r2);
  return any_enemy_unit_within(game.unit_grid, game.units, u, r, r2);
}

bool is_engaged(const Game& game, const Unit& u) {
  if (!u.attack_moving && !u.target_id) return false;
  if (u.unit_type == UnitType::Circle) {
    return enemy_unit_within(game, u, kCircleEngageRadius, kCircleEngageRadiusSq) ||
           any_enemy_building_within(game.buildings, u, kCircleEngageRadiusSq) ||
           any_star_within(game.stars, u, kCircleEngageRadiusSq);
  }
  return enemy_unit_within(game, u, kMeleeEngageRadius, kMeleeEngageRadiusSq) ||
         any_enemy_building_within(game.buildings, u, kMeleeEngageBuildingSq) ||
         any_star_within(game.stars, u, kMeleeEngageStarSq);
}

FlowField* cached_field(FlowFieldCache& cache, CellCoord cell) {
  const auto it = cache.find(cell);
  return it == cache.end() ? nullptr : &it->second;
}

// Adds the push of one obstacle (building or star) of radius r at `centre` to the unit's push.
void push_out_of(const Unit& u, Vec2 centre, float r2, float r, Vec2& push) {
  const float cx = u.pos.x - centre.x;
  const float cy = u.pos.y - centre.y;
  const float d2 = cx * cx + cy * cy;
  if (!(d2 < r2)) return;
  const float d = sqrtf(d2);
  if (d < 0.01f) {
    const float a = static_cast<float>(u.id % 4) * kHalfPi;
    push.x += 0.5f * cosf(a);
    push.y += 0.5f * sinf(a);
    return;
  }
  const float gap = r - d;
  const float m = gap < 1.0f ? gap : 1.0f;
  push.x += (cx / d) * m;
  push.y += (cy / d) * m;
}

// prune_flow_field_cache, handing every dropped field to `retire` before it is erased.
// Erasing is independent of the visiting order: the set that remains is the same.
template <typename Retire>
void prune_flow_field_cache_into(FlowFieldCache& cache, const std::vector<CellCoord>& goal_cells,
                                 Retire&& retire) {
  for (auto it = cache.begin(); it != cache.end();) {
    if (std::binary_search(goal_cells.begin(), goal_cells.end(), it->first, cell_less)) {
      ++it;
      continue;
    }
    retire(std::move(it->second));
    it = cache.erase(it);
  }
}

// Brings the retired fields up to date with the map: when its grids differ from the ones the
// fields were built on, they are dropped, and the fields in the cache count as built on the
// new grids only once the cache has been emptied (the tick empties it whenever it rebuilds the
// footprints).
void check_retired_fields(RetiredFlowFields& pool, const Map& map, bool cache_empty) {
  // Compared as bytes: a plain element loop over both grids would cost more than the rest of
  // the phase on small armies.
  const bool same =
      pool.grid_width == map.grid_width && pool.terrain.size() == map.terrain.size() &&
      pool.footprint.size() == map.building_grid.size() &&
      (map.terrain.empty() ||
       std::memcmp(pool.terrain.data(), map.terrain.data(), map.terrain.size()) == 0) &&
      (map.building_grid.empty() ||
       std::memcmp(pool.footprint.data(), map.building_grid.data(), map.building_grid.size()) == 0);
  if (!same) {
    pool.fields.clear();
    pool.terrain = map.terrain;
    pool.footprint = map.building_grid;
    pool.grid_width = map.grid_width;
    pool.trusted = false;
  }
  if (cache_empty) pool.trusted = true;
}

// The first of (nx, ny), (nx, y), (x, ny) that passes `ok`, if any.
template <typename Ok>
std::optional<Vec2> first_candidate(Vec2 from, float nx, float ny, Ok&& ok) {
  const Vec2 candidates[3] = {{nx, ny}, {nx, from.y}, {from.x, ny}};
  for (const Vec2& c : candidates) {
    if (ok(c)) return c;
  }
  return std::nullopt;
}

// Range of one separation key in the sorted entry list, found by binary search; empty when the
// key (given in 64 bits so that neighbours of the extreme keys never wrap) does not exist.
std::pair<std::size_t, std::size_t> key_range(const std::vector<SeparationEntry>& entries,
                                              std::int64_t col, std::int64_t row) {
  if (col < std::numeric_limits<std::int32_t>::min() ||
      col > std::numeric_limits<std::int32_t>::max() ||
      row < std::numeric_limits<std::int32_t>::min() ||
      row > std::numeric_limits<std::int32_t>::max()) {
    return {0, 0};
  }
  const CellCoord key{static_cast<std::int32_t>(col), static_cast<std::int32_t>(row)};
  const auto lo = std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const SeparationEntry& e, const CellCoord& k) { return cell_less(e.key, k); });
  auto hi = lo;
  while (hi != entries.end() && hi->key == key) ++hi;
  return {static_cast<std::size_t>(lo - entries.begin()),
          static_cast<std::size_t>(hi - entries.begin())};
}

void separate_pair(Game& game, std::size_t a, std::size_t b) {
  const Unit& ua = game.units[a];
  const Unit& ub = game.units[b];
  const bool tactical = ua.spacing == Spacing::Tactical || ub.spacing == Spacing::Tactical;
  if (tactical) {
    push_apart(game.units, game.pushes, kTacticalSpacingSq, kTacticalSpacing, a, b);
  } else {
    push_apart(game.units, game.pushes, kNormalSpacingSq, kNormalSpacing, a, b);
  }
}

}  // namespace

float unit_base_speed(UnitType t) {
  switch (t) {
    case UnitType::Square:
      return kSquareSpeed;
    case UnitType::Circle:
      return kCircleSpeed;
    case UnitType::Triangle:
      return kTriangleSpeed;
  }
  raise_fault("unknown unit type");
}

float unit_mass(UnitType t) {
  switch (t) {
    case UnitType::Square:
      return kSquareMass;
    case UnitType::Circle:
      return kCircleMass;
    case UnitType::Triangle:
      return kTriangleMass;
  }
  raise_fault("unknown unit type");
}

CellCoord goal_cell_of(const Map& map, Vec2 point) {
  const std::int32_t col = map.col_of(point.x);
  const std::int32_t row = map.row_of(point.y);
  if (is_walkable(map, col, row)) return {col, row};
  return nearest_walkable_cell(col, row, map);
}

Vec2 formation_slot_point(const Map& map, Vec2 dest, Vec2 offset) {
  return {clamp_to(dest.x + offset.x, 0.0f, map.world_width),
          clamp_to(dest.y + offset.y, 0.0f, map.world_height)};
}

float unit_step_length(const Game& game, const Unit& u) {
  const std::size_t t = static_cast<std::size_t>(u.unit_type);
  check_invariant(t < kUnitTypeCount, "unit type out of range");
  const float buff = seat_entry(game.buffs, u.owner).speed_mult[t];
  const std::uint32_t level =
      seat_entry(game.upgrade_table, u.owner)[move_speed_entry(u.unit_type)];
  float step = (unit_base_speed(u.unit_type) * buff) *
               (1.0f + kMoveSpeedPerLevel * static_cast<float>(level));
  const std::int32_t col = game.map.col_of(u.pos.x);
  const std::int32_t row = game.map.row_of(u.pos.y);
  if (game.map.in_grid(col, row) && game.map.terrain_at(col, row) == Terrain::Slope) {
    step = step * kSlopeSpeedFactor;
  }
  return step;
}

void prune_flow_field_cache(FlowFieldCache& cache, const std::vector<CellCoord>& goal_cells) {
  prune_flow_field_cache_into(cache, goal_cells, [](FlowField&&) {});
}

void push_apart(const std::vector<Unit>& units, std::vector<Vec2>& pushes, float r2, float r,
                std::size_t a, std::size_t b) {
  check_invariant(a < units.size() && b < units.size() && a < pushes.size() && b < pushes.size(),
                  "separation pair beyond the unit list");
  const Unit& ua = units[a];
  const Unit& ub = units[b];
  const float cx = ua.pos.x - ub.pos.x;
  const float cy = ua.pos.y - ub.pos.y;
  const float d2 = cx * cx + cy * cy;
  if (!(d2 < r2)) return;
  const bool busy = ua.swing_ticks != 0 || ua.attack_cooldown != 0 || ub.swing_ticks != 0 ||
                    ub.attack_cooldown != 0;
  const float e = busy ? 0.7f : 1.0f;
  const float f = (ua.target_id || ub.target_id) ? 1.0f : 3.0f;
  const float ma = unit_mass(ua.unit_type);
  const float mb = unit_mass(ub.unit_type);
  const float wa = mb / (ma + mb);
  const float wb = ma / (ma + mb);
  const float d = sqrtf(d2);
  if (d < 0.01f) {
    const float angle = (static_cast<float>(ua.id) - static_cast<float>(ub.id)) * 1.618f;
    const float u = e * 0.25f * f;
    const float ca = cosf(angle);
    const float sa = sinf(angle);
    pushes[a].x += ca * u * wa;
    pushes[a].y += sa * u * wa;
    pushes[b].x -= ca * u * wb;
    pushes[b].y -= sa * u * wb;
    return;
  }
  const float half_gap = (r - d) * 0.5f;
  const float k = (half_gap < 0.5f ? half_gap : 0.5f) * e * f;
  pushes[a].x += (cx / d) * k * wa;
  pushes[a].y += (cy / d) * k * wa;
  pushes[b].x -= (cx / d) * k * wb;
  pushes[b].y -= (cy / d) * k * wb;
}

void run_unstick(Game& game) {
  const Map& map = game.map;
  for (Unit& u : game.units) {
    u.prev_pos = u.pos;
    if (u.swing_ticks != 0) u.swing_ticks -= 1;
    if (!point_in_grid_not_mountain(map, u.pos)) {
      u.pos = nearest_non_mountain_point(map, u.pos.x, u.pos.y);
    } else {
      unstick_from_footprint(map, u);
    }
  }
}

void track_targets(Game& game) {
  const bool any_target = std::any_of(game.units.begin(), game.units.end(),
                                      [](const Unit& u) { return u.target_id.has_value(); });
  if (!any_target) return;

  // Only dest changes below, so the lookups stay valid throughout.
  const EntityIdLookups lookups(game.units, game.buildings, game.stars);
  const auto position_of = [&](EntityId id) -> std::optional<Vec2> {
    const std::optional<EntityRef> found = lookups.find(id);
    if (!found) return std::nullopt;
    switch (found->kind) {
      case EntityKind::Unit:
        return game.units[found->index].pos;
      case EntityKind::Building:
        return game.buildings[found->index].pos;
      case EntityKind::Star:
        return game.stars[found->index].pos;
    }
    return std::nullopt;
  };

  for (Unit& u : game.units) {
    if (!u.target_id) continue;
    if (const std::optional<Vec2> pos = position_of(*u.target_id)) {
      u.dest = *pos;
    } else {
      u.target_id.reset();
      u.attack_moving = false;
      u.dest = u.return_pos;
      u.return_pos.reset();
    }
  }
}

void auto_acquire(Game& game) {
  auto& found = game.acquisitions;
  found.clear();
  game.unit_snapshot.refresh(game.unit_grid, game.units);
  const UnitGridSnapshot& snap = game.unit_snapshot;
  for (std::size_t i = 0; i < game.units.size(); ++i) {
    if (!is_parity_unit(i, game.tick)) continue;
    const Unit& u = game.units[i];
    if (u.stance != Stance::Attack || u.target_id || u.patrol_point) continue;
    if (!((!u.dest && !u.attack_moving) || u.return_pos)) continue;
    const bool circle = u.unit_type == UnitType::Circle;
    const float r = circle ? kCircleAcquireRadius : kAcquireRadius;
    const float r2 = circle ? kCircleAcquireRadiusSq : kAcquireRadiusSq;
    const auto hit = snap.valid ? nearest_enemy_unit(snap, game.unit_grid, game.units, u, r, r2)
                                : nearest_enemy_unit(game.unit_grid, game.units, u, r, r2);
    if (hit) found.push_back({i, hit->first});
  }
  for (const Acquisition& a : found) {
    Unit& u = game.units[a.unit];
    u.return_pos = u.pos;
    u.target_id = a.target;
    u.attack_moving = true;
  }
}

void attack_move_acquire(Game& game) {
  game.attack_move_goals.resize(game.units.size());
  game.unit_snapshot.refresh(game.unit_grid, game.units);
  const UnitGridSnapshot& snap = game.unit_snapshot;
  for (std::size_t i = 0; i < game.units.size(); ++i) {
    if (!is_parity_unit(i, game.tick)) continue;
    const Unit& u = game.units[i];
    std::optional<Vec2>& goal = game.attack_move_goals[i];
    if (!u.attack_moving || !u.dest || u.target_id) {
      goal.reset();
      continue;
    }
    struct Best {
      std::optional<Vec2> pos;
      float d2 = 0.0f;
    };
    const auto consider = [&u](Best best, Vec2 p) {
      const float d2 = dist_sq(u.pos, p);
      if (d2 <= kAttackMoveRadiusSq && (!best.pos || d2 < best.d2)) {
        best.pos = p;
        best.d2 = d2;
      }
      return best;
    };
    Best best;
    if (snap.valid) {
      // The nearest enemy unit, first in query order on ties: what the fold below finds.
      if (const auto hit = nearest_enemy_entry(snap, game.unit_grid, u.pos, u.owner,
                                               kAttackMoveRadius, kAttackMoveRadiusSq)) {
        best.pos = snap.pos[hit->first];
        best.d2 = hit->second;
      }
    } else {
      best = for_each_in_query(
          game.unit_grid, game.units, u.pos, kAttackMoveRadius,
          [&](Best acc, std::size_t j) {
            const Unit& v = game.units[j];
            return v.owner != u.owner ? consider(acc, v.pos) : acc;
          },
          Best{});
    }
    for (const Building& b : game.buildings) {
      if (b.owner != u.owner) best = consider(best, b.pos);
    }
    goal = best.pos;
  }
}

void update_flow_goals(Game& game) {
  const Map& map = game.map;
  check_invariant(game.attack_move_goals.size() == game.units.size(),
                  "attack-move goals not sized to the units");
  auto& cells = game.goal_cells;
  cells.clear();
  for (std::size_t i = 0; i < game.units.size(); ++i) {
    const Unit& u = game.units[i];
    const std::optional<Vec2>& attack_goal = game.attack_move_goals[i];
    if (attack_goal) {
      cells.push_back(goal_cell_of(map, *attack_goal));
      continue;
    }
    if (!u.dest) continue;
    const CellCoord first = goal_cell_of(map, *u.dest);
    cells.push_back(first);
    if (u.formation_offset) {
      const CellCoord slot =
          goal_cell_of(map, formation_slot_point(map, *u.dest, *u.formation_offset));
      if (!(slot == first)) cells.push_back(slot);
    }
  }

  // Equal cells are identical, so an unstable sort gives one result.
  std::sort(cells.begin(), cells.end(), cell_less);
  auto& counts = game.goal_counts;
  counts.clear();
  for (const CellCoord& c : cells) {
    if (!counts.empty() && counts.back().col == c.col && counts.back().row == c.row) {
      counts.back().count += 1;
    } else {
      counts.push_back({c.col, c.row, 1});
    }
  }
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());

  RetiredFlowFields& pool = game.retired_flow_fields;
  check_retired_fields(pool, map, game.flow_fields.empty());
  const auto w = static_cast<std::int32_t>(map.grid_width);
  const auto h = static_cast<std::int32_t>(map.grid_height);
  if (game.flow_fields.size() > kFlowFieldCacheLimit) {
    prune_flow_field_cache_into(game.flow_fields, cells, [&](FlowField&& f) {
      // Only what update_flow_goals itself puts in: this tick's search of its key's cell.
      if (!pool.trusted || f.tag != 0 || f.width != w || f.height != h ||
          f.dirs.size() != map.grid_width * map.grid_height)
        return;
      if (pool.fields.size() == kRetiredFlowFieldLimit) pool.fields.erase(pool.fields.begin());
      pool.fields.push_back(std::move(f));
    });
  }

  // Highest count first; equal counts stay in ascending cell order (the records are distinct
  // cells, so the tie-break makes the order total).
  std::sort(counts.begin(), counts.end(), [](const GoalCount& a, const GoalCount& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.col != b.col) return a.col < b.col;
    return a.row < b.row;
  });

  std::size_t built = 0;
  for (const GoalCount& g : counts) {
    const CellCoord cell{g.col, g.row};
    if (game.flow_fields.find(cell) != game.flow_fields.end()) continue;
    const auto kept = std::find_if(pool.fields.begin(), pool.fields.end(), [&](const FlowField& f) {
      return f.goal_col == g.col && f.goal_row == g.row;
    });
    if (kept != pool.fields.end()) {
      game.flow_fields.emplace(cell, std::move(*kept));
      pool.fields.erase(kept);
    } else {
      // Counts as built now; its search goes on only as far as movement looks it up.
      game.flow_fields.emplace(cell,
                               start_flow_field(g.col, g.row, map, 0, true, game.flow_scratch));
    }
    built += 1;
    if (built == kFlowFieldBuildsPerTick) break;
  }
}

void engage_and_move(Game& game) {
  const Map& map = game.map;
  const std::size_t n = game.units.size();
  check_invariant(game.attack_move_goals.size() == n, "attack-move goals not sized to the units");

  game.engaged.assign(n, 0);
  game.unit_snapshot.refresh(game.unit_grid, game.units);
  for (std::size_t i = 0; i < n; ++i) game.engaged[i] = is_engaged(game, game.units[i]) ? 1 : 0;

  for (std::size_t i = 0; i < n; ++i) {
    Unit& u = game.units[i];
    if (!u.dest || u.swing_ticks != 0 || game.engaged[i] != 0) continue;
    if (u.unit_type == UnitType::Circle && u.attack_cooldown > kCircleMoveCooldownMax) continue;

    const std::optional<Vec2>& attack_goal = game.attack_move_goals[i];
    const Vec2 target = target_point(map, u, attack_goal);
    const float step = unit_step_length(game, u);
    const CellCoord target_cell = goal_cell_of(map, target);
    FlowField* field = cached_field(game.flow_fields, target_cell);
    if (field == nullptr) {
      const CellCoord dest_cell = goal_cell_of(map, *u.dest);
      if (!(dest_cell == target_cell)) field = cached_field(game.flow_fields, dest_cell);
    }
    if (field != nullptr) {
      // step_toward reads the code of the unit's cell alone.
      resolve_flow_field_cell(*field, map.col_of(u.pos.x), map.row_of(u.pos.y));
      const Vec2 old = u.pos;
      u.pos = step_toward(map, *field, u.pos, target, step);
      const float ddx = u.pos.x - old.x;
      const float ddy = u.pos.y - old.y;
      if (ddx * ddx + ddy * ddy > kFacingMinStepSq) u.facing = atan2f(ddx, -ddy);
    }

    if (u.target_id) continue;
    const float arrive_sq = u.formation_offset ? kFormationArrivalSq : kArrivalSq;
    if (dist_sq(u.pos, target) < arrive_sq) {
      if (u.patrol_point) {
        std::swap(u.dest, u.patrol_point);
      } else {
        u.dest.reset();
        u.attack_moving = false;
      }
      u.formation_offset.reset();
    }
  }

  for (Unit& u : game.units) {
    u.pos = steer_away_from_mountains(map, &game.mountain_distance, u.pos, kMountainSteerStrength);
  }
}

void separate_and_push(Game& game) {
  const Map& map = game.map;
  const std::size_t n = game.units.size();
  game.pushes.assign(n, Vec2{});

  // Units by 20-unit cell, keys ascending by column then row, units in list order within a key.
  auto& entries = game.separation_cells;
  SeparationBuckets& sb = game.separation_buckets;
  sb.keys.resize(n);
  std::int64_t min_c = 0;
  std::int64_t max_c = -1;
  std::int64_t min_r = 0;
  std::int64_t max_r = -1;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = game.units[i].pos;
    const CellCoord key{trunc_i32(p.x / kSeparationCell), trunc_i32(p.y / kSeparationCell)};
    sb.keys[i] = key;
    if (i == 0) {
      min_c = max_c = key.col;
      min_r = max_r = key.row;
    } else {
      min_c = std::min<std::int64_t>(min_c, key.col);
      max_c = std::max<std::int64_t>(max_c, key.col);
      min_r = std::min<std::int64_t>(min_r, key.row);
      max_r = std::max<std::int64_t>(max_r, key.row);
    }
  }
  const std::int64_t span_c = max_c - min_c + 1;
  const std::int64_t span_r = max_r - min_r + 1;
  // A dense table when the keys cover a modest range (always, for units inside the world);
  // otherwise a sort and binary searches. Both give the same entries in the same order.
  const bool dense = n > 0 && span_c <= kSeparationTableLimit && span_r <= kSeparationTableLimit &&
                     span_c * span_r <= kSeparationTableLimit;

  for (const std::uint32_t b : sb.dirty) sb.cells[b].count = 0;
  sb.dirty.clear();
  entries.resize(n);
  if (dense) {
    const auto table = static_cast<std::size_t>(span_c * span_r);
    if (sb.cells.size() < table) sb.cells.resize(table);
    sb.bucket.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto b =
          static_cast<std::uint32_t>((sb.keys[i].col - min_c) * span_r + (sb.keys[i].row - min_r));
      sb.bucket[i] = b;
      if (sb.cells[b].count++ == 0) sb.dirty.push_back(b);
    }
    std::sort(sb.dirty.begin(), sb.dirty.end());
    std::uint32_t offset = 0;
    for (const std::uint32_t b : sb.dirty) {
      sb.cells[b].start = offset;
      offset += sb.cells[b].count;
    }
    for (std::size_t i = 0; i < n; ++i) entries[sb.cells[sb.bucket[i]].start++] = {sb.keys[i], i};
    for (const std::uint32_t b : sb.dirty) sb.cells[b].start -= sb.cells[b].count;
  } else {
    for (std::size_t i = 0; i < n; ++i) entries[i] = {sb.keys[i], i};
    std::sort(entries.begin(), entries.end(),
              [](const SeparationEntry& a, const SeparationEntry& b) {
                if (!(a.key == b.key)) return cell_less(a.key, b.key);
                return a.unit < b.unit;
              });
  }
  // The entries of one key; empty when no unit has it.
  const auto range_of = [&](std::int64_t col,
                            std::int64_t row) -> std::pair<std::size_t, std::size_t> {
    if (!dense) return key_range(entries, col, row);
    if (col < min_c || col > max_c || row < min_r || row > max_r) return {0, 0};
    const GridCell c = sb.cells[static_cast<std::size_t>((col - min_c) * span_r + (row - min_r))];
    return {c.start, c.start + c.count};
  };

  static constexpr std::int64_t kNeighbourDc[4] = {1, 0, 1, -1};
  static constexpr std::int64_t kNeighbourDr[4] = {0, 1, 1, 1};
  for (std::size_t start = 0; start < entries.size();) {
    const CellCoord key = entries[start].key;
    std::size_t end = start;
    while (end < entries.size() && entries[end].key == key) ++end;
    for (std::size_t a = start; a < end; ++a) {
      for (std::size_t b = a + 1; b < end; ++b)
        separate_pair(game, entries[a].unit, entries[b].unit);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      const auto [lo, hi] = range_of(std::int64_t{key.col} + kNeighbourDc[k],
                                     std::int64_t{key.row} + kNeighbourDr[k]);
      for (std::size_t a = start; a < end; ++a) {
        for (std::size_t b = lo; b < hi; ++b) separate_pair(game, entries[a].unit, entries[b].unit);
      }
    }
    start = end;
  }

  // Push-outs from buildings, then from stars. Each unit's push takes them in list order; visiting
  // obstacle by obstacle keeps that order per unit (no other unit's sum is touched), and only the
  // units in the cells around an obstacle can be within its radius. The key range is widened by one
  // cell on each side so that rounding in the bounds never drops a unit that the exact test keeps;
  // units with non-finite positions never pass that test.
  const auto push_out_near = [&](Vec2 centre, float r2, float r) {
    std::int64_t c0 = std::int64_t{trunc_i32((centre.x - r) / kSeparationCell)} - 1;
    std::int64_t c1 = std::int64_t{trunc_i32((centre.x + r) / kSeparationCell)} + 1;
    const std::int64_t r0 = std::int64_t{trunc_i32((centre.y - r) / kSeparationCell)} - 1;
    const std::int64_t r1 = std::int64_t{trunc_i32((centre.y + r) / kSeparationCell)} + 1;
    if (dense) {
      c0 = std::max(c0, min_c);
      c1 = std::min(c1, max_c);
    }
    for (std::int64_t col = c0; col <= c1; ++col) {
      for (std::int64_t row = r0; row <= r1; ++row) {
        const auto [lo, hi] = range_of(col, row);
        for (std::size_t e = lo; e < hi; ++e) {
          const std::size_t i = entries[e].unit;
          push_out_of(game.units[i], centre, r2, r, game.pushes[i]);
        }
      }
    }
  };
  for (const Building& b : game.buildings) {
    push_out_near(b.pos, kBuildingPushRadiusSq, kBuildingPushRadius);
  }
  for (const Star& s : game.stars) push_out_near(s.pos, kStarPushRadiusSq, kStarPushRadius);

  for (std::size_t i = 0; i < n; ++i) {
    Unit& u = game.units[i];
    const Vec2 push = game.pushes[i];
    if (!(fabsf(push.x) > kPushEpsilon || fabsf(push.y) > kPushEpsilon)) continue;
    const float nx = clamp_to(u.pos.x + push.x, 0.0f, map.world_width);
    const float ny = clamp_to(u.pos.y + push.y, 0.0f, map.world_height);
    if (const auto p =
            first_candidate(u.pos, nx, ny, [&](Vec2 c) { return is_walkable_at(map, c); })) {
      u.pos = *p;
    } else if (!is_walkable_at(map, u.pos)) {
      // Already stuck: accept a footprint cell (the second unstick frees it) but never a
      // mountain or a point outside the grid.
      if (const auto q = first_candidate(
              u.pos, nx, ny, [&](Vec2 c) { return point_in_grid_not_mountain(map, c); })) {
        u.pos = *q;
      }
    }
  }

  for (Unit& u : game.units) unstick_from_footprint(map, u);

  game.unit_grid_moved.rebuild_units(game.units);
}

void run_unit_phases(Game& game) {
  run_unstick(game);
  track_targets(game);
  auto_acquire(game);
  attack_move_acquire(game);
  update_flow_goals(game);
  engage_and_move(game);
  separate_and_push(game);
}

}  // namespace kestavor
