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

// Eight visible cells, read as one word.
constexpr std::uint64_t kEightVisible = 0x0101010101010101ull;

// The map's Mountain cells as bit rows (VisionBuckets::mountain_bits), or none.
struct MountainRows {
  const std::uint64_t* words = nullptr;
  std::size_t stride = 0;
};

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

  static const SightLines& get() {
    static const SightLines table;
    return table;
  }

  std::span<const CellOffset> line(std::int32_t dc, std::int32_t dr) const {
    const std::size_t k =
        static_cast<std::size_t>((dr + kTableReach) * kTableSide + (dc + kTableReach));
    return {cells_.data() + start_[k], cells_.data() + start_[k + 1]};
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

// The sight lines turned around: for every cell offset (ex, ey) of the table square, the
// targets whose line it lies on, as one 64-bit mask per target row dr (bit dc + kTableReach).
// A Mountain at offset (ex, ey) from the source hides exactly these targets, so the hidden
// targets of a whole circle are the OR of the shadows of the mountains in its square.
class SightShadows {
 public:
  // The non-empty target rows dr_lo .. dr_hi of one cell's shadow, stored from `start` on.
  struct Span {
    std::int32_t dr_lo = 0;
    std::int32_t dr_hi = -1;
    std::uint32_t start = 0;
  };

  SightShadows() {
    const SightLines& lines = SightLines::get();
    const auto cell = [](std::int32_t dc, std::int32_t dr) {
      return static_cast<std::size_t>((dr + kTableReach) * kTableSide + (dc + kTableReach));
    };
    spans_.resize(kTableSide * kTableSide);
    std::vector<bool> seen(kTableSide * kTableSide, false);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int32_t dr = -kTableReach; dr <= kTableReach; ++dr) {
        for (std::int32_t dc = -kTableReach; dc <= kTableReach; ++dc) {
          for (const CellOffset o : lines.line(dc, dr)) {
            Span& sp = spans_[cell(o.dc, o.dr)];
            if (pass == 0) {
              const std::size_t k = cell(o.dc, o.dr);
              if (!seen[k]) {
                seen[k] = true;
                sp.dr_lo = dr;
                sp.dr_hi = dr;
              }
              sp.dr_lo = std::min(sp.dr_lo, dr);
              sp.dr_hi = std::max(sp.dr_hi, dr);
            } else {
              rows_[sp.start + static_cast<std::uint32_t>(dr - sp.dr_lo)] |= 1ull
                                                                             << (dc + kTableReach);
            }
          }
        }
      }
      if (pass == 0) {
        std::uint32_t total = 0;
        for (Span& sp : spans_) {
          sp.start = total;
          total += static_cast<std::uint32_t>(sp.dr_hi - sp.dr_lo + 1);
        }
        rows_.assign(total, 0);
      }
    }
  }

  const Span& span(std::int32_t ex, std::int32_t ey) const {
    return spans_[static_cast<std::size_t>((ey + kTableReach) * kTableSide + (ex + kTableReach))];
  }
  std::uint64_t row(const Span& sp, std::int32_t dr) const {
    return rows_[sp.start + static_cast<std::uint32_t>(dr - sp.dr_lo)];
  }

  static const SightShadows& get() {
    static const SightShadows table;
    return table;
  }

 private:
  std::vector<Span> spans_;
  std::vector<std::uint64_t> rows_;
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

// Bit b set where byte b of the word is not 1 (byte b = cell b on a little-endian machine).
inline std::uint64_t bytes_not_one(std::uint64_t chunk) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t x = chunk ^ kEightVisible;  // a zero byte is a visible cell
  const std::uint64_t nonzero = (((x & kLow7) + kLow7) | x) & kHigh;
  // Gather bit 7 of every byte into the top byte: byte b lands on bit 56 + b.
  return ((nonzero >> 7) * 0x0102040810204080ull) >> 56;
}

// Bit j set where cell j of the n (at most 63) cells from `line` on is not 1.
inline std::uint64_t cells_not_visible(const std::uint8_t* line, std::int32_t n) {
  static_assert(std::endian::native == std::endian::little, "byte j of a word is cell j");
  std::uint64_t bits = 0;
  std::int32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, line + j, 8);
    bits |= bytes_not_one(chunk) << j;
  }
  if (j < n) {
    if (n >= 8) {
      // The last cells, as the row's final eight (overlapping cells already read).
      std::uint64_t chunk;
      std::memcpy(&chunk, line + n - 8, 8);
      bits |= bytes_not_one(chunk) << (n - 8);
    } else {
      for (; j < n; ++j) bits |= static_cast<std::uint64_t>(line[j] != 1) << j;
    }
  }
  return bits;
}

