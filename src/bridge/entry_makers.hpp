// The one way the extension makes a function, a method or accessor descriptor or a class: each one
// marks what it made (entry_marks.hpp) before it hands it back, at import or while the package runs.
//
// A thread must be marked before any frame of the package is on its stack (StopAtInterpreterEnd,
// gil.hpp). Functions and classes are made at import, on a name's first lookup, and while the package
// runs (a class filed by a registry, a step of a chain, a task's done-callback): marking them where
// they are made, rather than walking what an import made, reaches every one of them. The precompiled
// header of the extension includes this file between Python's headers and pybind11's, so the makers
// of the interpreter's API that every such object comes from (pybind11's functions and classes, the
// kit's method tables and type specs) name the functions below instead:
//
//   PyCMethod_New (and through it PyCFunction_New and PyCFunction_NewEx)   a builtin function
//   PyDescr_NewMethod, PyDescr_NewClassMethod, PyDescr_NewGetSet           a descriptor of a class
//   PyType_Ready, PyType_FromSpec, PyType_FromSpecWithBases,
//   PyType_FromModuleAndSpec                                               a class
//
// Each calls the interpreter's own function and marks the result's entries: a pybind11 function
// runs the surface's marking dispatcher, a method table's or accessor's function of the extension
// is given a trampoline that marks and calls it, a class's slots and the descriptors of its own
// dict likewise. A slot the kit assigns after its class is made marks the thread itself (and says
// so with NoteMarkingEntry), or the kit marks the class again with MarkType.
//
// Concurrency: GIL held, as for the functions they stand for.
#pragma once

#include <Python.h>

// pybind11 included first would have made its functions and classes through the interpreter's
// makers here, and the linker keeps one copy of each of its inline functions for the whole
// extension: a file outside the precompiled header's reach includes this file first.
#ifdef PYBIND11_VERSION_MAJOR
#error "bridge/entry_makers.hpp must be included before pybind11"
#endif

namespace qo::py::made {

PyObject* Function(PyMethodDef* def, PyObject* self, PyObject* module, PyTypeObject* cls);
PyObject* MethodDescriptor(PyTypeObject* type, PyMethodDef* def);
PyObject* ClassMethodDescriptor(PyTypeObject* type, PyMethodDef* def);
PyObject* GetSetDescriptor(PyTypeObject* type, PyGetSetDef* def);
int ReadyType(PyTypeObject* type);
PyObject* TypeFromSpec(PyType_Spec* spec);
PyObject* TypeFromSpecWithBases(PyType_Spec* spec, PyObject* bases);
PyObject* TypeFromModuleAndSpec(PyObject* module, PyType_Spec* spec, PyObject* bases);

}  // namespace qo::py::made

// Function-like macros: the implementations in entry_marks.cpp reach the interpreter's own functions
// by their names in parentheses, which no function-like macro replaces.
#define PyCMethod_New(ML, SELF, MOD, CLS) ::qo::py::made::Function((ML), (SELF), (MOD), (CLS))
#define PyDescr_NewMethod(TYPE, ML) ::qo::py::made::MethodDescriptor((TYPE), (ML))
#define PyDescr_NewClassMethod(TYPE, ML) ::qo::py::made::ClassMethodDescriptor((TYPE), (ML))
#define PyDescr_NewGetSet(TYPE, GS) ::qo::py::made::GetSetDescriptor((TYPE), (GS))
#define PyType_Ready(TYPE) ::qo::py::made::ReadyType((TYPE))
#define PyType_FromSpec(SPEC) ::qo::py::made::TypeFromSpec((SPEC))
#define PyType_FromSpecWithBases(SPEC, BASES) ::qo::py::made::TypeFromSpecWithBases((SPEC), (BASES))
#define PyType_FromModuleAndSpec(MOD, SPEC, BASES) ::qo::py::made::TypeFromModuleAndSpec((MOD), (SPEC), (BASES))
