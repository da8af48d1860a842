// Spatial grid over an entity list, the unit searches built on it, and the id-to-position index
// of all units, buildings and stars. The Game keeps two grids over its units (rebuilt after
// commands and after movement) and one over its buildings (rebuilt when the building list
// changes); indices describe the list as it was at the last rebuild, so entities appended since
// are not found until the next one.
//
// Layout: a rebuild is a counting sort. Every cell's indices sit contiguously in `indices`, in
// entity-list order, and only the cells filled by the previous rebuild (`dirty`) are reset, so a
// rebuild costs in proportion to the entity count, not to the cell count, and keeps all storage.
// A query walks the clamped rectangle of cells row by row, then column by column, then each
// cell's indices in list order; that order breaks every tie of the searches below (the first
// entity found at the best distance wins). Queries never allocate.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fault.h"
#include "numeric.h"
#include "types.h"

namespace kestavor {

struct Unit;
struct Building;
struct Star;

// Where one cell's indices lie in SpatialGrid::indices.
struct GridCell {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
};

// The inclusive rectangle of cells a query covers, already clamped to the grid.
struct GridRect {
  std::size_t c0 = 0;
  std::size_t c1 = 0;
  std::size_t r0 = 0;
  std::size_t r1 = 0;
};

class GridQuery;

// Rectangles narrower than this many columns are walked cell by cell (cheaper than the bits).
inline constexpr std::size_t kNarrowQueryCols = 4;

struct SpatialGrid {
  // cols * rows cells, row-major (cell (c, r) is entry r * cols + c). A cell that is not in
  // `dirty` has count 0.
  std::vector<GridCell> cells;
  // Cells that received an entity at the last rebuild, each once, in first-filled order.
  std::vector<std::uint32_t> dirty;
  std::size_t cols = 0;
  std::size_t rows = 0;
  float inv_cell = 0.0f;  // 1 / cell size
  // Entity indices grouped by cell; within a cell in entity-list order.
  std::vector<std::uint32_t> indices;
  // Per row, `words` words with a bit for every cell in `dirty` (cell c of the row is bit c % 64
  // of word c / 64), so that a search passes over the empty cells of its rectangle unread.
  std::vector<std::uint64_t> occupied;
  std::size_t words = 0;
  // Rebuild scratch: the cell of each entity of the last rebuild.
  std::vector<std::uint32_t> entity_cells;

  // cols = trunc(world_width * inv_cell) + 2, rows likewise; every cell empty.
  static SpatialGrid create(float world_width, float world_height, float inv_cell);

  void rebuild_units(const std::vector<Unit>& units);
  // Any list of records with a position `pos` (the building list).
  template <typename Record>
  void rebuild(const std::vector<Record>& records) {
    begin_rebuild(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) file_entity(i, records[i].pos);
    finish_rebuild();
  }

  // The candidates of the square [x - radius, x + radius] x [y - radius, y + radius], in query
  // order; callers apply their own distance test.
  GridQuery query(float x, float y, float radius) const;

  // The clamped cell rectangle of a query.
  GridRect rect(float x, float y, float radius) const;

  // Whether the rectangle is walked cell by cell: a narrow one reads its few cells directly,
  // a wider one reads only the filled cells, found by the occupancy bits. (An inverted
  // rectangle, c1 < c0, counts as narrow.)
  static bool narrow(const GridRect& r) { return r.c1 < r.c0 + kNarrowQueryCols; }

  // The first column in [from, to] of a filled cell of the row, or to + 1 when there is none.
  std::size_t next_filled_col(std::size_t row, std::size_t from, std::size_t to) const {
    const std::uint64_t* bits = occupied.data() + row * words;
    for (std::size_t w = from / 64; from <= to && w <= to / 64; ++w) {
      std::uint64_t m = bits[w];
      if (from > w * 64) m &= ~std::uint64_t{0} << (from - w * 64);
      if (to < w * 64 + 63) m &= ~std::uint64_t{0} >> (w * 64 + 63 - to);
      if (m != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(m));
    }
    return to + 1;
  }

