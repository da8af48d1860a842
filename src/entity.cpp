#include "entity.h"

#include <algorithm>
#include <limits>
#include <string>

#include "game.h"
#include "numeric.h"

namespace kestavor {

namespace {

// Clamps a signed cell coordinate of a query to [0, count - 1].
std::size_t clamp_cell(std::int32_t v, std::size_t count) {
  if (v < 0) return 0;
  const std::size_t u = static_cast<std::size_t>(v);
  return std::min(u, count - 1);
}

// Accepts the index after checking it against the list the grid should describe.
inline const Unit& unit_at(const std::vector<Unit>& units, std::size_t i) {
  if (i >= units.size()) raise_stale_grid_index(i, units.size());
  return units[i];
}

}  // namespace

void raise_stale_grid_index(std::size_t index, std::size_t list_len) {
  raise_fault("spatial grid index " + std::to_string(index) + " is beyond the entity list (" +
              std::to_string(list_len) + " entries)");
}

SpatialGrid SpatialGrid::create(float world_width, float world_height, float inv_cell) {
  SpatialGrid g;
  g.cols = trunc_usize(world_width * inv_cell) + 2;
  g.rows = trunc_usize(world_height * inv_cell) + 2;
  g.inv_cell = inv_cell;
  g.cells.assign(g.cols * g.rows, GridCell{});
  return g;
}

void SpatialGrid::begin_rebuild(std::size_t count) {
  check_invariant(count <= std::numeric_limits<std::uint32_t>::max(),
                  "spatial grid: entity list too long");
  for (const std::uint32_t c : dirty) cells[c].count = 0;
  dirty.clear();
  entity_cells.resize(count);
  indices.resize(count);
}

void SpatialGrid::file_entity(std::size_t i, Vec2 pos) {
  const std::size_t col = std::min(trunc_usize(pos.x * inv_cell), cols - 1);
  const std::size_t row = std::min(trunc_usize(pos.y * inv_cell), rows - 1);
  const std::uint32_t cell = static_cast<std::uint32_t>(row * cols + col);
  entity_cells[i] = cell;
  if (cells[cell].count++ == 0) dirty.push_back(cell);
}

void SpatialGrid::finish_rebuild() {
  // Lay the filled cells out one after another; `start` serves as the fill cursor, then is
  // moved back by the count.
  std::uint32_t offset = 0;
  for (const std::uint32_t c : dirty) {
    cells[c].start = offset;
    offset += cells[c].count;
  }
  for (std::size_t i = 0; i < entity_cells.size(); ++i) {
    indices[cells[entity_cells[i]].start++] = static_cast<std::uint32_t>(i);
  }
  for (const std::uint32_t c : dirty) cells[c].start -= cells[c].count;
}

void SpatialGrid::rebuild_units(const std::vector<Unit>& units) {
  begin_rebuild(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) file_entity(i, units[i].pos);
  finish_rebuild();
}

GridRect SpatialGrid::rect(float x, float y, float radius) const {
  check_invariant(cols > 0 && rows > 0, "spatial grid without cells");
  GridRect r;
  r.c0 = clamp_cell(trunc_i32((x - radius) * inv_cell), cols);
  r.c1 = clamp_cell(trunc_i32((x + radius) * inv_cell), cols);
  r.r0 = clamp_cell(trunc_i32((y - radius) * inv_cell), rows);
  r.r1 = clamp_cell(trunc_i32((y + radius) * inv_cell), rows);
  return r;
}

std::optional<std::pair<EntityId, float>> nearest_enemy_unit(const SpatialGrid& grid,
                                                             const std::vector<Unit>& units,
                                                             const Unit& searcher, float r,
                                                             float r2) {
  const Vec2 centre = searcher.pos;
  const Seat own = searcher.owner;
  bool found = false;
  EntityId best_id = 0;
  float best = 0.0f;
  grid.visit_until(grid.rect(centre.x, centre.y, r), [&](std::size_t i) {
    const Unit& v = unit_at(units, i);
    if (v.owner == own) return false;
    const float d = dist_sq(v.pos, centre);
    if (!(d <= r2)) return false;
    // Strictly smaller only: an equal distance keeps the unit met first.
    if (!found || d < best) {
      found = true;
      best = d;
      best_id = v.id;
    }
    return false;
  });
  if (!found) return std::nullopt;
  return std::make_pair(best_id, best);
}

bool any_enemy_unit_within(const SpatialGrid& grid, const std::vector<Unit>& units,
                           const Unit& searcher, float r, float r2) {
  const Vec2 centre = searcher.pos;
  const Seat own = searcher.owner;
  return grid.visit_until(grid.rect(centre.x, centre.y, r), [&](std::size_t i) {
    const Unit& v = unit_at(units, i);
    return v.owner != own && dist_sq(v.pos, centre) <= r2;
  });
}

std::optional<std::size_t> first_seat_unit_within(const SpatialGrid& grid,
                                                  const std::vector<Unit>& units, Seat seat,
                                                  Vec2 point, float r, float r2) {
  std::optional<std::size_t> first;
  grid.visit_until(grid.rect(point.x, point.y, r), [&](std::size_t i) {
    const Unit& v = unit_at(units, i);
    if (v.owner != seat || !(dist_sq(v.pos, point) <= r2)) return false;
    first = i;
    return true;
  });
  return first;
}

bool any_seat_unit_within(const SpatialGrid& grid, const std::vector<Unit>& units, Seat seat,
                          Vec2 point, float r, float r2) {
  return first_seat_unit_within(grid, units, seat, point, r, r2).has_value();
}

EntityPositionIndex build_entity_position_index(const std::vector<Unit>& units,
                                                const std::vector<Building>& buildings,
                                                const std::vector<Star>& stars) {
  EntityPositionIndex index;
  index.reserve(units.size() + buildings.size() + stars.size());
  for (const Unit& u : units) index.emplace(u.id, u.pos);
  for (const Building& b : buildings) index.emplace(b.id, b.pos);
  for (const Star& s : stars) index.emplace(s.id, s.pos);
  return index;
}

}  // namespace kestavor
