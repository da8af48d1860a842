// Python classes of the module: their descriptions, the once-built type objects, the instance
// layout, instance creation and destruction, and the per-object access guard.
//
// A class wraps one C++ value type T (the class's state struct) held by value in the instance:
//   [Python object header][T value][guard counter][has-value flag]
// The guard counter is 0 when free, n > 0 while n shared accesses run, -1 while an exclusive
// access runs. Every class derives from object, cannot be subclassed, has no instance dict and
// no weak references, and takes no part in cycle collection. Every class is an immutable type,
// like the interpreter's own: setting or deleting a class attribute raises TypeError, so Python
// code cannot swap in a __new__ that hands out an instance whose value was never constructed.
// The has-value flag is the second wall against such an instance: memory from the allocator is
// zero-filled, so only create() marks an instance as holding its value, the guard refuses one
// that does not and the deallocator leaves its (never constructed) value alone.
//
// Adding a class (see betting_py.cpp for a complete one):
//   1. its header declares the state struct and `template <> ClassDef& class_def<State>();`
//   2. its file defines the method table (rows from binding.h), the getter table, the
//      constructor body (run through call_new) and
//        template <> ClassDef& class_def<State>() {
//          static ClassDef def{"Name", kDoc, sizeof(Instance<State>), &dealloc<State>,
//                              &call_new<construct>, kMethods, kGetters};
//          return def;
//        }
//   3. module.cpp adds it to the module in its place.
// A body reaches the state through a guard: `Exclusive<State> s(self); s->field = ...;`.
// `create<State>(std::move(value))` makes a new Python object holding a value.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "binding.h"
#include "convert.h"

namespace kestavor::py {

// The static description of one class, and its type object once built.
struct ClassDef {
  const char* name;          // bare class name, also the type's __name__ and __qualname__
  const char* doc;           // "Name(signature)\n--\n\ntext" for a constructible class, else text
  int basicsize;             // sizeof(Instance<State>)
  destructor dealloc;        // dealloc<State>
  newfunc constructor;       // null: calling the class raises "No constructor defined for {name}"
  PyMethodDef* methods;      // null or a table ending in kMethodsEnd
  PyGetSetDef* getters;      // null or a table ending in kGettersEnd
  PyObject* type = nullptr;  // built on first use, kept for the life of the process
};

// The ClassDef of the class that wraps state type T; each class file specialises it.
template <class T>
ClassDef& class_def();

// Builds the type object of `def` if needed; on failure throws PyErrorSet (import path).
PyObject* build_type_object(ClassDef& def);
// The same outside the import: a failure prints the Python error to stderr and aborts with the
// internal fault "failed to create type object for {name}".
PyObject* type_object(ClassDef& def);

template <class T>
struct Instance {
  PyObject_HEAD union {
    T value;  // constructed by create(), destroyed by dealloc()
  };
  Py_ssize_t guard;
  bool has_value;  // set by create() once `value` is constructed; false in zero-filled memory
};

template <class T>
Instance<T>* instance_of(PyObject* obj) {
  return reinterpret_cast<Instance<T>*>(obj);
}

// Allocates an instance of T's class holding `value`; the guard starts free.
template <class T>
Ref create(T&& value) {
  PyObject* type = type_object(class_def<T>());
  auto* type_obj = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type_obj, Py_tp_alloc));
  Ref obj = check(alloc(type_obj, 0));
  Instance<T>* inst = instance_of<T>(obj.get());
  std::construct_at(&inst->value, std::forward<T>(value));  // moves of state structs don't throw
  inst->guard = 0;
  inst->has_value = true;
  return obj;
}

// The deallocator of T's class: releases the value (if it was ever constructed), frees the
// object, drops the instance's reference to its (heap) type.
template <class T>
void dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  Instance<T>* inst = instance_of<T>(self);
  if (inst->has_value) std::destroy_at(&inst->value);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// ---- Access guard --------------------------------------------------------------------------

enum class Access { Shared, Exclusive };

// TypeError "'{type}' object cannot be converted to '{name}'" unless `obj` is an instance of
// `def`'s class.
void check_instance(PyObject* obj, ClassDef& def);
// TypeError "uninitialised {name} object" for an instance whose value was never moved in.
void check_has_value(bool has_value, const char* name);
// Takes the guard counter of an object of class `name`; a conflict raises RuntimeError and
// leaves the counter unchanged.
void take_guard(Py_ssize_t& counter, const char* name, Access access);
void release_guard(Py_ssize_t& counter, Access access) noexcept;

// Holds an access to one object of class T for the duration of a call, and a reference to it.
template <class T, Access A>
class Guard {
 public:
  explicit Guard(PyObject* obj) {
    ClassDef& def = class_def<T>();
    check_instance(obj, def);
    check_has_value(instance_of<T>(obj)->has_value, def.name);
    Py_ssize_t& counter = instance_of<T>(obj)->guard;
    take_guard(counter, def.name, A);
    counter_ = &counter;
    obj_ = Ref::borrow(obj);
  }
  Guard(Guard&& o) noexcept
      : counter_(std::exchange(o.counter_, nullptr)), obj_(std::move(o.obj_)) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  Guard& operator=(Guard&&) = delete;
  ~Guard() {
    if (counter_ != nullptr) release_guard(*counter_, A);
  }

  using Value = std::conditional_t<A == Access::Shared, const T, T>;
  Value& operator*() const { return instance_of<T>(obj_.get())->value; }
  Value* operator->() const { return &instance_of<T>(obj_.get())->value; }
  PyObject* object() const { return obj_.get(); }

 private:
  Py_ssize_t* counter_ = nullptr;
  Ref obj_;
};

template <class T>
using Shared = Guard<T, Access::Shared>;
template <class T>
using Exclusive = Guard<T, Access::Exclusive>;

// A read-only attribute reading one field of a state struct under a shared guard:
//   getter_def("id", &read_field<&UnitSnapshot::id>)
template <class T, class F>
T class_of_member(F T::*);
template <auto Member>
Ref read_field_body(PyObject* self) {
  using T = decltype(class_of_member(Member));
  Shared<T> guard(self);
  return to_py((*guard).*Member);
}
template <auto Member>
PyObject* read_field(PyObject* self, void* closure) noexcept {
  return call_get<read_field_body<Member>>(self, closure);
}

}  // namespace kestavor::py