  // Calls visit(index) for every index of the rectangle in query order until visit returns
  // true; returns whether it did.
  template <typename Visit>
  bool visit_until(const GridRect& r, Visit&& visit) const {
    const auto visit_cell = [&](GridCell cell) {
      const std::uint32_t* first = indices.data() + cell.start;
      for (std::uint32_t k = 0; k < cell.count; ++k) {
        if (visit(static_cast<std::size_t>(first[k]))) return true;
      }
      return false;
    };
    const bool by_cell = narrow(r);
    const std::size_t w0 = r.c0 / 64;
    const std::size_t w1 = r.c1 / 64;
    for (std::size_t row = r.r0; row <= r.r1; ++row) {
      const GridCell* line = cells.data() + row * cols;
      if (by_cell) {
        for (std::size_t col = r.c0; col <= r.c1; ++col) {
          if (visit_cell(line[col])) return true;
        }
        continue;
      }
      const std::uint64_t* bits = occupied.data() + row * words;
      for (std::size_t w = w0; w <= w1; ++w) {
        // The filled cells of columns [c0, c1] within this word, in ascending column order.
        std::uint64_t m = bits[w];
        if (r.c0 > w * 64) m &= ~std::uint64_t{0} << (r.c0 - w * 64);
        if (r.c1 < w * 64 + 63) m &= ~std::uint64_t{0} >> (w * 64 + 63 - r.c1);
        while (m != 0) {
          const std::size_t col = w * 64 + static_cast<std::size_t>(std::countr_zero(m));
          m &= m - 1;
          if (visit_cell(line[col])) return true;
        }
      }
    }
    return false;
  }

  // The three steps of a rebuild: reset the cells filled last time, file entity i at pos (in
  // list order), then lay the cells out.
  void begin_rebuild(std::size_t count);
  void file_entity(std::size_t i, Vec2 pos);
  void finish_rebuild();
};

// A query as a forward range of entity indices (`for (std::size_t i : grid.query(x, y, r))`).
class GridQuery {
 public:
  class iterator {
   public:
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    std::size_t operator*() const { return static_cast<std::size_t>(*it_); }
    iterator& operator++() {
      ++it_;
      if (it_ == end_) seek();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, std::default_sentinel_t) { return a.done_; }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.done_ == b.done_ && (a.done_ || a.it_ == b.it_);
    }

   private:
    friend class GridQuery;
    iterator(const SpatialGrid* g, GridRect r)
        : grid_(g), rect_(r), row_(r.r0), col_(r.c0), done_(false) {
      load();
      if (it_ == end_) seek();
    }
    void load() {
      const GridCell cell = grid_->cells[row_ * grid_->cols + col_];
      it_ = grid_->indices.data() + cell.start;
      end_ = it_ + cell.count;
    }
    // Moves to the next non-empty cell of the rectangle, or marks the end.
    void seek() {
      if (!SpatialGrid::narrow(rect_)) {
        seek_filled();
        return;
      }
      while (it_ == end_) {
        if (col_ < rect_.c1) {
          ++col_;
        } else if (row_ < rect_.r1) {
          col_ = rect_.c0;
          ++row_;
        } else {
          done_ = true;
          return;
        }
        load();
      }
    }
    // The same for a wide rectangle, through the occupancy bits: every filled cell holds
    // indices, so the first one found ends the search.
    void seek_filled() {
      std::size_t next = grid_->next_filled_col(row_, col_ + 1, rect_.c1);
      while (next > rect_.c1) {
        if (row_ >= rect_.r1) {
          done_ = true;
          return;
        }
        ++row_;
        next = grid_->next_filled_col(row_, rect_.c0, rect_.c1);
      }
      col_ = next;
      load();
    }

    const SpatialGrid* grid_ = nullptr;
    GridRect rect_;
    std::size_t row_ = 0;
    std::size_t col_ = 0;
    const std::uint32_t* it_ = nullptr;
    const std::uint32_t* end_ = nullptr;
    bool done_ = true;
  };

  GridQuery(const SpatialGrid& grid, GridRect rect) : grid_(&grid), rect_(rect) {}
  iterator begin() const { return iterator(grid_, rect_); }
  std::default_sentinel_t end() const { return {}; }
  const GridRect& rect() const { return rect_; }

 private:
  const SpatialGrid* grid_;
  GridRect rect_;
};

// Clamps a signed cell coordinate of a query to [0, count - 1].
inline std::size_t clamp_query_cell(std::int32_t v, std::size_t count) {
  if (v < 0) return 0;
  const std::size_t u = static_cast<std::size_t>(v);
  return u < count - 1 ? u : count - 1;
}

