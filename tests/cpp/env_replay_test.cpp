// Saving a KestavorEnv's recording as a replay, and the metadata text it embeds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "env_state.h"
#include "metadata_json.h"

namespace kestavor {
namespace {

namespace fs = std::filesystem;

// --- Metadata text ----------------------------------------------------------------------------

struct MetadataCase {
  // Becomes the test's name suffix through the lambda at the end of the instantiation, so it must
  // be unique among the cases and hold only letters, digits or underscores.
  const char* name;
  const char* text;
  // nullopt means the text must be rejected. An empty ReplayMetadata is a different result: valid
  // text with no entries.
  std::optional<ReplayMetadata> expected;
};

class MetadataJson : public ::testing::TestWithParam<MetadataCase> {};

// Comparing whole optionals checks rejection, content and entry order in one step.
TEST_P(MetadataJson, ReadsOnlyObjectsOfStrings) {
  EXPECT_EQ(parse_string_map_json(GetParam().text), GetParam().expected);
}

// The surrogate pair in Escapes must merge into one code point: d83d and de00 give U+1F600,
// written as the four UTF-8 bytes f0 9f 98 80. RawControlChar is not a raw literal, so a real
// newline byte reaches the parser, while BadEscape is raw so that its backslash survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataJson,
    ::testing::Values(MetadataCase{"Empty", "{}", ReplayMetadata{}},
                      MetadataCase{"Spaced", " \n{ \"a\" : \"1\" ,\t\"b\":\"\" }\r\n",
                                   ReplayMetadata{{"a", "1"}, {"b", ""}}},
                      MetadataCase{
                          "Escapes", R"({"k":"q\"b\\s\/n\nt\tu\u00e9p\ud83d\ude00"})",
                          ReplayMetadata{{"k", "q\"b\\s/n\nt\tu\xc3\xa9p\xf0\x9f\x98\x80"}}},
                      MetadataCase{"RepeatedKeyKeptInOrder", R"({"a":"1","a":"2"})",
                                   ReplayMetadata{{"a", "1"}, {"a", "2"}}},
                      MetadataCase{"NotJson", "not json", std::nullopt},
                      MetadataCase{"NumberValue", R"({"a":1})", std::nullopt},
                      MetadataCase{"Array", R"(["a"])", std::nullopt},
                      MetadataCase{"Nested", R"({"a":{"b":"c"}})", std::nullopt},
                      MetadataCase{"TrailingText", R"({"a":"b"} x)", std::nullopt},
                      MetadataCase{"TrailingComma", R"({"a":"b",})", std::nullopt},
                      MetadataCase{"LoneSurrogate", R"({"a":"\ud83d"})", std::nullopt},
                      MetadataCase{"RawControlChar", "{\"a\":\"x\ny\"}", std::nullopt},
                      MetadataCase{"BadEscape", R"({"a":"\x"})", std::nullopt},
                      MetadataCase{"Unterminated", R"({"a":"b)", std::nullopt},
                      MetadataCase{"EmptyText", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Saving -----------------------------------------------------------------------------------

class EnvReplay : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so the template has to be a writable array and not
  // a pointer to a literal. The environment is built here, but it has no game until a test calls
  // reset_series.
  void SetUp() override {
    char tmpl[] = "/tmp/kestavor_env_replay_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    EnvArgs a;
    a.num_games = 2;
    a.flat_terrain = true;
    a.builtin_ai = true;
    a.base_income = 3;
    env_ = new_env(a);
  }
  // The error_code overload does not throw on a filesystem error, so a failed cleanup does not
  // fail the test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A file that cannot be opened reads as an empty string, which then fails the callers' find
  // checks.
  std::string read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Repeats one command on every tick, which gives the frames log a ToggleSpawn to look for.
  void step(int ticks) {
    for (int i = 0; i < ticks; ++i) run_env_tick(env_, {{0, ToggleSpawn{0, true}}});
  }

  std::string root_;
  EnvState env_;
};

TEST_F(EnvReplay, WithoutAGameSavesNothing) {
  EXPECT_FALSE(save_env_replay(env_, root_ + "/a.json", "{}"));
  EXPECT_FALSE(fs::exists(root_ + "/a.json"));
}

// The switch must be set before reset_series, because a game takes it over when it starts.
TEST_F(EnvReplay, RecordingGameSavesFramesChecksumsAndHandicapLists) {
  env_.recording = true;
  reset_series(env_, 12);
  // Covers ticks 0 to 29, enough to reach the first checksum expected below, at tick 24.
  step(30);
  // Neither deep nor dir exists yet, so the save has to create the parent directories.
  const std::string path = root_ + "/deep/dir/r.json";
  ASSERT_TRUE(save_env_replay(env_, path, R"({"who":"me"})"));
  const std::string text = read(path);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("{\"seed\":12,", 0), 0u);
  // Seat 1 is the AI seat: its income is 4 instead of 3, and it starts with 100 more than seat 0.
  EXPECT_NE(text.find("\"base_income\":[3,4],\"extra_starting_resources\":[0,100]"),
            std::string::npos);
  EXPECT_NE(text.find("\"metadata\":{\"who\":\"me\"}"), std::string::npos);
  EXPECT_NE(text.find("\"checksums\":[[24,"), std::string::npos);
  EXPECT_NE(text.find("\"ToggleSpawn\""), std::string::npos);

  // Recording restarts with empty logs: a second save holds only what came since.
  ASSERT_TRUE(save_env_replay(env_, path, "not json"));
  // Unparsable metadata does not fail the save; it is written as an empty object.
  const std::string second = read(path);
  EXPECT_NE(second.find("\"metadata\":{},\"frames\":[],\"checksums\":[]}"), std::string::npos);
  step(1);
  ASSERT_TRUE(save_env_replay(env_, path, "{}"));
  // The logs restart but the tick counter does not: after ticks 0 to 29, the next frame carries
  // tick 30.
  EXPECT_NE(read(path).find("\"frames\":[{\"tick\":30,"), std::string::npos);
}

TEST_F(EnvReplay, NeverRecordingGameSavesEmptyLogsAndStartsRecording) {
  reset_series(env_, 1);
  step(30);
  ASSERT_TRUE(save_env_replay(env_, root_ + "/r.json", "{}"));
  EXPECT_NE(read(root_ + "/r.json").find("\"frames\":[],\"checksums\":[]}"), std::string::npos);
  EXPECT_TRUE(env_.game->recorded_frames.has_value());
  EXPECT_FALSE(env_.recording);  // the switch for the next game is untouched
}

// The blocker is a regular file, so no directory can be made in its place and the save must fail.
TEST_F(EnvReplay, UnwritablePathGivesFalseAndLosesTheLogs) {
  env_.recording = true;
  reset_series(env_, 1);
  step(30);
  const std::string blocker = root_ + "/file";
  std::ofstream(blocker) << "x";
  EXPECT_FALSE(save_env_replay(env_, blocker + "/r.json", "{}"));
  // No tick runs between the two saves, so empty logs here show that the failed save already gave
  // up the frames of the 30 ticks.
  ASSERT_TRUE(save_env_replay(env_, root_ + "/r.json", "{}"));
  EXPECT_NE(read(root_ + "/r.json").find("\"frames\":[],\"checksums\":[]}"), std::string::npos);
}

}  // namespace
}  // namespace kestavor
