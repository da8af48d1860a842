#include "fow.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "fault.h"
#include "game.h"
#include "numeric.h"

namespace kestavor {

namespace {

// Largest circle reach (in cells) served by the sight-line table and the 64-bit mountain
// masks: a square of 2 * 31 + 1 = 63 columns fits one word. Larger circles (a vision_mult
// beyond 3) take the plain walk.
constexpr std::int32_t kTableReach = 31;
constexpr std::int32_t kTableSide = 2 * kTableReach + 1;

struct CellOffset {
  std::int8_t dc;
  std::int8_t dr;
};

// For every offset (dc, dr) of the table square, the cells of the Bresenham walk from the
// source cell to that offset that can block it: every cell the walk steps on, except the source
// and the target. The walk depends only on the offset, so one table serves every source.
class SightLines {
 public:
  SightLines() {
    start_.reserve(kTableSide * kTableSide + 1);
    for (std::int32_t dr = -kTableReach; dr <= kTableReach; ++dr) {
      for (std::int32_t dc = -kTableReach; dc <= kTableReach; ++dc) {
        start_.push_back(static_cast<std::uint32_t>(cells_.size()));
        append_walk(dc, dr);
      }
    }
    start_.push_back(static_cast<std::uint32_t>(cells_.size()));
  }

  std::span<const CellOffset> line(std::int32_t dc, std::int32_t dr) const {
    const std::size_t k =
        static_cast<std::size_t>((dr + kTableReach) * kTableSide + (dc + kTableReach));
    return {cells_.data() + start_[k], cells_.data() + start_[k + 1]};
  }

  static const SightLines& get() {
    static const SightLines table;
    return table;
  }

 private:
  void append_walk(std::int32_t dc, std::int32_t dr) {
    if (dc == 0 && dr == 0) return;
    const std::int32_t adc = dc < 0 ? -dc : dc;
    const std::int32_t adr = dr < 0 ? -dr : dr;
    const std::int32_t sx = 0 < dc ? 1 : -1;
    const std::int32_t sy = 0 < dr ? 1 : -1;
    std::int32_t e = adc - adr;
    std::int32_t ex = 0;
    std::int32_t fy = 0;
    for (std::int32_t round = 0; round < adr + adc + 2; ++round) {
      if (ex == dc && fy == dr) return;
      const std::int32_t e2 = 2 * e;
      if (e2 > -adr) {
        ex += sx;
        e -= adr;
      }
      if (e2 < adc) {
        fy += sy;
        e += adc;
      }
      if (!(ex == 0 && fy == 0) && !(ex == dc && fy == dr)) {
        cells_.push_back({static_cast<std::int8_t>(ex), static_cast<std::int8_t>(fy)});
      }
    }
  }

