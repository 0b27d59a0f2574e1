// Every way in from Python marks the calling thread (StopAtInterpreterEnd, gil.hpp), fixed once
// where a module's definitions end rather than at each definition.
//
// A thread that the finalising interpreter ends while it stands inside the package (a daemon
// thread in a bound method whose argument's __str__ or __del__ is Python code) must be marked
// before any frame of the package is on its stack, or the forced unwind of its end runs that
// frame's cleanups without the GIL, or leaves a noexcept destructor and aborts the process. The
// entries are: every builtin function and method (pybind11's functions through the surface's
// dispatcher, the kit's and the modules' own method tables), every getter and setter, and every
// type slot that can run code (new, init, call, dealloc, clear, finalize, attribute access,
// compare, hash, repr, iteration, the number, sequence, mapping, async and buffer slots).
//
// What the extension makes is marked where it is made (entry_makers.hpp): the maker of a function,
// descriptor or class walks it and gives each entry that does not mark a trampoline that marks and
// calls it: one per distinct function and signature, from fixed tables, so an entry keeps one address
// however many classes share it. A function of the kit that marks itself (and whose address
// something compares, or that the kit sets in a class after the class is made) says so with
// NoteMarkingEntry instead. What lies outside the extension (CPython's own slots, such as the ones
// that call a class's Python methods) is left as it is: it reaches the package only through an entry
// that marks.
//
// Concurrency: wherever a function or class is made (at import or while the package runs), GIL held.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

namespace qo::py {

// Marks every entry reachable from `obj`: a module's namespace, a class (its slots, its namespace
// and its metaclass), a function, property or descriptor, or the type of any other object of the
// extension. Idempotent. For the kit's code that changes the slots of a class already made.
void MarkEntries(PyObject* obj);

// The same for one type made by the kit itself (a coroutine's, a state box's): its slots and the
// methods and getters of its own dict.
void MarkType(PyTypeObject* type);

// `fn` (a function of the extension) marks the thread itself before anything else: the walk leaves
// it as it is. For the kit's own entries whose address is compared (a class's tp_new, a record's
// tp_dealloc in its trashcan). REQUIRES: the GIL.
void NoteMarkingEntry(void (*fn)());
template <typename F>
void NoteMarkingEntry(F* fn) {
  NoteMarkingEntry(reinterpret_cast<void (*)()>(fn));
}

// Whether `fn` is a function of this extension (and not CPython's or another library's).
bool InExtension(const void* fn);

// For tests: how full each table of trampolines is, one row per signature handed a function
// (`refused`: the functions left unmarked because the table was full).
struct TrampolineTable {
  std::string signature;
  std::size_t used, size, refused;
};
std::vector<TrampolineTable> TrampolineTables();

// For tests: each entry reachable from `obj` (as MarkEntries walks it, and through `dir()` of every
// class it meets) that lies in the extension and does not mark, as "where: what" lines.
std::vector<std::string> UnmarkedEntries(PyObject* obj);

namespace internal {
// What the surface (surface.cpp), which owns the dispatcher of pybind11's functions, tells the walk.
// Whether `fn` is a pybind11 function (a builtin that runs pybind11's dispatcher).
bool IsBoundFunction(PyObject* fn);
// For a pybind11 function whose calls do not yet mark the thread first: with `fix`, makes them
// (and answers false); without, answers true. False for anything else.
bool MarkBoundFunction(PyObject* fn, bool fix);
}  // namespace internal

}  // namespace qo::py
