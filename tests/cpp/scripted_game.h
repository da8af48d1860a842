// Scripted orders shared by the whole-game tests and benchmarks: every producer switched on,
// and waves in which every seat's units attack-move on the next seat's spawn point.
#pragma once

#include <vector>

#include "game.h"
#include "map.h"

namespace kestavor {

// Every seat's units attack-move toward the next seat's spawn point, shifted by offset_x.
inline std::vector<PlayerCommand> attack_wave(const Game& g, float offset_x = 0.0f) {
  std::vector<PlayerCommand> list;
  for (std::size_t seat = 0; seat < g.num_players; ++seat) {
    AttackMoveGroup group;
    const Vec2 goal = spawn_position(g.map, (seat + 1) % g.num_players);
    group.target = {goal.x + offset_x, goal.y};
    for (const Unit& u : g.units)
      if (u.owner == seat) group.unit_ids.push_back(u.id);
    if (!group.unit_ids.empty()) list.push_back({static_cast<Seat>(seat), group});
  }
  return list;
}

inline std::vector<PlayerCommand> all_producers_on(const Game& g) {
  std::vector<PlayerCommand> list;
  for (const Building& b : g.buildings)
    if (is_producer(b.kind)) list.push_back({b.owner, ToggleSpawn{b.id, true}});
  return list;
}

// The standard script for one tick: producers on at tick 0, a wave every `every` ticks after.
inline void queue_standard_script(Game& g, Tick every = 300, float offset_x = 0.0f) {
  std::vector<PlayerCommand> list;
  if (g.tick == 0) list = all_producers_on(g);
  if (g.tick > 0 && g.tick % every == 0) list = attack_wave(g, offset_x);
  if (!list.empty()) g.queue_commands(list);
}

}  // namespace kestavor