// Set bits of a word (without relying on a popcount instruction being enabled).
inline std::size_t popcount64(std::uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<std::size_t>((v * 0x0101010101010101ull) >> 56);
}

// Bits lo .. hi (inclusive) of a word.
inline std::uint64_t bit_range(std::int32_t lo, std::int32_t hi) {
  const std::uint64_t upto_hi = hi >= 63 ? ~0ull : (1ull << (hi + 1)) - 1;
  return upto_hi & ~((1ull << lo) - 1);
}

// Bit-for-bit equality of floats and of source lists (so -0 differs from 0 and a NaN equals
// itself: the fog is a function of the bits).
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
static_assert(sizeof(VisionSource) == 3 * sizeof(float), "VisionSource holds three floats");
bool same_bits(const VisionSource& a, const VisionSource& b) {
  return std::memcmp(&a, &b, sizeof(VisionSource)) == 0;
}
bool same_bits(const std::vector<VisionSource>& a, const std::vector<VisionSource>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(VisionSource)) == 0);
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

std::size_t VisionBuckets::index_of(VisionBucketKey key) const {
  if (slots.empty()) return keys.size();
  const std::size_t m = slots.size() - 1;
  for (std::size_t s = mix_key(key) & m; slots[s] != 0; s = (s + 1) & m) {
    const std::uint32_t i = slots[s] - 1;
    if (keys[i] == key) return i;
  }
  return keys.size();
}

