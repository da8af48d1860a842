// NumPy's C-API table and float32 arrays over module-owned buffers (see numpy_array.h).
#include "numpy_array.h"

#include <string>

#include "convert.h"

namespace kestavor::py {

namespace {

// Indices into NumPy's C-API table, as numpy/__multiarray_api.h numbers them. NumPy keeps the
// index of every entry it retains across releases, so they are the same in 1.x and 2.x.
constexpr std::size_t kPyArrayType = 2;             // PyTypeObject PyArray_Type
constexpr std::size_t kPyArrayNew = 93;             // PyArray_New
constexpr std::size_t kPyArraySetBaseObject = 282;  // PyArray_SetBaseObject (steals the base)

// Values of NumPy's ABI that do not change between releases.
constexpr int kNpyFloat = 11;  // NPY_FLOAT, the float32 type number
// NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE (NPY_ARRAY_CARRAY)
constexpr int kCArrayFlags = 0x0001 | 0x0100 | 0x0400;

using PyArrayNewFn = PyObject* (*)(PyTypeObject*, int, const Py_ssize_t*, int, const Py_ssize_t*,
                                   void*, int, int, PyObject*);
using PyArraySetBaseObjectFn = int (*)(PyObject*, PyObject*);

// Looked up once, with the interpreter lock held; kept for the life of the process.
void** g_array_api = nullptr;

// The major version from numpy.__version__ ("1.24.2" -> 1).
long numpy_major_version() {
  Ref numpy = check(PyImport_ImportModule("numpy"));
  Ref version = check(PyObject_GetAttrString(numpy.get(), "__version__"));
  const std::string text = from_py<std::string>(version.get());
  return std::stol(text);
}

void** load_array_api() {
  const char* module_name =
      numpy_major_version() >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
  Ref multiarray = check(PyImport_ImportModule(module_name));
  Ref capsule = check(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
  if (!PyCapsule_CheckExact(capsule.get())) {
    raise(PyExc_RuntimeError, std::string(module_name) + "._ARRAY_API is not a capsule");
  }
  void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
  if (table == nullptr) raise_pending();
  return static_cast<void**>(table);
}

void** array_api() {
  if (g_array_api == nullptr) {
    try {
      g_array_api = load_array_api();
    } catch (const PyErrorSet&) {
      // Without NumPy no observation can be made: report why and abort the call.
      PyObject* type = nullptr;
      PyObject* value = nullptr;
      PyObject* traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      const std::string why = value != nullptr ? str_of(value) : "unknown error";
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      raise_fault("NumPy C-API table unavailable: " + why);
    } catch (const std::exception& e) {
      raise_fault(std::string("NumPy C-API table unavailable: ") + e.what());
    }
  }
  return g_array_api;
}

constexpr const char* kBufferCapsuleName = "kestavor_pybind.float_buffer";

void free_buffer(PyObject* capsule) noexcept {
  delete static_cast<std::vector<float>*>(PyCapsule_GetPointer(capsule, kBufferCapsuleName));
}

}  // namespace

Ref float32_array(std::vector<float>&& values, std::span<const Py_ssize_t> shape) {
  std::size_t elements = 1;
  for (Py_ssize_t extent : shape) {
    check_invariant(extent >= 0, "negative array extent");
    elements *= static_cast<std::size_t>(extent);
  }
  check_invariant(elements == values.size(), "array shape does not match its buffer");
  check_invariant(shape.size() <= 32, "too many array dimensions");

  void** api = array_api();
  auto* array_type = static_cast<PyTypeObject*>(api[kPyArrayType]);
  auto array_new = reinterpret_cast<PyArrayNewFn>(api[kPyArrayNew]);
  auto set_base = reinterpret_cast<PyArraySetBaseObjectFn>(api[kPyArraySetBaseObject]);

  auto* buffer = new std::vector<float>(std::move(values));
  PyObject* raw_capsule = PyCapsule_New(buffer, kBufferCapsuleName, &free_buffer);
  if (raw_capsule == nullptr) {
    delete buffer;
    raise_pending();
  }
  Ref capsule = Ref::steal(raw_capsule);
  // An empty buffer has no data pointer; NumPy then allocates its own (empty) storage.
  void* data = buffer->empty() ? nullptr : buffer->data();
  Ref array = check(array_new(array_type, static_cast<int>(shape.size()), shape.data(), kNpyFloat,
                              nullptr, data, 0, kCArrayFlags, nullptr));
  if (data == nullptr) return array;  // nothing to own; the capsule frees the vector
  check_status(set_base(array.get(), capsule.release()));
  return array;
}

}  // namespace kestavor::py
