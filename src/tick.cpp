/*
 * Advances the game by one tick, with Game::run_tick calling the other functions here in a fixed
 * order on one shared Game. Queued commands come first, then resource control, income and
 * production, then unit movement, star actions and combat. What combat leaves behind is settled
 * after that: eliminations, item drops and pickups, healing, new stars, the win check and scores.
 * The order is part of the result, because the phases share one random generator, one id counter
 * and the seats' hematite, and because grid indices refer to positions in the units vector.
 */
#include "tick.h"

#include <algorithm>
#include <cmath>

#include "combat.h"
#include "fault.h"
#include "game_commands.h"
#include "pathfinding.h"
#include "resource.h"
#include "score.h"
#include "star.h"
#include "tick_units.h"

namespace kestavor {

namespace {

// Unit orders considered per seat and tick from each queue.
constexpr std::size_t kExternalCommandCap = 24;
constexpr std::size_t kAiCommandCap = 80;

// Decides whether a seat earns income, is marked defeated, or counts as alive under
// DestroyMilitaryBuildings. A producer whose spawn_toggle is off still counts.
bool seat_has_producer(const Game& game, std::size_t seat) {
  return std::any_of(game.buildings.begin(), game.buildings.end(),
                     [seat](const Building& b) { return b.owner == seat && is_producer(b.kind); });
}

}  // namespace

// Level 0 gives 48 ticks. Level 2 gives 0.7 * 48 = 33.6, cut to 33, and a multiplier of 1.5 makes
// that 22. The factor stops falling at 0.3, and the final interval is at least 15 ticks whatever
// the multiplier.
std::uint32_t production_interval(std::uint32_t spawn_rate_level, float spawn_rate_mult) {
  const float reduced = 1.0f - 0.15f * static_cast<float>(spawn_rate_level);
  const float factor = reduced > 0.3f ? reduced : 0.3f;
  const std::uint32_t f = trunc_u32(factor * 48.0f);
  const float scaled = static_cast<float>(f) / spawn_rate_mult;
  return trunc_u32(scaled > 15.0f ? scaled : 15.0f);
}

std::int32_t production_charge(float cost_mult) { return trunc_i32(ceilf(cost_mult * 3.0f)); }

// Used for new units and as the cap for both regeneration and the healing aura, so all three agree
// on what full health is.
std::int32_t unit_full_hp(const PlayerBuffs& buffs, UnitType t) {
  const auto base = static_cast<float>(unit_base_hp(t));
  return trunc_i32(base * buffs.hp_mult[static_cast<std::size_t>(t)]);
}

void run_income(Game& game) {
  if (game.tick % 2 != 0) return;
  for (std::size_t s = 0; s < game.num_players; ++s) {
    // A seat without a producer gets nothing, not even its base income.
    if (!seat_has_producer(game, s)) continue;
    std::uint32_t mining = 0;
    for (const Building& b : game.buildings) {
      if (b.owner == s && b.kind == BuildingKind::Hematite)
        mining += b.upgrades[static_cast<std::size_t>(UpgradeType::MiningRate)];
    }
    // Levels add up over all the seat's Hematite buildings: two levels in total give 1.5, on one
    // building or two.
    const float m = 1.0f + 0.25f * static_cast<float>(mining);
    std::int32_t sum = 0;
    for (const ResourceNode& node : game.map.resource_nodes) {
      if (node.controlled_by != static_cast<Seat>(s)) continue;
      // Truncated per node and then raised to at least 1, so a node of richness 0.5 still pays 1,
      // while richness 3 at m = 1.25 pays 3.
      sum = wrapping_add(sum, std::max(trunc_i32(node.richness * m), 1));
    }
    // The item multiplier scales the node total and is truncated again; base_income is added
    // afterwards, unscaled.
    const std::int32_t income =
        trunc_i32(static_cast<float>(sum) * game.buffs[s].resource_rate_mult);
    game.hematite[s] =
        wrapping_add(game.hematite[s], wrapping_add(income, game.economy[s].base_income));
  }
}

void run_production(Game& game) {
  static constexpr Vec2 kProbes[8] = {{32.0f, 32.0f},   {32.0f, -32.0f}, {-32.0f, 32.0f},
                                      {-32.0f, -32.0f}, {32.0f, 0.0f},   {-32.0f, 0.0f},
                                      {0.0f, 32.0f},    {0.0f, -32.0f}};
  // Units are appended, so existing indices stay valid, and the new ones receive ids at the end in
  // building order. They are not in unit_grid, which run_tick builds before production.
  const std::size_t first_new = game.units.size();
  for (Building& b : game.buildings) {
    if (!b.spawn_toggle || !is_producer(b.kind)) continue;
    const std::size_t s = b.owner;
    check_invariant(s < kMaxPlayers, "building owner out of range");
    // The building kind doubles as the unit type and the index into spawn_rate_mult, so each
    // producer kind must have the same number as the unit it makes.
    const auto t = static_cast<std::size_t>(b.kind);
    const std::int32_t charge = production_charge(game.economy[s].cost_mult);
    // Too little hematite pauses progress without losing it, even on a step that would charge
    // nothing.
    if (game.hematite[s] < charge) continue;
    // Paid in instalments on odd progress values. An interval of 48 has 24 of them, so at a charge
    // of 3 the unit costs 72; an interval of 15 has 7 and costs 21. Faster production therefore
    // also makes units cheaper.
    if (b.spawn_progress % 2 == 1) game.hematite[s] = wrapping_sub(game.hematite[s], charge);
    b.spawn_progress += 1;
    const std::uint32_t interval =
        production_interval(b.upgrades[static_cast<std::size_t>(UpgradeType::SpawnRate)],
                            game.buffs[s].spawn_rate_mult[t]);
    if (b.spawn_progress < interval) continue;
    b.spawn_progress = 0;

    Vec2 spawn{};
    bool found = false;
    // The diagonal offsets are tried before the straight ones and the first walkable point wins.
    // Other units standing there are not considered.
    for (const Vec2 off : kProbes) {
      const Vec2 p{b.pos.x + off.x, b.pos.y + off.y};
      if (is_walkable_at(game.map, p)) {
        spawn = p;
        found = true;
        break;
      }
    }
    if (!found) spawn = nearest_walkable_point(game.map, b.pos.x, b.pos.y);

    Unit u;
    u.unit_type = static_cast<UnitType>(t);
    u.hp = unit_full_hp(game.buffs[s], u.unit_type);
    u.facing = atan2f(spawn.y - b.pos.y, spawn.x - b.pos.x) - kHalfPi;
    u.pos = spawn;
    u.prev_pos = spawn;
    u.owner = static_cast<Seat>(s);
    game.units.push_back(u);
  }
  for (std::size_t i = first_new; i < game.units.size(); ++i) {
    game.units[i].id = game.next_id;
    game.next_id += 1;
  }
}

void collect_shot_requests(Game& game) {
  CombatScratch& c = game.combat;
  c.shots.clear();
  c.any_target = false;
  for (std::size_t i = 0; i < game.units.size(); ++i) {
    Unit& u = game.units[i];
    // Set for units of every type, so it has to come before the Circle filter.
    if (u.target_id) c.any_target = true;
    if (u.unit_type != UnitType::Circle) continue;
    // Counting down before the test lets a cooldown of 1 reach 0 and fire in the same tick.
    if (u.attack_cooldown != 0) u.attack_cooldown -= 1;
    if (u.attack_cooldown != 0) continue;
    // A Circle under a plain move order holds its fire unless it has a target or is attack-moving.
    // Its cooldown has still run down, so it is ready when the move ends.
    if (u.dest && !u.target_id && !u.attack_moving) continue;
    // The request stores the unit's index, so units must not be removed or reordered before the
    // shots are handled.
    c.shots.push_back(ShotRequest{i, u.pos, 12, u.owner, u.target_id});
  }
}

void run_elimination(Game& game) {
  // The list serves only as a trigger: once it is not empty, every undefeated seat is checked, not
  // just the one that lost a building.
  if (game.combat.destroyed_military.empty()) return;
  game.combat.destroyed_military.clear();
  for (std::size_t s = 0; s < game.num_players; ++s) {
    if (game.defeated[s] || seat_has_producer(game, s)) continue;
    game.defeated[s] = true;
    game.eliminated_at[s] = game.tick;
  }
}

std::vector<DeadStar> collect_dead_stars(const std::vector<Star>& stars) {
  std::vector<DeadStar> dead;
  for (const Star& st : stars) {
    if (st.hp <= 0) dead.push_back({st.pos, st.tier});
  }
  return dead;
}

void drop_dead_star_items(Game& game) {
  // Position and tier are copied before the stars are erased, since the rolls still need them.
  // Rolling in list order keeps the random draws and item ids repeatable.
  const std::vector<DeadStar> dead = collect_dead_stars(game.stars);
  if (dead.empty()) return;
  std::erase_if(game.stars, [](const Star& st) { return st.hp <= 0; });
  for (const DeadStar& d : dead) {
    const Item item = roll_item(d.tier, game.rng);
    game.dropped_items.push_back(DroppedItem{item.effect, game.next_id, d.pos, item.rarity});
    game.next_id += 1;
  }
}

void grant_pending_hematite(Game& game) {
  for (std::size_t s = 0; s < game.num_players; ++s) {
    PlayerBuffs& b = game.buffs[s];
    if (b.pending_hematite > 0) {
      game.hematite[s] = wrapping_add(game.hematite[s], b.pending_hematite);
      b.pending_hematite = 0;
    }
  }
}

// Runs every 30 ticks and caps at full health: 97 of 100 with a regeneration of 5 becomes 100. A
// unit already above its full value is left as it is.
void run_regeneration(Game& game) {
  if (game.tick % 30 != 0) return;
  for (Unit& u : game.units) {
    check_invariant(u.owner < kMaxPlayers, "unit owner out of range");
    const PlayerBuffs& b = game.buffs[u.owner];
    const std::int32_t r = b.health_regen;
    if (r <= 0) continue;
    const std::int32_t full = unit_full_hp(b, u.unit_type);
    if (u.hp < full) u.hp = std::min(full, wrapping_add(u.hp, r));
  }
}

// The centre is the average position of all the owner's buildings except ArrowTowers, not the
// place of the upgraded Hematite. Buildings at (0, 0) and (200, 0) give (100, 0). Each upgraded
// Hematite adds an entry, so one seat can have several equal centres.
std::vector<AuraCentre> collect_aura_centres(const std::vector<Building>& buildings) {
  std::vector<AuraCentre> centres;
  for (const Building& h : buildings) {
    if (h.kind != BuildingKind::Hematite ||
        h.upgrades[static_cast<std::size_t>(UpgradeType::HealingAura)] == 0)
      continue;
    float sx = 0.0f;
    float sy = 0.0f;
    std::uint32_t count = 0;
    for (const Building& b : buildings) {
      if (b.owner != h.owner || b.kind == BuildingKind::ArrowTower) continue;
      sx += b.pos.x;
      sy += b.pos.y;
      ++count;
    }
    const auto n = static_cast<float>(count);  // at least 1: the Hematite itself
    centres.push_back({h.owner, {sx / n, sy / n}});
  }
  return centres;
}

void run_healing_aura(Game& game) {
  if (game.tick % 24 != 0) return;
  const std::vector<AuraCentre> centres = collect_aura_centres(game.buildings);
  if (centres.empty()) return;
  for (Unit& u : game.units) {
    for (const AuraCentre& c : centres) {
      if (c.owner != u.owner) continue;
      // 14400 is 120 squared.
      if (!(dist_sq(u.pos, c.pos) <= 14400.0f)) continue;
      check_invariant(u.owner < kMaxPlayers, "unit owner out of range");
      if (u.hp < unit_full_hp(game.buffs[u.owner], u.unit_type)) u.hp = wrapping_add(u.hp, 1);
      // Ends at the first centre in range, so a unit gains at most 1 point per pass however many
      // centres cover it.
      break;
    }
  }
}

void run_star_spawn(Game& game) {
  // Tick 0 is also a multiple of 1200 and has to be excluded by name.
  if (game.tick % 1200 != 0 || game.tick == 0) return;
  const Map& map = game.map;
  // Keeps a margin of 100 on every side; a world 1000 wide leaves a span of 800 starting at 100.
  const float span_x = (map.world_width - 100.0f) - 100.0f;
  const float span_y = (map.world_height - 100.0f) - 100.0f;
  check_invariant(span_x > 0.0f && span_y > 0.0f, "cannot sample empty range");
  // Each attempt draws two numbers even if the point is then rejected, and the tier is drawn once
  // a point is accepted. Changing the order of the tests or draws changes all later random
  // results. If all 50 attempts fail, no star appears this time.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const float u1 = game.rng.next_f32();
    const float u2 = game.rng.next_f32();
    const Vec2 p{100.0f + span_x * u1, 100.0f + span_y * u2};
    const std::int32_t col = map.col_of(p.x);
    const std::int32_t row = map.row_of(p.y);
    if (!map.in_grid_not_mountain(col, row)) continue;
    // Rejects points less than 400 from a spawn position, as 160000 is 400 squared.
    const bool near_spawn = std::any_of(map.spawn_positions.begin(), map.spawn_positions.end(),
                                        [p](Vec2 sp) { return dist_sq(p, sp) < 160000.0f; });
    if (near_spawn) continue;
    const std::uint32_t v = game.rng.below(10);
    // Of the values 0 to 9, six give Weak, three Medium and one Strong.
    const StarTier tier = v < 6 ? StarTier::Weak : v < 9 ? StarTier::Medium : StarTier::Strong;
    game.stars.push_back(make_star(p, tier, game.next_id));
    game.next_id += 1;
    return;
  }
}

