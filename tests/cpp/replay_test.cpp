/*
 * Checks how a replay is assembled, turned into JSON and saved to disk. Most tests compare the
 * text byte for byte, so key order, number format and escaping are all part of what is fixed here.
 * Replay::assemble gathers the settings, frames and checksums, serialize writes them through a
 * JsonWriter, and save_replay_file puts that same text in a file, returning an error string on
 * failure and nullopt on success. The last test runs the whole path with a real game, where the
 * checksum log has to be taken before the frames.
 */
#include "replay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game.h"
#include "json.h"
#include "map.h"

namespace kestavor {
namespace {

namespace fs = std::filesystem;

// The writer appends to the string it was given, so the returned text is the complete document.
std::string to_json(const Replay& r) {
  std::string out;
  JsonWriter w(out);
  r.serialize(w);
  return out;
}

// Binary mode keeps the bytes as stored for exact comparison. A file that cannot be opened reads
// as an empty string, which then fails against the expected text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A replay with every kind of content: configured terrain and scenario, one seat's buffs,
// metadata, two frames of one tick (external, then AI) and two checksums.
Replay recorded_replay() {
  // mountain_coverage_pct stays unset while hill_coverage_pct is 18, so the expected text shows
  // both forms of an optional: null and a number.
  TerrainConfig terrain;
  terrain.hill_scatter = 45;
  terrain.hill_passes = 4;
  terrain.hill_born_frac = 0.5f;
  terrain.hill_survive_frac = 0.375f;
  terrain.hill_min_blob = 12;
  terrain.mountain_scatter = 30;
  terrain.mountain_passes = 5;
  terrain.mountain_born_frac = 0.625f;
  terrain.mountain_survive_frac = 0.25f;
  terrain.mountain_min_blob = 20;
  terrain.kernel_radius = 2;
  terrain.hill_coverage_pct = 18;
  terrain.resource_node_count = 6;
  terrain.star_count_config =
      std::vector<std::pair<StarTier, std::uint32_t>>{{StarTier::Medium, 2}};
  terrain.symmetric_two_player = true;

  ScenarioConfig scenario;
  scenario.win_condition = WinCondition::EliminateAllUnits;
  scenario.starting_units_per_player = 5;

  PlayerBuffs buffs;
  // 1.1f has no exact binary form. The expected text is 1.1, so the writer must print the shortest
  // text for a float and not the digits of the value widened to double.
  buffs.damage_mult[0] = 1.1f;
  buffs.collected_items = {"+10% Square damage (Common)"};

  // The two frames share tick 3 and must stay separate, and the group ids 57, 9, 1000 must keep
  // their unsorted order.
  std::vector<Frame> frames = {
      Frame{3,
            {PlayerCommand{0, MoveUnit{30, {100.5f, 7.0f}}},
             PlayerCommand{1, HaltGroup{{57, 9, 1000}}}}},
      Frame{3, {PlayerCommand{1, Upgrade{8, UpgradeType::Armor}}}},
  };
  // There is one buffs entry for two seats, and it is written as a list of one without padding.
  // The second checksum is the largest 64-bit unsigned value, which a detour through double could
  // not print exactly.
  return Replay::assemble(42, terrain, scenario, {0, 4}, {0, 100}, {buffs}, 0, {},
                          {{"run", "a\"b"}, {"note", "x"}}, std::move(frames),
                          {{24, 123456789012345678ull}, {48, 18446744073709551615ull}});
}

// The text has no whitespace and a fixed key order, so adding or moving a serialized field means
// editing it here. One piece uses the raw string delimiter j because the item name ends in a
// parenthesis followed by a quote, which would close a plain raw string early.
constexpr const char* kRecordedJson =
    R"({"seed":42,"terrain_cfg":{"hill_scatter":45,"hill_passes":4,"hill_born_frac":0.5,)"
    R"("hill_survive_frac":0.375,"hill_min_blob":12,"mountain_scatter":30,)"
    R"("mountain_passes":5,"mountain_born_frac":0.625,"mountain_survive_frac":0.25,)"
    R"("mountain_min_blob":20,"kernel_radius":2,"hill_coverage_pct":18,)"
    R"("mountain_coverage_pct":null,"flat_terrain":false,"resource_node_count":6,)"
    R"("star_count_config":[["Medium",2]],"symmetric_two_player":true},)"
    R"("scenario_cfg":{"win_condition":"EliminateAllUnits","starting_resources":null,)"
    R"("starting_units_per_player":5},)"
    R"("base_income":[0,4],"extra_starting_resources":[0,100],)"
    R"("starting_buffs":[{"extra_projectiles":0,"ballistics":false,"damage_mult":[1.1,1.0,1.0],)"
    R"("speed_mult":[1.0,1.0,1.0],"armor":[0,0,0],"spawn_rate_mult":[1.0,1.0,1.0],)"
    R"j("hp_mult":[1.0,1.0,1.0],"collected_items":["+10% Square damage (Common)"],)j"
    R"("circle_range_mult":1.0,"circle_fire_speed_mult":1.0,"splash_damage":false,)"
    R"("cleave":[false,false,false],"resource_rate_mult":1.0,"health_regen":0,)"
    R"("vision_mult":1.0,"pending_hematite":0}],)"
    R"("num_map_players":0,"player_session_indices":[],)"
    R"("metadata":{"run":"a\"b","note":"x"},)"
    R"("frames":[{"tick":3,"commands":[)"
    R"({"player":0,"command":{"MoveUnit":{"unit_id":30,"target":{"x":100.5,"y":7.0}}}},)"
    R"({"player":1,"command":{"HaltGroup":{"unit_ids":[57,9,1000]}}}]},)"
    R"({"tick":3,"commands":[{"player":1,"command":{"Upgrade":{"building_id":8,)"
    R"("upgrade":"Armor"}}}]}],)"
    R"("checksums":[[24,123456789012345678],[48,18446744073709551615]]})";

