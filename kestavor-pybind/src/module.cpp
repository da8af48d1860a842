// The module kestavor_pybind:
//
//   import kestavor_pybind        # once per process; a second interpreter gets ImportError
//   kestavor_pybind.__all__       # the classes, functions and constants below, in this order
//   KestavorEnv, LocalGame, PyUnit, PyBuilding, PyStar, PyResourceNode, PyDroppedItem,
//   PyBettingState                                     # classes
//   economy_constants(), game_specs(), ai_bet_action(...)   # functions
//   STARTING_BANKROLL, SMALL_BLIND, BIG_BLIND, MIN_RAISE, MAX_MULLIGAN_CARDS, MAX_UNITS,
//   MAX_PLAYERS, MAX_BUILDINGS, MAX_STARS, MAX_RESOURCE_NODES, MAX_DROPPED_ITEMS,
//   WORLD_WIDTH, WORLD_HEIGHT                          # constants
//
// The init function builds the module once and hands the same object to every later import in
// the same interpreter. Apart from the type objects, this file's module object and the
// interpreter identity are the only state kept between calls.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "betting.h"
#include "betting_py.h"
#include "binding.h"
#include "classes.h"
#include "convert.h"
#include "env_state.h"
#include "functions.h"
#include "kestavor_env.h"
#include "local_game.h"
#include "snapshots.h"
#include "types.h"

namespace kestavor::py {

namespace {

// The module constants with their core types.
// STARTING_BANKROLL, MAX_UNITS and MAX_BUILDINGS are the environment's own values
// (kStartingBankroll, kDefaultMaxUnits, kMaxBuildingRows in env_state.h).
constexpr std::uint8_t kMaxMulliganCards = 2;
constexpr std::size_t kMaxStars = 16;
constexpr std::size_t kMaxResourceNodes = 32;
constexpr std::size_t kMaxDroppedItems = 32;

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kestavor_pybind",  // m_name
    "",                 // m_doc
    0,                  // m_size: no per-module state (and re-import calls the init again)
    nullptr,            // m_methods: the functions are added by the initialiser
    nullptr,            // m_slots
    nullptr,            // m_traverse
    nullptr,            // m_clear
    nullptr,            // m_free
};

// Identity of the interpreter that imported the module first (-1 until then).
std::atomic<std::int64_t> g_interpreter_id{-1};
// The module object made by the first successful initialisation.
PyObject* g_module = nullptr;

// Appends `name` to the module's __all__ (created on first use) and sets the attribute.
void add_to_module(PyObject* module, const char* name, Ref value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError) == 0) raise_pending();
    PyErr_Clear();
    all = check(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  Ref text = to_py(name);
  check_status(PyList_Append(all.get(), text.get()));
  check_status(PyObject_SetAttrString(module, name, value.get()));
}

void add_class(PyObject* module, ClassDef& def) {
  add_to_module(module, def.name, Ref::borrow(build_type_object(def)));
}

void module_init(PyObject* module) {
  add_class(module, class_def<KestavorEnv>());
  add_class(module, class_def<LocalGame>());
  add_class(module, class_def<UnitSnapshot>());
  add_class(module, class_def<BuildingSnapshot>());
  add_class(module, class_def<StarSnapshot>());
  add_class(module, class_def<ResourceNodeSnapshot>());
  add_class(module, class_def<DroppedItemSnapshot>());
  add_class(module, class_def<BettingState>());

  Ref module_name = check(PyModule_GetNameObject(module));
  for (PyMethodDef& function : module_functions()) {
    add_to_module(module, function.ml_name,
                  check(PyCFunction_NewEx(&function, module, module_name.get())));
  }

  add_to_module(module, "STARTING_BANKROLL", to_py(kStartingBankroll));
  add_to_module(module, "SMALL_BLIND", to_py(kSmallBlind));
  add_to_module(module, "BIG_BLIND", to_py(kBigBlind));
  add_to_module(module, "MIN_RAISE", to_py(kMinRaise));
  add_to_module(module, "MAX_MULLIGAN_CARDS", to_py(kMaxMulliganCards));
  add_to_module(module, "MAX_UNITS", to_py(kDefaultMaxUnits));
  add_to_module(module, "MAX_PLAYERS", to_py(kMaxPlayers));
  add_to_module(module, "MAX_BUILDINGS", to_py(kMaxBuildingRows));
  add_to_module(module, "MAX_STARS", to_py(kMaxStars));
  add_to_module(module, "MAX_RESOURCE_NODES", to_py(kMaxResourceNodes));
  add_to_module(module, "MAX_DROPPED_ITEMS", to_py(kMaxDroppedItems));
  add_to_module(module, "WORLD_WIDTH", to_py(kWorldWidth));
  add_to_module(module, "WORLD_HEIGHT", to_py(kWorldHeight));
}

Ref init_module() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  if (interpreter == nullptr) raise_pending();
  const std::int64_t id = PyInterpreterState_GetID(interpreter);
  if (id == -1 && PyErr_Occurred() != nullptr) raise_pending();
  std::int64_t expected = -1;
  if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
    raise(PyExc_ImportError,
          "kestavor_pybind does not support sub-interpreters: it was imported by another "
          "interpreter of this process first");
  }
  if (g_module != nullptr) return Ref::borrow(g_module);

  Ref module = check(PyModule_Create2(&g_module_def, PYTHON_ABI_VERSION));
  if (internal_fault_type() == nullptr) raise_pending();  // build it before any call needs it
  module_init(module.get());  // on failure `module` is released and nothing is kept
  g_module = Ref(module).release();
  return module;
}

}  // namespace

}  // namespace kestavor::py

PyMODINIT_FUNC PyInit_kestavor_pybind() {
  return kestavor::py::entry([] { return kestavor::py::init_module(); });
}
