// Float32 NumPy arrays over buffers owned by the module.
//
// NumPy is reached only through its C-API table, looked up when the first array of the process
// is made (never at import): the `_ARRAY_API` capsule of `numpy._core.multiarray` under NumPy 2
// or later, of `numpy.core.multiarray` before. Only three entries are used (the ndarray type,
// PyArray_New, PyArray_SetBaseObject); NumPy's headers are not part of the build.
//
// `float32_array` moves a vector into a capsule that becomes the array's base object, so the
// array reads the vector's buffer without a copy and the buffer lives exactly as long as the
// array (and any view of it) does.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "binding.h"

namespace kestavor::py {

// A new C-ordered float32 array of `shape` over `values` (which must hold the product of the
// shape's extents). NumPy that cannot be imported, or whose table is unusable, is an internal
// fault, as is a size mismatch.
Ref float32_array(std::vector<float>&& values, std::span<const Py_ssize_t> shape);

}  // namespace kestavor::py