// A fresh scratch directory per test.
class ReplayFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kestavor_replay_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Set only once the directory exists; a failed assertion above skips the test body.
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed cleanup through ec instead of throwing out of
    // TearDown.
    fs::remove_all(root_, ec);
  }
  // rel is given without a leading slash and may name something that does not exist yet.
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
};

TEST(ReplayJson, RecordedStateWholeText) { EXPECT_EQ(to_json(recorded_replay()), kRecordedJson); }

// Default settings and empty lists still write their keys: unset optionals become null, empty
// lists [] and empty metadata {}. kernel_radius is the one terrain number whose default is not
// zero.
TEST(ReplayJson, NeverRecordedGameIsComplete) {
  const Replay r =
      Replay::assemble(7, TerrainConfig{}, ScenarioConfig{}, {0, 0}, {0, 0}, {}, 0, {}, {}, {}, {});
  EXPECT_EQ(to_json(r),
            R"({"seed":7,"terrain_cfg":{"hill_scatter":0,"hill_passes":0,"hill_born_frac":0.0,)"
            R"("hill_survive_frac":0.0,"hill_min_blob":0,"mountain_scatter":0,)"
            R"("mountain_passes":0,"mountain_born_frac":0.0,"mountain_survive_frac":0.0,)"
            R"("mountain_min_blob":0,"kernel_radius":1,"hill_coverage_pct":null,)"
            R"("mountain_coverage_pct":null,"flat_terrain":false,"resource_node_count":null,)"
            R"("star_count_config":null,"symmetric_two_player":false},)"
            R"("scenario_cfg":{"win_condition":"DestroyMilitaryBuildings",)"
            R"("starting_resources":null,"starting_units_per_player":0},)"
            R"("base_income":[0,0],"extra_starting_resources":[0,0],"starting_buffs":[],)"
            R"("num_map_players":0,"player_session_indices":[],"metadata":{},"frames":[],)"
            R"("checksums":[]})");
}

