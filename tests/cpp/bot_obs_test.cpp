/*
 * Checks the observation that a bot seat receives: build_bot_obs turns a Game into plain rows, and
 * serialize writes those rows as JSON. One fixture game is viewed from both seats and compared
 * with complete JSON strings, so key order, number format and hidden values are all fixed at once.
 * The remaining tests take the pieces apart: row builders, item payloads, the fog lookup and the
 * contested flag of resource nodes. What a seat sees depends on its fog grid, and a seat without a
 * grid sees everything, so tests that expect hidden rows have to supply or compute one first.
 */
#include "bot_obs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fault.h"
#include "game.h"
#include "json.h"

namespace kestavor {
namespace {

// serialize appends to its argument, so each call starts from a fresh string.
std::string to_json(const BotGameObs& obs) {
  std::string out;
  obs.serialize(out);
  return out;
}

// Starts a unit at the base hp of its type and without orders. Tests that need a target, a
// destination or raised hp set those afterwards.
Unit make_unit(EntityId id, Seat owner, UnitType type, Vec2 pos) {
  Unit u;
  u.id = id;
  u.owner = owner;
  u.unit_type = type;
  u.hp = unit_base_hp(type);
  u.pos = pos;
  u.prev_pos = pos;
  return u;
}

// A 4 x 3 cell world with two seats. Seat 0 has a unit with a destination and a Circle with a
// target (and item-raised hp); seat 1 has a Triangle with both orders and a Square left of the
// world's edge. Seat 1's fog shows cells (0,0), (2,1), (0,2) and (3,2) only.
class ObsFixture : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so a test may move units or end the game
  // without affecting the others.
  void SetUp() override {
    game.map.grid_width = 4;
    game.map.grid_height = 3;
    // Cells are 20 units wide, so a position maps to its cell by dividing by 20: (50, 10) lies in
    // column 2, row 0.
    game.map.cell_size = 20.0f;
    game.map.world_width = 80.0f;
    game.map.world_height = 60.0f;
    // The first node has units of both seats within 120 and is contested while seat 0 controls it.
    // The second lies far from every unit, has no controller, and is reported although it is
    // outside the 80 x 60 world.
    game.map.resource_nodes = {ResourceNode{40.0f, 20.0f, 1.5f, Seat{0}},
                               ResourceNode{1000.0f, 1000.0f, 0.5f, std::nullopt}};
    game.num_players = 2;
    game.tick = 120;
    game.hematite[0] = 350;
    // A negative balance shows that the amount is passed on as a signed number and not clamped to
    // 0.
    game.hematite[1] = -5;

    Unit a = make_unit(30, 0, UnitType::Square, {12.5f, 7.0f});
    a.hp = 90;
    a.dest = Vec2{100.0f, 40.0f};
    a.attack_moving = true;
    Unit b = make_unit(31, 0, UnitType::Circle, {30.0f, 30.0f});
    b.hp = 75;
    b.target_id = 40;
    b.facing = 1.5f;
    Unit c = make_unit(40, 1, UnitType::Triangle, {50.0f, 10.0f});
    c.dest = Vec2{60.0f, 15.0f};
    c.target_id = 30;
    c.attack_moving = true;
    c.facing = -0.25f;
    Unit d = make_unit(41, 1, UnitType::Square, {-5.0f, 45.0f});
    game.units = {a, b, c, d};

    // Stands at (10, 50) in cell (0,2), which seat 1 can see. Its toggle, progress and upgrades
    // are all non-zero so that the enemy view has something to hide.
    Building barracks;
    barracks.id = 0;
    barracks.owner = 0;
    barracks.kind = BuildingKind::Squarracks;
    barracks.pos = {10.0f, 50.0f};
    barracks.hp = 1400;
    barracks.spawn_toggle = true;
    barracks.spawn_progress = 17;
    barracks.upgrades = {1, 2, 0, 0, 0, 3};
    Building tower;
    tower.id = 8;
    tower.owner = 1;
    tower.kind = BuildingKind::ArrowTower;
    tower.pos = {70.0f, 30.0f};
    tower.hp = 700;
    // Also set to non-default values: seat 1 must find them in its own row, while seat 0 must get
    // false and zeros.
    tower.spawn_toggle = true;
    tower.upgrades = {0, 1, 0, 0, 0, 0};
    tower.fire_cooldown = 4;
    game.buildings = {barracks, tower};

    Star star;
    star.id = 16;
    star.pos = {70.0f, 50.0f};
    star.home = star.pos;
    star.hp = 250;
    star.max_hp = 300;
    star.tier = StarTier::Weak;
    game.stars = {star};

    // Payload fields the kind does not carry are set to junk: the rows must not show them.
    DroppedItem ballistics;
    // At (65, 5) this item lies in cell (3,0), which is dark for seat 1, so only seat 0 gets a row
    // for it.
    ballistics.id = 50;
    ballistics.pos = {65.0f, 5.0f};
    ballistics.effect = ItemEffect{ItemKind::Ballistics, UnitType::Circle, 0.7f, 9};
    ballistics.rarity = Rarity::Legendary;
    DroppedItem armor;
    armor.id = 51;
    armor.pos = {10.0f, 10.0f};
    // Here the unit type and the integer 3 belong to the kind and must appear; the 0.5 must come
    // out as 0.0.
    armor.effect = ItemEffect{ItemKind::ArmorBoost, UnitType::Triangle, 0.5f, 3};
    armor.rarity = Rarity::Uncommon;
    game.dropped_items = {ballistics, armor};

    game.buffs[0].collected_items = {"Ballistics (Legendary)", "+2 Square armor (Common)"};
    game.scores[0] = 10;
    game.scores[1] = 20;
    game.scores[2] = 99;  // beyond the seat count: never shown

    // Row by row, four cells each, so cell (column, row) is entry row x 4 + column. Seat 0 gets no
    // grid, which is why its view is unrestricted.
    game.fow_grids[1] = {1, 0, 0, 0,  //
                         0, 0, 1, 0,  //
                         1, 0, 0, 1};
  }

