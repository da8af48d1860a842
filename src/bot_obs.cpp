/*
 * Turns a live Game into one seat's observation and writes that observation as JSON. build_bot_obs
 * wraps the seat's fog grid in a FogView, then runs a collector over each entity list; a collector
 * pairs a filter with a row converter and hands both to collect. The finished BotGameObs holds
 * copied values, so it can be serialized after the Game has moved on. Owner-only columns are added
 * by the own_* converters on top of the enemy_* ones, which keeps the shared columns in one place.
 * Serializing is a separate step that reads the rows and not the Game.
 */
#include "bot_obs.h"

#include "fault.h"
#include "game.h"
#include "json.h"
#include "numeric.h"

namespace kestavor {
namespace {

// Units of two seats within this radius of a node make it contested (boundary included).
constexpr float kContestRadius = 120.0f;

// Upper bounds of one row's JSON text, used to reserve the output once per observation.
constexpr std::size_t kFixedJsonBytes = 384;
constexpr std::size_t kUnitJsonBytes = 320;
constexpr std::size_t kBuildingJsonBytes = 288;
constexpr std::size_t kNodeJsonBytes = 112;
constexpr std::size_t kStarJsonBytes = 128;
constexpr std::size_t kItemJsonBytes = 160;
// An unsigned 32-bit score has at most 10 digits, as in 4294967295, and the comma after it makes
// 11.
constexpr std::size_t kScoreJsonBytes = 11;

// Bots receive the enumerator's number itself, so reordering UnitType changes the meaning of the
// output.
std::uint8_t code(UnitType t) { return static_cast<std::uint8_t>(t); }

// Row cannot be deduced from the arguments and has to be named at the call. An empty list still
// writes its key, followed by an array with nothing in it.
template <typename Row, typename Rows>
void serialize_rows(JsonWriter& w, std::string_view key, const Rows& rows) {
  w.key(key).begin_array();
  for (const Row& row : rows) row.serialize(w);
  w.end_array();
}

// Visible rows of one Game list: a single pass keeping list order.
template <typename Row, typename Entity, typename Keep, typename Convert>
std::vector<Row> collect(const std::vector<Entity>& list, Keep keep, Convert convert) {
  std::vector<Row> rows;
  // The filter can only drop entries, so the list length bounds the result and push_back does not
  // reallocate. The unused capacity stays with the returned vector.
  rows.reserve(list.size());
  for (const Entity& e : list) {
    if (keep(e)) rows.push_back(convert(e));
  }
  return rows;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Visibility and contest

bool node_contested(float nx, float ny, const std::vector<Unit>& units) {
  const Vec2 node{nx, ny};
  std::optional<Seat> first_owner;
  for (const Unit& u : units) {
    if (!within_radius(u.pos, node, kContestRadius)) continue;
    // The owner is checked after the radius test, so a bad owner far from the node goes unnoticed
    // here.
    check_invariant(u.owner < kMaxPlayers, "unit owner out of range");
    // One remembered seat is enough: with owners 2, 2, 5 in range, the first sets it, the second
    // matches it and the third returns true.
    if (!first_owner.has_value()) {
      first_owner = u.owner;
    } else if (*first_owner != u.owner) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Rows

BotUnit own_unit_row(const Unit& u) {
  // Starts from what an enemy may see and adds the orders, so a shared column needs changing in
  // enemy_unit_row alone.
  BotUnit row = enemy_unit_row(u);
  // Destination and tracked target are independent. A unit that only walks somewhere has
  // has_target true while target_id stays -1.
  row.has_target = u.dest.has_value() || u.target_id.has_value();
  row.attack_moving = u.attack_moving;
  if (u.target_id.has_value()) row.target_id = static_cast<std::int64_t>(*u.target_id);
  if (u.dest.has_value()) {
    row.dest_x = u.dest->x;
    row.dest_y = u.dest->y;
  }
  return row;
}

// The order columns are deliberately not set and keep the BotUnit defaults. Filling an owner-only
// value here would show it to opponents, since this row is also sent for enemy units.
BotUnit enemy_unit_row(const Unit& u) {
  BotUnit row;
  row.id = u.id;
  row.x = u.pos.x;
  row.y = u.pos.y;
  row.unit_type = code(u.unit_type);
  row.hp = u.hp;
  // This is the base of the type, so hp can be above max_hp for a unit with a raised maximum; a
  // ratio of the two is not bounded by 1.
  row.max_hp = unit_base_hp(u.unit_type);
  row.owner = u.owner;
  row.facing = u.facing;
  return row;
}

// Extends the enemy row with the production state, in the same way as own_unit_row does for
// orders.
BotBuilding own_building_row(const Building& b) {
  BotBuilding row = enemy_building_row(b);
  row.spawn_toggle = b.spawn_toggle;
  row.spawn_progress = b.spawn_progress;
  row.upgrades = b.upgrades;
  return row;
}

// Spawn toggle, progress and upgrade levels stay at false, 0 and zeros, so production columns
// belong in own_building_row.
BotBuilding enemy_building_row(const Building& b) {
  BotBuilding row;
  row.id = b.id;
  row.x = b.pos.x;
  row.y = b.pos.y;
  row.kind = static_cast<std::uint8_t>(b.kind);
  row.hp = b.hp;
  row.max_hp = building_max_hp(b.kind);
  row.owner = b.owner;
  return row;
}

BotStar star_row(const Star& s) {
  // Positional initialization: the values must follow the field order of BotStar. hp and max_hp
  // have the same type, so swapping them would still compile. Unlike units and buildings, a star
  // brings its own max_hp.
  return BotStar{s.id, s.pos.x, s.pos.y, s.hp, s.max_hp, static_cast<std::uint8_t>(s.tier)};
}

BotItem item_row(const DroppedItem& item) {
  const ItemEffect& e = item.effect;
  BotItem row;
  row.id = item.id;
  row.x = item.pos.x;
  row.y = item.pos.y;
  row.kind_id = static_cast<std::uint8_t>(e.kind);
  // Each payload field is read only when the kind uses it, so a leftover value in an unused field
  // of the effect does not reach the bot.
  row.unit_type = item_kind_has_unit_type(e.kind) ? code(e.unit_type) : kNoUnitType;
  row.value_f = item_kind_has_fraction(e.kind) ? e.fraction : 0.0f;
  row.value_i = item_kind_has_points(e.kind) ? e.points : 0;
  row.rarity = static_cast<std::uint8_t>(item.rarity);
  return row;
}

// ---------------------------------------------------------------------------------------------
// Collectors

std::vector<BotUnit> collect_own_units_obs(const std::vector<Unit>& units, Seat seat) {
  // No fog test: the seat's own units are reported wherever they stand.
  return collect<BotUnit>(
      units, [seat](const Unit& u) { return u.owner == seat; }, own_unit_row);
}

std::vector<BotUnit> collect_visible_enemy_units_obs(const std::vector<Unit>& units, Seat seat,
                                                     const FogView& fog) {
  return collect<BotUnit>(
      units,
      [seat, &fog](const Unit& u) {
        // The owner test comes first and short-circuits, so the fog grid is not looked up for the
        // seat's own units.
        return u.owner != seat && obs_position_visible(fog, u.pos.x, u.pos.y);
      },
      enemy_unit_row);
}

std::vector<BotBuilding> collect_own_buildings_obs(const std::vector<Building>& buildings,
                                                   Seat seat) {
  return collect<BotBuilding>(
      buildings, [seat](const Building& b) { return b.owner == seat; }, own_building_row);
}

std::vector<BotBuilding> collect_visible_enemy_buildings_obs(const std::vector<Building>& buildings,
                                                             Seat seat, const FogView& fog) {
  return collect<BotBuilding>(
      buildings,
      [seat, &fog](const Building& b) {
        return b.owner != seat && obs_position_visible(fog, b.pos.x, b.pos.y);
      },
      enemy_building_row);
}

std::vector<BotStar> collect_visible_stars_obs(const std::vector<Star>& stars, const FogView& fog) {
  // Stars are filtered by fog alone, with no owner test.
  return collect<BotStar>(
      stars, [&fog](const Star& s) { return obs_position_visible(fog, s.pos.x, s.pos.y); },
      star_row);
}

std::vector<BotItem> collect_visible_items_obs(const std::vector<DroppedItem>& items,
                                               const FogView& fog) {
  return collect<BotItem>(
      items, [&fog](const DroppedItem& i) { return obs_position_visible(fog, i.pos.x, i.pos.y); },
      item_row);
}

void resource_node_rows(const std::vector<ResourceNode>& nodes, const std::vector<Unit>& units,
                        std::span<BotResourceNode> out) {
  // Rows are written by index into the caller's buffer, so a size difference has to stop here,
  // before the first write.
  check_invariant(out.size() == nodes.size(), "resource node rows size mismatch");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ResourceNode& n = nodes[i];
    // Control and contest are not filtered by fog. The flag is worked out from the full unit list,
    // so it can be true at a node whose units the seat cannot see. The cost is nodes times units,
    // less the early exits.
    out[i] =
        BotResourceNode{n.x, n.y, n.richness, n.controlled_by, node_contested(n.x, n.y, units)};
  }
}

std::vector<BotResourceNode> collect_resource_nodes_obs(const std::vector<ResourceNode>& nodes,
                                                        const std::vector<Unit>& units) {
  // Sized rather than reserved, because resource_node_rows assigns to existing elements and checks
  // for an exact match.
  std::vector<BotResourceNode> rows(nodes.size());
  resource_node_rows(nodes, units, rows);
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Assembly

BotGameObs build_bot_obs(const Game& game, Seat seat) {
  // Must precede the lookups below: the seat indexes the fog grids, the resources and the buffs
  // directly.
  check_invariant(seat < kMaxPlayers, "observer seat out of range");
  // Bounds the range copied out of game.scores further down.
  check_invariant(game.num_players <= kMaxPlayers, "seat count out of range");
  const Map& map = game.map;
  // The view refers to the Game's grid without copying it, so it is meant for the duration of this
  // call.
  const FogView fog{game.fow_grids[seat], map.cell_size, map.grid_width, map.grid_height};

  BotGameObs obs;
  obs.tick = game.tick;
  obs.player_slot = seat;
  obs.resources = game.hematite[seat];
  obs.my_units = collect_own_units_obs(game.units, seat);
  obs.my_buildings = collect_own_buildings_obs(game.buildings, seat);
  obs.enemy_units = collect_visible_enemy_units_obs(game.units, seat, fog);
  obs.enemy_buildings = collect_visible_enemy_buildings_obs(game.buildings, seat, fog);
  obs.resource_nodes = collect_resource_nodes_obs(map.resource_nodes, game.units);
  obs.stars = collect_visible_stars_obs(game.stars, fog);
  obs.dropped_items = collect_visible_items_obs(game.dropped_items, fog);
  obs.items_collected = static_cast<std::uint32_t>(game.buffs[seat].collected_items.size());
  // A draw gives game_over true together with winner_slot -1, so the two fields have to be read
  // together.
  obs.game_over = !game.outcome.is_in_progress();
  obs.winner_slot =
      game.outcome.kind == OutcomeKind::Winner ? static_cast<std::int8_t>(game.outcome.seat) : -1;
  // Seats past num_players are cut off, so a two-player match yields two entries.
  obs.scores.assign(game.scores.begin(),
                    game.scores.begin() + static_cast<std::ptrdiff_t>(game.num_players));
  // A seat can pass the first check and still not take part: seat 5 in a two-player match gets 0
  // here instead of a stored score.
  obs.my_score = seat < game.num_players ? game.scores[seat] : 0;
  obs.elapsed_ticks = game.tick;
  return obs;
}

// ---------------------------------------------------------------------------------------------
// JSON

void BotUnit::serialize(JsonWriter& w) const {
  // Own and enemy units share this shape. An enemy object therefore carries its neutral order
  // values and does not lack the keys.
  w.begin_object();
  w.key("id").value(id);
  w.key("x").value(x);
  w.key("y").value(y);
  w.key("unit_type").value(unit_type);
  w.key("hp").value(hp);
  w.key("max_hp").value(max_hp);
  w.key("has_target").value(has_target);
  w.key("attack_moving").value(attack_moving);
  w.key("owner").value(owner);
  w.key("facing").value(facing);
  w.key("target_id").value(target_id);
  w.key("dest_x").value(dest_x);
  w.key("dest_y").value(dest_y);
  w.end_object();
}

void BotBuilding::serialize(JsonWriter& w) const {
  w.begin_object();
  w.key("id").value(id);
  w.key("x").value(x);
  w.key("y").value(y);
  w.key("kind").value(kind);
  w.key("hp").value(hp);
  w.key("max_hp").value(max_hp);
  w.key("spawn_toggle").value(spawn_toggle);
  w.key("spawn_progress").value(spawn_progress);
  // The array has kUpgradeTypeCount entries for both own and enemy buildings; enemy ones hold
  // zeros. A position in it is the upgrade type's index.
  w.key("upgrades").begin_array();
  for (const std::uint32_t level : upgrades) w.value(level);
  w.end_array();
  w.key("owner").value(owner);
  w.end_object();
}

void BotResourceNode::serialize(JsonWriter& w) const {
  w.begin_object();
  w.key("x").value(x);
  w.key("y").value(y);
  w.key("richness").value(richness);
  // Passed on as an optional, so a neutral node stays distinct from one held by seat 0.
  w.key("controlled_by").value(controlled_by);
  w.key("contested").value(contested);
  w.end_object();
}

void BotStar::serialize(JsonWriter& w) const {
  w.begin_object();
  w.key("id").value(id);
  w.key("x").value(x);
  w.key("y").value(y);
  w.key("hp").value(hp);
  w.key("max_hp").value(max_hp);
  w.key("tier").value(tier);
  w.end_object();
}

void BotItem::serialize(JsonWriter& w) const {
  w.begin_object();
  w.key("id").value(id);
  w.key("x").value(x);
  w.key("y").value(y);
  w.key("kind_id").value(kind_id);
  w.key("unit_type").value(unit_type);
  w.key("value_f").value(value_f);
  w.key("value_i").value(value_i);
  w.key("rarity").value(rarity);
  w.end_object();
}

// The key is a parameter because my_units and enemy_units both go through here; the node, star and
// item writers have fixed keys.
void serialize_units_field(JsonWriter& w, std::string_view key, const std::vector<BotUnit>& rows) {
  serialize_rows<BotUnit>(w, key, rows);
}

void serialize_buildings_field(JsonWriter& w, std::string_view key,
                               const std::vector<BotBuilding>& rows) {
  serialize_rows<BotBuilding>(w, key, rows);
}

void serialize_resource_nodes_field(JsonWriter& w, const std::vector<BotResourceNode>& rows) {
  serialize_rows<BotResourceNode>(w, "resource_nodes", rows);
}

void serialize_stars_field(JsonWriter& w, const std::vector<BotStar>& rows) {
  serialize_rows<BotStar>(w, "stars", rows);
}

void serialize_dropped_items_field(JsonWriter& w, const std::vector<BotItem>& rows) {
  serialize_rows<BotItem>(w, "dropped_items", rows);
}

void BotGameObs::serialize(std::string& out) const {
  // Counts the text already in out, since the object is appended. Two units, one building and two
  // scores ask for 384 + 640 + 288 + 22 = 1334 bytes beyond it.
  out.reserve(out.size() + kFixedJsonBytes +
              kUnitJsonBytes * (my_units.size() + enemy_units.size()) +
              kBuildingJsonBytes * (my_buildings.size() + enemy_buildings.size()) +
              kNodeJsonBytes * resource_nodes.size() + kStarJsonBytes * stars.size() +
              kItemJsonBytes * dropped_items.size() + kScoreJsonBytes * scores.size());
  JsonWriter w(out);
  w.begin_object();
  w.key("tick").value(tick);
  w.key("player_slot").value(player_slot);
  w.key("resources").value(resources);
  serialize_units_field(w, "my_units", my_units);
  serialize_buildings_field(w, "my_buildings", my_buildings);
  serialize_units_field(w, "enemy_units", enemy_units);
  serialize_buildings_field(w, "enemy_buildings", enemy_buildings);
  serialize_resource_nodes_field(w, resource_nodes);
  serialize_stars_field(w, stars);
  serialize_dropped_items_field(w, dropped_items);
  w.key("items_collected").value(items_collected);
  w.key("game_over").value(game_over);
  w.key("winner_slot").value(winner_slot);
  w.key("scores").begin_array();
  for (const std::uint32_t s : scores) w.value(s);
  w.end_array();
  w.key("my_score").value(my_score);
  w.key("elapsed_ticks").value(elapsed_ticks);
  w.end_object();
}

}  // namespace kestavor