TEST(ReplayJson, SettingsVariants) {
  TerrainConfig t;
  // The tiers must come out in the given order with the zero count kept, and 4000000000 does not
  // fit a signed 32-bit integer.
  t.star_count_config = std::vector<std::pair<StarTier, std::uint32_t>>{
      {StarTier::Strong, 1}, {StarTier::Weak, 4000000000u}, {StarTier::Medium, 0}};
  t.kernel_radius = -3;
  // The largest 64-bit unsigned value; read as signed it would print as -1.
  t.hill_min_blob = 18446744073709551615ull;
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // No key is written first because this function emits its own "star_count_config" key, so it has
  // to be called inside an open object. The scenario and terrain functions below write a bare
  // object instead.
  serialize_star_count_config(w, t.star_count_config);
  w.key("kernel_radius").value(t.kernel_radius);
  w.end_object();
  EXPECT_EQ(out, R"({"star_count_config":[["Strong",1],["Weak",4000000000],["Medium",0]],)"
                 R"("kernel_radius":-3})");

  const ScenarioConfig never{WinCondition::Never, -50, 0};
  out.clear();
  // A new writer starts each document, so no nesting or comma state carries over from the previous
  // one; the shared string has to be cleared by hand.
  JsonWriter w2(out);
  serialize_scenario_config(w2, never);
  EXPECT_EQ(out,
            R"({"win_condition":"Never","starting_resources":-50,"starting_units_per_player":0})");

  out.clear();
  JsonWriter w3(out);
  serialize_terrain_config(w3, t);
  EXPECT_NE(out.find(R"("hill_min_blob":18446744073709551615,)"), std::string::npos) << out;
}

// One command and the exact text it must serialize to.
struct CommandCase {
  Command command;
  const char* json;
};

TEST(ReplayJson, EveryCommandVariant) {
  // The values probe number formatting as well as names: -0.0 keeps its sign, whole floats keep
  // ".0", 1e13f turns to exponent form, and 4294967295 is the largest 32-bit id. An empty group is
  // written as [].
  const CommandCase cases[] = {
      {MoveUnit{30, {12.5f, -0.0f}}, R"({"MoveUnit":{"unit_id":30,"target":{"x":12.5,"y":-0.0}}})"},
      {AttackMove{4294967295u, {1e13f, 0.1f}},
       R"({"AttackMove":{"unit_id":4294967295,"target":{"x":1e+13,"y":0.1}}})"},
      {AttackUnit{31, 16}, R"({"AttackUnit":{"unit_id":31,"target_id":16}})"},
      {HaltUnit{57}, R"({"HaltUnit":{"unit_id":57}})"},
      {ToggleSpawn{8, true}, R"({"ToggleSpawn":{"building_id":8,"on":true}})"},
      {ToggleSpawn{9, false}, R"({"ToggleSpawn":{"building_id":9,"on":false}})"},
      {Upgrade{0, UpgradeType::HealingAura},
       R"({"Upgrade":{"building_id":0,"upgrade":"HealingAura"}})"},
      {Patrol{40, {2500.0f, 0.0f}}, R"({"Patrol":{"unit_id":40,"target":{"x":2500.0,"y":0.0}}})"},
      {AttackMoveGroup{{3, 1, 2}, {5.0f, 6.0f}},
       R"({"AttackMoveGroup":{"unit_ids":[3,1,2],"target":{"x":5.0,"y":6.0}}})"},
      {MoveGroup{{}, {1.5f, 2.25f}},
       R"({"MoveGroup":{"unit_ids":[],"target":{"x":1.5,"y":2.25}}})"},
      {HaltGroup{{70, 71}}, R"({"HaltGroup":{"unit_ids":[70,71]}})"},
      {SetStance{5, Stance::Defensive}, R"({"SetStance":{"unit_id":5,"stance":"Defensive"}})"},
      {SetStance{5, Stance::Attack}, R"({"SetStance":{"unit_id":5,"stance":"Attack"}})"},
      {SetSpacing{6, Spacing::Tactical}, R"({"SetSpacing":{"unit_id":6,"spacing":"Tactical"}})"},
      {SetSpacing{6, Spacing::Normal}, R"({"SetSpacing":{"unit_id":6,"spacing":"Normal"}})"},
      {EliminatePlayer{7}, R"({"EliminatePlayer":{"player":7}})"},
  };
  std::size_t variants_seen = 0;
  // Indexed by the variant's alternative, so a command type listed twice, such as ToggleSpawn on
  // and off, counts once: the 16 cases cover 13 types.
  std::vector<bool> seen(kCommandVariantCount, false);
  for (const CommandCase& c : cases) {
    std::string out;
    JsonWriter w(out);
    serialize_command(w, c.command);
    EXPECT_EQ(out, c.json);
    if (!seen[c.command.index()]) ++variants_seen;
    seen[c.command.index()] = true;
  }
  // Fails when a new command type is added to the variant without a case in the table.
  EXPECT_EQ(variants_seen, kCommandVariantCount);

  std::string entry;
  JsonWriter w(entry);
  // A player command wraps the plain command text together with its seat.
  serialize_player_command(w, PlayerCommand{1, HaltUnit{57}});
  EXPECT_EQ(entry, R"({"player":1,"command":{"HaltUnit":{"unit_id":57}}})");
}