namespace {

// Fills the cells of one circle that are in line of sight (the rule of reveal_circle). Mountain
// masks come from `bits` when given, else from the terrain bytes.
void reveal_circle_in(std::span<std::uint8_t> grid, std::span<const Terrain> terrain,
                      MountainRows bits, std::size_t grid_width, std::size_t grid_height, float x,
                      float y, float radius, float cell_size) {
  const std::size_t cell_count = grid_width * grid_height;
  check_invariant(grid.size() >= cell_count && terrain.size() >= cell_count,
                  "reveal_circle: grid or terrain smaller than the map");
  const std::int32_t reach = trunc_i32(ceilf(radius / cell_size));
  if (reach < 0) return;
  const std::int64_t w = static_cast<std::int64_t>(grid_width);
  const std::int64_t h = static_cast<std::int64_t>(grid_height);
  const std::int64_t sc = cell_of(x, cell_size);
  const std::int64_t sr = cell_of(y, cell_size);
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
  std::uint8_t* const cells = grid.data();

  // Squared distances of the cell centres from the source, per column of the clipped square.
  std::array<float, kTableSide> dx2;
  for (std::int32_t j = 0; j < ncols; ++j) {
    const float fx = (static_cast<float>(c_lo + j) + 0.5f) * cell_size - x;
    dx2[static_cast<std::size_t>(j)] = fx * fx;
  }

  // Pass 1: per row of the clipped square, the cells still to decide (not yet visible, centre
  // within the radius) as bits, bit j = column c_lo + j. Visible cells are dropped a word at a
  // time before any distance is computed.
  const std::int32_t nrows = static_cast<std::int32_t>(r_hi - r_lo + 1);
  std::array<std::uint64_t, kTableSide> todo;
  std::size_t n_todo = 0;
  for (std::int32_t i = 0; i < nrows; ++i) {
    const std::int64_t r = r_lo + i;
    std::uint64_t open = cells_not_visible(cells + r * w + c_lo, ncols);
    std::uint64_t row_todo = 0;
    if (open != 0) {
      const float fy = (static_cast<float>(r) + 0.5f) * cell_size - y;
      const float dy2 = fy * fy;
      while (open != 0) {
        const int j = std::countr_zero(open);
        open &= open - 1;
        const bool inside = !(dx2[static_cast<std::size_t>(j)] + dy2 > r2);
        row_todo |= static_cast<std::uint64_t>(inside) << j;
        n_todo += inside;
      }
    }
    todo[static_cast<std::size_t>(i)] = row_todo;
  }
  if (n_todo == 0) return;

  // Mountain masks of the square around the source: masks[dr + reach] bit (dc + reach). Rows
  // and columns outside the grid stay 0, since they never block.
  const std::int64_t base_c = sc - reach;
  const std::uint64_t in_square =
      bit_range(static_cast<std::int32_t>(c_lo - base_c), static_cast<std::int32_t>(c_hi - base_c));
  std::array<std::uint64_t, kTableSide> masks;
  std::fill_n(masks.begin(), 2 * reach + 1, 0ull);
  std::uint64_t any_mountain = 0;
  std::size_t n_mountains = 0;
  for (std::int64_t r = r_lo; r <= r_hi; ++r) {
    std::uint64_t m = 0;
    if (bits.words != nullptr) {
      const std::uint64_t* row = bits.words + static_cast<std::size_t>(r) * bits.stride;
      const std::size_t k = static_cast<std::size_t>(c_lo) >> 6;
      const unsigned s = static_cast<unsigned>(c_lo) & 63u;
      std::uint64_t v = row[k] >> s;
      if (s != 0) v |= row[k + 1] << (64u - s);
      m = (v << (c_lo - base_c)) & in_square;
    } else {
      const Terrain* row = terrain.data() + r * w;
      for (std::int64_t c = c_lo; c <= c_hi; ++c) {
        m |= static_cast<std::uint64_t>(row[c] == Terrain::Mountain) << (c - base_c);
      }
    }
    masks[static_cast<std::size_t>(r - sr + reach)] = m;
    any_mountain |= m;
    n_mountains += popcount64(m);
  }

  // Sets the cells of row i (of the clipped square) whose bits are in `set`.
  const auto mark = [&](std::int32_t i, std::uint64_t set) {
    std::uint8_t* line = cells + (r_lo + i) * w + c_lo;
    while (set != 0) {
      line[std::countr_zero(set)] = 1;
      set &= set - 1;
    }
  };
  if (any_mountain == 0) {
    // Nothing can block: the circle is the distance test alone.
    for (std::int32_t i = 0; i < nrows; ++i) mark(i, todo[static_cast<std::size_t>(i)]);
    return;
  }

  const std::int32_t dr_of_row0 = static_cast<std::int32_t>(r_lo - sr);
  const std::int32_t dc_of_bit0 = static_cast<std::int32_t>(c_lo - sc);
  std::int32_t row_lo = 0;
  while (todo[static_cast<std::size_t>(row_lo)] == 0) ++row_lo;
  std::int32_t row_hi = nrows - 1;
  while (todo[static_cast<std::size_t>(row_hi)] == 0) --row_hi;

  // Two exact ways to find the hidden cells; take the one with less work: walking each
  // remaining cell's sight line (about `reach` steps each), or casting the shadow of every
  // mountain of the square over the rows that have cells to decide.
  const std::size_t walk_work = n_todo * static_cast<std::size_t>(reach);
  const std::size_t shadow_work = n_mountains * (static_cast<std::size_t>(row_hi - row_lo) / 2 + 2);
  if (walk_work <= shadow_work) {
    const SightLines& lines = SightLines::get();
    for (std::int32_t i = row_lo; i <= row_hi; ++i) {
      std::uint64_t row_todo = todo[static_cast<std::size_t>(i)];
      std::uint64_t seen = 0;
      const std::int32_t dr = dr_of_row0 + i;
      while (row_todo != 0) {
        const int j = std::countr_zero(row_todo);
        row_todo &= row_todo - 1;
        bool blocked = false;
        for (const CellOffset o : lines.line(dc_of_bit0 + j, dr)) {
          if ((masks[static_cast<std::size_t>(o.dr + reach)] >> (o.dc + reach)) & 1u) {
            blocked = true;
            break;
          }
        }
        if (!blocked) seen |= 1ull << j;
      }
      mark(i, seen);
    }
    return;
  }

  // The targets hidden by some mountain of the square: the OR of the mountains' shadows, per
  // target row (bit dc + kTableReach), over the rows that have cells to decide.
  const std::int32_t dr_lo = dr_of_row0 + row_lo;
  const std::int32_t dr_hi = dr_of_row0 + row_hi;
  const SightShadows& shadows = SightShadows::get();
  std::array<std::uint64_t, kTableSide> hidden;
  std::fill_n(hidden.begin(), 2 * reach + 1, 0ull);
  for (std::int32_t k = 0; k <= 2 * reach; ++k) {
    std::uint64_t m = masks[static_cast<std::size_t>(k)];
    const std::int32_t ey = k - reach;
    while (m != 0) {
      const std::int32_t ex = std::countr_zero(m) - reach;
      m &= m - 1;
      const SightShadows::Span& sp = shadows.span(ex, ey);
      const std::int32_t lo = std::max(sp.dr_lo, dr_lo);
      const std::int32_t hi = std::min(sp.dr_hi, dr_hi);
      for (std::int32_t dr = lo; dr <= hi; ++dr) {
        hidden[static_cast<std::size_t>(dr + reach)] |= shadows.row(sp, dr);
      }
    }
  }
  // Bit j of a row is the target dc = dc_of_bit0 + j, bit dc + kTableReach of `hidden`.
  const int shift = dc_of_bit0 + kTableReach;
  for (std::int32_t i = row_lo; i <= row_hi; ++i) {
    const std::uint64_t h_row = hidden[static_cast<std::size_t>(dr_of_row0 + i + reach)] >> shift;
    mark(i, todo[static_cast<std::size_t>(i)] & ~h_row);
  }
}

// Byte b of kSpread[v] is bit b of v: eight cells of a bit row as eight 0/1 bytes.
constexpr std::array<std::uint64_t, 256> make_spread() {
  std::array<std::uint64_t, 256> t{};
  for (std::size_t v = 0; v < 256; ++v) {
    for (std::size_t b = 0; b < 8; ++b) {
      if ((v >> b) & 1u) t[v] |= std::uint64_t{1} << (8 * b);
    }
  }
  return t;
}
constexpr std::array<std::uint64_t, 256> kSpread = make_spread();

// The grid being computed holds one bit per cell, bit r * grid_width + c of a flat word list
// with a spare word at the end, so that any run of up to 64 cells is two words.
std::size_t grid_bit_words(std::size_t cells) { return cells / 64 + 2; }

// Sets the cells from `first` on whose bits are set in `run` (bit j = cell first + j; bit 63
// is never set, so the bits carried into the next word are (run >> 1) >> (63 - s), 0 when s
// is 0).
inline void mark_run(std::uint64_t* grid_bits, std::size_t first, std::uint64_t run) {
  std::uint64_t* p = grid_bits + (first >> 6);
  const unsigned s = static_cast<unsigned>(first) & 63u;
  p[0] |= run << s;
  p[1] |= (run >> 1) >> (63u - s);
}

// The grid's `cells` bits as 0/1 bytes into `visible`, merging them into `explored` as well
// when it is given (explored |= visible); both are resized to `cells` first. Most of a grid is
// out of sight, so a word of 64 hidden cells is written as zeros and leaves `explored` alone.
void expand_grid_bits(std::vector<std::uint8_t>& visible, std::vector<std::uint8_t>* explored,
                      const std::vector<std::uint64_t>& grid_bits, std::size_t cells) {
  visible.resize(cells);
  if (explored != nullptr) explored->resize(cells);
  std::uint8_t* const out = visible.data();
  std::uint8_t* const seen = explored != nullptr ? explored->data() : nullptr;
  const std::size_t full_words = cells / 64;
  for (std::size_t k = 0; k < full_words; ++k) {
    const std::uint64_t word = grid_bits[k];
    std::uint8_t* const o = out + 64 * k;
    if (word == 0) {
      std::memset(o, 0, 64);
      continue;
    }
    for (unsigned b = 0; b < 8; ++b) {
      const std::uint64_t v = kSpread[(word >> (8 * b)) & 0xFFu];
      std::memcpy(o + 8 * b, &v, 8);
      if (seen != nullptr) {
        std::uint64_t e;
        std::memcpy(&e, seen + 64 * k + 8 * b, 8);
        e |= v;
        std::memcpy(seen + 64 * k + 8 * b, &e, 8);
      }
    }
  }
  for (std::size_t i = 64 * full_words; i < cells; ++i) {
    out[i] = static_cast<std::uint8_t>((grid_bits[i >> 6] >> (i & 63)) & 1u);
    if (seen != nullptr) seen[i] |= out[i];
  }
}

// grid bits |= the cells of `bytes` that are not 0 (`cells` of them).
void or_bytes_into_bits(std::vector<std::uint64_t>& grid_bits,
                        const std::vector<std::uint8_t>& bytes, std::size_t cells) {
  for (std::size_t i = 0; i < cells; ++i) {
    grid_bits[i >> 6] |= static_cast<std::uint64_t>(bytes[i] != 0) << (i & 63);
  }
}

// The lines of sight of source cell (sc, sr) (in the grid) for one reach: rows[dr + reach] bit
// (dc + reach) set when no Mountain lies strictly between the source and the target at offset
// (dc, dr) on their Bresenham line. Only mountains of the square can lie on a line into it;
// targets outside the grid get bits too, which callers clip away.
void fill_sight_rows(std::uint64_t* rows, MountainRows bits, std::int64_t w, std::int64_t h,
                     std::int64_t sc, std::int64_t sr, std::int32_t reach) {
  const std::int64_t c_lo = std::max<std::int64_t>(sc - reach, 0);
  const std::int64_t c_hi = std::min<std::int64_t>(sc + reach, w - 1);
  const std::int64_t r_lo = std::max<std::int64_t>(sr - reach, 0);
  const std::int64_t r_hi = std::min<std::int64_t>(sr + reach, h - 1);
  const std::int64_t base_c = sc - reach;
  const std::uint64_t in_square =
      bit_range(static_cast<std::int32_t>(c_lo - base_c), static_cast<std::int32_t>(c_hi - base_c));
  const SightShadows& shadows = SightShadows::get();
  const std::int32_t side = 2 * reach + 1;
  std::array<std::uint64_t, kTableSide> hidden;
  std::fill_n(hidden.begin(), side, 0ull);
  for (std::int64_t r = r_lo; r <= r_hi; ++r) {
    const std::uint64_t* row = bits.words + static_cast<std::size_t>(r) * bits.stride;
    const std::size_t k = static_cast<std::size_t>(c_lo) >> 6;
    const unsigned s = static_cast<unsigned>(c_lo) & 63u;
    std::uint64_t v = row[k] >> s;
    if (s != 0) v |= row[k + 1] << (64u - s);
    std::uint64_t m = (v << (c_lo - base_c)) & in_square;
    const std::int32_t ey = static_cast<std::int32_t>(r - sr);
    while (m != 0) {
      const std::int32_t ex = std::countr_zero(m) - reach;
      m &= m - 1;
      const SightShadows::Span& sp = shadows.span(ex, ey);
      const std::int32_t lo = std::max(sp.dr_lo, -reach);
      const std::int32_t hi = std::min(sp.dr_hi, reach);
      for (std::int32_t dr = lo; dr <= hi; ++dr) {
        hidden[static_cast<std::size_t>(dr + reach)] |= shadows.row(sp, dr);
      }
    }
  }
  const std::uint64_t row_bits = bit_range(0, side - 1);
  for (std::int32_t k = 0; k < side; ++k) {
    rows[k] = ~(hidden[static_cast<std::size_t>(k)] >> (kTableReach - reach)) & row_bits;
  }
}

// One circle of the full computation through the sight tables, into the grid's bits
// (grid_bit_words words). False when the circle is not one the tables serve (a source cell
// outside the grid, a reach beyond the table, values that are not finite); the caller then
// takes reveal_circle_in. The rows it sets are appended to `record` when one is given. The
// cells set are those of the plain
// rule: the distance test is the same expression, and the cells passing it form one interval
// per row (the squared column distances fall and then rise along a row, and the test is
// monotonic in them).
bool reveal_circle_cached(std::uint64_t* grid_bits, std::vector<CellRun>* record, VisionBuckets& b,
                          MountainRows bits, std::size_t grid_width, std::size_t grid_height,
                          float x, float y, float radius, float cell_size) {
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(radius) && std::isfinite(cell_size) &&
        cell_size > 0.0f))
    return false;
  const std::size_t cell_count = grid_width * grid_height;
  if (bits.words == nullptr) return false;
  const std::int32_t reach = trunc_i32(ceilf(radius / cell_size));
  if (reach < 0) return true;
  if (reach > kTableReach) return false;
  const std::int64_t w = static_cast<std::int64_t>(grid_width);
  const std::int64_t h = static_cast<std::int64_t>(grid_height);
  const std::int64_t sc = cell_of(x, cell_size);
  const std::int64_t sr = cell_of(y, cell_size);
  if (sc < 0 || sr < 0 || sc >= w || sr >= h) return false;
  const std::int64_t c_lo = std::max<std::int64_t>(sc - reach, 0);
  const std::int64_t c_hi = std::min<std::int64_t>(sc + reach, w - 1);
  const std::int64_t r_lo = std::max<std::int64_t>(sr - reach, 0);
  const std::int64_t r_hi = std::min<std::int64_t>(sr + reach, h - 1);

  // The table of this reach, and the source cell's rows in it.
  VisionBuckets::SightTable* table = nullptr;
  for (VisionBuckets::SightTable& t : b.sight_tables) {
    if (t.reach == reach) table = &t;
  }
  const std::size_t side = static_cast<std::size_t>(2 * reach + 1);
  if (table == nullptr) {
    b.sight_tables.push_back({reach, std::vector<std::uint64_t>(cell_count * side, 0),
                              std::vector<std::uint8_t>(cell_count, 0)});
    table = &b.sight_tables.back();
  }
  const std::size_t src = static_cast<std::size_t>(sr * w + sc);
  std::uint64_t* const sight = table->rows.data() + src * side;
  if (table->ready[src] == 0) {
    fill_sight_rows(sight, bits, w, h, sc, sr, reach);
    table->ready[src] = 1;
  }

  const float r2 = radius * radius;
  const std::int32_t ncols = static_cast<std::int32_t>(c_hi - c_lo + 1);
  std::array<float, kTableSide> dx2;
  const auto first_col = static_cast<std::int32_t>(c_lo);  // below the grid width
  for (std::int32_t j = 0; j < ncols; ++j) {
    const float fx = (static_cast<float>(first_col + j) + 0.5f) * cell_size - x;
    dx2[static_cast<std::size_t>(j)] = fx * fx;
  }
  // Every rounded step of the distance expression is monotonic, so along the row dx2 first
  // does not rise, then does not fall. Walking on while it does not rise ends on a column of
  // least dx2, `mid`: dx2 does not rise up to it nor fall after it, and in a row the cells
  // within the radius are an interval around `mid` (none when `mid` is outside). The test is
  // monotonic in dy2 too: a row whose dy2 is
  // not above that of the last row with cells holds that row's interval, so its ends are
  // found by walking outward from the last ends; a row with a larger dy2 lies within it, so
  // its ends are found by walking inward.
  const auto inside = [&](std::int32_t j, float dy2) {
    return !(dx2[static_cast<std::size_t>(j)] + dy2 > r2);
  };
  std::int32_t mid = 0;
  while (mid + 1 < ncols &&
         !(dx2[static_cast<std::size_t>(mid + 1)] > dx2[static_cast<std::size_t>(mid)])) {
    ++mid;
  }
  std::int32_t lo = mid;
  std::int32_t hi = mid;
  bool have_ends = false;  // lo, hi are the ends of a row with dy2 = last_dy2
  float last_dy2 = 0.0f;
  const int shift = static_cast<int>(c_lo - (sc - reach));
  for (std::int64_t r = r_lo; r <= r_hi; ++r) {
    const float fy = (static_cast<float>(r) + 0.5f) * cell_size - y;
    const float dy2 = fy * fy;
    if (have_ends && !(dy2 > last_dy2)) {
      while (lo > 0 && inside(lo - 1, dy2)) --lo;
      while (hi < ncols - 1 && inside(hi + 1, dy2)) ++hi;
    } else if (!inside(mid, dy2)) {
      have_ends = false;
      continue;
    } else if (have_ends) {
      while (!inside(lo, dy2)) ++lo;
      while (!inside(hi, dy2)) --hi;
    } else {
      lo = mid;
      hi = mid;
      while (lo > 0 && inside(lo - 1, dy2)) --lo;
      while (hi < ncols - 1 && inside(hi + 1, dy2)) ++hi;
    }
    have_ends = true;
    last_dy2 = dy2;
    const std::uint64_t open = sight[static_cast<std::size_t>(r - sr + reach)] >> shift;
    // Bits lo .. hi, hi below 63.
    const std::uint64_t within = ((2ull << hi) - 1) & (~0ull << lo);
    const CellRun run{static_cast<std::uint64_t>(r * w + c_lo), open & within};
    mark_run(grid_bits, run.first, run.bits);
    if (record != nullptr) record->push_back(run);
  }
  return true;
}