  std::vector<std::uint32_t> start_;
  std::vector<CellOffset> cells_;
};

// The plain rule for one circle, for reaches beyond the table: every cell of the square in the
// grid, the distance test, then the Bresenham walk from the source cell. Coordinates are 64-bit
// so that no sum of a saturated cell and a reach can overflow; cells outside the grid are
// skipped by the loop bounds instead of one by one.
void reveal_circle_walking(std::span<std::uint8_t> grid, std::span<const Terrain> terrain,
                           std::int64_t w, std::int64_t h, std::int64_t sc, std::int64_t sr,
                           std::int64_t c_lo, std::int64_t c_hi, std::int64_t r_lo,
                           std::int64_t r_hi, float x, float y, float radius, float cell_size) {
  const float r2 = radius * radius;
  for (std::int64_t r = r_lo; r <= r_hi; ++r) {
    for (std::int64_t c = c_lo; c <= c_hi; ++c) {
      const std::size_t idx = static_cast<std::size_t>(r * w + c);
      if (grid[idx] == 1) continue;
      const float fx = (static_cast<float>(c) + 0.5f) * cell_size - x;
      const float fy = (static_cast<float>(r) + 0.5f) * cell_size - y;
      if (fx * fx + fy * fy > r2) continue;
      if (c == sc && r == sr) {
        grid[idx] = 1;
        continue;
      }
      const std::int64_t adc = c > sc ? c - sc : sc - c;
      const std::int64_t adr = r > sr ? r - sr : sr - r;
      const std::int64_t sx = sc < c ? 1 : -1;
      const std::int64_t sy = sr < r ? 1 : -1;
      std::int64_t e = adc - adr;
      std::int64_t ex = sc;
      std::int64_t ey = sr;
      bool visible = true;
      for (std::int64_t round = 0; round < adr + adc + 2; ++round) {
        if (ex == c && ey == r) break;
        const std::int64_t e2 = 2 * e;
        if (e2 > -adr) {
          ex += sx;
          e -= adr;
        }
        if (e2 < adc) {
          ey += sy;
          e += adc;
        }
        if (!(ex == sc && ey == sr) && !(ex == c && ey == r) && ex >= 0 && ey >= 0 && ex < w &&
            ey < h && terrain[static_cast<std::size_t>(ey * w + ex)] == Terrain::Mountain) {
          visible = false;
          break;
        }
      }
      if (visible) grid[idx] = 1;
    }
  }
}

// Bits lo .. hi (inclusive) of a word.
inline std::uint64_t bit_range(std::int32_t lo, std::int32_t hi) {
  const std::uint64_t upto_hi = hi >= 63 ? ~0ull : (1ull << (hi + 1)) - 1;
  return upto_hi & ~((1ull << lo) - 1);
}

std::uint64_t mix_key(VisionBucketKey k) {
  std::uint64_t v = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.x)) << 32) |
                    static_cast<std::uint32_t>(k.y);
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  return v;
}

}  // namespace

void VisionBuckets::clear(std::size_t capacity) {
  keys.clear();
  sources.clear();
  // At most half full, and never below 64 slots.
  const std::size_t want = std::bit_ceil(std::max<std::size_t>(64, 2 * capacity));
  if (slots.size() < want) slots.resize(want);
  std::fill(slots.begin(), slots.end(), 0u);
}

VisionSource& VisionBuckets::find_or_insert(VisionBucketKey key, VisionSource initial) {
  if (2 * (keys.size() + 1) > slots.size()) {
    // Grow and re-file every key (only when the caller's capacity was too small).
    const std::size_t grown = std::bit_ceil(std::max<std::size_t>(64, 4 * (keys.size() + 1)));
    slots.assign(grown, 0u);
    const std::size_t m = grown - 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::size_t s = mix_key(keys[i]) & m;
      while (slots[s] != 0) s = (s + 1) & m;
      slots[s] = static_cast<std::uint32_t>(i + 1);
    }
  }
  const std::size_t m = slots.size() - 1;
  std::size_t s = mix_key(key) & m;
  while (slots[s] != 0) {
    const std::uint32_t i = slots[s] - 1;
    if (keys[i] == key) return sources[i];
    s = (s + 1) & m;
  }
  slots[s] = static_cast<std::uint32_t>(keys.size() + 1);
  keys.push_back(key);
  sources.push_back(initial);
  return sources.back();
}

