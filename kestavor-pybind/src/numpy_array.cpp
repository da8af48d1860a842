// NumPy's C-API table and float32 arrays over module-owned buffers (see numpy_array.h).
#include "numpy_array.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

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

// Released array buffers, kept for the next arrays of the same length: a loop that makes and
// drops the same observation arrays every step then neither allocates nor hands pages back to
// the system to fault them in again. Bounded by count and bytes; a buffer that does not fit is
// freed. A kept buffer is zero-filled when it is taken, just before the array over it is filled
// and read. Touched only with the interpreter lock held (making an array and releasing one both
// need it), so it takes no lock of its own.
class BufferPool {
 public:
  BufferPool() { kept_.reserve(kMaxKept); }

  std::unique_ptr<std::vector<float>> take(std::size_t n) {
    // Newest first: the buffer released last is the likeliest still to be in the cache.
    for (std::size_t k = kept_.size(); k-- > 0;) {
      if (kept_[k]->size() != n) continue;
      std::unique_ptr<std::vector<float>> buffer = std::move(kept_[k]);
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(k));
      kept_bytes_ -= n * sizeof(float);
      std::fill(buffer->begin(), buffer->end(), 0.0f);
      return buffer;
    }
    return std::make_unique<std::vector<float>>(n);
  }

  // Keeps the buffer when there is room, else frees it.
  void give(std::unique_ptr<std::vector<float>> buffer) noexcept {
    const std::size_t n = buffer->size();
    const std::size_t bytes = n * sizeof(float);
    if (n == 0 || kept_.size() == kMaxKept || bytes > kMaxBytes - kept_bytes_) return;
    kept_.push_back(std::move(buffer));  // never reallocates: reserved for kMaxKept
    kept_bytes_ += bytes;
  }

 private:
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

  std::vector<std::unique_ptr<std::vector<float>>> kept_;
  std::size_t kept_bytes_ = 0;
};

// Never destroyed: capsules may still release buffers while the process exits.
BufferPool& buffer_pool() {
  static BufferPool* const pool = new BufferPool;
  return *pool;
}

void free_buffer(PyObject* capsule) noexcept {
  auto* buffer =
      static_cast<std::vector<float>*>(PyCapsule_GetPointer(capsule, kBufferCapsuleName));
  if (buffer != nullptr) buffer_pool().give(std::unique_ptr<std::vector<float>>(buffer));
}

}  // namespace

ArrayBuffer::ArrayBuffer(std::size_t n) : values_(buffer_pool().take(n)) {}

ArrayBuffer::ArrayBuffer(std::vector<float>&& values)
    : values_(std::make_unique<std::vector<float>>(std::move(values))) {}

Ref float32_array(std::vector<float>&& values, std::span<const Py_ssize_t> shape) {
  return float32_array(ArrayBuffer(std::move(values)), shape);
}

Ref float32_array(ArrayBuffer&& buffer, std::span<const Py_ssize_t> shape) {
  std::size_t elements = 1;
  for (Py_ssize_t extent : shape) {
    check_invariant(extent >= 0, "negative array extent");
    elements *= static_cast<std::size_t>(extent);
  }
  check_invariant(elements == buffer.size(), "array shape does not match its buffer");
  check_invariant(shape.size() <= 32, "too many array dimensions");

  void** api = array_api();
  auto* array_type = static_cast<PyTypeObject*>(api[kPyArrayType]);
  auto array_new = reinterpret_cast<PyArrayNewFn>(api[kPyArrayNew]);
  auto set_base = reinterpret_cast<PyArraySetBaseObjectFn>(api[kPyArraySetBaseObject]);

  std::vector<float>* values = buffer.values_.get();
  Ref capsule = check(PyCapsule_New(values, kBufferCapsuleName, &free_buffer));
  buffer.values_.release();  // the capsule owns it now
  // An empty buffer has no data pointer; NumPy then allocates its own (empty) storage.
  void* data = values->empty() ? nullptr : values->data();
  Ref array = check(array_new(array_type, static_cast<int>(shape.size()), shape.data(), kNpyFloat,
                              nullptr, data, 0, kCArrayFlags, nullptr));
  if (data == nullptr) return array;  // nothing to own; the capsule frees the vector
  check_status(set_base(array.get(), capsule.release()));
  return array;
}

}  // namespace kestavor::py
