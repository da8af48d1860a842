#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fault.h"
#include "map_gen.h"
#include "rng.h"

namespace kestavor {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A cols x rows map of ground with no buildings.
Map blank_map(std::size_t cols, std::size_t rows) {
  Map m;
  m.grid_width = cols;
  m.grid_height = rows;
  m.world_width = static_cast<float>(cols) * kCellSize;
  m.world_height = static_cast<float>(rows) * kCellSize;
  m.terrain.assign(cols * rows, Terrain::Ground);
  m.building_grid.assign(cols * rows, 0);
  m.num_players = 2;
  m.spawn_positions = {{100.0f, 100.0f}, {200.0f, 200.0f}};
  return m;
}

std::set<std::pair<int, int>> blocked_cells(const Map& m) {
  std::set<std::pair<int, int>> out;
  for (std::size_t row = 0; row < m.grid_height; ++row)
    for (std::size_t col = 0; col < m.grid_width; ++col)
      if (m.building_grid[row * m.grid_width + col] != 0)
        out.insert({static_cast<int>(col), static_cast<int>(row)});
  return out;
}

struct HillCase {
  float x, y;
  bool expected;
};

TEST(MapQueries, IsHillAtTruncatesTowardZero) {
  Map m = blank_map(5, 5);
  m.terrain[1 * 5 + 0] = Terrain::Hill;  // cell (0, 1)
  m.terrain[0 * 5 + 3] = Terrain::Hill;  // cell (3, 0)
  const HillCase cases[] = {
      {-5.0f, 30.0f, true},    // column -0.25 truncates to 0
      {-19.9f, 39.9f, true},   // still column 0
      {-20.0f, 30.0f, false},  // column -1 is outside
      {kNaN, 30.0f, true},     // NaN column reads column 0
      {70.0f, kNaN, true},     // NaN row reads row 0
      {10.0f, 10.0f, false},   // ground
      {100.0f, 30.0f, false},  // column 5 is outside
      {30.0f, 1e30f, false},   // saturated row is outside
      {-1e30f, 30.0f, false},  // saturated negative column is outside
  };
  for (const HillCase& c : cases) {
    EXPECT_EQ(is_hill_at(m, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(MapQueries, IsWalkable) {
  Map m = blank_map(4, 3);
  m.terrain[0] = Terrain::Hill;
  m.terrain[1] = Terrain::Slope;
  m.terrain[2] = Terrain::Mountain;
  m.building_grid[3] = 1;
  EXPECT_TRUE(is_walkable(m, 0, 0));   // hill
  EXPECT_TRUE(is_walkable(m, 1, 0));   // slope
  EXPECT_FALSE(is_walkable(m, 2, 0));  // mountain
  EXPECT_FALSE(is_walkable(m, 3, 0));  // building footprint
  EXPECT_TRUE(is_walkable(m, 3, 2));
  EXPECT_FALSE(is_walkable(m, -1, 0));
  EXPECT_FALSE(is_walkable(m, 4, 0));
  EXPECT_FALSE(is_walkable(m, 0, 3));
  EXPECT_FALSE(is_walkable(m, 0, -1));
}

TEST(MapQueries, ShortGridsAreFaults) {
  Map m = blank_map(4, 4);
  m.terrain.resize(5);
  EXPECT_THROW(is_hill_at(m, 70.0f, 70.0f), InternalFault);
  EXPECT_THROW(is_walkable(m, 3, 3), InternalFault);
  // A mountain answers before the missing footprint byte is needed.
  Map n = blank_map(4, 4);
  n.terrain[15] = Terrain::Mountain;
  n.building_grid.resize(5);
  EXPECT_FALSE(is_walkable(n, 3, 3));
  EXPECT_THROW(is_walkable(n, 2, 3), InternalFault);
}

TEST(MapQueries, SpawnPositionFallsBackToSeatZero) {
  Map m = blank_map(4, 4);
  EXPECT_EQ(spawn_position(m, 1), (Vec2{200.0f, 200.0f}));
  EXPECT_EQ(spawn_position(m, 5), (Vec2{100.0f, 100.0f}));
  m.spawn_positions.clear();
  EXPECT_THROW(spawn_position(m, 0), InternalFault);
}

struct Building {
  Vec2 pos;
};

struct FootprintCase {
  const char* name;
  std::vector<Vec2> positions;
  std::set<std::pair<int, int>> blocked;
};

TEST(MapQueries, BuildingFootprints) {
  const FootprintCase cases[] = {
      {"cell centre blocks the cell and its edge neighbours",
       {{30.0f, 30.0f}},
       {{1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}}},
      {"corner of the world blocks one cell", {{0.0f, 0.0f}}, {{0, 0}}},
      {"far corner clips at the grid edge", {{110.0f, 110.0f}}, {{5, 5}, {4, 5}, {5, 4}}},
      {"no buildings", {}, {}},
      {"outside the grid or NaN blocks nothing", {{-500.0f, 30.0f}, {kNaN, kNaN}}, {}},
  };
  for (const FootprintCase& c : cases) {
    Map m = blank_map(6, 6);
    m.building_grid.assign(36, 1);  // stale bytes must be cleared
    std::vector<Building> buildings;
    for (const Vec2 p : c.positions) buildings.push_back({p});
    rebuild_building_grid(m, buildings);
    EXPECT_EQ(blocked_cells(m), c.blocked) << c.name;
  }
}

// ---- whole-map generation ----------------------------------------------------------------

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// FNV-1a over everything generation produces, floats by their bits.
std::uint64_t digest(const Map& m) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  mix(m.grid_width);
  mix(m.grid_height);
  mix(m.num_players);
  mix(bits(m.world_width));
  mix(bits(m.world_height));
  mix(bits(m.cell_size));
  for (const Terrain t : m.terrain) mix(static_cast<std::uint64_t>(t));
  for (const std::uint8_t b : m.building_grid) mix(b);
  for (const Vec2 s : m.spawn_positions) mix(std::uint64_t{bits(s.x)} << 32 | bits(s.y));
  for (const ResourceNode& n : m.resource_nodes) {
    mix(std::uint64_t{bits(n.x)} << 32 | bits(n.y));
    mix(bits(n.richness));
    mix(n.controlled_by ? 0x100u + *n.controlled_by : 0u);
  }
  for (const StarSpawn& s : m.star_spawns) {
    mix(std::uint64_t{bits(s.pos.x)} << 32 | bits(s.pos.y));
    mix(static_cast<std::uint64_t>(s.tier));
  }
  return h;
}

std::size_t count_of(const Map& m, Terrain kind) {
  return static_cast<std::size_t>(std::count(m.terrain.begin(), m.terrain.end(), kind));
}

// Cells reachable from (col, row) through non-Mountain cells by edge steps.
std::vector<std::uint8_t> reachable(const Map& m, std::int32_t col, std::int32_t row) {
  std::vector<std::uint8_t> seen(m.terrain.size(), 0);
  if (!m.in_grid(col, row) || m.terrain_at(col, row) == Terrain::Mountain) return seen;
  std::deque<std::pair<std::int32_t, std::int32_t>> queue = {{col, row}};
  seen[m.index(col, row)] = 1;
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    const std::pair<std::int32_t, std::int32_t> next[] = {
        {x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
    for (const auto& [nx, ny] : next) {
      if (!m.in_grid(nx, ny) || seen[m.index(nx, ny)] != 0) continue;
      if (m.terrain_at(nx, ny) == Terrain::Mountain) continue;
      seen[m.index(nx, ny)] = 1;
      queue.push_back({nx, ny});
    }
  }
  return seen;
}

struct GenCase {
  std::uint64_t seed;
  std::size_t players;
  bool symmetric;
  bool flat;
  float W = 2500.0f;
  float H = 2500.0f;
};

std::vector<GenCase> gen_cases() {
  std::vector<GenCase> out;
  for (const std::uint64_t seed : {0ull, 1ull, 2ull, 3ull, 42ull, 0xDEADBEEFull, ~0ull}) {
    for (const std::size_t players : {2u, 3u, 5u, 8u}) {
      out.push_back({seed, players, false, false});
      if (players == 2) out.push_back({seed, players, true, false});
    }
  }
  out.push_back({7, 2, true, true});
  out.push_back({7, 6, false, true});
  out.push_back({5, 2, true, false, 2500.0f, 1510.0f});  // odd row count
  out.push_back({6, 4, false, false, 3000.0f, 2000.0f});
  out.push_back({8, 3, false, false, 600.0f, 600.0f});  // spawns fall back, some off the map
  return out;
}

class GeneratedMap : public ::testing::TestWithParam<GenCase> {};

TEST_P(GeneratedMap, Invariants) {
  const GenCase c = GetParam();
  const TerrainConfig config = standard_terrain_config(c.flat, c.symmetric);
  const Map m = generate_map(c.seed, c.players, config, c.W, c.H);
  const std::size_t cols = static_cast<std::size_t>(c.W / 20.0f);
  const std::size_t rows = static_cast<std::size_t>(c.H / 20.0f);
  const bool symmetric = c.symmetric && c.players <= 2;

  // Shape.
  ASSERT_EQ(m.grid_width, cols);
  ASSERT_EQ(m.grid_height, rows);
  ASSERT_EQ(m.terrain.size(), cols * rows);
  EXPECT_EQ(m.building_grid, std::vector<std::uint8_t>(cols * rows, 0));
  EXPECT_EQ(m.num_players, std::clamp<std::size_t>(c.players, 2, 8));
  ASSERT_EQ(m.spawn_positions.size(), m.num_players);
  EXPECT_EQ(m.cell_size, 20.0f);
  EXPECT_EQ(m.world_width, c.W);

  // Spawn points: in range and spaced, unless placement fell back.
  const bool full_size = c.W >= 2500.0f && c.H >= 2500.0f;
  if (full_size) {
    const float min_d2 = spawn_spacing_sq(m.num_players) * powf(0.64f, 7.0f);
    for (std::size_t i = 0; i < m.spawn_positions.size(); ++i) {
      const Vec2 s = m.spawn_positions[i];
      EXPECT_GE(s.x, 200.0f);
      EXPECT_LT(s.x, c.W - 200.0f);
      EXPECT_GE(s.y, 200.0f);
      EXPECT_LT(s.y, c.H - 200.0f);
      for (std::size_t j = 0; j < i; ++j) EXPECT_GE(dist_sq(s, m.spawn_positions[j]), min_d2);
    }
  }
  if (symmetric && full_size) {
    EXPECT_EQ(m.spawn_positions[1],
              (Vec2{c.W - m.spawn_positions[0].x, c.H - m.spawn_positions[0].y}));
  }

  // Coverage caps hold when no mirrored copy can add cells.
  if (!symmetric) {
    EXPECT_LE(count_of(m, Terrain::Hill), 28 * cols * rows / 100);
    EXPECT_LE(count_of(m, Terrain::Mountain), 11 * cols * rows / 100);
  }
  if (c.flat) {
    EXPECT_EQ(count_of(m, Terrain::Ground), cols * rows);
  } else {
    EXPECT_GT(count_of(m, Terrain::Hill), 0u);
    EXPECT_GT(count_of(m, Terrain::Mountain), 0u);
  }

  for (std::int32_t y = 0; y < static_cast<std::int32_t>(rows); ++y) {
    for (std::int32_t x = 0; x < static_cast<std::int32_t>(cols); ++x) {
      const Terrain t = m.terrain_at(x, y);
      // No relief within 150 of a spawn point.
      for (const Vec2 s : m.spawn_positions) {
        if (sqrtf(dist_sq(m.cell_center(x, y), s)) < 150.0f) {
          EXPECT_TRUE(t == Terrain::Ground || t == Terrain::Slope) << x << "," << y;
        }
      }
      // Slopes are exactly the open cells touching a hill.
      bool touches_hill = false;
      for (std::int32_t dy = -1; dy <= 1; ++dy)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
          if ((dx != 0 || dy != 0) && m.in_grid(x + dx, y + dy) &&
              m.terrain_at(x + dx, y + dy) == Terrain::Hill)
            touches_hill = true;
      const bool open = t == Terrain::Ground || t == Terrain::Slope;
      EXPECT_EQ(t == Terrain::Slope, open && touches_hill) << x << "," << y;
    }
  }

  // Every spawn point on the grid can be reached from seat 0's.
  const auto cell = [](Vec2 p) {
    return std::pair{static_cast<std::int32_t>(p.x / 20.0f),
                     static_cast<std::int32_t>(p.y / 20.0f)};
  };
  const auto [c0, r0] = cell(m.spawn_positions[0]);
  const std::vector<std::uint8_t> reach = reachable(m, c0, r0);
  for (const Vec2 s : m.spawn_positions) {
    const auto [sc, sr] = cell(s);
    if (m.in_grid(sc, sr)) {
      EXPECT_EQ(reach[m.index(sc, sr)], 1) << s.x << "," << s.y;
    }
  }

  // Resource nodes.
  EXPECT_LE(m.resource_nodes.size(), 2 * m.num_players + 4);
  if (full_size) {
    EXPECT_GE(m.resource_nodes.size(), 4u);
  }
  const auto no_mountain_within = [&](Vec2 p, std::int32_t r) {
    const std::int32_t pc = m.col_of(p.x);
    const std::int32_t pr = m.row_of(p.y);
    for (std::int32_t dy = -r; dy <= r; ++dy)
      for (std::int32_t dx = -r; dx <= r; ++dx)
        if (m.in_grid(pc + dx, pr + dy) && m.terrain_at(pc + dx, pr + dy) == Terrain::Mountain)
          return false;
    return true;
  };
  for (std::size_t i = 0; i < m.resource_nodes.size(); ++i) {
    const ResourceNode& n = m.resource_nodes[i];
    EXPECT_GE(n.richness, 0.5f);
    EXPECT_LT(n.richness, 2.0f);
    EXPECT_FALSE(n.controlled_by.has_value());
    EXPECT_TRUE(no_mountain_within({n.x, n.y}, 1));
    if (!symmetric) {
      EXPECT_GE(n.x, 100.0f);
      EXPECT_LT(n.x, c.W - 100.0f);
      EXPECT_GE(n.y, 100.0f);
      EXPECT_LT(n.y, c.H - 100.0f);
    }
    for (std::size_t j = 0; j < i; ++j) {
      const ResourceNode& o = m.resource_nodes[j];
      EXPECT_GE(dist_sq({n.x, n.y}, {o.x, o.y}), 40000.0f);
    }
  }
  if (symmetric) {
    ASSERT_EQ(m.resource_nodes.size() % 2, 0u);
    for (std::size_t k = 0; k < m.resource_nodes.size(); k += 2) {
      const ResourceNode& a = m.resource_nodes[k];
      const ResourceNode& b = m.resource_nodes[k + 1];
      EXPECT_EQ(b.x, c.W - a.x);
      EXPECT_EQ(b.y, c.H - a.y);
      EXPECT_EQ(a.richness, b.richness);
    }
  }

  // Star spawn points: default tiers in order, spaced from spawns and each other.
  EXPECT_LE(m.star_spawns.size(), 7u);
  if (full_size) {
    EXPECT_GE(m.star_spawns.size(), 1u);
  }
  for (std::size_t i = 0; i < m.star_spawns.size(); ++i) {
    const StarSpawn& s = m.star_spawns[i];
    if (i > 0) {
      EXPECT_LE(m.star_spawns[i - 1].tier, s.tier);
    }
    EXPECT_GE(s.pos.x, 200.0f);
    EXPECT_LT(s.pos.x, c.W - 200.0f);
    EXPECT_GE(s.pos.y, 200.0f);
    EXPECT_LT(s.pos.y, c.H - 200.0f);
    EXPECT_TRUE(no_mountain_within(s.pos, 3));
    for (const Vec2 p : m.spawn_positions) EXPECT_GE(dist_sq(s.pos, p), 160000.0f);
    for (std::size_t j = 0; j < i; ++j) EXPECT_GE(dist_sq(s.pos, m.star_spawns[j].pos), 10000.0f);
  }

  // Pure function of its inputs.
  EXPECT_EQ(digest(generate_map(c.seed, c.players, config, c.W, c.H)), digest(m));
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedMap, ::testing::ValuesIn(gen_cases()),
                         [](const ::testing::TestParamInfo<GenCase>& info) {
                           const GenCase& c = info.param;
                           return "i" + std::to_string(info.index) + "_seed" +
                                  std::to_string(c.seed) + "_seats" + std::to_string(c.players) +
                                  (c.symmetric ? "_sym" : "") + (c.flat ? "_flat" : "") + "_" +
                                  std::to_string(static_cast<int>(c.W)) + "x" +
                                  std::to_string(static_cast<int>(c.H));
                         });

TEST(Generation, SeedChangesTheMap) {
  const TerrainConfig config = standard_terrain_config(false, false);
  const Map a = generate_map(1, 2, config, 2500.0f, 2500.0f);
  const Map b = generate_map(2, 2, config, 2500.0f, 2500.0f);
  EXPECT_NE(a.terrain, b.terrain);
  EXPECT_NE(a.spawn_positions, b.spawn_positions);
  const TerrainConfig flat = standard_terrain_config(true, false);
  EXPECT_NE(digest(generate_map(1, 2, flat, 2500.0f, 2500.0f)),
            digest(generate_map(2, 2, flat, 2500.0f, 2500.0f)));
}

TEST(Generation, SeatCountClampsAndSymmetryNeedsTwoSeats) {
  const TerrainConfig plain = standard_terrain_config(false, false);
  const TerrainConfig sym = standard_terrain_config(false, true);
  const auto map_digest = [](std::size_t players, const TerrainConfig& c) {
    return digest(generate_map(17, players, c, 2500.0f, 2500.0f));
  };
  // 0, 1 and 2 seats all make a two-seat map, symmetric when asked.
  EXPECT_EQ(map_digest(0, sym), map_digest(2, sym));
  EXPECT_EQ(map_digest(1, sym), map_digest(2, sym));
  EXPECT_EQ(map_digest(1, plain), map_digest(2, plain));
  EXPECT_NE(map_digest(2, sym), map_digest(2, plain));
  // From three seats the flag has no effect; beyond eight the map is an eight-seat map.
  EXPECT_EQ(map_digest(3, sym), map_digest(3, plain));
  EXPECT_EQ(map_digest(9, sym), map_digest(8, plain));
  EXPECT_EQ(map_digest(100, plain), map_digest(8, plain));
}

TEST(Generation, FlatMapContinuesFromTheSpawnGenerator) {
  // With flat terrain nothing is drawn between spawn placement and the resource nodes.
  const TerrainConfig config = standard_terrain_config(true, false);
  const Map m = generate_map(31, 4, config, 2500.0f, 2500.0f);
  SeededRng rng(31);
  const std::vector<Vec2> spawns = place_spawns(rng, 4, false, 2500.0f, 2500.0f);
  TerrainGrid ground(125 * 125, Terrain::Ground);
  const std::vector<ResourceNode> nodes =
      place_resource_nodes(rng, ground, 125, 125, spawns, config, 4, false, 2500.0f, 2500.0f);
  EXPECT_EQ(m.spawn_positions, spawns);
  ASSERT_EQ(m.resource_nodes.size(), nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(m.resource_nodes[i].x, nodes[i].x);
    EXPECT_EQ(m.resource_nodes[i].richness, nodes[i].richness);
  }
}

TEST(Generation, ConfiguredCounts) {
  TerrainConfig config = standard_terrain_config(false, false);
  config.resource_node_count = 0;
  config.star_count_config = std::vector<std::pair<StarTier, std::uint32_t>>{
      {StarTier::Strong, 2}, {StarTier::Weak, 0}, {StarTier::Medium, 1}};
  const Map m = generate_map(12, 3, config, 2500.0f, 2500.0f);
  EXPECT_TRUE(m.resource_nodes.empty());
  ASSERT_EQ(m.star_spawns.size(), 3u);
  EXPECT_EQ(m.star_spawns[0].tier, StarTier::Strong);
  EXPECT_EQ(m.star_spawns[1].tier, StarTier::Strong);
  EXPECT_EQ(m.star_spawns[2].tier, StarTier::Medium);
  config.star_count_config = std::vector<std::pair<StarTier, std::uint32_t>>{};
  EXPECT_TRUE(generate_map(12, 3, config, 2500.0f, 2500.0f).star_spawns.empty());
}

TEST(Generation, TooSmallWorldIsAFault) {
  const TerrainConfig config = standard_terrain_config(false, false);
  EXPECT_THROW(generate_map(0, 2, config, 400.0f, 2500.0f), InternalFault);
  EXPECT_THROW(generate_map(0, 2, config, 2500.0f, -1.0f), InternalFault);
  EXPECT_THROW(generate_map(0, 2, config, kNaN, 2500.0f), InternalFault);
}

TEST(Generation, PinnedDigests) {
  // Any change to the draw order or a rule moves these; update them only on purpose.
  struct Case {
    std::uint64_t seed;
    std::size_t players;
    bool symmetric;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {0, 2, false, 6393995535281330807ull},
      {0, 2, true, 4087228261316570663ull},
      {7, 8, false, 15488472340080608808ull},
  };
  for (const Case& c : cases) {
    const Map m = generate_map(c.seed, c.players, standard_terrain_config(false, c.symmetric),
                               2500.0f, 2500.0f);
    EXPECT_EQ(digest(m), c.digest) << c.seed << " " << c.players << " " << c.symmetric;
  }
}

}  // namespace
}  // namespace kestavor