void reveal_circle(std::span<std::uint8_t> grid, std::span<const Terrain> terrain,
                   std::size_t grid_width, std::size_t grid_height, float x, float y, float radius,
                   float cell_size) {
  const std::size_t cell_count = grid_width * grid_height;
  check_invariant(grid.size() >= cell_count && terrain.size() >= cell_count,
                  "reveal_circle: grid or terrain smaller than the map");
  const std::int32_t reach = trunc_i32(ceilf(radius / cell_size));
  if (reach < 0) return;
  const std::int64_t w = static_cast<std::int64_t>(grid_width);
  const std::int64_t h = static_cast<std::int64_t>(grid_height);
  const std::int64_t sc = trunc_i32(x / cell_size);
  const std::int64_t sr = trunc_i32(y / cell_size);
  const std::int64_t c_lo = std::max<std::int64_t>(sc - reach, 0);
  const std::int64_t c_hi = std::min<std::int64_t>(sc + reach, w - 1);
  const std::int64_t r_lo = std::max<std::int64_t>(sr - reach, 0);
  const std::int64_t r_hi = std::min<std::int64_t>(sr + reach, h - 1);
  if (c_lo > c_hi || r_lo > r_hi) return;
  if (reach > kTableReach) {
    reveal_circle_walking(grid, terrain, w, h, sc, sr, c_lo, c_hi, r_lo, r_hi, x, y, radius,
                          cell_size);
    return;
  }
  const float r2 = radius * radius;
  const std::int32_t ncols = static_cast<std::int32_t>(c_hi - c_lo + 1);

  // Squared distances of the cell centres, per column and per row of the clipped square.
  std::array<float, kTableSide> dx2;
  for (std::int32_t j = 0; j < ncols; ++j) {
    const float fx = (static_cast<float>(c_lo + j) + 0.5f) * cell_size - x;
    dx2[static_cast<std::size_t>(j)] = fx * fx;
  }

  // Mountain masks of the square around the source: masks[dr + reach] bit (dc + reach).
  // Rows and columns outside the grid stay 0, since they never block.
  std::array<std::uint64_t, kTableSide> masks{};
  std::uint64_t any_mountain = 0;
  for (std::int64_t r = r_lo; r <= r_hi; ++r) {
    const Terrain* row = terrain.data() + r * w;
    std::uint64_t m = 0;
    for (std::int64_t c = c_lo; c <= c_hi; ++c) {
      m |= static_cast<std::uint64_t>(row[c] == Terrain::Mountain) << (c - sc + reach);
    }
    masks[static_cast<std::size_t>(r - sr + reach)] = m;
    any_mountain |= m;
  }

  std::uint8_t* const cells = grid.data();
  if (any_mountain == 0) {
    // Nothing can block: the circle is the distance test alone.
    for (std::int64_t r = r_lo; r <= r_hi; ++r) {
      const float fy = (static_cast<float>(r) + 0.5f) * cell_size - y;
      const float dy2 = fy * fy;
      std::uint8_t* line = cells + r * w + c_lo;
      for (std::int32_t j = 0; j < ncols; ++j) {
        line[j] |= static_cast<std::uint8_t>(!(dx2[static_cast<std::size_t>(j)] + dy2 > r2));
      }
    }
    return;
  }

  // near[k]: mountains of rows sr .. sr - k (above) or sr .. sr + k (below), so that the box
  // spanned by the source and a target is one AND away.
  std::array<std::uint64_t, kTableReach + 1> above{};
  std::array<std::uint64_t, kTableReach + 1> below{};
  std::uint64_t acc_above = 0;
  std::uint64_t acc_below = 0;
  for (std::int32_t k = 0; k <= reach; ++k) {
    acc_above |= masks[static_cast<std::size_t>(reach - k)];
    acc_below |= masks[static_cast<std::size_t>(reach + k)];
    above[static_cast<std::size_t>(k)] = acc_above;
    below[static_cast<std::size_t>(k)] = acc_below;
  }

  const SightLines& lines = SightLines::get();
  for (std::int64_t r = r_lo; r <= r_hi; ++r) {
    const std::int32_t dr = static_cast<std::int32_t>(r - sr);
    const float fy = (static_cast<float>(r) + 0.5f) * cell_size - y;
    const float dy2 = fy * fy;
    const std::uint64_t rows_between =
        dr < 0 ? above[static_cast<std::size_t>(-dr)] : below[static_cast<std::size_t>(dr)];
    std::uint8_t* line = cells + r * w + c_lo;
    for (std::int32_t j = 0; j < ncols; ++j) {
      if (line[j] != 0) continue;
      if (dx2[static_cast<std::size_t>(j)] + dy2 > r2) continue;
      const std::int32_t dc = static_cast<std::int32_t>(c_lo + j - sc);
      if (rows_between != 0) {
        const std::uint64_t box =
            rows_between & bit_range(std::min(dc, 0) + reach, std::max(dc, 0) + reach);
        if (box != 0 && !(dc == 0 && dr == 0)) {
          bool blocked = false;
          for (const CellOffset o : lines.line(dc, dr)) {
            if ((masks[static_cast<std::size_t>(o.dr + reach)] >> (o.dc + reach)) & 1u) {
              blocked = true;
              break;
            }
          }
          if (blocked) continue;
        }
      }
      line[j] = 1;
    }
  }
}