// Brings the scratch's mountain bits up to date with the map's terrain.
void refresh_mountain_bits(VisionBuckets& b, const Map& map) {
  const std::size_t n = map.terrain.size();
  if (b.mountain_width == map.grid_width && b.mountain_terrain.size() == n &&
      (n == 0 || std::memcmp(b.mountain_terrain.data(), map.terrain.data(), n) == 0)) {
    return;
  }
  const std::size_t w = map.grid_width;
  const std::size_t h = map.grid_height;
  b.mountain_terrain = map.terrain;
  b.sight_tables.clear();
  for (SeatVisionMemo& m : b.memos) m.valid = false;
  b.mountain_width = w;
  b.mountain_stride = (w + 63) / 64 + 1;
  b.mountain_bits.assign(b.mountain_stride * h, 0);
  for (std::size_t r = 0; r < h; ++r) {
    std::uint64_t* row = b.mountain_bits.data() + r * b.mountain_stride;
    for (std::size_t c = 0; c < w; ++c) {
      if (map.terrain[r * w + c] == Terrain::Mountain) row[c >> 6] |= 1ull << (c & 63);
    }
  }
}

}  // namespace

void reveal_circle(std::span<std::uint8_t> grid, std::span<const Terrain> terrain,
                   std::size_t grid_width, std::size_t grid_height, float x, float y, float radius,
                   float cell_size) {
  reveal_circle_in(grid, terrain, MountainRows{}, grid_width, grid_height, x, y, radius, cell_size);
}

