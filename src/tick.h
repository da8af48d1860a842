// The tick's own phases: economy, production, Circle shot
// requests, elimination, drops, periodic effects, star spawns and the win check. Game::run_tick
// calls them in its fixed order together with the unit, star and combat phases of the other
// modules; each is exposed here so that it can be exercised alone.
#pragma once

#include <vector>

#include "game.h"

namespace kestavor {

// Production interval in ticks for a SpawnRate level and spawn-rate multiplier.
std::uint32_t production_interval(std::uint32_t spawn_rate_level, float spawn_rate_mult);
// The charge production takes on every second progress step (and a switch-off pays back):
// ceil(3 * cost_mult), saturating.
std::int32_t production_charge(float cost_mult);
// Full hit points of a unit of the owner's type with the owner's hp multiplier.
std::int32_t unit_full_hp(const PlayerBuffs& buffs, UnitType t);

// A star that died this tick: where it stood and its tier, for its drop.
struct DeadStar {
  Vec2 pos;
  StarTier tier = StarTier::Weak;
};
// Every star with hp <= 0, in list order.
std::vector<DeadStar> collect_dead_stars(const std::vector<Star>& stars);

// The centre of one seat's healing aura: the mean position of the owner's non-tower buildings.
struct AuraCentre {
  Seat owner = 0;
  Vec2 pos;
};
// One centre per Hematite building with the HealingAura upgrade, in list order.
std::vector<AuraCentre> collect_aura_centres(const std::vector<Building>& buildings);

void run_income(Game& game);
void run_production(Game& game);
void collect_shot_requests(Game& game);
void run_elimination(Game& game);
void drop_dead_star_items(Game& game);
void grant_pending_hematite(Game& game);
void run_regeneration(Game& game);
void run_healing_aura(Game& game);
void run_star_spawn(Game& game);
void run_win_check(Game& game);

}  // namespace kestavor