inline GridRect SpatialGrid::rect(float x, float y, float radius) const {
  check_invariant(cols > 0 && rows > 0, "spatial grid without cells");
  GridRect r;
  r.c0 = clamp_query_cell(trunc_i32((x - radius) * inv_cell), cols);
  r.c1 = clamp_query_cell(trunc_i32((x + radius) * inv_cell), cols);
  r.r0 = clamp_query_cell(trunc_i32((y - radius) * inv_cell), rows);
  r.r1 = clamp_query_cell(trunc_i32((y + radius) * inv_cell), rows);
  return r;
}

inline GridQuery SpatialGrid::query(float x, float y, float radius) const {
  return GridQuery(*this, rect(x, y, radius));
}

// An index of the unit list the grid no longer matches: the grid was not rebuilt after units
// were removed.
[[noreturn]] void raise_stale_grid_index(std::size_t index, std::size_t list_len);

// ---------------------------------------------------------------------------------------------
// Unit searches over a unit grid. Each takes a radius r for the rectangle and a squared radius
// r2 for the test: a unit V is within when dist_sq(V.pos, centre) <= r2.

// The enemy unit (owner differs from the searcher's) with the smallest squared distance from
// the searcher, as (id, squared distance); ties keep the one met first.
std::optional<std::pair<EntityId, float>> nearest_enemy_unit(const SpatialGrid& grid,
                                                             const std::vector<Unit>& units,
                                                             const Unit& searcher, float r,
                                                             float r2);
// Whether some enemy of the searcher is within.
bool any_enemy_unit_within(const SpatialGrid& grid, const std::vector<Unit>& units,
                           const Unit& searcher, float r, float r2);
// Whether some unit of `seat` is within of `point`.
bool any_seat_unit_within(const SpatialGrid& grid, const std::vector<Unit>& units, Seat seat,
                          Vec2 point, float r, float r2);
// The index in `units` of the first unit of `seat` within of `point`, in query order.
std::optional<std::size_t> first_seat_unit_within(const SpatialGrid& grid,
                                                  const std::vector<Unit>& units, Seat seat,
                                                  Vec2 point, float r, float r2);

// Folds every index of the query rectangle, in query order: acc = step(acc, index). The unit
// list's type is a template parameter because Unit is incomplete here, and a vector of an
// incomplete type cannot be sized.
template <typename Step, typename T, typename Units>
T for_each_in_query(const SpatialGrid& grid, const Units& units, Vec2 point, float radius,
                    Step&& step, T start) {
  T acc = std::move(start);
  const std::size_t len = units.size();
  grid.visit_until(grid.rect(point.x, point.y, radius), [&](std::size_t i) {
    if (i >= len) raise_stale_grid_index(i, len);
    acc = step(std::move(acc), i);
    return false;
  });
  return acc;
}

// ---------------------------------------------------------------------------------------------
// The same searches, faster: a snapshot of a unit grid taken against the unit list as it stands
// now (current positions and owners, laid out beside the grid's indices), with per seat and
// grid row a bit mask of the cells that hold the seat's units. A search visits only cells that
// hold an enemy, and skips a cell when a lower bound on the squared distance of anything filed
// there is larger than the best distance in hand, or than the search radius. Cells holding a
// unit that has left the cell it was filed under since the rebuild are never skipped that way.
// The results are those of the searches above, ties and all: skipped cells only ever hold
// candidates that could not have won. Refreshed by its users before every use; a grid that
// holds an index beyond the list leaves the snapshot unusable (`valid` false), and the callers
// then take the searches above, which report the stale index.
struct UnitGridSnapshot {
  std::vector<Vec2> pos;                 // by entry of grid.indices: the unit's current position
  std::vector<Seat> owner;               // by entry of grid.indices
  std::vector<std::uint64_t> seat_rows;  // [seat][row][word]: cells with units of the seat
  std::vector<std::uint64_t> displaced_rows;  // [row][word]: cells never skipped by distance
  std::size_t words = 0;                      // words per row
  std::size_t seats = 0;                      // 1 + the largest owner filed
  float min_gap = 0.0f;                       // lower bound on the width of one cell, less a margin
  bool valid = false;