namespace {

// The seat's visible grid as bits (grid_bit_words words), kept in `memo`: its last grid when
// every input is bit for bit that of the last computation, else computed afresh, starting
// from the buildings' circles when those are unchanged.
const std::vector<std::uint64_t>& visibility_bits(const std::vector<Unit>& units,
                                                  const std::vector<Building>& buildings,
                                                  const Map& map, float vision_mult, Seat seat,
                                                  VisionBuckets& buckets, SeatVisionMemo& memo) {
  const std::size_t w = map.grid_width;
  const std::size_t h = map.grid_height;
  check_invariant(map.terrain.size() == w * h, "fog: terrain does not match the grid size");
  refresh_mountain_bits(buckets, map);
  buckets.clear(units.size());
  for (const Unit& u : units) {
    if (u.owner != seat) continue;
    const float r = unit_base_vision(u.unit_type) * vision_mult;
    const VisionBucketKey key{trunc_i32(u.pos.x / kVisionBucketSize),
                              trunc_i32(u.pos.y / kVisionBucketSize)};
    VisionSource& src = buckets.find_or_insert(key, VisionSource{u.pos, 0.0f});
    if (r > src.radius) src = VisionSource{u.pos, r};
  }
  std::vector<VisionSource>& building_sources = buckets.building_sources;
  building_sources.clear();
  for (const Building& b : buildings) {
    if (b.owner == seat) building_sources.push_back({b.pos, building_vision(b.kind)});
  }
  const std::vector<VisionSource>& sources = buckets.sources;
  const bool same_map = memo.valid && same_bits(memo.cell_size, map.cell_size);
  const bool same_buildings = same_map && same_bits(memo.building_sources, building_sources);
  if (same_buildings && same_bits(memo.unit_sources, sources)) return memo.grid_bits;

  // The kept circles that this computation's sources take: a kept source that is bit for bit
  // a current one sits in the same bucket.
  std::vector<std::uint32_t>& reused = buckets.reused_circle;
  constexpr std::uint32_t kNoCircle = ~0u;
  reused.assign(sources.size(), kNoCircle);
  if (same_map) {
    for (std::size_t j = 0; j < memo.unit_keys.size(); ++j) {
      const std::size_t i = buckets.index_of(memo.unit_keys[j]);
      if (i < sources.size() && memo.unit_circles[j].kept &&
          same_bits(sources[i], memo.unit_sources[j])) {
        reused[i] = static_cast<std::uint32_t>(j);
      }
    }
  }

  const std::size_t cells = w * h;
  const MountainRows bits{buckets.mountain_bits.data(), buckets.mountain_stride};
  const std::span<const Terrain> terrain(map.terrain);
  // Circles that the tables do not serve go through the byte rule into a scratch grid of their
  // own, OR-ed into the bits at the end: the grid is the union of the circles.
  const auto reveal_all = [&](std::vector<std::uint64_t>& grid_bits,
                              const std::vector<VisionSource>& sources) {
    bool any_plain = false;
    for (const VisionSource& src : sources) {
      if (reveal_circle_cached(grid_bits.data(), nullptr, buckets, bits, w, h, src.pos.x, src.pos.y,
                               src.radius, map.cell_size))
        continue;
      if (!any_plain) buckets.plain_grid.assign(cells, 0);
      any_plain = true;
      reveal_circle_in(buckets.plain_grid, terrain, bits, w, h, src.pos.x, src.pos.y, src.radius,
                       map.cell_size);
    }
    if (any_plain) or_bytes_into_bits(grid_bits, buckets.plain_grid, cells);
  };
  memo.valid = false;
  if (!same_buildings) {
    memo.buildings_bits.assign(grid_bit_words(cells), 0);
    reveal_all(memo.buildings_bits, building_sources);
    memo.building_sources = building_sources;
    memo.cell_size = map.cell_size;
  }
  // The unit circles, each either taken from the memo or revealed and kept as runs.
  memo.grid_bits = memo.buildings_bits;
  std::uint64_t* const grid_bits = memo.grid_bits.data();
  std::vector<CircleRuns>& circles = buckets.circles;
  std::vector<CellRun>& runs = buckets.runs;
  circles.clear();
  runs.clear();
  bool any_plain = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const VisionSource& src = sources[i];
    CircleRuns circle{static_cast<std::uint32_t>(runs.size()), 0, true};
    if (reused[i] != kNoCircle) {
      const CircleRuns& kept = memo.unit_circles[reused[i]];
      for (std::uint32_t k = kept.start; k < kept.start + kept.count; ++k) {
        mark_run(grid_bits, memo.runs[k].first, memo.runs[k].bits);
        runs.push_back(memo.runs[k]);
      }
    } else if (!reveal_circle_cached(grid_bits, &runs, buckets, bits, w, h, src.pos.x, src.pos.y,
                                     src.radius, map.cell_size)) {
      if (!any_plain) buckets.plain_grid.assign(cells, 0);
      any_plain = true;
      reveal_circle_in(buckets.plain_grid, terrain, bits, w, h, src.pos.x, src.pos.y, src.radius,
                       map.cell_size);
      circle.kept = false;
    }
    circle.count = static_cast<std::uint32_t>(runs.size()) - circle.start;
    circles.push_back(circle);
  }
  if (any_plain) or_bytes_into_bits(memo.grid_bits, buckets.plain_grid, cells);
  std::swap(memo.unit_circles, circles);
  std::swap(memo.runs, runs);
  memo.unit_sources = sources;
  memo.unit_keys = buckets.keys;
  memo.valid = true;
  return memo.grid_bits;
}

}  // namespace

