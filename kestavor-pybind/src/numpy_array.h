// Float32 NumPy arrays over buffers owned by the module.
//
// NumPy is reached only through its C-API table, looked up when the first array of the process
// is made (never at import): the `_ARRAY_API` capsule of `numpy._core.multiarray` under NumPy 2
// or later, of `numpy.core.multiarray` before. Only three entries are used (the ndarray type,
// PyArray_New, PyArray_SetBaseObject); NumPy's headers are not part of the build.
//
// `float32_array` moves a buffer into a capsule that becomes the array's base object, so the
// array reads the buffer without a copy and the buffer lives exactly as long as the array (and
// any view of it) does. Released buffers are kept, up to a bound, for later arrays of the same
// length, since observations make and drop arrays of a few fixed lengths every step.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "binding.h"

namespace kestavor::py {

// The buffer of one array on its way to NumPy. Made with a length it holds that many zeros, in
// the storage of a released array buffer of that length when one is kept for reuse.
class ArrayBuffer {
 public:
  explicit ArrayBuffer(std::size_t n);
  explicit ArrayBuffer(std::vector<float>&& values);

  float* data() { return values_->data(); }
  std::size_t size() const { return values_->size(); }

 private:
  friend Ref float32_array(ArrayBuffer&& buffer, std::span<const Py_ssize_t> shape);
  std::unique_ptr<std::vector<float>> values_;
};

// A new C-ordered float32 array of `shape` over the buffer (which must hold the product of the
// shape's extents). NumPy that cannot be imported, or whose table is unusable, is an internal
// fault, as is a size mismatch.
Ref float32_array(ArrayBuffer&& buffer, std::span<const Py_ssize_t> shape);
Ref float32_array(std::vector<float>&& values, std::span<const Py_ssize_t> shape);

}  // namespace kestavor::py
