// Test-only module kestavor_pybind_testing: reaches parts of the binding layer that the real
// module's surface does not expose on its own. Built beside the real module, never shipped.
//
//   float32_array(values: Sequence[float], shape: Sequence[int]) -> numpy.ndarray
//   internal_fault(text: str) -> NoReturn     # raises the internal-fault exception
//   out_of_memory() -> NoReturn               # a std::bad_alloc inside a body
//   signature_probe(a, b, c=None, d=0) -> tuple  # argument matching and conversion
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "binding.h"
#include "convert.h"
#include "numpy_array.h"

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

PyMethodDef g_functions[] = {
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