TEST(ReplayJson, MetadataStringsAreEscaped) {
  const Replay r = Replay::assemble(0, {}, {}, {}, {}, {}, 0, {},
                                    {{"q\"b\\", "line\nTab\tcr\rbs\bff\f"},
                                     {std::string("c\x01\x1f", 3), "caf\xc3\xa9 \xe2\x9c\x93"}},
                                    {}, {});
  const std::string json = to_json(r);
  // The UTF-8 bytes sit in an ordinary literal between the raw ones because \x is not interpreted
  // inside a raw string. In the raw pieces \n means a backslash and an n, as the JSON must
  // contain.
  EXPECT_NE(json.find(R"("metadata":{"q\"b\\":"line\nTab\tcr\rbs\bff\f",)"
                      R"("c\u0001\u001f":"caf)"
                      "\xc3\xa9 \xe2\x9c\x93"
                      R"("},)"),
            std::string::npos)
      << json;
}

TEST(ReplayAssemble, KeepsOrderAndFoldsRepeatedMetadataKeys) {
  std::vector<Frame> frames = {Frame{5, {PlayerCommand{0, HaltUnit{1}}}},
                               Frame{2, {PlayerCommand{1, HaltUnit{2}}}}};
  const Replay r =
      Replay::assemble(1, {}, {}, {}, {}, {}, 3, {2, 0, 1}, {{"b", "1"}, {"a", "2"}, {"b", "3"}},
                       frames, {{48, 2}, {24, 1}});
  // A repeated key keeps its first position but takes the last value: b, a, b with 1, 2, 3 becomes
  // b=3, a=2.
  EXPECT_EQ(r.metadata, (ReplayMetadata{{"b", "3"}, {"a", "2"}}));
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].tick, 5u);  // never sorted
  EXPECT_EQ(r.frames[1].tick, 2u);
  // Checksums keep the order given as well, here 48 before 24.
  EXPECT_EQ(r.checksums, (std::vector<ChecksumEntry>{{48, 2}, {24, 1}}));
  EXPECT_EQ(r.num_map_players, 3u);
  EXPECT_EQ(r.player_session_indices, (std::vector<std::uint64_t>{2, 0, 1}));
}

// ---------------------------------------------------------------------------------------------
// The file

TEST_F(ReplayFile, WritesTheWholeTextCreatingThreeLevels) {
  // None of a, a/b and a/b/c exists yet; saving has to create them.
  const std::string path = at("a/b/c/replay.json");
  ASSERT_EQ(save_replay_file(recorded_replay(), path), std::nullopt);
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
  EXPECT_EQ(read_file(path), kRecordedJson);  // no trailing newline
}

