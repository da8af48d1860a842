// Conversions between Python objects and C++ values (see convert.h).
#include "convert.h"

#include <cfloat>
#include <cmath>

namespace kestavor::py {

void raise_cannot_convert(PyObject* obj, std::string_view target) {
  raise(PyExc_TypeError,
        quoted(type_name(obj)) + " object cannot be converted to '" + std::string(target) + "'");
}

namespace {

[[noreturn]] void raise_out_of_range(PyObject* index, std::string_view type_desc) {
  raise(PyExc_OverflowError,
        "int " + str_of(index) + " is out of range for " + std::string(type_desc) + " integer");
}

}  // namespace

std::int64_t int_in_range(PyObject* obj, std::int64_t min, std::int64_t max,
                          std::string_view type_desc) {
  Ref index = check(PyNumber_Index(obj));  // TypeError "... cannot be interpreted as an integer"
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred() != nullptr) raise_pending();
  if (overflow != 0 || value < min || value > max) raise_out_of_range(index.get(), type_desc);
  return static_cast<std::int64_t>(value);
}

std::uint64_t uint64_of(PyObject* obj) {
  Ref index = check(PyNumber_Index(obj));
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) raise_pending();
    PyErr_Clear();
    raise_out_of_range(index.get(), "an unsigned 64-bit");
  }
  return static_cast<std::uint64_t>(value);
}

double FromPy<double>::convert(PyObject* obj) {
  const double value = PyFloat_AsDouble(obj);  // TypeError "must be real number, not str"
  if (value == -1.0 && PyErr_Occurred() != nullptr) raise_pending();
  return value;
}

float FromPy<float>::convert(PyObject* obj) {
  const double value = from_py<double>(obj);
  // Beyond the float range a plain cast is undefined. Doubles from FLT_MAX + half an ulp of
  // FLT_MAX (2^103) upwards round to infinity under round-to-nearest-even; below that the cast
  // rounds to a finite float.
  constexpr double kRoundsToInfinity = static_cast<double>(FLT_MAX) + 0x1p103;
  if (std::isnan(value)) return NAN;
  if (value >= kRoundsToInfinity) return INFINITY;
  if (value <= -kRoundsToInfinity) return -INFINITY;
  return static_cast<float>(value);
}

namespace {

// NumPy's bool scalar ("numpy.bool_" in NumPy 1.x, "numpy.bool" in 2.x), recognised without
// importing NumPy.
bool is_numpy_bool(PyObject* obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) || str_of(module.get()) != "numpy") return false;
  const std::string name = type_name(obj);
  return name == "bool_" || name == "bool";
}

}  // namespace

bool FromPy<bool>::convert(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    check_status(truth);
    return truth == 1;
  }
  raise_cannot_convert(obj, "PyBool");
}

std::string FromPy<std::string>::convert(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_cannot_convert(obj, "PyString");
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) {
    // A str that UTF-8 cannot hold (a lone surrogate) does not convert: TypeError as for any
    // other value that does not, with the codec's error as its cause.
    if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError) == 0) raise_pending();
    const Ref codec_error = fetch_error();
    const Ref message = check(PyObject_Str(codec_error.get()));
    set_error_from(PyExc_TypeError, message.get(), codec_error.get());
    raise_pending();
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

Py_ssize_t sequence_length(PyObject* obj) {
  // A str is a sequence of str to Python, but never a list of numbers or names here.
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "a str is not accepted as a sequence");
  if (PySequence_Check(obj) == 0) raise_cannot_convert(obj, "PySequence");
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) raise_pending();
  return n;
}

void expect_list(PyObject* obj) {
  if (!PyList_Check(obj)) raise_cannot_convert(obj, "PyList");
}

void expect_dict(PyObject* obj) {
  if (!PyDict_Check(obj)) raise_cannot_convert(obj, "PyDict");
}

void expect_tuple(PyObject* obj, Py_ssize_t size) {
  if (!PyTuple_Check(obj)) raise_cannot_convert(obj, "PyTuple");
  const Py_ssize_t n = PyTuple_Size(obj);
  if (n < 0) raise_pending();
  if (n != size) {
    raise(PyExc_TypeError, "expected tuple of length " + std::to_string(size) +
                               ", but got tuple of length " + std::to_string(n));
  }
}

PyObject* dict_item(PyObject* dict, const char* key) {
  Ref k = to_py(key);
  PyObject* item = PyDict_GetItemWithError(dict, k.get());
  if (item == nullptr && PyErr_Occurred() != nullptr) raise_pending();
  return item;
}

Ref to_py(std::string_view text) {
  return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace kestavor::py