void compute_visibility_into(std::vector<std::uint8_t>& out, const std::vector<Unit>& units,
                             const std::vector<Building>& buildings, const Map& map,
                             float vision_mult, Seat seat, VisionBuckets& buckets) {
  const std::size_t w = map.grid_width;
  const std::size_t h = map.grid_height;
  check_invariant(map.terrain.size() == w * h, "fog: terrain does not match the grid size");
  out.assign(w * h, 0);
  buckets.clear(units.size());
  for (const Unit& u : units) {
    if (u.owner != seat) continue;
    const float r = unit_base_vision(u.unit_type) * vision_mult;
    const VisionBucketKey key{trunc_i32(u.pos.x / kVisionBucketSize),
                              trunc_i32(u.pos.y / kVisionBucketSize)};
    VisionSource& src = buckets.find_or_insert(key, VisionSource{u.pos, 0.0f});
    if (r > src.radius) src = VisionSource{u.pos, r};
  }
  const std::span<std::uint8_t> grid(out);
  const std::span<const Terrain> terrain(map.terrain);
  for (const VisionSource& src : buckets.sources) {
    reveal_circle(grid, terrain, w, h, src.pos.x, src.pos.y, src.radius, map.cell_size);
  }
  for (const Building& b : buildings) {
    if (b.owner != seat) continue;
    reveal_circle(grid, terrain, w, h, b.pos.x, b.pos.y, building_vision(b.kind), map.cell_size);
  }
}

std::vector<std::uint8_t> compute_visibility(const std::vector<Unit>& units,
                                             const std::vector<Building>& buildings, const Map& map,
                                             float vision_mult, Seat seat, VisionBuckets& buckets) {
  std::vector<std::uint8_t> out;
  compute_visibility_into(out, units, buildings, map, vision_mult, seat, buckets);
  return out;
}

void merge_explored(std::span<std::uint8_t> explored, std::span<const std::uint8_t> visible) {
  check_invariant(explored.size() == visible.size(), "fog: explored and visible differ in size");
  const std::size_t n = visible.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, explored.data() + i, 8);
    std::memcpy(&b, visible.data() + i, 8);
    a |= b;
    std::memcpy(explored.data() + i, &a, 8);
  }
  for (; i < n; ++i) explored[i] |= visible[i];
}

void Game::update_fow(std::size_t seat) {
  if (seat >= kMaxPlayers) raise_fault("update_fow: seat " + std::to_string(seat) + " is not 0..7");
  std::vector<std::uint8_t>& visible = fow_grids[seat];
  std::vector<std::uint8_t>& explored = explored_grids[seat];
  // The previous visible grid is replaced whole, so its storage takes the new one.
  compute_visibility_into(visible, units, buildings, map, buffs[seat].vision_mult,
                          static_cast<Seat>(seat), vision_buckets);
  if (explored.size() != visible.size()) explored.assign(visible.size(), 0);
  merge_explored(explored, visible);
}

void Game::reveal_all_fow(std::size_t seat) {
  if (seat >= kMaxPlayers) {
    raise_fault("reveal_all_fow: seat " + std::to_string(seat) + " is not 0..7");
  }
  const std::size_t n = map.grid_width * map.grid_height;
  fow_grids[seat].assign(n, 1);
  explored_grids[seat].assign(n, 1);
}

}  // namespace kestavor
