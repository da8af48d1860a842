// Errors, references and the internal-fault exception of the binding layer.
#include "binding.h"

#include <cstdio>

namespace kestavor::py {

void raise(PyObject* type, const std::string& message) {
  // Length-aware, so a message that contains a NUL is not cut there.
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw PyErrorSet{};
}

void raise_pending() {
  if (PyErr_Occurred() == nullptr) {
    // A C-API call reported failure without an error: keep the contract "error is set".
    PyErr_SetString(PyExc_SystemError, "C-API call failed without setting an error");
  }
  throw PyErrorSet{};
}

Ref fetch_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Py_XDECREF(type);  // the class is the value's own
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(traceback);
  return Ref::steal(value);
}

void restore_error(Ref exc, PyObject* traceback_of) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.get()));
  Py_INCREF(type);
  PyObject* traceback =
      PyException_GetTraceback(traceback_of != nullptr ? traceback_of : exc.get());
  PyErr_Restore(type, exc.release(), traceback);
}

void set_error_from(PyObject* type, PyObject* message, PyObject* cause) {
  Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(type, message, nullptr));
  if (!exc) return;
  Py_INCREF(cause);
  PyException_SetCause(exc.get(), cause);
  restore_error(std::move(exc), cause);
}

std::string type_name(PyObject* obj) {
  PyObject* name = PyType_GetName(Py_TYPE(obj));
  if (name == nullptr) {
    PyErr_Clear();
    return "?";
  }
  std::string out = display_text(name);
  Py_DECREF(name);
  return out;
}

std::string str_of(PyObject* obj) {
  Ref text = Ref::steal(PyObject_Str(obj));
  if (!text) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return display_text(text.get());
}

std::string display_text(PyObject* text) {
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
  if (!bytes) {
    PyErr_Clear();
    return "<unprintable>";
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {

// Built once, with the interpreter lock held, and kept for the life of the process.
PyObject* g_internal_fault = nullptr;

// The internal-fault exception: a BaseException subclass, immutable like the module's classes
// (its instances' layout, allocation and release are BaseException's own).
PyObject* make_internal_fault_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc,
       const_cast<char*>("A broken internal invariant of the game library aborted the call.")},
      {0, nullptr},
  };
  PyType_Spec spec = {"kestavor_pybind.InternalFault", 0, 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, slots};
  PyObject* bases = PyTuple_Pack(1, PyExc_BaseException);
  if (bases == nullptr) return nullptr;
  PyObject* type = PyType_FromSpecWithBases(&spec, bases);
  Py_DECREF(bases);
  return type;
}

}  // namespace

PyObject* internal_fault_type() {
  if (g_internal_fault == nullptr) g_internal_fault = make_internal_fault_type();
  return g_internal_fault;
}

PyObject* raise_internal_fault(std::string_view text) noexcept {
  try {
    const std::string message(text);
    std::fprintf(stderr, "kestavor_pybind: internal fault: %s\n", message.c_str());
    std::fflush(stderr);
    PyObject* type = internal_fault_type();
    if (type == nullptr) return nullptr;  // its creation set an error
    PyErr_SetString(type, message.c_str());
  } catch (...) {
    PyErr_NoMemory();
  }
  return nullptr;
}

namespace {

// Method tables store every callable as PyCFunction; the flags tell the interpreter the real
// signature. The detour through void(*)() keeps -Wcast-function-type quiet.
PyCFunction as_cfunction(PyCFunctionWithKeywords fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

PyMethodDef method_kw(const char* name, PyCFunctionWithKeywords fn, const char* doc) {
  return {name, as_cfunction(fn), METH_VARARGS | METH_KEYWORDS, doc};
}

PyMethodDef method_noargs(const char* name, PyCFunction fn, const char* doc) {
  return {name, fn, METH_NOARGS, doc};
}

PyMethodDef static_method_noargs(const char* name, PyCFunction fn, const char* doc) {
  return {name, fn, METH_NOARGS | METH_STATIC, doc};
}

PyGetSetDef getter_def(const char* name, getter fn) {
  return {name, fn, nullptr, nullptr, nullptr};
}

}  // namespace kestavor::py
