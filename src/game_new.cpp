// Full construction of a Game: generate the map, build the game on it, apply the scenario.
// Kept apart from game.cpp so that code using only Game::from_map does not pull in map
// generation.
#include <algorithm>
#include <utility>

#include "game.h"

namespace kestavor {

Game Game::create(std::uint64_t seed, std::size_t num_players, const TerrainConfig& terrain,
                  const ScenarioConfig& scenario, float world_width, float world_height) {
  const std::size_t n = std::clamp<std::size_t>(num_players, 2, kMaxPlayers);
  Map map = generate_map(seed, n, terrain, world_width, world_height);
  Game game = Game::from_map(std::move(map), seed);
  game.apply_scenario(scenario);
  return game;
}

}  // namespace kestavor
