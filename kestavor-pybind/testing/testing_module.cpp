// Test-only module kestavor_pybind_testing: reaches parts of the binding layer that the real
// module's surface does not expose on its own. Built beside the real module, never shipped.
//
//   float32_array(values: Sequence[float], shape: Sequence[int]) -> numpy.ndarray
//   internal_fault(text: str) -> NoReturn     # raises the internal-fault exception
//   out_of_memory() -> NoReturn               # a std::bad_alloc inside a body
//   signature_probe(a, b, c=None, d=0) -> tuple  # argument matching and conversion
//   snapshot_samples() -> (PyUnit, PyBuilding, PyStar, PyResourceNode, PyDroppedItem)
//                                             # one of each, from fixed values (this module's
//                                             # own copies of the classes)
//   bare_instance(cls) -> object              # an instance of one of the classes as their
//                                             # allocator leaves it: zero-filled, no value
//                                             # moved in (what a swapped-in __new__ that
//                                             # called object.__new__ would hand out)
//   bet_decision(bankrolls, actor, num_players, betting_round_num, action_seq_in_round,
//                map_seed, calls=0) -> str     # the built-in betting decision as text, on a
//                                             # fresh flat-terrain game after `calls` calls
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "binding.h"
#include "convert.h"
#include "functions.h"
#include "game.h"
#include "numpy_array.h"
#include "snapshots.h"

namespace kestavor::py {

namespace {

Ref float32_array_body(PyObject*, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"float32_array", 2, {"values", "shape"}};
  Args a = Args::match(kSig, args, kwargs);
  std::vector<float> values = a.get<std::vector<float>>(0);
  const std::vector<Py_ssize_t> shape = a.get<std::vector<Py_ssize_t>>(1);
  return float32_array(std::move(values), shape);
}

Ref internal_fault_body(PyObject*, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"internal_fault", 1, {"text"}};
  Args a = Args::match(kSig, args, kwargs);
  raise_fault(a.get<std::string>(0));
}

Ref out_of_memory_body(PyObject*) { throw std::bad_alloc(); }

Ref signature_probe_body(PyObject*, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"signature_probe", 2, {"a", "b", "c", "d"}};
  Args a = Args::match(kSig, args, kwargs);
  const auto first = a.get<std::uint8_t>(0);
  const auto second = a.get<std::vector<std::int32_t>>(1);
  const auto third = a.get_or<std::optional<bool>>(2, std::nullopt);
  const auto fourth = a.get_or<float>(3, 0.0f);
  return make_tuple(first, second, third, fourth);
}

Ref snapshot_samples_body(PyObject*) {
  UnitSnapshot unit{.id = 17,
                    .x = 0.1f,
                    .y = 2499.5f,
                    .unit_type = 1,
                    .hp = -3,
                    .max_hp = 60,
                    .has_target = true,
                    .attack_moving = false,
                    .attack_cooldown = 4000000000u,
                    .stance = 1,
                    .owner = 7,
                    .facing = -1.5f,
                    .target_id = 4294967295LL,
                    .dest_x = -1.0f,
                    .dest_y = 12.25f};
  BuildingSnapshot building{.id = 3,
                            .x = 100.0f,
                            .y = 200.0f,
                            .kind = 4,
                            .hp = 800,
                            .max_hp = 800,
                            .spawn_toggle = true,
                            .spawn_progress = 7,
                            .upgrades = {1, 2, 3, 4, 5, 4294967295u},
                            .is_own = true,
                            .owner = 2};
  StarSnapshot star{
      .id = 70, .x = 5.0f, .y = 6.0f, .hp = 90, .max_hp = 300, .tier = 2, .is_aggroed = true};
  ResourceNodeSnapshot node{.x = 1.5f,
                            .y = 2.5f,
                            .richness = 0.3f,
                            .control = -1,
                            .owner_player_id = -1,
                            .contested = true};
  DroppedItemSnapshot item{.id = 99, .x = 7.0f, .y = 8.0f, .description = "+15% \u00e9clat"};
  return make_tuple(create(std::move(unit)), create(std::move(building)), create(std::move(star)),
                    create(std::move(node)), create(std::move(item)));
}

Ref bare_instance_body(PyObject*, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"bare_instance", 1, {"cls"}};
  Args a = Args::match(kSig, args, kwargs);
  PyObject* cls = a.raw(0);
  if (PyType_Check(cls) == 0) raise_cannot_convert(cls, "PyType");
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return check(alloc(type, 0));
}

Ref bet_decision_body(PyObject*, PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{"bet_decision",
                           6,
                           {"bankrolls", "actor", "num_players", "betting_round_num",
                            "action_seq_in_round", "map_seed", "calls"}};
  Args a = Args::match(kSig, args, kwargs);
  const auto bankrolls = a.get<std::vector<std::int32_t>>(0);
  const auto actor = a.get<std::size_t>(1);
  const auto num_players = a.get<std::size_t>(2);
  const auto round = a.get<std::uint32_t>(3);
  const auto seq = a.get<std::uint32_t>(4);
  const auto map_seed = a.get<std::uint64_t>(5);
  const auto calls = a.get_or<std::size_t>(6, 0);
  BettingState state = BettingState::create(bankrolls, bankrolls.size(), std::nullopt, 0);
  for (std::size_t i = 0; i < calls; ++i) state.process_action(BetAction::call());
  TerrainConfig terrain;
  terrain.flat_terrain = true;
  const Game game = Game::create(map_seed, bankrolls.size(), terrain, ScenarioConfig{}, kWorldWidth,
                                 kWorldHeight);
  return to_py(
      format_bet_action(state.ai_bet_action(game, actor, num_players, round, seq, map_seed)));
}

PyMethodDef g_functions[] = {
    method_kw("bare_instance", &call_kw<bare_instance_body>, nullptr),
    method_kw("bet_decision", &call_kw<bet_decision_body>, nullptr),
    method_noargs("snapshot_samples", &call_noargs<snapshot_samples_body>, nullptr),
    method_kw("float32_array", &call_kw<float32_array_body>, nullptr),
    method_kw("internal_fault", &call_kw<internal_fault_body>, nullptr),
    method_noargs("out_of_memory", &call_noargs<out_of_memory_body>, nullptr),
    method_kw("signature_probe", &call_kw<signature_probe_body>, nullptr),
    kMethodsEnd,
};

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kestavor_pybind_testing",
    "",
    -1,
    g_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace kestavor::py

PyMODINIT_FUNC PyInit_kestavor_pybind_testing() {
  return PyModule_Create2(&kestavor::py::g_module_def, PYTHON_ABI_VERSION);
}
