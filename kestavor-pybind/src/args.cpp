// Argument matching (see args.h). The TypeError texts follow what the interpreter says for a
// Python function with the same parameters.
#include "args.h"

#include <string>

namespace kestavor::py {

namespace {

std::string quoted_list(const std::vector<const char*>& names) {
  // 'a' / 'a' and 'b' / 'a', 'b', and 'c'
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + std::string(names[i]) + "'";
  }
  return out;
}

[[noreturn]] void raise_too_many(const Signature& sig, Py_ssize_t given) {
  std::string takes = std::to_string(sig.count);
  if (sig.required < sig.count) {
    takes = "from " + std::to_string(sig.required) + " to " + std::to_string(sig.count);
  }
  const bool one_taken = sig.required == sig.count && sig.count == 1;
  raise(PyExc_TypeError, std::string(sig.function) + "() takes " + takes + " positional argument" +
                             (one_taken ? "" : "s") + " but " + std::to_string(given) +
                             (given == 1 ? " was" : " were") + " given");
}

}  // namespace

Args Args::match(const Signature& sig, PyObject* args, PyObject* kwargs) {
  Args out;
  out.sig_ = &sig;
  const Py_ssize_t npos = args != nullptr ? PyTuple_Size(args) : 0;
  if (npos < 0) raise_pending();
  const auto count = static_cast<Py_ssize_t>(sig.count);
  for (Py_ssize_t i = 0; i < npos && i < count; ++i) {
    out.values_[static_cast<std::size_t>(i)] = Ref::borrow(tuple_item(args, i));
  }

  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value) != 0) {
      if (!PyUnicode_Check(key)) {
        raise(PyExc_TypeError, std::string(sig.function) + "() keywords must be strings");
      }
      // Compared as str, so that a name UTF-8 cannot hold (a lone surrogate) is just another
      // unexpected keyword.
      std::size_t slot = sig.count;
      for (std::size_t i = 0; i < sig.count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) slot = i;
      }
      if (slot == sig.count) {
        raise(PyExc_TypeError, std::string(sig.function) +
                                   "() got an unexpected keyword argument " +
                                   quoted(display_text(key)));
      }
      if (out.values_[slot]) {
        raise(PyExc_TypeError, std::string(sig.function) + "() got multiple values for argument '" +
                                   sig.names[slot] + "'");
      }
      out.values_[slot] = Ref::borrow(value);
    }
  }

  if (npos > count) raise_too_many(sig, npos);

  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (!out.values_[i]) missing.push_back(sig.names[i]);
  }
  if (!missing.empty()) {
    raise(PyExc_TypeError, std::string(sig.function) + "() missing " +
                               std::to_string(missing.size()) + " required positional argument" +
                               (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
  }
  return out;
}

namespace {

// A new exception of the class of `original` with `message`, or null (error cleared) when the
// class cannot be re-created from that one string.
Ref recreate(PyObject* original, PyObject* message) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(original));
  Ref made = Ref::steal(PyObject_CallFunctionObjArgs(type, message, nullptr));
  if (!made) {
    PyErr_Clear();
    return Ref();
  }
  if (PyObject_TypeCheck(made.get(), Py_TYPE(original)) == 0) return Ref();
  return made;
}

// Gives `to` the chaining of `from` (__context__, __cause__, __suppress_context__); false, with
// the error cleared, when that fails.
bool copy_chaining(PyObject* from, PyObject* to) {
  for (const char* attr : {"__context__", "__cause__", "__suppress_context__"}) {
    Ref value = Ref::steal(PyObject_GetAttrString(from, attr));
    if (!value || PyObject_SetAttrString(to, attr, value.get()) < 0) {
      PyErr_Clear();
      return false;
    }
  }
  return true;
}

}  // namespace

void prefix_error(const char* name) {
  if (PyErr_ExceptionMatches(PyExc_TypeError) == 0 &&
      PyErr_ExceptionMatches(PyExc_OverflowError) == 0) {
    return;
  }
  const Ref original = fetch_error();

  // The message: the prefix, then str() of the original, kept whole (NUL, surrogates).
  Ref text = Ref::steal(PyObject_Str(original.get()));
  if (!text) {
    PyErr_Clear();
    text = check(PyUnicode_FromString("<unprintable>"));
  }
  const Ref message = check(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));

  // The caller's class when it takes the prefixed message, with the original's chaining and
  // traceback; else TypeError with the prefixed message, caused by the original.
  Ref replacement = recreate(original.get(), message.get());
  if (replacement && copy_chaining(original.get(), replacement.get())) {
    restore_error(std::move(replacement), original.get());
  } else {
    set_error_from(PyExc_TypeError, message.get(), original.get());
  }
}

PyObject* list_arg(const Args& a, std::size_t i) {
  PyObject* obj = a.raw(i);
  try {
    expect_list(obj);
  } catch (const PyErrorSet&) {
    prefix_error(a.name(i));
    throw;
  }
  return obj;
}

}  // namespace kestavor::py
