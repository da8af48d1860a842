// The binding layer's core: owned references, Python errors as C++ exceptions, the module's
// internal-fault exception, and `entry`, the one place where C++ meets the interpreter.
//
// Every Python-visible callable (method, constructor, getter, module function) is written as a
// plain C++ body that returns an owned `Ref` and reports errors by throwing:
//   - `raise(PyExc_ValueError, "...")` sets a Python exception and throws `PyErrorSet`;
//   - `check(p)` / `check_status(rc)` turn a failed C-API call (error already set) into
//     `PyErrorSet`;
//   - an `InternalFault` of the game library becomes the internal-fault exception (a type
//     derived from BaseException that the module does not export), with a report on stderr;
//   - `std::bad_alloc` becomes MemoryError; any other C++ exception an internal fault.
// The adaptors `call_kw`, `call_noargs`, `call_new` and `call_get` give such a body the C
// signature that a method table, type slot or getter table needs and run it through `entry`,
// so no C++ exception ever reaches the interpreter.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "fault.h"
#include "py_api.h"

namespace kestavor::py {

// Thrown after a Python exception has been set; `entry` turns it into a null return.
struct PyErrorSet {};

// Sets `type` with `message` and throws PyErrorSet.
[[noreturn]] void raise(PyObject* type, const std::string& message);
// Throws PyErrorSet for the Python error a failed C-API call has already set.
[[noreturn]] void raise_pending();

// An owned (strong) reference; null when empty.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// Takes ownership of a C-API result; a null result throws PyErrorSet.
inline Ref check(PyObject* p) {
  if (p == nullptr) raise_pending();
  return Ref::steal(p);
}
// A C-API status (-1 on failure with the error set).
inline void check_status(int rc) {
  if (rc < 0) raise_pending();
}

// The pending exception (which must be set), normalised, with its traceback attached; the
// error indicator is cleared.
Ref fetch_error();
// Makes the exception `exc` the pending error again, with the traceback of `traceback_of`
// (its own when null).
void restore_error(Ref exc, PyObject* traceback_of = nullptr);
// Makes `type`(message) the pending error with `cause` as its __cause__ (and cause's traceback).
// When that exception cannot be made, its creation's error is pending instead.
void set_error_from(PyObject* type, PyObject* message, PyObject* cause);

// The Python name of an object's type ("int", "LocalGame").
std::string type_name(PyObject* obj);
// A str as UTF-8 for a message, with what UTF-8 cannot hold (a lone surrogate) as a backslash
// escape ("\ud800"); "<unprintable>" when even that fails (the failure is cleared).
std::string display_text(PyObject* text);
// str(obj) as display_text; "<unprintable>" when str() fails (the failure is cleared).
std::string str_of(PyObject* obj);
// A caller's text quoted for a message: 'text', whole, with a NUL shown as \x00 (as repr shows
// it) instead of ending the text.
std::string quoted(std::string_view text);

// Sets the internal-fault exception with `text`, writes the fault report to standard error
// and returns null. The exception type is built on first use.
PyObject* raise_internal_fault(std::string_view text) noexcept;
// The internal-fault exception type (for the module initialiser to build it early).
PyObject* internal_fault_type();

// Runs `body` (a callable returning Ref) and converts every C++ exception into a Python
// error; returns the new reference, or null with the error set.
template <class Body>
PyObject* entry(Body&& body) noexcept {
  try {
    return body().release();
  } catch (const PyErrorSet&) {
    return nullptr;
  } catch (const InternalFault& f) {
    return raise_internal_fault(f.what());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    return raise_internal_fault("unexpected C++ exception");
  }
}

// Body(self, args, kwargs) -> Ref, for METH_VARARGS | METH_KEYWORDS methods and functions.
template <auto Body>
PyObject* call_kw(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return entry([&] { return Body(self, args, kwargs); });
}
// Body(self) -> Ref, for METH_NOARGS methods and functions.
template <auto Body>
PyObject* call_noargs(PyObject* self, PyObject*) noexcept {
  return entry([&] { return Body(self); });
}
// Body(args, kwargs) -> Ref, for the Py_tp_new slot of a constructible class.
template <auto Body>
PyObject* call_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
  return entry([&] { return Body(args, kwargs); });
}
// Body(self) -> Ref, for a read-only attribute of a getter table.
template <auto Body>
PyObject* call_get(PyObject* self, void*) noexcept {
  return entry([&] { return Body(self); });
}

// Method-table rows. `doc` starts with the text signature ("name($self, a, b=0)\n--\n\n...").
PyMethodDef method_kw(const char* name, PyCFunctionWithKeywords fn, const char* doc);
PyMethodDef method_noargs(const char* name, PyCFunction fn, const char* doc);
PyMethodDef static_method_noargs(const char* name, PyCFunction fn, const char* doc);
inline constexpr PyMethodDef kMethodsEnd = {nullptr, nullptr, 0, nullptr};  // sentinel

// A read-only attribute (no docstring, no setter: assignment raises AttributeError).
PyGetSetDef getter_def(const char* name, getter fn);
inline constexpr PyGetSetDef kGettersEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace kestavor::py
