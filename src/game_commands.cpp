// Command queues and command application. Queuing takes a list whole (recording it first while
// the game records); applying walks one list in order with a per-seat cap on unit orders and
// writes the orders into unit and building records. A command that names nothing of its seat
// changes nothing; a unit order of a seat in the game uses up a place under the cap all the
// same, so a flood of bogus orders cannot push real ones past the cap unnoticed.
#include "game_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <variant>
#include <vector>

#include "fault.h"
#include "game.h"
#include "numeric.h"
#include "pathfinding.h"
#include "tick.h"

namespace kestavor {

void rebuild_unit_index(Game& game) {
  game.unit_index.clear();
  for (std::size_t i = 0; i < game.units.size(); ++i) game.unit_index[game.units[i].id] = i;
  game.unit_ids_searched = false;
}

void prepare_unit_lookup(Game& game) {
  if (!ids_increasing(game.units)) {
    rebuild_unit_index(game);
    return;
  }
  if (!game.unit_index.empty()) game.unit_index.clear();
  game.unit_ids_searched = true;
}

FormationGrid FormationGrid::of(std::size_t n) {
  FormationGrid g;
  if (n == 0) return g;
  g.cols = trunc_usize(ceilf(sqrtf(static_cast<float>(n))));
  const std::size_t rows = n / g.cols + (n % g.cols != 0 ? 1 : 0);
  g.half_x = static_cast<float>(g.cols - 1) * 0.5f;
  g.half_y = static_cast<float>(rows - 1) * 0.5f;
  return g;
}

Vec2 FormationGrid::slot(std::size_t i) const {
  check_invariant(cols > 0, "formation slot of an empty group");
  const float col = static_cast<float>(i % cols);
  const float row = static_cast<float>(i / cols);
  return {(col - half_x) * 20.0f, (row - half_y) * 20.0f};
}

std::vector<Vec2> formation_offsets(std::size_t n) {
  const FormationGrid grid = FormationGrid::of(n);
  std::vector<Vec2> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(grid.slot(i));
  return out;
}

namespace {

// A target on Mountain or outside the grid is moved to the nearest usable point. Truncation
// puts -cell_size < x < 0 into column 0, so such a target stays where it is.
Vec2 snap_target(const Map& map, Vec2 target) {
  const std::int32_t col = map.col_of(target.x);
  const std::int32_t row = map.row_of(target.y);
  if (!map.in_grid_not_mountain(col, row)) {
    return nearest_non_mountain_point(map, target.x, target.y);
  }
  return target;
}

// The index in units of the unit with this id, found as prepare_unit_lookup arranged, or none.
std::optional<std::size_t> find_unit(const Game& g, EntityId id) {
  if (g.unit_ids_searched) return search_increasing_ids(g.units, id);
  const auto it = g.unit_index.find(id);
  if (it == g.unit_index.end()) return std::nullopt;
  check_invariant(it->second < g.units.size(), "unit index out of range");
  return it->second;
}

// The issuing seat's unit with this id, or null.
Unit* seat_unit(Game& g, Seat seat, EntityId id) {
  const std::optional<std::size_t> i = find_unit(g, id);
  if (!i) return nullptr;
  Unit& u = g.units[*i];
  return u.owner == seat ? &u : nullptr;
}

// The issuing seat's building with this id (first match in list order), or null.
Building* seat_building(Game& g, Seat seat, EntityId id) {
  for (Building& b : g.buildings) {
    if (b.id == id && b.owner == seat) return &b;
  }
  return nullptr;
}

void clear_orders(Unit& u) {
  u.dest.reset();
  u.target_id.reset();
  u.return_pos.reset();
  u.patrol_point.reset();
  u.formation_offset.reset();
  u.attack_moving = false;
}

void move_to(Unit& u, Vec2 dest, bool attack_moving) {
  clear_orders(u);
  u.dest = dest;
  u.attack_moving = attack_moving;
}

// Calls f(unit, k) for every unit of the seat named in ids, walking units in list order, each
// unit once however often it is named; k counts the units matched so far. Membership is marked
// per unit index found by id, so the cost is ids times one lookup plus units.
template <typename F>
void for_each_named_unit(Game& g, Seat seat, const std::vector<EntityId>& ids, F&& f) {
  if (ids.empty()) return;
  std::vector<std::uint8_t> named(g.units.size(), 0);
  bool any = false;
  for (EntityId id : ids) {
    const std::optional<std::size_t> i = find_unit(g, id);
    if (!i || g.units[*i].owner != seat) continue;
    named[*i] = 1;
    any = true;
  }
  if (!any) return;
  std::size_t k = 0;
  for (std::size_t i = 0; i < g.units.size(); ++i) {
    if (named[i] == 0) continue;
    f(g.units[i], k);
    ++k;
  }
}

// Group move: every named unit of the seat goes to the snapped centre, each with its own slot
// of the grid for the whole id list (duplicates and ids naming nothing included).
void group_move(Game& g, Seat seat, const std::vector<EntityId>& ids, Vec2 target,
                bool attack_moving) {
  const Vec2 dest = snap_target(g.map, target);
  const FormationGrid grid = FormationGrid::of(ids.size());
  for_each_named_unit(g, seat, ids, [&](Unit& u, std::size_t k) {
    move_to(u, dest, attack_moving);
    u.formation_offset = grid.slot(k);
  });
}

// The enemy unit, enemy building or star (in that order) an AttackUnit names, as (id, pos).
std::optional<std::pair<EntityId, Vec2>> resolve_attack_target(const Game& g, Seat seat,
                                                               EntityId target_id) {
  if (const std::optional<std::size_t> i = find_unit(g, target_id)) {
    const Unit& u = g.units[*i];
    if (u.owner != seat) return std::make_pair(u.id, u.pos);
  }
  for (const Building& b : g.buildings) {
    if (b.id == target_id && b.owner != seat) return std::make_pair(b.id, b.pos);
  }
  for (const Star& s : g.stars) {
    if (s.id == target_id) return std::make_pair(s.id, s.pos);
  }
  return std::nullopt;
}

bool upgrade_allowed(BuildingKind kind, UpgradeType up) {
  switch (kind) {
    case BuildingKind::Squarracks:
    case BuildingKind::Triables:
      return up == UpgradeType::SpawnRate || up == UpgradeType::WeaponDamage ||
             up == UpgradeType::Armor || up == UpgradeType::MoveSpeed;
    case BuildingKind::Circhery:
      return up == UpgradeType::SpawnRate || up == UpgradeType::WeaponDamage ||
             up == UpgradeType::Armor;
    case BuildingKind::Hematite:
      return up == UpgradeType::MiningRate || up == UpgradeType::HealingAura;
    case BuildingKind::ArrowTower:
      return false;
  }
  return false;
}

// Price of the next level before the seat's multiplier, or none when the upgrade cannot be
// bought at this level (HealingAura has a single level).
std::optional<std::int32_t> upgrade_base_price(UpgradeType up, std::uint32_t level) {
  const std::int32_t steps = wrapping_add(static_cast<std::int32_t>(level), 1);
  switch (up) {
    case UpgradeType::SpawnRate:
      return wrapping_mul(150, steps);
    case UpgradeType::WeaponDamage:
    case UpgradeType::Armor:
      return wrapping_mul(200, steps);
    case UpgradeType::MoveSpeed:
      return wrapping_mul(250, steps);
    case UpgradeType::MiningRate:
      return wrapping_mul(100, steps);
    case UpgradeType::HealingAura:
      if (level != 0) return std::nullopt;
      return 500;
  }
  return std::nullopt;
}

void carry_out(Game& g, Seat seat, const MoveUnit& c) {
  const Vec2 dest = snap_target(g.map, c.target);
  if (Unit* u = seat_unit(g, seat, c.unit_id)) move_to(*u, dest, /*attack_moving=*/false);
}

void carry_out(Game& g, Seat seat, const AttackMove& c) {
  const Vec2 dest = snap_target(g.map, c.target);
  if (Unit* u = seat_unit(g, seat, c.unit_id)) move_to(*u, dest, /*attack_moving=*/true);
}

void carry_out(Game& g, Seat seat, const Patrol& c) {
  const Vec2 dest = snap_target(g.map, c.target);
  if (Unit* u = seat_unit(g, seat, c.unit_id)) {
    const Vec2 here = u->pos;
    move_to(*u, dest, /*attack_moving=*/true);
    u->patrol_point = here;
  }
}

void carry_out(Game& g, Seat seat, const AttackUnit& c) {
  const auto target = resolve_attack_target(g, seat, c.target_id);
  if (!target) return;
  Unit* u = seat_unit(g, seat, c.unit_id);
  if (u == nullptr) return;
  u->dest = target->second;
  u->attack_moving = true;
  u->target_id = target->first;
  u->formation_offset.reset();
}

void carry_out(Game& g, Seat seat, const HaltUnit& c) {
  if (Unit* u = seat_unit(g, seat, c.unit_id)) clear_orders(*u);
}

void carry_out(Game& g, Seat seat, const HaltGroup& c) {
  for_each_named_unit(g, seat, c.unit_ids, [](Unit& u, std::size_t) { clear_orders(u); });
}

void carry_out(Game& g, Seat seat, const AttackMoveGroup& c) {
  group_move(g, seat, c.unit_ids, c.target, /*attack_moving=*/true);
}

void carry_out(Game& g, Seat seat, const MoveGroup& c) {
  group_move(g, seat, c.unit_ids, c.target, /*attack_moving=*/false);
}

void carry_out(Game& g, Seat seat, const SetStance& c) {
  if (Unit* u = seat_unit(g, seat, c.unit_id)) u->stance = c.stance;
}

void carry_out(Game& g, Seat seat, const SetSpacing& c) {
  if (Unit* u = seat_unit(g, seat, c.unit_id)) u->spacing = c.spacing;
}

// Switching production off pays back the charges already made for the unit in progress: one
// charge of ceil(3 * cost_mult) for every second progress step.
void carry_out(Game& g, Seat seat, const ToggleSpawn& c) {
  Building* b = seat_building(g, seat, c.building_id);
  if (b == nullptr || !is_producer(b->kind)) return;
  b->spawn_toggle = c.on;
  if (!c.on && b->spawn_progress > 0) {
    const std::int32_t charge = production_charge(g.economy[seat].cost_mult);
    const std::int32_t paid = static_cast<std::int32_t>(b->spawn_progress / 2);
    g.hematite[seat] = wrapping_add(g.hematite[seat], wrapping_mul(paid, charge));
    b->spawn_progress = 0;
  }
}

void carry_out(Game& g, Seat seat, const Upgrade& c) {
  Building* b = seat_building(g, seat, c.building_id);
  if (b == nullptr || !upgrade_allowed(b->kind, c.upgrade)) return;
  std::uint32_t& level = b->upgrades[static_cast<std::size_t>(c.upgrade)];
  const std::optional<std::int32_t> price = upgrade_base_price(c.upgrade, level);
  if (!price) return;
  const std::int32_t cost =
      trunc_i32(ceilf(static_cast<float>(*price) * g.economy[seat].cost_mult));
  if (g.hematite[seat] < cost) return;
  g.hematite[seat] = wrapping_sub(g.hematite[seat], cost);
  level += 1;
}

// A seat may only remove itself. Its projectiles, hematite and the stars stay; the tick's
// elimination and win checks see a seat with nothing left.
void carry_out(Game& g, Seat seat, const EliminatePlayer& c) {
  if (c.player != seat) return;
  std::erase_if(g.buildings, [seat](const Building& b) { return b.owner == seat; });
  std::erase_if(g.units, [seat](const Unit& u) { return u.owner == seat; });
  g.buildings_dirty = true;
  if (!g.eliminated_at[seat]) g.eliminated_at[seat] = g.tick;
  prepare_unit_lookup(g);
}

void queue_into(std::vector<PlayerCommand>& queue, std::optional<std::vector<Frame>>& frames,
                Tick tick, const std::vector<PlayerCommand>& list) {
  if (frames && !list.empty()) frames->push_back(Frame{tick, list});
  queue.insert(queue.end(), list.begin(), list.end());
}

}  // namespace

void Game::queue_commands(const std::vector<PlayerCommand>& list) {
  queue_into(commands, recorded_frames, tick, list);
}

void Game::queue_ai_commands(const std::vector<PlayerCommand>& list) {
  queue_into(ai_commands, recorded_frames, tick, list);
}

void Game::apply_commands(const std::vector<PlayerCommand>& list, std::size_t cap) {
  check_invariant(num_players <= kMaxPlayers, "seat count above the seat limit");
  std::array<std::size_t, kMaxPlayers> counted = {};
  for (const PlayerCommand& pc : list) {
    const Seat seat = pc.player;
    if (seat >= num_players) continue;
    if (is_unit_order(pc.command)) {
      if (counted[seat] >= cap) continue;
      counted[seat] += 1;
    }
    std::visit([this, seat](const auto& c) { carry_out(*this, seat, c); }, pc.command);
  }
}

}  // namespace kestavor
