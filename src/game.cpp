// Construction of a Game on a given map, and the liveness test of a seat.
#include "game.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fault.h"

namespace kestavor {
namespace {

// Builds the complete starting state of a game from a map, then optionally reshapes it for a
// skirmish. from_map lays out one base per seat, then the stars, and only then sets next_id, so
// entity ids run buildings, stars, later units without a gap. apply_scenario works on that
// finished Game: it relies on its map, num_players and next_id, and may swap the bases for rows of
// units. The win_condition it stores decides which list seat_alive searches.
constexpr std::uint64_t kSeedSalt = 0xDEADBEEFull;
constexpr std::int32_t kStartingHematite = 200;
// Bases within this distance of the world's centre on an axis build toward larger coordinates.
constexpr float kCentreBand = 100.0f;
// The flow-field scratch is sized on a fixed 20-unit grid, whatever the map's cell size.
constexpr float kFlowScratchCell = 20.0f;
constexpr float kUnitGridInvCell = 0.05f;
constexpr float kBuildingGridInvCell = 0.005f;
// Skirmish Squares stand in rows of four, 20 apart, kept this far from the world's border.
constexpr float kSkirmishSpacing = 20.0f;
constexpr float kSkirmishBorder = 50.0f;

// A map that declares 0 or 1 seats still gets 2, and place_base then demands a spawn point for
// each of them.
std::size_t clamp_seat_count(std::size_t n) { return std::clamp<std::size_t>(n, 2, kMaxPlayers); }

// Nearest multiple of the cell size, halves away from zero.
float snap_to_cell(float coord, float cell_size) {
  return round_half_away(coord / cell_size) * cell_size;
}

// +1 when the base lies near the middle or in the lower half of the axis, else -1.
float build_direction(float base, float centre) {
  // With the centre at 1000, a base at 1099 still builds toward larger coordinates, while one at
  // 1100 builds toward smaller ones because the band is exclusive.
  return (base < centre || fabsf(base - centre) < kCentreBand) ? 1.0f : -1.0f;
}

struct BaseSlot {
  BuildingKind kind;
  float ox;  // offset along the x build direction
  float oy;  // offset along the y build direction
};

// The entry count 8 is also written out in the building ids, the reserve call and first_star_id,
// so adding an entry here without changing those makes ids collide. Offsets are mirrored per axis:
// with direction -1, the tower at 115 stands at base - 115 and the one at -55 at base + 55.
constexpr std::array<BaseSlot, 8> kBaseLayout = {{
    {BuildingKind::Squarracks, 0.0f, 0.0f},
    {BuildingKind::Circhery, 60.0f, 0.0f},
    {BuildingKind::Triables, 0.0f, 60.0f},
    {BuildingKind::Hematite, 60.0f, 60.0f},
    {BuildingKind::ArrowTower, -55.0f, -55.0f},
    {BuildingKind::ArrowTower, 115.0f, -55.0f},
    {BuildingKind::ArrowTower, -55.0f, 115.0f},
    {BuildingKind::ArrowTower, 115.0f, 115.0f},
}};

void place_base(Game& game, std::size_t seat, Vec2 centre) {
  const Map& map = game.map;
  check_invariant(seat < map.spawn_positions.size(), "map has no spawn point for a seat");
  const Vec2 spawn = map.spawn_positions[seat];
  const Vec2 base{snap_to_cell(spawn.x, map.cell_size), snap_to_cell(spawn.y, map.cell_size)};
  const float dx = build_direction(base.x, centre.x);
  const float dy = build_direction(base.y, centre.y);
  for (std::size_t k = 0; k < kBaseLayout.size(); ++k) {
    const BaseSlot& slot = kBaseLayout[k];
    Building b;
    b.pos = Vec2{base.x + slot.ox * dx, base.y + slot.oy * dy};
    // Seat 2, slot 3 gets id 19, which is also its index in the freshly filled list.
    b.id = static_cast<EntityId>(8 * seat + k);
    b.hp = building_max_hp(slot.kind);
    b.owner = static_cast<Seat>(seat);
    b.kind = slot.kind;
    game.buildings.push_back(b);
  }
}

Unit make_starting_square(Vec2 pos, EntityId id, Seat owner) {
  Unit u;
  u.id = id;
  u.hp = unit_base_hp(UnitType::Square);
  u.pos = pos;
  u.prev_pos = pos;
  u.unit_type = UnitType::Square;
  u.owner = owner;
  return u;
}

}  // namespace

Star make_star(Vec2 pos, StarTier tier, EntityId id) {
  Star s;
  s.pos = pos;
  s.home = pos;
  s.id = id;
  s.hp = star_max_hp(tier);
  s.max_hp = s.hp;
  s.pulse_cooldown = star_initial_pulse_cooldown(tier);
  s.tier = tier;
  return s;
}

Game Game::from_map(Map map, std::uint64_t seed) {
  Game game;
  game.rng = SeededRng(seed + kSeedSalt);  // wraps modulo 2^64
  game.map = std::move(map);
  // Reads game.map because the parameter has just been moved from.
  const std::size_t n = clamp_seat_count(game.map.num_players);
  game.num_players = n;

  const float world_w = game.map.world_width;
  const float world_h = game.map.world_height;
  const Vec2 centre{0.5f * world_w, 0.5f * world_h};
  game.buildings.reserve(8 * n);
  for (std::size_t s = 0; s < n; ++s) place_base(game, s, centre);

  // With 2 seats the stars start at id 16; five stars take 16 to 20 and next_id becomes 21.
  const auto first_star_id = static_cast<EntityId>(8 * n);
  game.stars.reserve(game.map.star_spawns.size());
  for (std::size_t i = 0; i < game.map.star_spawns.size(); ++i) {
    const StarSpawn& sp = game.map.star_spawns[i];
    game.stars.push_back(make_star(sp.pos, sp.tier, first_star_id + static_cast<EntityId>(i)));
  }
  game.next_id = first_star_id + static_cast<EntityId>(game.map.star_spawns.size());

  // Slots beyond the playing seats are set to 0 so that the whole array has defined values.
  for (std::size_t s = 0; s < kMaxPlayers; ++s) game.hematite[s] = s < n ? kStartingHematite : 0;

  game.mountain_distance = build_mountain_distance_field(game.map, 0);
  game.flow_scratch = FlowFieldScratch::create(trunc_i32(world_w / kFlowScratchCell),
                                               trunc_i32(world_h / kFlowScratchCell));
  game.unit_grid = SpatialGrid::create(world_w, world_h, kUnitGridInvCell);
  game.unit_grid_moved = SpatialGrid::create(world_w, world_h, kUnitGridInvCell);
  game.building_spatial_grid = SpatialGrid::create(world_w, world_h, kBuildingGridInvCell);

  game.tick = 0;
  game.outcome = GameOutcome::in_progress();
  game.runaway_leader.reset();
  game.win_condition = WinCondition::DestroyMilitaryBuildings;
  game.buildings_dirty = true;
  return game;
}

void Game::apply_scenario(const ScenarioConfig& scenario) {
  win_condition = scenario.win_condition;
  if (scenario.starting_resources) {
    for (std::size_t s = 0; s < num_players; ++s) hematite[s] = *scenario.starting_resources;
  }
  const std::uint32_t per_seat = scenario.starting_units_per_player;
  // Zero units keeps the bases, though the win condition and resources above have already been
  // applied.
  if (per_seat == 0) return;

  const float world_w = map.world_width;
  const float world_h = map.world_height;
  // The clamp range [50, size - 50] must not be empty (also rejects NaN sizes).
  check_invariant(world_w >= 2.0f * kSkirmishBorder && world_h >= 2.0f * kSkirmishBorder,
                  "skirmish start needs a world at least 100 wide and high");
  // Stars stay, and the removed buildings' ids are not reused. No seat has a producer after this,
  // so under DestroyMilitaryBuildings seat_alive is false until one is built.
  buildings.clear();
  buildings_dirty = true;
  for (std::size_t s = 0; s < num_players; ++s) {
    check_invariant(s < map.spawn_positions.size(), "map has no spawn point for a seat");
    const Vec2 spawn = map.spawn_positions[s];
    for (std::uint32_t j = 0; j < per_seat; ++j) {
      // Columns fall at -30, -10, 10 and 30 around the spawn; unit j = 5 stands at (-10, 20).
      const float ox = (static_cast<float>(j % 4) - 1.5f) * kSkirmishSpacing;
      const float oy = static_cast<float>(j / 4) * kSkirmishSpacing;
      // Clamping can stack units: a spawn at x = 30 gives 0, 20, 40, 60, which become 50, 50, 50,
      // 60.
      const Vec2 pos{std::clamp(spawn.x + ox, kSkirmishBorder, world_w - kSkirmishBorder),
                     std::clamp(spawn.y + oy, kSkirmishBorder, world_h - kSkirmishBorder)};
      units.push_back(make_starting_square(pos, next_id, static_cast<Seat>(s)));
      next_id += 1;  // wraps at 2^32
    }
  }
}

// Scans the current lists on each call and ignores hp, so an entity counts until it is removed
// from its list.
bool Game::seat_alive(std::size_t seat) const {
  switch (win_condition) {
    case WinCondition::DestroyMilitaryBuildings:
      return std::any_of(buildings.begin(), buildings.end(), [seat](const Building& b) {
        return b.owner == seat && is_producer(b.kind);
      });
    case WinCondition::EliminateAllUnits:
      return std::any_of(units.begin(), units.end(),
                         [seat](const Unit& u) { return u.owner == seat; });
    case WinCondition::Never:
      return true;
  }
  return true;
}

}  // namespace kestavor