void compute_visibility_into(std::vector<std::uint8_t>& out, const std::vector<Unit>& units,
                             const std::vector<Building>& buildings, const Map& map,
                             float vision_mult, Seat seat, VisionBuckets& buckets) {
  // A seat beyond the memos (only direct callers pass one) gets a memo of its own.
  SeatVisionMemo spare;
  SeatVisionMemo& memo = seat < kMaxPlayers ? buckets.memos[seat] : spare;
  expand_grid_bits(out, nullptr,
                   visibility_bits(units, buildings, map, vision_mult, seat, buckets, memo),
                   map.grid_width * map.grid_height);
}

std::vector<std::uint8_t> compute_visibility(const std::vector<Unit>& units,
                                             const std::vector<Building>& buildings, const Map& map,
                                             float vision_mult, Seat seat, VisionBuckets& buckets) {
  std::vector<std::uint8_t> out;
  compute_visibility_into(out, units, buildings, map, vision_mult, seat, buckets);
  return out;
}

void Game::update_fow(std::size_t seat) {
  if (seat >= kMaxPlayers) raise_fault("update_fow: seat " + std::to_string(seat) + " is not 0..7");
  const std::vector<std::uint64_t>& bits =
      visibility_bits(units, buildings, map, buffs[seat].vision_mult, static_cast<Seat>(seat),
                      vision_buckets, vision_buckets.memos[seat]);
  // The visible grid is replaced whole and the explored grid takes every visible cell, also
  // when the bits come from the memo, so whatever wrote the grids since the last update (such
  // as reveal_all_fow) leaves nothing behind that a full update would not. An explored grid of
  // another length starts again from zeros (only the first update finds one).
  const std::size_t cells = map.grid_width * map.grid_height;
  std::vector<std::uint8_t>& explored = explored_grids[seat];
  if (explored.size() != cells) explored.assign(cells, 0);
  expand_grid_bits(fow_grids[seat], &explored, bits, cells);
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