TEST_F(ReplayFile, SavingTwiceReplacesTheFile) {
  const std::string path = at("replay.json");
  ASSERT_EQ(save_replay_file(recorded_replay(), path), std::nullopt);
  // This text is shorter than the first one, so leftover bytes would show if the old file were
  // overwritten without being cut off.
  const Replay small = Replay::assemble(1, {}, {}, {}, {}, {}, 0, {}, {}, {}, {});
  ASSERT_EQ(save_replay_file(small, path), std::nullopt);
  EXPECT_EQ(read_file(path), to_json(small));
}

TEST_F(ReplayFile, FailuresReturnAnErrorAndKeepTheOldFile) {
  const Replay r = recorded_replay();
  // The temporary stream is closed at the end of this statement, so "old" is on disk before the
  // first save attempt.
  std::ofstream(at("plain"), std::ios::binary) << "old";
  fs::create_directory(at("dir"));

  // The last path is built with an explicit length of 10 to keep the NUL inside it; a plain C
  // string would end at "/nul".
  const std::string bad_paths[] = {
      at("plain/x/replay.json"),  // a parent is a regular file
      at("dir"),                  // the target is a directory
      at("dir/"),                 // no file name
      "",
      root_ + std::string("/nul\0.json", 10),
  };
  for (const std::string& path : bad_paths) {
    const auto err = save_replay_file(r, path);
    // Stops here if a save reports success, because the next line reads through err.
    ASSERT_TRUE(err.has_value()) << path;
    EXPECT_FALSE(err->empty());
  }
  EXPECT_EQ(read_file(at("plain")), "old");
  // A failed save must leave nothing behind: no file inside the target directory and no half-made
  // parent below "plain".
  EXPECT_TRUE(fs::is_empty(at("dir")));
  EXPECT_FALSE(fs::exists(at("plain/x")));
}

