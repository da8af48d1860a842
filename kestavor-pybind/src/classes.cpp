// Type objects and access guards of the module's classes (see classes.h).
#include "classes.h"

#include <vector>

#include "convert.h"

namespace kestavor::py {

namespace {

// The Py_tp_new of a class that Python cannot call.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  return entry([&]() -> Ref {
    Ref name = check(PyType_GetName(type));
    raise(PyExc_TypeError, "No constructor defined for " + str_of(name.get()));
  });
}

// PyType_FromSpec with a name without a module prefix. The interpreter warns about such names
// (DeprecationWarning: no __module__), which under "-W error" would abort the import; the
// warning is silenced for this one call and __module__ is put into the new type's dict right
// after. The type is immutable from its creation on, so setattr cannot do that: the dict is
// reached the way the stable ABI offers it, the generic __dict__ getter of the metatype (a type
// object's dict pointer), before any Python code can see the type.
Ref type_from_bare_spec(PyType_Spec& spec) {
  Ref warnings = check(PyImport_ImportModule("warnings"));
  Ref catcher = check(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
  Ref entered = check(PyObject_CallMethod(catcher.get(), "__enter__", nullptr));
  Ref filtered = Ref::steal(PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore",
                                                PyExc_DeprecationWarning));
  Ref type = filtered ? Ref::steal(PyType_FromSpec(&spec)) : Ref();
  // Leave the warnings context whatever happened, keeping the first error.
  PyObject* type_err = nullptr;
  PyObject* value_err = nullptr;
  PyObject* traceback_err = nullptr;
  PyErr_Fetch(&type_err, &value_err, &traceback_err);
  Ref exited =
      Ref::steal(PyObject_CallMethod(catcher.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  if (type_err != nullptr) {
    PyErr_Restore(type_err, value_err, traceback_err);
    raise_pending();
  }
  if (!exited) raise_pending();
  if (!type) raise_pending();
  Ref module = to_py("kestavor_pybind");
  Ref dict = check(PyObject_GenericGetDict(type.get(), nullptr));
  check_status(PyDict_SetItemString(dict.get(), "__module__", module.get()));
  PyType_Modified(reinterpret_cast<PyTypeObject*>(type.get()));
  return type;
}

}  // namespace

PyObject* build_type_object(ClassDef& def) {
  if (def.type != nullptr) return def.type;
  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(def.doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)},
      {Py_tp_new,
       reinterpret_cast<void*>(def.constructor != nullptr ? def.constructor : &no_constructor)},
  };
  if (def.methods != nullptr) slots.push_back({Py_tp_methods, def.methods});
  if (def.getters != nullptr) slots.push_back({Py_tp_getset, def.getters});
  slots.push_back({0, nullptr});
  // No Py_TPFLAGS_BASETYPE (no subclassing), no GC flag, no dict or weakref offsets; immutable.
  PyType_Spec spec = {def.name, def.basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                      slots.data()};
  Ref type = type_from_bare_spec(spec);
  def.type = type.release();
  return def.type;
}

PyObject* type_object(ClassDef& def) {
  if (def.type != nullptr) return def.type;
  try {
    return build_type_object(def);
  } catch (const PyErrorSet&) {
    PyErr_Print();
    raise_fault(std::string("failed to create type object for ") + def.name);
  }
}

void check_instance(PyObject* obj, ClassDef& def) {
  auto* type = reinterpret_cast<PyTypeObject*>(type_object(def));
  if (!PyObject_TypeCheck(obj, type)) raise_cannot_convert(obj, def.name);
}

void check_has_value(bool has_value, const char* name) {
  if (!has_value) raise(PyExc_TypeError, std::string("uninitialised ") + name + " object");
}

void take_guard(Py_ssize_t& counter, const char* name, Access access) {
  if (access == Access::Shared) {
    if (counter == -1) {
      raise(PyExc_RuntimeError,
            std::string(name) + " object is already held exclusively by a running call");
    }
    counter += 1;
  } else {
    if (counter != 0) {
      raise(PyExc_RuntimeError, std::string(name) + " object is already in use by a running call");
    }
    counter = -1;
  }
}

void release_guard(Py_ssize_t& counter, Access access) noexcept {
  if (access == Access::Shared) {
    counter -= 1;
  } else {
    counter = 0;
  }
}

}  // namespace kestavor::py
