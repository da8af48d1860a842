// Generates the map of one game, prints a summary of it, then plays the game:
//   kestavor_demo [seed] [seats]     (defaults: seed 0, 2 seats; standard terrain)
// Terrain counts per kind, spawn points, resource nodes, star spawn points, and a picture of
// the terrain downsampled to about 63 columns: '.' ground, '/' slope, '^' hill, '#' mountain,
// '0'-'7' spawn points, '$' resource nodes, '*' star spawn points. Then the built-in AI plays
// every seat of a game on that map, driven as the Python classes drive it (AI commands queued,
// the tick, every seat's fog), to its end or 20000 ticks; a summary every 600 ticks, the
// result and the speed at the end.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "game.h"
#include "map.h"
#include "replay.h"
#include "simple_ai.h"

namespace {

using kestavor::Map;
using kestavor::Terrain;

// Upper bound on the picture's width in characters; print_picture rounds its block size up to stay
// within it.
constexpr std::size_t kPictureColumns = 63;
// This table and kTerrainChars are indexed by the numeric value of Terrain, so their order must
// follow that enum. A new kind needs an entry in both, a place in kTiePriority and a larger counts
// array in both printing functions.
constexpr std::array<const char*, 4> kTerrainNames = {"Ground", "Hill", "Mountain", "Slope"};
constexpr std::array<char, 4> kTerrainChars = {'.', '^', '#', '/'};
// Which kind wins a block on equal counts: mountain, hill, slope, ground.
constexpr std::array<int, 4> kTiePriority = {2, 1, 3, 0};

// Accepts the text only if strtoull consumes all of it, and writes out only on success. Base 0
// lets the prefix choose the base: "0x10" gives 16 and "010" gives 8.
bool parse_u64(const char* text, std::uint64_t& out) {
  // Empty text needs its own test: strtoull would return 0 with end at the terminator, which the
  // check below takes for success. A leading minus would be accepted too and wrap around to a huge
  // value.
  if (text[0] == '\0' || text[0] == '-') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}


// Spells out the promotion to double that a float undergoes anyway when passed to printf.
double d(float v) { return static_cast<double>(v); }

void print_counts(const Map& map) {
  std::array<std::size_t, 4> counts{};
  for (const Terrain t : map.terrain) ++counts[static_cast<std::size_t>(t)];
  const double cells = static_cast<double>(map.terrain.size());
  std::printf("terrain:\n");
  for (std::size_t k = 0; k < counts.size(); ++k) {
    std::printf("  %-8s %6zu  (%5.2f%%)\n", kTerrainNames[k], counts[k],
                100.0 * static_cast<double>(counts[k]) / cells);
  }
}

void print_lists(const Map& map) {
  std::printf("spawn points (%zu):\n", map.spawn_positions.size());
  for (std::size_t s = 0; s < map.spawn_positions.size(); ++s) {
    std::printf("  seat %zu  (%7.1f, %7.1f)\n", s, d(map.spawn_positions[s].x),
                d(map.spawn_positions[s].y));
  }
  std::printf("resource nodes (%zu):\n", map.resource_nodes.size());
  for (const kestavor::ResourceNode& n : map.resource_nodes) {
    std::printf("  (%7.1f, %7.1f)  richness %.3f\n", d(n.x), d(n.y), d(n.richness));
  }
  std::printf("star spawn points (%zu):\n", map.star_spawns.size());
  for (const kestavor::StarSpawn& s : map.star_spawns) {
    std::printf("  (%7.1f, %7.1f)  %s\n", d(s.pos.x), d(s.pos.y), kestavor::star_tier_name(s.tier));
  }
}

void print_picture(const Map& map) {
  // Rounding up keeps the picture within kPictureColumns: 125 cells give (125 + 62) / 63 = 2 cells
  // per character, and then (125 + 1) / 2 = 63 columns.
  const std::size_t block = (map.grid_width + kPictureColumns - 1) / kPictureColumns;
  // Only a map of zero width gets here with 0, which the divisions below could not take.
  if (block == 0) return;
  const std::size_t pcols = (map.grid_width + block - 1) / block;
  const std::size_t prows = (map.grid_height + block - 1) / block;
  std::vector<std::string> lines(prows, std::string(pcols, ' '));
  for (std::size_t py = 0; py < prows; ++py) {
    for (std::size_t px = 0; px < pcols; ++px) {
      std::array<std::size_t, 4> counts{};
      // The extra bounds cut off the last row and column of blocks: with 125 cells and blocks of
      // 2, block 62 holds cell 124 alone.
      for (std::size_t y = py * block; y < (py + 1) * block && y < map.grid_height; ++y) {
        for (std::size_t x = px * block; x < (px + 1) * block && x < map.grid_width; ++x) {
          ++counts[static_cast<std::size_t>(map.terrain[y * map.grid_width + x])];
        }
      }
      // Starts at mountain, the head of kTiePriority. Because a later kind must have strictly more
      // cells to take over, the earlier one keeps a tie: 2 hill and 2 ground cells draw as '^'.
      std::size_t best = 2;
      for (const int k : kTiePriority) {
        if (counts[static_cast<std::size_t>(k)] > counts[best]) best = static_cast<std::size_t>(k);
      }
      lines[py][px] = kTerrainChars[best];
    }
  }
  const float block_units = static_cast<float>(block) * map.cell_size;
  const auto mark = [&](float x, float y, char c) {
    // Written as a negation so that NaN is refused along with negative values; converting either
    // to an unsigned index would be undefined.
    if (!(x >= 0.0f && y >= 0.0f)) return;
    const auto px = static_cast<std::size_t>(x / block_units);
    const auto py = static_cast<std::size_t>(y / block_units);
    if (py < prows && px < pcols) lines[py][px] = c;
  };
  // Later marks overwrite earlier ones in the same character, so a spawn point hides a resource
  // node, and a node hides a star.
  for (const kestavor::StarSpawn& s : map.star_spawns) mark(s.pos.x, s.pos.y, '*');
  for (const kestavor::ResourceNode& n : map.resource_nodes) mark(n.x, n.y, '$');
  for (std::size_t s = 0; s < map.spawn_positions.size(); ++s) {
    mark(map.spawn_positions[s].x, map.spawn_positions[s].y, static_cast<char>('0' + s % 10));
  }
  std::printf("map (%zu x %zu cells per character, row 0 at the top):\n", block, block);
  for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

constexpr kestavor::Tick kMaxTicks = 20000;
constexpr kestavor::Tick kReportEvery = 600;

void print_status(const kestavor::Game& g) {
  std::printf("tick %5u:\n", g.tick);
  for (std::size_t s = 0; s < g.num_players; ++s) {
    std::size_t units = 0;
    std::size_t buildings = 0;
    for (const kestavor::Unit& u : g.units) units += u.owner == s;
    for (const kestavor::Building& b : g.buildings) buildings += b.owner == s;
    std::printf("  seat %zu: %3zu units, %zu buildings, hematite %6d, score %6u%s\n", s, units,
                buildings, g.hematite[s], g.scores[s], g.defeated[s] ? "  (defeated)" : "");
  }
}

void play(std::uint64_t seed, std::size_t seats) {
  using namespace kestavor;
  Game g = Game::create(seed, seats, standard_terrain_config(false, false), ScenarioConfig{},
                        kWorldWidth, kWorldHeight);
  // The loop updates fog only after a tick, so the grids for the first decisions are filled here.
  for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
  // One state per seat, kept for the whole game and handed back to the AI at each of that seat's
  // decisions.
  std::vector<AiState> ai(g.num_players);
  std::printf("\nbuilt-in AI on every seat, %zu seats\n", g.num_players);
  const auto t0 = std::chrono::steady_clock::now();
  while (g.outcome.is_in_progress() && g.tick < kMaxTicks) {
    // Commands from all seats are collected first and queued in one call, so no seat decides after
    // another seat's orders of this tick were queued.
    std::vector<PlayerCommand> list;
    for (std::size_t s = 0; s < g.num_players; ++s) {
      const std::vector<PlayerCommand> c = simple_ai_decide(g, static_cast<Seat>(s), ai[s]);
      list.insert(list.end(), c.begin(), c.end());
    }
    g.queue_ai_commands(list);
    g.run_tick();
    for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
    if (g.tick % kReportEvery == 0) print_status(g);
  }
  // The clock stops before the final summary is printed, but the periodic ones inside the loop
  // count toward the time.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Prints the closing state unless the loop has just done so: a game stopped at 20000 ticks is
  // 200 past the last report at 19800.
  if (g.tick % kReportEvery != 0) print_status(g);
  switch (g.outcome.kind) {
    case OutcomeKind::Winner:
      std::printf("result: seat %u wins at tick %u\n", g.outcome.seat, g.tick);
      break;
    case OutcomeKind::Draw:
      std::printf("result: draw at tick %u\n", g.tick);
      break;
    // Reached only when kMaxTicks ended the loop.
    case OutcomeKind::InProgress:
      std::printf("result: still in progress after %u ticks\n", g.tick);
      break;
  }
  std::printf("%u ticks in %.2f s: %.0f ticks per second (AI, tick and every seat's fog)\n", g.tick,
              secs, static_cast<double>(g.tick) / secs);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 0;
  std::uint64_t seats = 2;
  // Arguments left out keep the defaults above. Wrong usage exits with 2, an exception during the
  // run with 1.
  if (argc > 3 || (argc > 1 && !parse_u64(argv[1], seed)) ||
      (argc > 2 && !parse_u64(argv[2], seats))) {
    std::fprintf(stderr, "usage: %s [seed] [seats]\n", argv[0]);
    return 2;
  }
  try {
    const kestavor::TerrainConfig config = kestavor::standard_terrain_config(false, false);
    // This map serves the printed summary only; play() has Game::create build its own. Seed,
    // seats, terrain settings and world size must stay the same in both calls, or the picture
    // would show a different map from the one played.
    const Map map = kestavor::generate_map(seed, static_cast<std::size_t>(seats), config,
                                           kestavor::kWorldWidth, kestavor::kWorldHeight);
    std::printf("seed %llu, %zu seats, %zu x %zu cells over %.0f x %.0f world units\n",
                static_cast<unsigned long long>(seed), map.num_players, map.grid_width,
                map.grid_height, d(map.world_width), d(map.world_height));
    print_counts(map);
    print_lists(map);
    print_picture(map);
    play(seed, static_cast<std::size_t>(seats));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