  Game game;
};

// Shared by both expected texts, because nodes and their contested flag are the same for each
// observer whatever its fog.
constexpr const char* kNodesJson =
    R"("resource_nodes":[{"x":40.0,"y":20.0,"richness":1.5,"controlled_by":0,"contested":true},)"
    R"({"x":1000.0,"y":1000.0,"richness":0.5,"controlled_by":null,"contested":false}],)";

// The two own units separate the sources of has_target: unit 30 has only a destination and unit 31
// only a target, and either is enough. Missing parts are written as -1. Unit 40 really has both
// orders, yet its enemy row shows none. Unit 31 also shows hp 75 over max_hp 60, since the maximum
// comes from the unit type and not from its items.
TEST_F(ObsFixture, OwnViewWithoutFogShowsEverything) {
  const std::string expected =
      std::string(
          R"({"tick":120,"player_slot":0,"resources":350,)"
          R"("my_units":[)"
          R"({"id":30,"x":12.5,"y":7.0,"unit_type":0,"hp":90,"max_hp":100,)"
          R"("has_target":true,"attack_moving":true,"owner":0,"facing":0.0,)"
          R"("target_id":-1,"dest_x":100.0,"dest_y":40.0},)"
          R"({"id":31,"x":30.0,"y":30.0,"unit_type":1,"hp":75,"max_hp":60,)"
          R"("has_target":true,"attack_moving":false,"owner":0,"facing":1.5,)"
          R"("target_id":40,"dest_x":-1.0,"dest_y":-1.0}],)"
          R"("my_buildings":[{"id":0,"x":10.0,"y":50.0,"kind":0,"hp":1400,"max_hp":1500,)"
          R"("spawn_toggle":true,"spawn_progress":17,"upgrades":[1,2,0,0,0,3],"owner":0}],)"
          R"("enemy_units":[)"
          R"({"id":40,"x":50.0,"y":10.0,"unit_type":2,"hp":100,"max_hp":100,)"
          R"("has_target":false,"attack_moving":false,"owner":1,"facing":-0.25,)"
          R"("target_id":-1,"dest_x":-1.0,"dest_y":-1.0},)"
          R"({"id":41,"x":-5.0,"y":45.0,"unit_type":0,"hp":100,"max_hp":100,)"
          R"("has_target":false,"attack_moving":false,"owner":1,"facing":0.0,)"
          R"("target_id":-1,"dest_x":-1.0,"dest_y":-1.0}],)"
          R"("enemy_buildings":[{"id":8,"x":70.0,"y":30.0,"kind":4,"hp":700,"max_hp":800,)"
          R"("spawn_toggle":false,"spawn_progress":0,"upgrades":[0,0,0,0,0,0],"owner":1}],)") +
      kNodesJson +
      R"("stars":[{"id":16,"x":70.0,"y":50.0,"hp":250,"max_hp":300,"tier":0}],)"
      R"("dropped_items":[)"
      R"({"id":50,"x":65.0,"y":5.0,"kind_id":1,"unit_type":255,"value_f":0.0,"value_i":0,)"
      R"("rarity":3},)"
      R"({"id":51,"x":10.0,"y":10.0,"kind_id":4,"unit_type":2,"value_f":0.0,"value_i":3,)"
      R"("rarity":1}],)"
      R"("items_collected":2,"game_over":false,"winner_slot":-1,"scores":[10,20],)"
      R"("my_score":10,"elapsed_ticks":120})";
  EXPECT_EQ(to_json(build_bot_obs(game, 0)), expected);
}

// The same game from the other side: what was blanked for units 40 and 41 and the tower now
// appears in full, and seat 0's rows are blanked instead. The fog removes the Circle and the
// Ballistics item, while own rows, nodes and scores do not depend on it.
TEST_F(ObsFixture, EnemyViewUnderFogHidesOrdersAndUnseenRows) {
  const std::string expected =
      std::string(R"({"tick":120,"player_slot":1,"resources":-5,)"
                  R"("my_units":[)"
                  R"({"id":40,"x":50.0,"y":10.0,"unit_type":2,"hp":100,"max_hp":100,)"
                  R"("has_target":true,"attack_moving":true,"owner":1,"facing":-0.25,)"
                  R"("target_id":30,"dest_x":60.0,"dest_y":15.0},)"
                  R"({"id":41,"x":-5.0,"y":45.0,"unit_type":0,"hp":100,"max_hp":100,)"
                  R"("has_target":false,"attack_moving":false,"owner":1,"facing":0.0,)"
                  R"("target_id":-1,"dest_x":-1.0,"dest_y":-1.0}],)"
                  R"("my_buildings":[{"id":8,"x":70.0,"y":30.0,"kind":4,"hp":700,"max_hp":800,)"
                  R"("spawn_toggle":true,"spawn_progress":0,"upgrades":[0,1,0,0,0,0],"owner":1}],)"
                  // The Circle at (30, 30) stands in cell (1,1), next to the visible (2,1).
                  R"("enemy_units":[)"
                  R"({"id":30,"x":12.5,"y":7.0,"unit_type":0,"hp":90,"max_hp":100,)"
                  R"("has_target":false,"attack_moving":false,"owner":0,"facing":0.0,)"
                  R"("target_id":-1,"dest_x":-1.0,"dest_y":-1.0}],)"
                  R"("enemy_buildings":[{"id":0,"x":10.0,"y":50.0,"kind":0,"hp":1400,)"
                  R"("max_hp":1500,"spawn_toggle":false,"spawn_progress":0,)"
                  R"("upgrades":[0,0,0,0,0,0],"owner":0}],)") +
      kNodesJson +
      R"("stars":[{"id":16,"x":70.0,"y":50.0,"hp":250,"max_hp":300,"tier":0}],)"
      R"("dropped_items":[)"
      R"({"id":51,"x":10.0,"y":10.0,"kind_id":4,"unit_type":2,"value_f":0.0,"value_i":3,)"
      R"("rarity":1}],)"
      R"("items_collected":0,"game_over":false,"winner_slot":-1,"scores":[10,20],)"
      R"("my_score":20,"elapsed_ticks":120})";
  EXPECT_EQ(to_json(build_bot_obs(game, 1)), expected);
}

// A draw reports winner_slot -1, the same value as a running game, so a bot has to read game_over
// to tell them apart. The winner is the same for all observers, including seat 7, which is not
// playing.
TEST_F(ObsFixture, FinishedGameFields) {
  game.outcome = GameOutcome::draw();
  for (Seat s : {Seat{0}, Seat{1}}) {
    const BotGameObs obs = build_bot_obs(game, s);
    EXPECT_TRUE(obs.game_over);
    EXPECT_EQ(obs.winner_slot, -1);
  }
  game.outcome = GameOutcome::winner(1);
  for (Seat s : {Seat{0}, Seat{1}, Seat{7}}) {
    const BotGameObs obs = build_bot_obs(game, s);
    EXPECT_TRUE(obs.game_over);
    EXPECT_EQ(obs.winner_slot, 1);
  }
  const std::string json = to_json(build_bot_obs(game, 0));
  EXPECT_NE(json.find(R"("game_over":true,"winner_slot":1,)"), std::string::npos) << json;
}

TEST_F(ObsFixture, SeatBeyondTheSeatCount) {
  // Seat 5 owns nothing, scores nothing and, never having had fog, sees everything.
  const BotGameObs obs = build_bot_obs(game, 5);
  EXPECT_TRUE(obs.my_units.empty());
  EXPECT_TRUE(obs.my_buildings.empty());
  EXPECT_EQ(obs.enemy_units.size(), 4u);
  EXPECT_EQ(obs.enemy_buildings.size(), 2u);
  EXPECT_EQ(obs.scores, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(obs.my_score, 0u);
  EXPECT_EQ(obs.resources, 0);
  // Seat 7 is accepted in the test above, so 8 is the first seat number to be refused, even though
  // only two seats are playing.
  EXPECT_THROW(build_bot_obs(game, 8), InternalFault);
  EXPECT_THROW(build_bot_obs(game, 255), InternalFault);
}

// Empty lists are written as [] rather than left out, so a reader can rely on each key being
// there. tick and elapsed_ticks are separate fields and both have to be set here; build_bot_obs
// fills them with the same number.
TEST(BotObsJson, EmptyObservationWritesEveryKey) {
  BotGameObs obs;
  obs.tick = 3;
  obs.elapsed_ticks = 3;
  EXPECT_EQ(to_json(obs),
            R"({"tick":3,"player_slot":0,"resources":0,"my_units":[],"my_buildings":[],)"
            R"("enemy_units":[],"enemy_buildings":[],"resource_nodes":[],"stars":[],)"
            R"("dropped_items":[],"items_collected":0,"game_over":false,"winner_slot":-1,)"
            R"("scores":[],"my_score":0,"elapsed_ticks":3})");
}

TEST(BotObsJson, AppendsToExistingText) {
  std::string out = "obs=";
  BotGameObs{}.serialize(out);
  // rfind with start position 0 can match only at the very beginning, which makes this a
  // starts-with test: the old text must still stand in front of the new.
  EXPECT_EQ(out.rfind("obs={\"tick\":0,", 0), 0u);
  EXPECT_EQ(out.back(), '}');
}

// JSON has no NaN or infinity, so both become null. 0.1f must come out as 0.1; widened to double
// first, it would show digits such as 0.10000000149. Negative zero keeps its sign.
TEST(BotObsJson, FloatFormsInRows) {
  BotUnit u;
  u.id = 7;
  u.x = std::numeric_limits<float>::quiet_NaN();
  u.y = 0.1f;
  u.facing = 0.15f;
  u.dest_x = std::numeric_limits<float>::infinity();
  u.dest_y = -0.0f;
  std::string out;
  // The writer holds on to the string and adds to it, so the text is read from out afterwards.
  JsonWriter w(out);
  u.serialize(w);
  EXPECT_EQ(out, R"({"id":7,"x":null,"y":0.1,"unit_type":0,"hp":0,"max_hp":0,"has_target":false,)"
                 R"("attack_moving":false,"owner":0,"facing":0.15,"target_id":-1,"dest_x":null,)"
                 R"("dest_y":-0.0})");
}

TEST(BotObsJson, NodeControlAsIntegerOrNull) {
  const BotResourceNode held{12.5f, 7.0f, 1.875f, Seat{3}, false};
  const BotResourceNode neutral{0.0f, 2500.0f, 0.5f, std::nullopt, true};
  std::string out;
  JsonWriter w(out);
  // The function under test writes a key with its array and no braces, so it needs an open object
  // around it.
  w.begin_object();
  serialize_resource_nodes_field(w, {held, neutral});
  w.end_object();
  EXPECT_EQ(out, R"({"resource_nodes":[{"x":12.5,"y":7.0,"richness":1.875,"controlled_by":3,)"
                 R"("contested":false},{"x":0.0,"y":2500.0,"richness":0.5,"controlled_by":null,)"
                 R"("contested":true}]})");
}

// The payload split of every item kind.
struct ItemCase {
  // Expected row for one kind. A field that the kind does not carry is 255 for the unit type and 0
  // for the two values.
  ItemKind kind;
  std::uint8_t unit_type;
  float value_f;
  std::int32_t value_i;
};

// Each item is built with the same full payload of Triangle, 0.25 and 4, so a row shows exactly
// which of the three the kind lets through. DamageBoost, for example, keeps the type and the
// fraction but drops the 4.
TEST(BotObsRows, ItemPayloadFollowsTheKind) {
  const ItemCase cases[] = {
      {ItemKind::ExtraProjectile, 255, 0.0f, 0},
      {ItemKind::Ballistics, 255, 0.0f, 0},
      {ItemKind::DamageBoost, 2, 0.25f, 0},
      {ItemKind::SpeedBoost, 2, 0.25f, 0},
      {ItemKind::ArmorBoost, 2, 0.0f, 4},
      {ItemKind::SpawnRateBoost, 2, 0.25f, 0},
      {ItemKind::HpBoost, 2, 0.25f, 0},
      {ItemKind::CircleRangeBoost, 255, 0.25f, 0},
      {ItemKind::CircleAttackSpeedBoost, 255, 0.25f, 0},
      {ItemKind::SplashDamage, 255, 0.0f, 0},
      {ItemKind::Cleave, 2, 0.0f, 0},
      {ItemKind::ResourceRateBoost, 255, 0.25f, 0},
      {ItemKind::HematiteGrant, 255, 0.0f, 4},
      {ItemKind::HealthRegen, 255, 0.0f, 4},
      {ItemKind::VisionBoost, 255, 0.25f, 0},
  };
  // Stops the build when an item kind is added without a row here. It compares counts only, so a
  // kind listed twice would not be noticed.
  static_assert(std::size(cases) == kItemKindCount);
  for (const ItemCase& c : cases) {
    DroppedItem item;
    item.id = 9;
    item.pos = {1.0f, 2.0f};
    item.effect = ItemEffect{c.kind, UnitType::Triangle, 0.25f, 4};
    item.rarity = Rarity::Rare;
    const BotItem row = item_row(item);
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(row.kind_id, static_cast<std::uint8_t>(c.kind));
    EXPECT_EQ(row.unit_type, c.unit_type);
    // An exact comparison works because 0.25 has an exact binary form and is copied without
    // arithmetic.
    EXPECT_EQ(row.value_f, c.value_f);
    EXPECT_EQ(row.value_i, c.value_i);
    EXPECT_EQ(row.rarity, 2);
  }
}

// Feeds the same unit and building to the enemy and the own row builder, so the differences come
// from the builder alone.
TEST(BotObsRows, EnemyRowsHideOrdersAndProduction) {
  Unit u = make_unit(5, 1, UnitType::Circle, {3.0f, 4.0f});
  u.hp = 80;  // above the Circle base of 60 through an item
  u.dest = Vec2{9.0f, 9.0f};
  u.target_id = 12;
  u.attack_moving = true;
  const BotUnit enemy = enemy_unit_row(u);
  EXPECT_FALSE(enemy.has_target);
  EXPECT_FALSE(enemy.attack_moving);
  EXPECT_EQ(enemy.target_id, -1);
  EXPECT_EQ(enemy.dest_x, -1.0f);
  EXPECT_EQ(enemy.dest_y, -1.0f);
  EXPECT_EQ(enemy.hp, 80);
  EXPECT_EQ(enemy.max_hp, 60);

  // With the destination gone the target alone must keep has_target true, and the two coordinates
  // fall back to -1.
  u.dest.reset();
  const BotUnit own = own_unit_row(u);
  EXPECT_TRUE(own.has_target);
  EXPECT_EQ(own.target_id, 12);
  EXPECT_EQ(own.dest_x, -1.0f);
  EXPECT_EQ(own.dest_y, -1.0f);

  Building b;
  b.kind = BuildingKind::Hematite;
  b.spawn_toggle = true;
  b.spawn_progress = 40;
  b.upgrades = {0, 0, 0, 0, 5, 1};
  const BotBuilding eb = enemy_building_row(b);
  EXPECT_EQ(eb.max_hp, 1500);
  EXPECT_FALSE(eb.spawn_toggle);
  EXPECT_EQ(eb.spawn_progress, 0u);
  // An empty initializer makes an array of zeros: the enemy row keeps its full length and hides
  // the levels, not the field.
  EXPECT_EQ(eb.upgrades, (std::array<std::uint32_t, kUpgradeTypeCount>{}));
  EXPECT_EQ(own_building_row(b).upgrades, b.upgrades);
}

// ---------------------------------------------------------------------------------------------
// Visibility

struct VisibilityCase {
  float x;
  float y;
  bool visible;
};

// The lookup is entry row x 3 + column, with negative and NaN coordinates falling into index 0 and
// indices past the grid counting as hidden. (25, 25) is column 1, row 1, entry 4, which is
// visible. (45, NaN) is column 2, row 0, entry 2, also visible. Clamping at the far side as well
// would wrongly show points such as (60, 0) through the last column.
TEST(ObsVisibility, EdgeCells) {
  // 3 x 2 cells: row 0 = 1 0 1, row 1 = 0 1 0.
  const std::vector<std::uint8_t> grid = {1, 0, 1, 0, 1, 0};
  const FogView fog{grid, 20.0f, 3, 2};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const VisibilityCase cases[] = {
      {0.0f, 0.0f, true},
      {19.99f, 19.99f, true},
      {20.0f, 0.0f, false},  // first point of the hidden column 1
      {5.0f, 25.0f, false},  // hidden cell next to a visible one
      {25.0f, 25.0f, true},
      {-5.0f, 0.0f, true},     // left of the world: column 0
      {-1e30f, -1e30f, true},  // far above and left: cell (0,0)
      {nan, 0.0f, true},       // NaN: column 0
      {45.0f, nan, true},
      {59.99f, 0.0f, true},
      {60.0f, 0.0f, false},  // column 3 is past the grid
      {0.0f, 40.0f, false},  // row 2 is past the grid
      {1e30f, 0.0f, false},  // saturates to the largest index
      {std::numeric_limits<float>::infinity(), 0.0f, false},
  };
  for (const VisibilityCase& c : cases) {
    EXPECT_EQ(obs_position_visible(fog, c.x, c.y), c.visible) << c.x << ", " << c.y;
  }
}

TEST(ObsVisibility, EmptyGridSeesEverything) {
  // An empty grid stands for no fog at all. It has to be recognised before the bounds are tested,
  // since the first point below is far outside 3 x 2 cells.
  const FogView fog{{}, 20.0f, 3, 2};
  EXPECT_TRUE(obs_position_visible(fog, 1e9f, 1e9f));
  EXPECT_TRUE(obs_position_visible(fog, -1.0f, 30.0f));
}

// Two entries stand in for the six that 3 x 2 cells need. (25, 5) reads entry 1 and works; (45, 5)
// is inside the stated grid but needs entry 2, which has to fault instead of reading past the end.
TEST(ObsVisibility, ShortGridIsAFaultOnlyPastItsEnd) {
  const std::vector<std::uint8_t> grid = {1, 1};
  const FogView fog{grid, 20.0f, 3, 2};
  EXPECT_TRUE(obs_position_visible(fog, 25.0f, 5.0f));
  EXPECT_THROW(obs_position_visible(fog, 45.0f, 5.0f), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Contested nodes

struct ContestCase {
  const char* name;
  // The order counts: units are examined from first to last until a second owner turns up.
  std::vector<Unit> units;
  bool contested;
};

// The node sits at (100, 100), so the point at x = 220 is exactly 120 away and still counts, while
// x = 221 does not. Being contested takes two different owners, not two units. A NaN distance
// fails the comparison and so counts as out of range.
TEST(ObsContested, UnitsOfTwoSeatsWithin120) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec2 east{220.0f, 100.0f};   // exactly 120 from the node
  const Vec2 north{100.0f, -20.0f};  // exactly 120 from the node
  const Vec2 far{221.0f, 100.0f};
  const ContestCase cases[] = {
      {"none", {}, false},
      {"two seats at the boundary",
       {make_unit(1, 0, UnitType::Square, east), make_unit(2, 1, UnitType::Square, north)},
       true},
      {"one seat twice",
       {make_unit(1, 3, UnitType::Square, east), make_unit(2, 3, UnitType::Circle, north)},
       false},
      {"second seat just outside",
       {make_unit(1, 0, UnitType::Square, east), make_unit(2, 1, UnitType::Square, far)},
       false},
      {"NaN never counts",
       {make_unit(1, 0, UnitType::Square, east), make_unit(2, 1, UnitType::Square, {nan, 100.0f})},
       false},
      {"observer-independent, third seat far",
       {make_unit(1, 6, UnitType::Square, north), make_unit(2, 7, UnitType::Square, east),
        make_unit(3, 2, UnitType::Square, far)},
       true},
      // The walk stops at the second owner, so the bad owner after it is never looked at.
      {"stops at the second owner",
       {make_unit(1, 0, UnitType::Square, east), make_unit(2, 1, UnitType::Square, north),
        make_unit(3, 9, UnitType::Square, north)},
       true},
      {"bad owner far away is not counted",
       {make_unit(1, 0, UnitType::Square, east), make_unit(2, 9, UnitType::Square, far)},
       false},
  };
  for (const ContestCase& c : cases) {
    EXPECT_EQ(node_contested(100.0f, 100.0f, c.units), c.contested) << c.name;
  }
  // Owner 9 is in range and comes before any second owner has been found, so it does get looked
  // at. The rows above avoid the fault by distance or by stopping early.
  const std::vector<Unit> bad = {make_unit(1, 0, UnitType::Square, east),
                                 make_unit(2, 9, UnitType::Square, north)};
  EXPECT_THROW(node_contested(100.0f, 100.0f, bad), InternalFault);
}

TEST_F(ObsFixture, ContestIgnoresFogAndKeepsNodeOrder) {
  // Move every unit of seat 1 next to the neutral node, with one unit of seat 0.
  game.units[2].pos = {1000.0f, 1100.0f};
  // The three moved units are 100, 50 and 100 away from the neutral node. Seat 0's unit is outside
  // seat 1's fog grid, so seat 1 has no row for it and still learns that the node is contested.
  game.units[3].pos = {1050.0f, 1000.0f};
  game.units[1].pos = {900.0f, 1000.0f};
  const BotGameObs obs = build_bot_obs(game, 1);
  ASSERT_EQ(obs.resource_nodes.size(), 2u);
  // Only unit 30 of seat 0 is left near the first node, and one owner does not contest it.
  EXPECT_FALSE(obs.resource_nodes[0].contested);
  EXPECT_EQ(obs.resource_nodes[0].controlled_by, std::optional<Seat>(0));
  EXPECT_TRUE(obs.resource_nodes[1].contested);
  EXPECT_FALSE(obs.resource_nodes[1].controlled_by.has_value());
}

// A constructed game after its first fog update: each seat sees its own base, not the other.
TEST(BotObsGame, FreshGameAfterFog) {
  TerrainConfig terrain;
  terrain.flat_terrain = true;
  Game game = Game::create(11, 2, terrain, ScenarioConfig{}, kWorldWidth, kWorldHeight);
  // Both updates have to run before the loop. A seat that never had one has no grid, and its enemy
  // list would hold the other base.
  game.update_fow(0);
  game.update_fow(1);
  for (Seat s : {Seat{0}, Seat{1}}) {
    const BotGameObs obs = build_bot_obs(game, s);
    EXPECT_EQ(obs.my_buildings.size(), 8u);
    EXPECT_TRUE(obs.enemy_buildings.empty());
    EXPECT_EQ(obs.resource_nodes.size(), game.map.resource_nodes.size());
    EXPECT_EQ(obs.resources, 200);
    EXPECT_EQ(obs.scores.size(), 2u);
    for (const BotBuilding& b : obs.my_buildings) EXPECT_EQ(b.owner, s);
  }
  // Seat 2 is beyond the seat count and was never fogged: it sees both bases.
  EXPECT_EQ(build_bot_obs(game, 2).enemy_buildings.size(), 16u);
}

}  // namespace
}  // namespace kestavor
