/*
 * Turns one seat's situation into a list of commands on every fourth tick. simple_ai_decide
 * refreshes the seat's fog, build_view indexes the game's lists against that fog and rebuilds the
 * bucket grid, and the phases then read this one view through a shared AiContext. The strategy
 * phase, defined here, picks the favoured producer kind, switches spawning and buys upgrades.
 * Commands are queued in `out` and not applied, so the hematite figure in the view stays the same
 * for the whole call and a phase that buys several things must track its own spending.
 */
#include "simple_ai.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "fault.h"
#include "game.h"
#include "map.h"
#include "numeric.h"
#include "simple_ai_internal.h"
#include "tick.h"

namespace kestavor {

namespace {

// Marks a foreign unit in own_index_of. It is no valid position, so test that a unit is own before
// using its entry as an index.
constexpr std::uint32_t kNoOwnIndex = ~std::uint32_t{0};

// Upgrades of the opening build order and when they stop being wanted.
enum class BuildTarget : std::uint8_t { Hematite, Primary, Secondary };

// One wish of the opening. A cap of 2 covers both the first and the second level, so a single row
// can lead to several purchases over successive calls.
struct BuildRow {
  UpgradeType upgrade;
  BuildTarget building;
  std::uint32_t level_cap;  // the row asks while the level is below this
};

// Row order is priority, but a row that is too dear is skipped, not waited for. With mining and
// primary weapon at 3, armor at 0 and 850 hematite, mining level 4 needs 400 + 600 = 1000 and is
// passed over, while armor needs 200 + 600 = 800 and is bought.
constexpr std::array<BuildRow, 18> kBuildOrder = {{
    {UpgradeType::MiningRate, BuildTarget::Hematite, 1},
    {UpgradeType::WeaponDamage, BuildTarget::Primary, 1},
    {UpgradeType::MiningRate, BuildTarget::Hematite, 2},
    {UpgradeType::WeaponDamage, BuildTarget::Primary, 2},
    {UpgradeType::MiningRate, BuildTarget::Hematite, 3},
    {UpgradeType::WeaponDamage, BuildTarget::Primary, 3},
    {UpgradeType::MiningRate, BuildTarget::Hematite, 4},
    {UpgradeType::Armor, BuildTarget::Primary, 2},
    {UpgradeType::WeaponDamage, BuildTarget::Secondary, 1},
    {UpgradeType::MiningRate, BuildTarget::Hematite, 5},
    {UpgradeType::WeaponDamage, BuildTarget::Primary, 4},
    {UpgradeType::MoveSpeed, BuildTarget::Primary, 2},
    {UpgradeType::WeaponDamage, BuildTarget::Secondary, 2},
    {UpgradeType::MiningRate, BuildTarget::Hematite, 6},
    {UpgradeType::Armor, BuildTarget::Primary, 3},
    {UpgradeType::WeaponDamage, BuildTarget::Primary, 5},
    {UpgradeType::MoveSpeed, BuildTarget::Primary, 3},
    {UpgradeType::WeaponDamage, BuildTarget::Secondary, 3},
}};

// Hematite at which the seat counts as rich: a larger unit cap, every producer on, bulk buying.
constexpr std::int32_t kRichResources = 2500;
constexpr std::size_t kUnitCap = 300;
constexpr std::size_t kRichUnitCap = 400;
// The build order keeps this much hematite in hand beyond the price.
constexpr std::int32_t kBuildOrderReserve = 600;
// Decisions fall on multiples of 4, so the last opening decision is at tick 140 and the first
// counter-pick at 144.
constexpr std::uint32_t kOpeningLastTick = 143;
constexpr std::uint32_t kReevaluateAfter = 120;
constexpr std::int32_t kHealingAuraResources = 500;
constexpr std::int32_t kHealingAuraHurtUnits = 11;
// The mining upgrade that opens a bulk round counts towards this limit.
constexpr std::uint32_t kBulkMaxUpgrades = 4;

// Upgrade types bought in bulk, per building kind, in buying order.
constexpr std::array<UpgradeType, 4> kBulkMelee = {
    UpgradeType::SpawnRate, UpgradeType::WeaponDamage, UpgradeType::Armor, UpgradeType::MoveSpeed};
constexpr std::array<UpgradeType, 3> kBulkCircle = {UpgradeType::SpawnRate,
                                                    UpgradeType::WeaponDamage, UpgradeType::Armor};

// Kinds that are not producers get an empty list, so the bulk loop passes over them. The spans
// refer to constants with static storage and stay valid after the return.
std::span<const UpgradeType> bulk_list(BuildingKind kind) {
  switch (kind) {
    case BuildingKind::Squarracks:
    case BuildingKind::Triables:
      return kBulkMelee;
    case BuildingKind::Circhery:
      return kBulkCircle;
    case BuildingKind::Hematite:
    case BuildingKind::ArrowTower:
      break;
  }
  return {};
}

// The enum value is the array index, so reordering UpgradeType changes which level is read.
std::uint32_t level_of(const Building& b, UpgradeType t) {
  return b.upgrades[static_cast<std::size_t>(t)];
}

// Truncates and clamps to 0..len - 1: with len 10, -3.2 gives 0 and 12.7 gives 9. len must be at
// least 1, because std::clamp needs its lower bound not to exceed the upper one.
std::int64_t clamp_index(float v, std::size_t len) {
  const std::int64_t i = trunc_i64(v);
  const auto hi = static_cast<std::int64_t>(len) - 1;
  return std::clamp<std::int64_t>(i, 0, hi);
}

// The first own building of `kind`, as a building index.
std::optional<std::size_t> first_own_building(const AiContext& ctx, BuildingKind kind) {
  for (const std::size_t b : ctx.view.own_buildings) {
    if (ctx.game.buildings[b].kind == kind) return b;
  }
  return std::nullopt;
}

void push(AiContext& ctx, Command c) { ctx.out.push_back(PlayerCommand{ctx.seat, std::move(c)}); }

// Fills the call's view: own and enemy lists, visibility, the flags and the bucket grid.
void build_view(const Game& game, Seat seat, AiScratch& scratch) {
  AiView& v = scratch.view;
  const std::vector<std::uint8_t>& visible = game.fow_grids[seat];
  v.seat = seat;
  v.base = spawn_position(game.map, seat);
  v.resources = game.hematite[seat];
  // Subtracting in float keeps a seat count of 0 from wrapping round, and the floor of 1 keeps the
  // later division by opponents valid.
  const float others = static_cast<float>(game.num_players) - 1.0f;
  v.opponents = others > 1.0f ? others : 1.0f;
  v.world_centre = {game.map.world_width * 0.5f, game.map.world_height * 0.5f};

  v.own_buildings.clear();
  v.enemy_buildings.clear();
  v.visible_enemy_buildings.clear();
  std::optional<Seat> leader;
  // Against a runaway leader the enemy building lists narrow to the leader's, but just while the
  // leader still owns a producer; otherwise all foreign buildings count. The enemy unit lists are
  // not narrowed. A seat that leads itself sees all foreign buildings.
  if (game.runaway_leader && *game.runaway_leader != seat) {
    for (const Building& b : game.buildings) {
      if (b.owner == *game.runaway_leader && is_producer(b.kind)) {
        leader = b.owner;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < game.buildings.size(); ++i) {
    const Building& b = game.buildings[i];
    if (b.owner == seat) v.own_buildings.push_back(i);
    const bool enemy = leader ? b.owner == *leader : b.owner != seat;
    if (!enemy) continue;
    v.enemy_buildings.push_back(i);
    if (ai_cell_is_set(visible, game.map, b.pos)) v.visible_enemy_buildings.push_back(i);
  }

  const std::size_t n = game.units.size();
  v.own_units.clear();
  v.enemy_units.clear();
  v.visible_enemy_units.clear();
  v.unit_class.assign(n, 0);
  v.own_index_of.assign(n, kNoOwnIndex);
  for (std::size_t i = 0; i < n; ++i) {
    const Unit& u = game.units[i];
    if (u.owner == seat) {
      // Taken before the push, so the value equals the position the unit is about to get in
      // own_units.
      v.own_index_of[i] = static_cast<std::uint32_t>(v.own_units.size());
      v.own_units.push_back(i);
      v.unit_class[i] = kAiOwnUnit;
      continue;
    }
    v.enemy_units.push_back(i);
    v.unit_class[i] = kAiEnemyUnit;
    if (ai_cell_is_set(visible, game.map, u.pos)) {
      v.visible_enemy_units.push_back(i);
      v.unit_class[i] = kAiEnemyUnit | kAiVisibleEnemy;
    }
  }
  // Sized after the loop, once the number of own units is known. Zeroing it drops the assignments
  // of the previous call.
  v.assigned.assign(v.own_units.size(), 0);
  ai_grid_rebuild(scratch.grid, game.units, game.map.world_width, game.map.world_height);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Visibility

bool ai_cell_is_set(const std::vector<std::uint8_t>& grid, const Map& map, Vec2 p) {
  // A dimension of zero would give clamp_index reversed bounds, so this has to come before the two
  // calls.
  check_invariant(map.grid_width > 0 && map.grid_height > 0, "ai visibility: grid has no cells");
  const std::int64_t col = clamp_index(p.x / map.cell_size, map.grid_width);
  const std::int64_t row = clamp_index(p.y / map.cell_size, map.grid_height);
  const std::size_t idx =
      static_cast<std::size_t>(row) * map.grid_width + static_cast<std::size_t>(col);
  if (idx >= grid.size()) {
    raise_fault("ai visibility: cell " + std::to_string(idx) + " beyond grid of " +
                std::to_string(grid.size()));
  }
  return grid[idx] != 0;
}

// ---------------------------------------------------------------------------------------------
// Bucket grid

void ai_grid_rebuild(AiBucketGrid& grid, const std::vector<Unit>& units, float world_width,
                     float world_height) {
  // The extra column gives the far edge its own bucket: a world 800 wide with cells of 80 has 11
  // columns, and a unit at x = 800 falls in column 10.
  grid.cols = std::max<std::size_t>(trunc_usize(world_width / grid.cell) + 1, 1);
  grid.rows = std::max<std::size_t>(trunc_usize(world_height / grid.cell) + 1, 1);
  const std::size_t cells = grid.cols * grid.rows;
  grid.cell_start.assign(cells + 1, 0);
  grid.unit_cells.resize(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto col = static_cast<std::size_t>(clamp_index(units[i].pos.x / grid.cell, grid.cols));
    const auto row = static_cast<std::size_t>(clamp_index(units[i].pos.y / grid.cell, grid.rows));
    const std::size_t c = row * grid.cols + col;
    grid.unit_cells[i] = static_cast<std::uint32_t>(c);
    // Counting one slot ahead lets the prefix sum below turn counts into start offsets. Cells
    // holding 2, 0 and 1 units give 0, 2, 0, 1 here and 0, 2, 2, 3 after the sum; the last entry
    // is the end of the last cell.
    ++grid.cell_start[c + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) grid.cell_start[c + 1] += grid.cell_start[c];
  grid.indices.resize(units.size());
  // cell_start[c] serves as the fill cursor of cell c, then is restored.
  for (std::size_t i = 0; i < units.size(); ++i) {
    grid.indices[grid.cell_start[grid.unit_cells[i]]++] = static_cast<std::uint32_t>(i);
  }
  // Filling has moved each start on to the start of the next cell, in the same example from 0, 2,
  // 2, 3 to 2, 2, 3, 3. Shifting by one slot restores them. It must run from the top down, since
  // going upwards would copy the first value into all slots.
  for (std::size_t c = cells; c > 0; --c) grid.cell_start[c] = grid.cell_start[c - 1];
  grid.cell_start[0] = 0;
}

// Columns and rows that a circle can touch, both ends included and clamped to the grid. For x =
// 200, radius 96 and cells of 80, the span 104 to 296 covers columns 1 to 3, and the margin widens
// it to 0 to 4.
AiGridRect ai_grid_rect(const AiBucketGrid& grid, Vec2 p, float radius) {
  // The distance tests compare with radius * radius, so a negative radius reaches as far.
  // The one-cell margin is added before the saturating conversion, so that an infinite point
  // cannot overflow it.
  const float r = fabsf(radius);
  const auto lo = [&](float v, std::size_t len) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(
        trunc_i64(floorf((v - r) / grid.cell) - 1.0f), 0, static_cast<std::int64_t>(len) - 1));
  };
  const auto hi = [&](float v, std::size_t len) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(
        trunc_i64(floorf((v + r) / grid.cell) + 1.0f), 0, static_cast<std::int64_t>(len) - 1));
  };
  AiGridRect rc{lo(p.x, grid.cols), hi(p.x, grid.cols), lo(p.y, grid.rows), hi(p.y, grid.rows)};
  // A NaN coordinate or radius gives an empty search; keep the rectangle well formed.
  if (rc.c1 < rc.c0) rc.c1 = rc.c0;
  if (rc.r1 < rc.r0) rc.r1 = rc.r0;
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Commands

void ai_move_unit(AiContext& ctx, EntityId unit, Vec2 target) { push(ctx, MoveUnit{unit, target}); }
void ai_attack_move(AiContext& ctx, EntityId unit, Vec2 target) {
  push(ctx, AttackMove{unit, target});
}
void ai_attack_unit(AiContext& ctx, EntityId unit, EntityId star) {
  push(ctx, AttackUnit{unit, star});
}
void ai_toggle_spawn(AiContext& ctx, EntityId building, bool on) {
  push(ctx, ToggleSpawn{building, on});
}
void ai_upgrade(AiContext& ctx, EntityId building, UpgradeType upgrade) {
  push(ctx, Upgrade{building, upgrade});
}

// NaN compares false with everything, which breaks the strict weak ordering std::sort requires.
// Distances have to pass here before they are sorted.
void ai_check_ordered(float d) { check_invariant(!std::isnan(d), "ai: NaN distance in an order"); }

// Ascending by key, with ties broken by index so that the result does not depend on how std::sort
// treats equal elements. Keys must not be NaN.
void ai_sort_by_key(std::vector<std::pair<std::size_t, float>>& entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return a.first < b.first;
  });
}

// ---------------------------------------------------------------------------------------------
// Strategy

BuildingKind ai_counter_kind(std::int32_t squares, std::int32_t circles, std::int32_t triangles) {
  if (triangles > std::max(squares, circles)) return BuildingKind::Squarracks;
  if (squares > std::max(circles, triangles)) return BuildingKind::Circhery;
  if (circles > std::max(squares, triangles)) return BuildingKind::Triables;
  // Reached when no type has a strict lead, as with 3, 3 and 1, or when nothing is seen at all.
  return BuildingKind::Squarracks;
}

// Steps round the cycle Squarracks, Triables, Circhery, so the result always differs from the
// argument.
BuildingKind ai_secondary_kind(BuildingKind primary) {
  switch (primary) {
    case BuildingKind::Squarracks:
      return BuildingKind::Triables;
    case BuildingKind::Circhery:
      return BuildingKind::Squarracks;
    case BuildingKind::Triables:
      return BuildingKind::Circhery;
    case BuildingKind::Hematite:
    case BuildingKind::ArrowTower:
      break;
  }
  raise_fault("ai: secondary kind of a non-producer");
}

// Price of going from `level` to the next one: base times level + 1, so weapon damage at level 2
// costs 200 * 3 = 600. HealingAura yields 0; the strategy phase requests it behind its own
// hematite threshold and does not ask for its price here.
std::int32_t ai_upgrade_price(UpgradeType type, std::uint32_t level) {
  std::int32_t base = 0;
  switch (type) {
    case UpgradeType::SpawnRate:
      base = 150;
      break;
    case UpgradeType::WeaponDamage:
    case UpgradeType::Armor:
      base = 200;
      break;
    case UpgradeType::MoveSpeed:
      base = 250;
      break;
    case UpgradeType::MiningRate:
      base = 100;
      break;
    case UpgradeType::HealingAura:
      break;
  }
  return wrapping_mul(base, static_cast<std::int32_t>(level + 1u));
}

void ai_phase_strategy(AiContext& ctx) {
  const Game& game = ctx.game;
  AiState& st = ctx.state;
  const AiView& v = ctx.view;
  const std::int32_t R = v.resources;
  const Tick tick = game.tick;
  const std::size_t own = v.own_units.size();

  // 1. Unit cap.
  const std::size_t cap = R >= kRichResources ? kRichUnitCap : kUnitCap;

  // 2. Strategy: a fixed opening, then a counter to what is seen, held for a while after each
  // change.
  BuildingKind primary = BuildingKind::Triables;
  bool both = false;
  if (tick <= kOpeningLastTick) {
    // The opening favours Triables alone; from tick 120 its secondary, Circhery, joins in if there
    // is hematite for it.
    both = tick >= 120 && R >= 400;
  } else {
    if (st.primary && tick < st.next_eval_tick) {
      primary = *st.primary;
    } else {
      std::array<std::int32_t, kUnitTypeCount> seen = {};
      for (const std::size_t i : v.visible_enemy_units) {
        // Indexed by the enum value, so the call below relies on UnitType listing squares, circles
        // and triangles in that order.
        ++seen[static_cast<std::size_t>(game.units[i].unit_type)];
      }
      primary = ai_counter_kind(seen[0], seen[1], seen[2]);
      // An empty optional differs from any kind, so the first evaluation always stores its result.
      // The hold starts on a change alone: a switch at tick 144 stands until 264, whereas an
      // unchanged answer leaves the timer expired and is checked again on the next acting call.
      if (st.primary != primary) {
        st.primary = primary;
        st.next_eval_tick = tick + kReevaluateAfter;
      }
    }
    both = R >= 400;
  }
  const BuildingKind secondary = ai_secondary_kind(primary);
  ctx.primary = primary;

  // 3. Under-army: fewer than three quarters of an average opponent's units.
  const float per_opponent = static_cast<float>(v.enemy_units.size()) / v.opponents;
  // Counts unseen units too. In a three-seat game with 80 foreign units the average is 40, so 29
  // own units are too few and 30 are enough. With no foreign units the flag stays false.
  const bool under_army = per_opponent > 0.0f && static_cast<float>(own) < 0.75f * per_opponent;

  // 4. Spawn toggles.
  std::array<bool, kUnitTypeCount> desired = {};
  // At the cap nothing is desired, so the loop below switches all producers off. With 320 units
  // that happens at 2499 hematite but not at 2500, where the larger cap applies.
  if (own < cap) {
    if (R >= kRichResources || under_army) {
      desired = {true, true, true};
    } else {
      desired[static_cast<std::size_t>(primary)] = true;
      if (both) desired[static_cast<std::size_t>(secondary)] = true;
    }
  }
  for (const std::size_t bi : v.own_buildings) {
    const Building& b = game.buildings[bi];
    // Must precede the lookup: `desired` has slots for the producer kinds alone, and other kinds
    // could index past its end.
    if (!is_producer(b.kind)) continue;
    if (!desired[static_cast<std::size_t>(b.kind)]) {
      // Toggles are sent just where the building's state differs from the wish, so a settled seat
      // issues none.
      if (b.spawn_toggle) ai_toggle_spawn(ctx, b.id, false);
    } else if (!b.spawn_toggle) {
      ai_toggle_spawn(ctx, b.id, true);
    }
  }

  // 5. Healing aura once enough units are hurt.
  const std::optional<std::size_t> hematite = first_own_building(ctx, BuildingKind::Hematite);
  if (hematite && R >= kHealingAuraResources &&
      level_of(game.buildings[*hematite], UpgradeType::HealingAura) == 0) {
    const PlayerBuffs& buffs = game.buffs[ctx.seat];
    std::int32_t hurt = 0;
    for (const std::size_t i : v.own_units) {
      const Unit& u = game.units[i];
      if (u.hp < unit_full_hp(buffs, u.unit_type)) ++hurt;
    }
    if (hurt >= kHealingAuraHurtUnits) {
      ai_upgrade(ctx, game.buildings[*hematite].id, UpgradeType::HealingAura);
    }
  }

  // 6. Upgrades: the build order while poor, bulk buying while rich; none while behind.
  if (under_army) return;
  if (R < kRichResources) {
    const std::optional<std::size_t> primary_b = first_own_building(ctx, primary);
    const std::optional<std::size_t> secondary_b = first_own_building(ctx, secondary);
    for (const BuildRow& row : kBuildOrder) {
      const std::optional<std::size_t> bi = row.building == BuildTarget::Hematite  ? hematite
                                            : row.building == BuildTarget::Primary ? primary_b
                                                                                   : secondary_b;
      if (!bi) continue;
      const Building& b = game.buildings[*bi];
      const std::uint32_t level = level_of(b, row.upgrade);
      if (level >= row.level_cap) continue;
      if (R < wrapping_add(ai_upgrade_price(row.upgrade, level), kBuildOrderReserve)) continue;
      // At most one build-order upgrade per call, from the first row that is both wanted and
      // affordable with the reserve.
      ai_upgrade(ctx, b.id, row.upgrade);
      return;
    }
    return;
  }
  // R does not fall as commands are queued, so `spent` keeps the purchases of this round from
  // claiming the same hematite twice.
  std::int32_t spent = 0;
  std::uint32_t bought = 0;
  if (hematite) {
    const Building& h = game.buildings[*hematite];
    const std::int32_t price =
        ai_upgrade_price(UpgradeType::MiningRate, level_of(h, UpgradeType::MiningRate));
    // Mining goes first, and no reserve is held back in bulk buying.
    if (R >= price) {
      ai_upgrade(ctx, h.id, UpgradeType::MiningRate);
      spent = price;
      bought = 1;
    }
  }
  for (const std::size_t bi : v.own_buildings) {
    const Building& b = game.buildings[bi];
    for (const UpgradeType t : bulk_list(b.kind)) {
      if (bought >= kBulkMaxUpgrades) return;
      const std::int32_t price = ai_upgrade_price(t, level_of(b, t));
      // An upgrade that is too dear is passed over and the next is tried. With R = 2500, mining at
      // 500, spawn rate at 300 and weapon damage at 600 leave 1100; armor at 200 is then the
      // fourth purchase and the limit ends the phase.
      if (wrapping_sub(R, spent) >= price) {
        ai_upgrade(ctx, b.id, t);
        spent = wrapping_add(spent, price);
        ++bought;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The decision

std::vector<PlayerCommand> simple_ai_decide(Game& game, Seat seat, AiState& state) {
  std::vector<PlayerCommand> out;
  // Returns before the seat check and the fog update, so off-beat ticks change nothing and a bad
  // seat raises its fault on acting ticks alone.
  if (game.tick % 4 != 0) return out;
  if (seat >= kMaxPlayers) raise_fault("simple_ai_decide: seat " + std::to_string(seat));
  // The AI decides from what its seat sees now, also when the game runs without fog.
  game.update_fow(seat);
  check_invariant(!game.fow_grids[seat].empty(), "simple_ai_decide: seat has no visible grid");
  build_view(game, seat, state.scratch);

  // Holds references to the scratch view, the grid and `out`, so the phases all work on the same
  // storage.
  AiContext ctx{
      game,   seat, state, state.scratch.view, state.scratch.grid, out, BuildingKind::Triables,
      Vec2{}, 0};
  // The order below is a priority order: the economy phases draw on free units, so whatever an
  // earlier phase has assigned is no longer available to them.
  ai_phase_strategy(ctx);
  ai_phase_retreat(ctx);
  ai_phase_group_upkeep(ctx);
  ai_phase_attack_target(ctx);
  ai_phase_group_orders(ctx);
  ai_phase_defence(ctx);
  ai_phase_scout(ctx);
  ai_phase_item_pickup(ctx);
  ai_phase_mining(ctx);
  // Runs after mining because assigned units at a node, or heading to it, count as cover. Run
  // earlier, it could send a capturer to a node whose miners had not yet been marked.
  ai_phase_capture(ctx);
  ai_phase_star_hunting(ctx);
  ai_phase_attack_launch(ctx);
  ai_phase_harass_launch(ctx);
  ai_phase_idle_units(ctx);
  return out;
}

}  // namespace kestavor