// A real short game recorded from its start and saved the way the environment saves it: the
// checksum log first, then the frames, then recording again. A twin game that never records
// plays the same ticks and supplies the hashes the log must hold.
TEST_F(ReplayFile, RecordedGameEndToEnd) {
  constexpr std::uint64_t kSeed = 21;
  const TerrainConfig terrain = standard_terrain_config(false, false);
  const ScenarioConfig scenario{};
  Game g = Game::create(kSeed, 2, terrain, scenario, 2500.0f, 2500.0f);
  // Same seed, settings and size as g, so the two games should differ in nothing but recording.
  Game twin = Game::create(kSeed, 2, terrain, scenario, 2500.0f, 2500.0f);
  g.start_recording();

  // Tick 0: seat 0's producers switched on from outside, seat 1's by the built-in AI queue.
  std::vector<PlayerCommand> external;
  std::vector<PlayerCommand> from_ai;
  std::string external_json;
  std::string ai_json;
  for (const Building& b : g.buildings) {
    if (!is_producer(b.kind)) continue;
    // Each command goes into its seat's batch, and the matching JSON is built in the same pass so
    // that both follow the order of g.buildings.
    std::vector<PlayerCommand>& list = b.owner == 0 ? external : from_ai;
    std::string& json = b.owner == 0 ? external_json : ai_json;
    list.push_back({b.owner, ToggleSpawn{b.id, true}});
    // The comma goes before each entry except the first, so no trailing one is left.
    if (!json.empty()) json += ",";
    json += R"({"player":)" + std::to_string(b.owner) +
            R"(,"command":{"ToggleSpawn":{"building_id":)" + std::to_string(b.id) +
            R"(,"on":true}}})";
  }
  // An empty batch records no frame, so the frame count below would be wrong if a seat had no
  // producer.
  ASSERT_FALSE(external.empty());
  ASSERT_FALSE(from_ai.empty());
  // Tick 30: a group order naming ids that do not exist (and a building's), kept as given.
  const std::vector<PlayerCommand> group = {{1, HaltGroup{{900001, 3, 900000}}}};

  std::vector<ChecksumEntry> twin_log;
  for (Tick t = 0; t < 60; ++t) {
    // Both games get identical calls in the same order; the building ids read from g also hold in
    // twin because the seeds match.
    for (Game* game : {&g, &twin}) {
      if (t == 0) {
        game->queue_commands(external);
        game->queue_ai_commands(from_ai);
        game->queue_commands({});  // records nothing
      }
      // t equals the game's tick at this point, so the frame is stamped 30.
      if (t == 30) game->queue_commands(group);
      game->run_tick();
    }
    // Read after run_tick has advanced the tick, as the game's own log does. Sixty ticks pass 24
    // and 48, giving two entries.
    if (twin.tick % 24 == 0) twin_log.push_back({twin.tick, twin.checksum()});
  }
  ASSERT_EQ(twin_log.size(), 2u);

  // The checksums have to be taken first, since take_frames drops both logs. start_recording then
  // opens fresh, empty ones.
  std::vector<ChecksumEntry> checksums = g.take_checksums();
  std::vector<Frame> frames = g.take_frames();
  g.start_recording();
  EXPECT_EQ(checksums, twin_log);
  EXPECT_EQ(g.checksum(), twin.checksum());  // recording changed nothing in the game
  // The external and AI batches of tick 0 plus the group order of tick 30; the empty batch adds
  // none.
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_TRUE(g.recorded_frames.has_value());
  EXPECT_TRUE(g.recorded_frames->empty());
  ASSERT_TRUE(g.checksums.has_value());
  EXPECT_TRUE(g.checksums->empty());

  const Replay replay = Replay::assemble(
      kSeed, terrain, scenario, {g.economy[0].base_income, g.economy[1].base_income}, {0, 0}, {}, 0,
      {}, {{"map", "standard"}}, std::move(frames), std::move(checksums));
  const std::string path = at("runs/2/replay.json");
  ASSERT_EQ(save_replay_file(replay, path), std::nullopt);
  const std::string text = read_file(path);
  EXPECT_EQ(text, to_json(replay));

  // rfind with position 0 can match only at the start, so this is a prefix check that does not
  // scan the whole text.
  EXPECT_EQ(text.rfind(R"({"seed":21,"terrain_cfg":{"hill_scatter":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"(,"scenario_cfg":{"win_condition":"DestroyMilitaryBuildings",)"
                      R"("starting_resources":null,"starting_units_per_player":0},)"
                      R"("base_income":[)"),
            std::string::npos);
  EXPECT_NE(text.find(R"(,"starting_buffs":[],"num_map_players":0,"player_session_indices":[],)"
                      R"("metadata":{"map":"standard"},"frames":[)"),
            std::string::npos);
  // External batch, then the AI batch of the same tick, then the group order of tick 30.
  const std::string frames_json =
      R"("frames":[{"tick":0,"commands":[)" + external_json + R"(]},{"tick":0,"commands":[)" +
      ai_json +
      R"(]},{"tick":30,"commands":[{"player":1,"command":{"HaltGroup":{"unit_ids":)"
      R"([900001,3,900000]}}}]}],)";
  EXPECT_NE(text.find(frames_json), std::string::npos) << text;
  const std::string checksums_json = R"("checksums":[[24,)" + std::to_string(twin_log[0].second) +
                                     "],[48," + std::to_string(twin_log[1].second) + "]]}";
  // Guards the unsigned subtraction below, which would wrap around on a text shorter than the
  // expected ending.
  ASSERT_GE(text.size(), checksums_json.size());
  // Comparing the tail shows that checksums is the last key and that nothing follows the closing
  // brace.
  EXPECT_EQ(text.substr(text.size() - checksums_json.size()), checksums_json);
}

}  // namespace
}  // namespace kestavor
