// Cost of the JSON writer on observation-shaped output: float fields dominate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json.h"
#include "rng.h"

namespace kestavor {
namespace {

// The fixed seed gives each run the same floats, so timings of two runs compare like with like.
std::vector<float> world_positions(std::size_t n) {
  SeededRng rng(7);
  std::vector<float> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(rng.range_f32(0.0f, 2500.0f));
  return v;
}

void BM_FloatField(benchmark::State& state) {
  const std::vector<float> xs = world_positions(1024);
  std::string out;
  // This is 32 bytes for each of the 1024 values; clear() keeps the buffer, so growing the string
  // stays out of the timed work.
  out.reserve(32 * 1024);
  for (auto _ : state) {
    out.clear();
    for (float x : xs) append_json_float(out, x);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(BM_FloatField);

// 200 unit-like rows of 13 fields each.
void BM_UnitRows(benchmark::State& state) {
  const std::vector<float> xs = world_positions(200 * 3);
  std::string out;
  for (auto _ : state) {
    out.clear();
    JsonWriter w(out);
    w.begin_array();
    for (std::size_t i = 0; i < 200; ++i) {
      w.begin_object();
      w.key("id").value(static_cast<std::uint32_t>(i));
      // Each row uses three floats: row i takes 3i and 3i + 1 as its position and 3i + 2 as its
      // facing, so row 199 ends at index 599, the last of the 600.
      w.key("x").value(xs[3 * i]).key("y").value(xs[3 * i + 1]);
      w.key("unit_type").value(std::uint8_t{1}).key("hp").value(87).key("max_hp").value(100);
      w.key("has_target").value(true).key("attack_moving").value(false);
      w.key("owner").value(std::uint8_t{2}).key("facing").value(xs[3 * i + 2]);
      w.key("target_id").value(-1).key("dest_x").value(-1.0f).key("dest_y").value(-1.0f);
      w.end_object();
    }
    w.end_array();
    benchmark::DoNotOptimize(out.data());
  }
  // An item is one row here, not one field as in BM_FloatField.
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_UnitRows);

}  // namespace
}  // namespace kestavor
