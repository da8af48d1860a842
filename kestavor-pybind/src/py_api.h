// The one place the module includes the interpreter's headers. The whole module keeps to the
// stable ABI of CPython 3.11 and later, so one build serves every such interpreter; every
// binding file includes this header (or one that includes it) before anything from Python.
#pragma once

#define Py_LIMITED_API 0x030B0000
#define PY_SSIZE_T_CLEAN
#include <Python.h>
