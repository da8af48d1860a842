#include "entity.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "game.h"
#include "numeric.h"

namespace kestavor {

namespace {

// Accepts the index after checking it against the list the grid should describe.
inline const Unit& unit_at(const std::vector<Unit>& units, std::size_t i) {
  if (i >= units.size()) raise_stale_grid_index(i, units.size());
  return units[i];
}

// The cell an entity at pos is filed under.
std::size_t filed_col(const SpatialGrid& g, float x) {
  return std::min(trunc_usize(x * g.inv_cell), g.cols - 1);
}
std::size_t filed_row(const SpatialGrid& g, float y) {
  return std::min(trunc_usize(y * g.inv_cell), g.rows - 1);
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
  g.words = (g.cols + 63) / 64;
  g.occupied.assign(g.rows * g.words, 0);
  return g;
}

void SpatialGrid::begin_rebuild(std::size_t count) {
  check_invariant(count <= std::numeric_limits<std::uint32_t>::max(),
                  "spatial grid: entity list too long");
  for (const std::uint32_t c : dirty) {
    cells[c].count = 0;
    occupied[c / cols * words + c % cols / 64] = 0;
  }
  dirty.clear();
  entity_cells.resize(count);
  indices.resize(count);
}

void SpatialGrid::file_entity(std::size_t i, Vec2 pos) {
  const std::size_t col = filed_col(*this, pos.x);
  const std::size_t row = filed_row(*this, pos.y);
  const std::uint32_t cell = static_cast<std::uint32_t>(row * cols + col);
  entity_cells[i] = cell;
  if (cells[cell].count++ == 0) {
    dirty.push_back(cell);
    occupied[row * words + col / 64] |= std::uint64_t{1} << (col % 64);
  }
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

namespace {

// The cell a query centred on (x, y) is centred on (SpatialGrid::rect's rule, radius 0).
std::size_t centre_col(const SpatialGrid& g, float x) {
  return clamp_query_cell(trunc_i32(x * g.inv_cell), g.cols);
}
std::size_t centre_row(const SpatialGrid& g, float y) {
  return clamp_query_cell(trunc_i32(y * g.inv_cell), g.rows);
}

// One search over a snapshot. Cells are visited in query order (rows, then columns, then
// entries), only those that hold a unit of another owner. `threshold` bounds the squared
// distance of any candidate that can still matter; a cell whose every entry is provably
// farther is passed over.
//
// The bound: an entry filed (and still standing) `gap` + 1 or more columns away from the
// centre's column lies at least gap * cell width away along x, up to float rounding, which the
// snapshot's min_gap and the margin of 1 below cover with room to spare. The lower bound gx is a
// float no larger than the true |dx|, so the computed dx * dx + dy * dy of the entry is never
// below the same expression on the bounds (rounding is monotonic).
class SnapshotSearch {
 public:
  SnapshotSearch(const UnitGridSnapshot& snap, const SpatialGrid& grid, Vec2 point, Seat own,
                 float r)
      : snap_(snap), grid_(grid), point_(point), own_(own), rect_(grid.rect(point.x, point.y, r)) {
    cc_ = centre_col(grid, point.x);
    rr_ = centre_row(grid, point.y);
  }

  // Lower bound on the distance along one axis to anything filed `a` cells from the centre's.
  float gap(std::size_t a, std::size_t centre) const {
    const std::size_t cells = a > centre ? a - centre : centre - a;
    if (cells < 2) return 0.0f;
    const float g = static_cast<float>(cells - 1) * snap_.min_gap - 1.0f;
    return g > 0.0f ? g : 0.0f;
  }

  // The mask of cells in columns [c0, c1] of one 64-column word of a row that hold an enemy.
  std::uint64_t enemy_word(std::size_t row, std::size_t word) const {
    std::uint64_t m = 0;
    const std::size_t rows = grid_.rows;
    const std::size_t words = snap_.words;
    for (std::size_t t = 0; t < snap_.seats; ++t) {
      if (t == own_) continue;
      m |= snap_.seat_rows[(t * rows + row) * words + word];
    }
    const std::size_t lo = word * 64;
    const std::size_t hi = lo + 63;
    if (rect_.c0 > lo) m &= ~std::uint64_t{0} << (rect_.c0 - lo);
    if (rect_.c1 < hi) m &= ~std::uint64_t{0} >> (hi - rect_.c1);
    return m;
  }

  bool displaced(std::size_t row, std::size_t col) const {
    return ((snap_.displaced_rows[row * snap_.words + col / 64] >> (col % 64)) & 1u) != 0;
  }

  // Calls visit(entry, d2) for the enemy entries of the cell, in list order, until it returns
  // true; returns whether it did.
  template <typename Visit>
  bool visit_cell(std::size_t row, std::size_t col, Visit&& visit) const {
    const GridCell cell = grid_.cells[row * grid_.cols + col];
    const Vec2* const pos = snap_.pos.data();
    const Seat* const owner = snap_.owner.data();
    for (std::uint32_t k = cell.start; k < cell.start + cell.count; ++k) {
      if (owner[k] == own_) continue;
      if (visit(static_cast<std::size_t>(k), dist_sq(pos[k], point_))) return true;
    }
    return false;
  }

  // Calls visit(entry, d2) over the enemy cells of the rectangle in query order, skipping the
  // cells whose bound exceeds threshold() (re-read after every visit), until visit returns true.
  template <typename Threshold, typename Visit>
  bool visit_rect(Threshold&& threshold, Visit&& visit) const {
    const std::size_t w0 = rect_.c0 / 64;
    const std::size_t w1 = rect_.c1 / 64;
    for (std::size_t row = rect_.r0; row <= rect_.r1; ++row) {
      const float gy = gap(row, rr_);
      const float gy2 = gy * gy;
      for (std::size_t word = w0; word <= w1; ++word) {
        std::uint64_t m = enemy_word(row, word);
        while (m != 0) {
          const std::size_t col = word * 64 + static_cast<std::size_t>(std::countr_zero(m));
          m &= m - 1;
          if (!displaced(row, col)) {
            const float gx = gap(col, cc_);
            const float bound = gx * gx + gy2;
            if (bound > threshold()) continue;
          }
          if (visit_cell(row, col, visit)) return true;
        }
      }
    }
    return false;
  }

  // Calls visit(entry, d2) over the enemy entries of the cells within one cell of the centre's
  // (inside the rectangle), in any order, until it returns true.
  template <typename Visit>
  bool visit_near(Visit&& visit) const {
    const std::size_t r0 = std::max(rect_.r0, rr_ > 0 ? rr_ - 1 : 0);
    const std::size_t r1 = std::min(rect_.r1, rr_ + 1);
    const std::size_t c0 = std::max(rect_.c0, cc_ > 0 ? cc_ - 1 : 0);
    const std::size_t c1 = std::min(rect_.c1, cc_ + 1);
    for (std::size_t row = r0; row <= r1; ++row) {
      for (std::size_t col = c0; col <= c1; ++col) {
        if (visit_cell(row, col, visit)) return true;
      }
    }
    return false;
  }

 private:
  const UnitGridSnapshot& snap_;
  const SpatialGrid& grid_;
  Vec2 point_;
  Seat own_;
  GridRect rect_;
  std::size_t cc_ = 0;
  std::size_t rr_ = 0;
};

}  // namespace

void UnitGridSnapshot::refresh(const SpatialGrid& grid, const std::vector<Unit>& units) {
  valid = false;
  const std::size_t n = grid.indices.size();
  // The indices are a permutation of the entities of the last rebuild.
  if (n > units.size() || grid.entity_cells.size() != n || grid.cols == 0 || grid.rows == 0 ||
      grid.cells.size() != grid.cols * grid.rows)
    return;
  words = (grid.cols + 63) / 64;
  seats = 0;
  for (std::size_t j = 0; j < n; ++j) seats = std::max<std::size_t>(seats, units[j].owner + 1u);
  pos.resize(n);
  owner.resize(n);
  seat_rows.assign(seats * grid.rows * words, 0);
  displaced_rows.assign(grid.rows * words, 0);
  for (const std::uint32_t c : grid.dirty) {
    const GridCell cell = grid.cells[c];
    const std::size_t row = c / grid.cols;
    const std::size_t col = c % grid.cols;
    const std::uint64_t bit = std::uint64_t{1} << (col % 64);
    for (std::uint32_t k = cell.start; k < cell.start + cell.count; ++k) {
      const Unit& u = units[grid.indices[k]];
      pos[k] = u.pos;
      owner[k] = u.owner;
      seat_rows[(std::size_t{u.owner} * grid.rows + row) * words + col / 64] |= bit;
      if (filed_col(grid, u.pos.x) != col || filed_row(grid, u.pos.y) != row)
        displaced_rows[row * words + col / 64] |= bit;
    }
  }
  // 1 / inv_cell is the cell width; a thousandth less covers its rounding. A grid without a
  // usable cell width gets no distance bounds at all.
  const float width = grid.inv_cell > 0.0f ? 1.0f / grid.inv_cell : 0.0f;
  min_gap = width > 0.0f && width < 1.0e6f ? width * 0.999f : 0.0f;
  valid = true;
}

std::optional<std::pair<std::size_t, float>> nearest_enemy_entry(const UnitGridSnapshot& snap,
                                                                 const SpatialGrid& grid,
                                                                 Vec2 point, Seat own, float r,
                                                                 float r2) {
  check_invariant(snap.valid, "unit grid snapshot used without a valid refresh");
  const SnapshotSearch search(snap, grid, point, own, r);
  // Anything beyond r2 is no candidate; anything beyond the nearest of the cells around the
  // centre cannot be the nearest. Neither can win, so their cells may be passed over.
  float threshold = r2;
  search.visit_near([&](std::size_t, float d) {
    if (d <= r2 && d < threshold) threshold = d;
    return false;
  });
  bool found = false;
  std::size_t best_entry = 0;
  float best = 0.0f;
  search.visit_rect([&] { return threshold; },
                    [&](std::size_t k, float d) {
                      if (!(d <= r2)) return false;
                      // Strictly smaller only: an equal distance keeps the unit met first.
                      if (!found || d < best) {
                        found = true;
                        best = d;
                        best_entry = k;
                        if (d < threshold) threshold = d;
                      }
                      return false;
                    });
  if (!found) return std::nullopt;
  return std::make_pair(best_entry, best);
}

std::optional<std::pair<EntityId, float>> nearest_enemy_unit(const UnitGridSnapshot& snap,
                                                             const SpatialGrid& grid,
                                                             const std::vector<Unit>& units,
                                                             const Unit& searcher, float r,
                                                             float r2) {
  const auto hit = nearest_enemy_entry(snap, grid, searcher.pos, searcher.owner, r, r2);
  if (!hit) return std::nullopt;
  return std::make_pair(units[grid.indices[hit->first]].id, hit->second);
}

bool any_enemy_unit_within(const UnitGridSnapshot& snap, const SpatialGrid& grid,
                           const Unit& searcher, float r, float r2) {
  check_invariant(snap.valid, "unit grid snapshot used without a valid refresh");
  const SnapshotSearch search(snap, grid, searcher.pos, searcher.owner, r);
  const auto within = [r2](std::size_t, float d) { return d <= r2; };
  // The answer does not depend on the order; the cells around the centre are the likeliest.
  return search.visit_near(within) || search.visit_rect([r2] { return r2; }, within);
}

EntityIdLookups::EntityIdLookups(const std::vector<Unit>& unit_list,
                                 const std::vector<Building>& building_list,
                                 const std::vector<Star>& star_list)
    : units(unit_list), buildings(building_list), stars(star_list) {}

std::optional<EntityRef> EntityIdLookups::find(EntityId id) const {
  if (const auto i = units.find(id)) return EntityRef{EntityKind::Unit, *i};
  if (const auto i = buildings.find(id)) return EntityRef{EntityKind::Building, *i};
  if (const auto i = stars.find(id)) return EntityRef{EntityKind::Star, *i};
  return std::nullopt;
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