void run_win_check(Game& game) {
  if (game.win_condition == WinCondition::Never) return;
  std::size_t alive_count = 0;
  Seat last_alive = 0;
  for (std::size_t s = 0; s < game.num_players; ++s) {
    bool alive = false;
    if (game.win_condition == WinCondition::DestroyMilitaryBuildings) {
      alive = seat_has_producer(game, s);
    } else {
      alive = std::any_of(game.units.begin(), game.units.end(),
                          [s](const Unit& u) { return u.owner == s; });
      // Keeps the first tick on which the seat had no units; later checks do not overwrite it.
      if (!alive && !game.eliminated_at[s]) game.eliminated_at[s] = game.tick;
    }
    if (alive) {
      ++alive_count;
      last_alive = static_cast<Seat>(s);
    }
  }
  // Two or more living seats leave the outcome unchanged. None alive, as when the last seats fall
  // in the same tick, is a draw.
  if (alive_count == 1) game.outcome = GameOutcome::winner(last_alive);
  if (alive_count == 0) game.outcome = GameOutcome::draw();
}

void Game::run_tick() {
  // End check: a finished game changes nothing, not even its queues.
  if (!outcome.is_in_progress()) return;

  // Command application: external queue first, then the AI queue. Units are looked up by id
  // only on ticks with commands. The queues get their storage back, emptied, so that queuing
  // for the next tick does not allocate it again.
  {
    // The queues are swapped out before they are applied, so a command queued meanwhile lands in
    // the member queue and waits for the next tick. The old storage is handed back below only if
    // that queue is still empty, so such a command is not lost.
    std::vector<PlayerCommand> external;
    std::vector<PlayerCommand> from_ai;
    external.swap(commands);
    from_ai.swap(ai_commands);
    if (!external.empty() || !from_ai.empty()) {
      prepare_unit_lookup(*this);
      apply_commands(external, kExternalCommandCap);
      apply_commands(from_ai, kAiCommandCap);
    }
    external.clear();
    from_ai.clear();
    if (commands.empty()) commands.swap(external);
    if (ai_commands.empty()) ai_commands.swap(from_ai);
  }

  // Control of the nodes is worked out from this grid and must be settled before run_income reads
  // controlled_by.
  unit_grid.rebuild_units(units);
  update_resource_control(map.resource_nodes, units, unit_grid);
  run_income(*this);
  run_production(*this);

  // Combat sets this flag near the end of a tick, so a destroyed building leaves these grids and
  // the flow fields on the next one.
  if (buildings_dirty) {
    rebuild_building_grid(map, buildings);
    flow_fields.clear();
    building_spatial_grid.rebuild(buildings);
    buildings_dirty = false;
  }
  rebuild_upgrade_table(upgrade_table, buildings, num_players);

  // Unstick, targets, acquisition, flow goals, movement, separation, push-out.
  run_unit_phases(*this);

  // Stars act on the units as they stand after movement.
  star_leash(stars, units, unit_grid_moved);
  // Follows the leash so that a star released this tick already starts for home.
  star_move(stars, units, map, unit_grid_moved);
  star_melee(stars, units, tick, map, unit_grid_moved);
  star_volley(stars, units, projectiles, map, unit_grid_moved);
  star_pulse(stars, units, tick, unit_grid_moved);

  collect_shot_requests(*this);

  // Combat: Circle volleys (the only draws before the drops), towers, projectiles, melee.
  {
    // Only the number of buildings is compared, which relies on combat not adding any while it
    // removes others.
    const std::size_t buildings_before = buildings.size();
    fire_circles(units, buildings, stars, buffs, upgrade_table, projectiles, unit_grid_moved,
                 building_spatial_grid, map, rng, combat);
    fire_towers(buildings, units, projectiles, map, buffs, unit_grid_moved, combat);
    advance_projectiles(projectiles, units, buildings, stars, buffs, upgrade_table, tick,
                        unit_grid_moved, building_spatial_grid, combat, map);
    resolve_melee(units, buildings, stars, buffs, upgrade_table, tick, unit_grid_moved, combat,
                  map);
    if (buildings.size() != buildings_before) buildings_dirty = true;
  }

  run_elimination(*this);
  // Drops, pickup and grant run in this order so that hematite from a star killed this tick can be
  // collected and paid out in the same tick.
  drop_dead_star_items(*this);
  pickup_dropped_items(dropped_items, units, buffs);
  grant_pending_hematite(*this);
  run_regeneration(*this);
  run_healing_aura(*this);
  run_star_spawn(*this);
  run_win_check(*this);
  update_scores_and_leader(*this);

  // Raised before the checksum, so each entry carries the number of completed ticks, the first
  // being 24.
  tick += 1;
  if (checksums && tick % 24 == 0) checksums->push_back({tick, checksum()});
}

}  // namespace kestavor