  void refresh(const SpatialGrid& grid, const std::vector<Unit>& units);
};

// nearest_enemy_unit, any_enemy_unit_within and the attack-move search (nearest enemy unit by
// index) on a refreshed snapshot of `grid`; the snapshot must be valid.
std::optional<std::pair<EntityId, float>> nearest_enemy_unit(const UnitGridSnapshot& snap,
                                                             const SpatialGrid& grid,
                                                             const std::vector<Unit>& units,
                                                             const Unit& searcher, float r,
                                                             float r2);
bool any_enemy_unit_within(const UnitGridSnapshot& snap, const SpatialGrid& grid,
                           const Unit& searcher, float r, float r2);
// The grid entry (index into grid.indices) of the nearest unit of another owner than `own`
// within of `point`, first in query order on ties, with its squared distance.
std::optional<std::pair<std::size_t, float>> nearest_enemy_entry(const UnitGridSnapshot& snap,
                                                                 const SpatialGrid& grid,
                                                                 Vec2 point, Seat own, float r,
                                                                 float r2);

// ---------------------------------------------------------------------------------------------
// Id lookups over one entity list (units, buildings or stars). The game hands ids out in
// increasing order and removes entities without reordering the rest, so along each of its
// lists the ids strictly increase and a lookup is a binary search that needs no storage. That
// is not true of every list (next_id wraps at 2^32; lists made by hand), so it is checked each
// time a lookup is prepared; a list that fails the check is looked up through a map from id to
// the first index that holds it.

// Whether the ids strictly increase along the list.
template <typename Record>
bool ids_increasing(const std::vector<Record>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (!(list[i - 1].id < list[i].id)) return false;
  }
  return true;
}

// The index of the record with this id in a list whose ids strictly increase, or none.
template <typename Record>
std::optional<std::size_t> search_increasing_ids(const std::vector<Record>& list, EntityId id) {
  // Most misses lie outside the list's range of ids (a star's id among the units').
  if (list.empty() || id < list.front().id || list.back().id < id) return std::nullopt;
  std::size_t lo = 0;
  std::size_t hi = list.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (list[mid].id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < list.size() && list[lo].id == id) return lo;
  return std::nullopt;
}

// A lookup prepared from a list as it stands; valid while the list's ids and order stay as
// they were (its records may change otherwise). A default-constructed lookup finds nothing.
template <typename Record>
class IdLookup {
 public:
  IdLookup() = default;
  explicit IdLookup(const std::vector<Record>& list) : list_(&list), search_(ids_increasing(list)) {
    if (search_) return;
    fallback_.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) fallback_.emplace(list[i].id, i);
  }

  std::optional<std::size_t> find(EntityId id) const {
    if (list_ == nullptr) return std::nullopt;
    if (search_) return search_increasing_ids(*list_, id);
    const auto it = fallback_.find(id);
    if (it == fallback_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const std::vector<Record>* list_ = nullptr;
  bool search_ = false;
  std::unordered_map<EntityId, std::size_t> fallback_;  // only for a list that fails the check
};

// What an id names: a record of one of the three lists, by index.
enum class EntityKind : std::uint8_t { Unit, Building, Star };
struct EntityRef {
  EntityKind kind = EntityKind::Unit;
  std::size_t index = 0;
};

// Id lookups over the units, buildings and stars, searched in that order: ids are unique across
// the three lists, and should two records share one, the first in that order is found. Valid
// while the three lists keep their ids and order. A default-constructed one finds nothing.
struct EntityIdLookups {
  IdLookup<Unit> units;
  IdLookup<Building> buildings;
  IdLookup<Star> stars;

  EntityIdLookups() = default;
  EntityIdLookups(const std::vector<Unit>& unit_list, const std::vector<Building>& building_list,
                  const std::vector<Star>& star_list);
  std::optional<EntityRef> find(EntityId id) const;
};

// ---------------------------------------------------------------------------------------------
// Id to position of every unit, then every building, then every star. Lookups only; its
// iteration order is never used.
using EntityPositionIndex = std::unordered_map<EntityId, Vec2>;

EntityPositionIndex build_entity_position_index(const std::vector<Unit>& units,
                                                const std::vector<Building>& buildings,
                                                const std::vector<Star>& stars);

}  // namespace kestavor
