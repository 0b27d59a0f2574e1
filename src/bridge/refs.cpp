#include "bridge/refs.hpp"

#include <cstdint>

#include "lib/base/small_table.hpp"

namespace qo::py {
namespace {

// The names Name made, keyed by the literal's address: an open-addressed table probed from a mix of
// the address, so a look-up on a hot path costs a multiply and a compare or two, not a division
// and a node walk. Grows at half full; entries live for the process.
struct NameSlot {
  const char* text = nullptr;
  PyObject* name = nullptr;
  bool Empty() const { return text == nullptr; }
};
using NameTable = qo::SmallTable<NameSlot>;
// Literals start at any byte, so every bit of the address counts.
uint64_t HashOfLiteral(const char* text) { return qo::HashMix(reinterpret_cast<std::uintptr_t>(text)); }

}  // namespace

PyObject* Name(const char* text) {
  static auto* table = new NameTable(1024);
  const uint64_t hash = HashOfLiteral(text);
  NameSlot& slot = table->Find(hash, [text](const NameSlot& s) { return s.text == text; });
  if (!slot.Empty()) return slot.name;
  PyObject* interned = PyUnicode_InternFromString(text);
  if (interned == nullptr) throw py::error_already_set();
  table->Fill(slot, NameSlot{text, interned}, [](const NameSlot& s) { return HashOfLiteral(s.text); });
  return interned;
}

}  // namespace qo::py
