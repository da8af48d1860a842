// The unit phases of the tick: everything that picks targets for units and moves them. They run
// after the per-seat upgrade table is built and before the stars act, in the order of the
// functions below (run_unit_phases calls all of them).
//
// Reads: the map (terrain, building_grid, sizes), buildings, stars, buffs (speed_mult), the
// upgrade table, unit_grid (the grid rebuilt after commands), flow_scratch, mountain_distance.
// Writes: units (positions, facings, orders, swing_ticks), attack_move_goals (kept across ticks,
// addressed by unit index), the flow-field cache, unit_grid_moved, and the Game's per-tick
// scratch lists (goal_cells, goal_counts, acquisitions, engaged, pushes, separation_cells),
// which are refilled every tick and never allocate per unit once warm.
//
// Every phase walks `units` in list order; every order that can reach the state is a sort with
// a full tie-break, never a hash container's order.
#pragma once

#include <cstddef>
#include <vector>

#include "game.h"

namespace kestavor {

// Base walking speeds in world units per tick, by UnitType.
inline constexpr float kSquareSpeed = 1.5f;
inline constexpr float kCircleSpeed = 1.875f;
inline constexpr float kTriangleSpeed = 3.125f;
// Separation masses by UnitType: the heavier unit of a pair moves less.
inline constexpr float kSquareMass = 100.0f;
inline constexpr float kCircleMass = 60.0f;
inline constexpr float kTriangleMass = 150.0f;

// The cache may grow past this before it is pruned to the goal cells in use.
inline constexpr std::size_t kFlowFieldCacheLimit = 300;
// New flow fields built per tick at most.
inline constexpr std::size_t kFlowFieldBuildsPerTick = 6;
// Pruned fields kept for reuse at most.
inline constexpr std::size_t kRetiredFlowFieldLimit = 128;

float unit_base_speed(UnitType t);
float unit_mass(UnitType t);

// The cell of the point when walkable, else the nearest walkable cell.
CellCoord goal_cell_of(const Map& map, Vec2 point);
// The slot point of a group move: dest + offset, each coordinate clamped to the world.
Vec2 formation_slot_point(const Map& map, Vec2 dest, Vec2 offset);
// One tick's walking distance of a unit: base speed, the owner's speed buff, its MoveSpeed
// upgrade level, and the slope penalty of the cell it stands on.
float unit_step_length(const Game& game, const Unit& unit);

// Drops every field whose goal cell is not in `goal_cells` (sorted ascending by column, row).
void prune_flow_field_cache(FlowFieldCache& cache, const std::vector<CellCoord>& goal_cells);
// The separation impulse of units a and b with pair radius r (r2 = r * r), added to `pushes`.
void push_apart(const std::vector<Unit>& units, std::vector<Vec2>& pushes, float r2, float r,
                std::size_t a, std::size_t b);

// Moves units off mountains and out of building footprints; records prev_pos, counts down
// swing_ticks.
void run_unstick(Game& game);
// Points units at their targets' positions; a unit whose target is gone walks back to where it
// acquired it. Does nothing unless some unit has a target.
void track_targets(Game& game);
// Idle attack-stance units of the tick's parity pick the nearest enemy unit in range.
void auto_acquire(Game& game);
// Attack-moving units of the tick's parity head for the nearest enemy unit or building within
// 100; resizes attack_move_goals to the unit count.
void attack_move_acquire(Game& game);
// Collects the goal cells in use, prunes the cache when it is over its limit and builds up to
// kFlowFieldBuildsPerTick missing fields, most demanded cells first.
void update_flow_goals(Game& game);
// Engaged flags, one step along the flow fields for every unit free to move, arrival, and the
// steering away from mountain edges.
void engage_and_move(Game& game);
// Separation of nearby units, push-out from buildings and stars, applying the pushes, the
// second unstick and the rebuild of unit_grid_moved.
void separate_and_push(Game& game);

// The seven unit phases above, in order.
void run_unit_phases(Game& game);

}  // namespace kestavor
