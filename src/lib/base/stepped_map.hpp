// SteppedMap and SteppedSet: hash maps and sets for tables whose size follows a caller's data and
// that grow one entry at a time on a thread that must not stop for long (the event loop thread,
// with the GIL held). A std::unordered_map that outgrows its buckets moves every entry at once: tens
// of milliseconds in one step at a few hundred thousand entries, and more with every doubling.
// These tables grow in steps instead: when one fills, a table of twice the buckets is made beside
// it and each later insertion moves at most kMovesPerStep entries (and looks at most
// kVisitsPerStep empty buckets) from the old table to the new, so the old one is empty well before
// the new one fills. Lookups, erasures and iteration see both tables while they coexist.
//
//   qo::SteppedMap<std::string, int> counts;
//   counts.try_emplace("a", 1);                 // or counts["a"] = 1, counts.emplace(k, v)
//   if (auto it = counts.find("a"); it != counts.end()) it->second += 1;
//   counts.erase("a");
//   qo::SteppedSet<std::string> seen;
//   if (seen.insert("a").second) { ... }        // first sight
//
// What differs from std::unordered_map:
//   - Each entry is one node, allocated alone (references and pointers to entries stay valid
//     until the entry is erased, as with std::unordered_map). Its hash is kept in the node: moving
//     an entry calls neither the hash nor the equality, and a lookup compares keys only where the
//     hashes agree (so a key type whose hash or equality runs foreign code runs it only for the
//     key in hand).
//   - The iteration order is the tables' bucket order: unspecified, as std::unordered_map's, and
//     not the same as it. A caller whose result follows the order must not use these tables.
//   - An insertion may invalidate iterators (never references); an erasure invalidates only the
//     erased entry's. A lookup never moves an entry, so iterating while looking up is safe.
//   - The hash's bucket is taken from the top bits of hash * 2^64/phi, so identity hashes of
//     integers and addresses spread.
//   - The buckets come from calloc: a large bucket array's zero pages are the kernel's, not a loop
//     of stores. A large old bucket array goes back to the system a megabyte at a time as the
//     moves empty it (ReturnPages), so that the growth's last step frees little that is mapped.
//
// Concurrency: plain values; any thread, one at a time per table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/base/hash_mix.hpp"
#include "lib/base/pages.hpp"

namespace qo {

// Process-wide figures of the stepped tables, for tests that check a table's growth structurally:
// how many times any table began a growth, and the most entries any single step moved.
struct SteppedTableCounts {
  std::atomic<std::uint64_t> growths{0};
  std::atomic<std::uint64_t> most_moved{0};
  // Bytes of a stepped table's or SmallTable's old slots given back to the system while it grew, a
  // step at a time.
  std::atomic<std::uint64_t> returned_in_steps{0};
};
inline SteppedTableCounts& SteppedCounts() {
  static SteppedTableCounts counts;  // trivially destructible members: safe at any exit
  return counts;
}

namespace stepped {

// The bucket arrays of a table of chained nodes that grows in steps: the one grower of SteppedMap,
// SteppedSet and qo::py::SteppedDict (bridge/stepped_dict.hpp). A node has a chain link (`kChain`:
// the next node of its bucket) and its hash (`kHash`), kept so that a move calls neither the hash
// nor the equality. The nodes are the owner's, which keeps their count: it calls Room before an
// insertion and Step after it, and frees the nodes before the arrays go (ForEachNode, TakeArrays).
template <class Node, auto kChain, auto kHash>
class Chains {
 public:
  static constexpr std::size_t kMovesPerStep = 8;
  static constexpr std::size_t kVisitsPerStep = 32;

  // One bucket array: 2^bits buckets (bits >= 3), none before the first insertion.
  struct Array {
    Node** heads = nullptr;
    unsigned bits = 0;
    std::size_t count() const { return heads ? std::size_t{1} << bits : 0; }
    std::size_t Of(std::uint64_t hash) const {
      return static_cast<std::size_t>(HashMix(hash) >> (64 - bits));
    }
  };

  Chains() = default;
  Chains(const Chains&) = delete;
  Chains& operator=(const Chains&) = delete;
  ~Chains() { FreeArrays(); }

  const Array& now() const { return now_; }
  const Array& old() const { return old_; }
  // The old array's buckets before this one are empty.
  std::size_t moved() const { return moved_; }
  std::size_t most_moved() const { return most_moved_; }
  bool growing() const { return old_.heads != nullptr; }

  static std::uint64_t HashOf(const Node* n) { return static_cast<std::uint64_t>(n->*kHash); }

  // The head link of the bucket of `hash` in the current array (`in_old` false) or in the old one,
  // and that bucket; null where that array holds no bucket of it (none, or one emptied already).
  Node** Head(bool in_old, std::uint64_t hash, std::size_t* bucket) const {
    const Array& a = in_old ? old_ : now_;
    if (a.heads == nullptr) return nullptr;
    const std::size_t i = a.Of(hash);
    if (in_old && i < moved_) return nullptr;
    *bucket = i;
    return &a.heads[i];
  }
  Node** HeadAt(bool in_old, std::size_t bucket) const { return &(in_old ? old_ : now_).heads[bucket]; }

  // Before an insertion that makes `size` entries: the current array doubled when they fill it. May
  // throw bad_alloc, nothing changed.
  void Room(std::size_t size) {
    if (size >= now_.count()) Grow();
  }
  // Links `node` into its bucket of the current array (after a Room); gives the bucket.
  std::size_t Link(Node* node) {
    const std::size_t bucket = now_.Of(HashOf(node));
    node->*kChain = now_.heads[bucket];
    now_.heads[bucket] = node;
    return bucket;
  }
  // The link that points at `node`, in whichever array holds it.
  Node** LinkTo(const Node* node) const {
    std::size_t bucket;
    if (Node** l = Head(true, HashOf(node), &bucket)) {
      for (; *l != nullptr; l = &((*l)->*kChain)) {
        if (*l == node) return l;
      }
    }
    Node** l = Head(false, HashOf(node), &bucket);
    while (*l != node) l = &((*l)->*kChain);
    return l;
  }

  // Room for `n` entries at once while the table is empty (a calloc: no store per bucket).
  void Reserve(std::size_t n) {
    if (old_.heads != nullptr) return;
    unsigned bits = 3;
    while ((std::size_t{1} << bits) < n) ++bits;
    if (now_.heads != nullptr && now_.bits >= bits) return;
    Node** heads = NewHeads(bits);
    std::free(now_.heads);
    now_ = Array{heads, bits};
  }

  // Moves at most kMovesPerStep nodes from the old array, looking at most kVisitsPerStep empty
  // buckets. The old array holds at most as many nodes as it has buckets, and the new one fills
  // only after as many insertions again: each insertion empties kMovesPerStep nodes or
  // kVisitsPerStep buckets, so the old array is gone long before.
  void Step() {
    if (old_.heads == nullptr) return;
    std::size_t moves = 0, visits = 0;
    const std::size_t buckets = old_.count();
    while (moved_ < buckets && moves < kMovesPerStep && visits < kVisitsPerStep) {
      Node* node = old_.heads[moved_];
      if (node == nullptr) {
        ++moved_;
        ++visits;
        continue;
      }
      old_.heads[moved_] = node->*kChain;
      Link(node);
      ++moves;
    }
    if (moves > most_moved_) {
      most_moved_ = moves;
      std::atomic<std::uint64_t>& most = SteppedCounts().most_moved;
      std::uint64_t seen = most.load(std::memory_order_relaxed);
      while (seen < moves && !most.compare_exchange_weak(seen, moves, std::memory_order_relaxed)) {
      }
    }
    if (moved_ == buckets) {
      std::free(old_.heads);
      old_ = Array{};
      moved_ = 0;
      returned_ = 0;
    } else if (buckets * sizeof(Node*) >= kReturnPagesBytes && moved_ * sizeof(Node*) >= returned_ + kReturnPagesStep) {
      // The buckets before moved_ are empty and never read again: their pages go back now.
      const std::size_t upto = moved_ * sizeof(Node*);
      ReturnPages(reinterpret_cast<char*>(old_.heads) + returned_, upto - returned_);
      SteppedCounts().returned_in_steps.fetch_add(upto - returned_, std::memory_order_relaxed);
      returned_ = upto;
    }
  }

  // Calls `f(node)` for every node, which may free it; then the arrays are empty of nodes.
  template <class F>
  void ForEachNode(F&& f) {
    for (Array* a : {&old_, &now_}) {
      for (std::size_t i = (a == &old_ ? moved_ : 0); i < a->count(); ++i) {
        for (Node* n = std::exchange(a->heads[i], nullptr); n != nullptr;) {
          Node* next = n->*kChain;
          f(n);
          n = next;
        }
      }
    }
  }
  // Hands both arrays to the caller, to free with std::free (on another thread, say): none left.
  void TakeArrays(Node** out[2]) {
    out[0] = std::exchange(old_.heads, nullptr);
    out[1] = std::exchange(now_.heads, nullptr);
    Forget();
  }
  // Frees both arrays (their nodes freed or handed on before): none left.
  void FreeArrays() {
    std::free(old_.heads);
    std::free(now_.heads);
    old_ = now_ = Array{};
    Forget();
  }

  void Swap(Chains& o) noexcept {
    std::swap(old_, o.old_);
    std::swap(now_, o.now_);
    std::swap(moved_, o.moved_);
    std::swap(returned_, o.returned_);
    std::swap(most_moved_, o.most_moved_);
  }

 private:
  static Node** NewHeads(unsigned bits) {
    auto** heads = static_cast<Node**>(std::calloc(std::size_t{1} << bits, sizeof(Node*)));
    if (heads == nullptr) throw std::bad_alloc();
    return heads;
  }
  void Forget() {
    old_ = now_ = Array{};
    moved_ = 0;
    returned_ = 0;
  }
  void Grow() {
    while (old_.heads != nullptr) Step();  // never the case with kMovesPerStep >= 2 (see Step)
    const unsigned bits = now_.heads == nullptr ? 3 : now_.bits + 1;
    Node** heads = NewHeads(bits);
    old_ = now_;
    moved_ = 0;
    returned_ = 0;
    now_ = Array{heads, bits};
    if (old_.heads != nullptr) SteppedCounts().growths.fetch_add(1, std::memory_order_relaxed);
  }

  Array old_;                 // the array being emptied, or none
  Array now_;                 // where new nodes go
  std::size_t moved_ = 0;     // the old array's buckets before this one are empty
  std::size_t returned_ = 0;  // bytes at the start of the old array given back to the system
  std::size_t most_moved_ = 0;
};

// The table both SteppedMap and SteppedSet are made of; `KeyOf` gives a stored value's key.
template <class Key, class Value, class KeyOf, class Hash, class Eq>
class Table {
 private:
  struct Node {
    Node* next;
    std::size_t hash;
    Value value;
    template <class... Args>
    explicit Node(std::size_t h, Args&&... args) : next(nullptr), hash(h), value(std::forward<Args>(args)...) {}
  };
  using Buckets = Chains<Node, &Node::next, &Node::hash>;

 public:
  // The grower's own limits (for tests).
  static constexpr std::size_t kMovesPerStep = Buckets::kMovesPerStep;
  static constexpr std::size_t kVisitsPerStep = Buckets::kVisitsPerStep;

  template <bool kConst>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<kConst, const Value*, Value*>;
    using reference = std::conditional_t<kConst, const Value&, Value&>;

    Iter() = default;
    template <bool kOther, class = std::enable_if_t<kConst && !kOther>>
    Iter(const Iter<kOther>& o) : table_(o.table_), node_(o.node_), in_old_(o.in_old_), bucket_(o.bucket_) {}

    reference operator*() const { return node_->value; }
    pointer operator->() const { return &node_->value; }
    Iter& operator++() {
      node_ = node_->next;
      if (node_ == nullptr) {
        ++bucket_;
        Settle();
      }
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.node_ == b.node_; }
    friend bool operator!=(const Iter& a, const Iter& b) { return a.node_ != b.node_; }

   private:
    friend class Table;
    template <bool>
    friend class Iter;
    Iter(const Table* table, Node* node, bool in_old, std::size_t bucket)
        : table_(table), node_(node), in_old_(in_old), bucket_(bucket) {}
    // From bucket_ of the current array on, to the first entry (or the end).
    void Settle() {
      if (in_old_) {
        const auto& old = table_->buckets_.old();
        for (; bucket_ < old.count(); ++bucket_) {
          if ((node_ = old.heads[bucket_]) != nullptr) return;
        }
        in_old_ = false;
        bucket_ = 0;
      }
      const auto& now = table_->buckets_.now();
      for (; bucket_ < now.count(); ++bucket_) {
        if ((node_ = now.heads[bucket_]) != nullptr) return;
      }
      node_ = nullptr;
    }

    const Table* table_ = nullptr;
    Node* node_ = nullptr;
    bool in_old_ = false;
    std::size_t bucket_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  Table(Table&& o) noexcept { Swap(o); }
  Table& operator=(Table&& o) noexcept {
    if (this != &o) {
      clear();
      Swap(o);
    }
    return *this;
  }
  ~Table() { clear(); }
  void swap(Table& o) noexcept { Swap(o); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return First<false>(); }
  iterator end() { return iterator(); }
  const_iterator begin() const { return First<true>(); }
  const_iterator end() const { return const_iterator(); }
  const_iterator cbegin() const { return First<true>(); }
  const_iterator cend() const { return const_iterator(); }

  iterator find(const Key& key) { return Found<false>(key, hash_(key)); }
  const_iterator find(const Key& key) const { return Found<true>(key, hash_(key)); }
  std::size_t count(const Key& key) const { return find(key) != end() ? 1 : 0; }
  bool contains(const Key& key) const { return find(key) != end(); }

  // Erases the entry of `key`; gives how many were erased (0 or 1).
  std::size_t erase(const Key& key) {
    const std::size_t hash = hash_(key);
    Node** link = nullptr;
    std::size_t bucket = 0;
    bool in_old = false;
    if (!Locate(key, hash, &link, &bucket, &in_old)) return 0;
    Unlink(link);
    return 1;
  }
  // Erases the entry at `pos`; gives the entry after it.
  iterator erase(const_iterator pos) {
    iterator next(this, pos.node_, pos.in_old_, pos.bucket_);
    ++next;
    Node** link = buckets_.HeadAt(pos.in_old_, pos.bucket_);
    while (*link != pos.node_) link = &(*link)->next;
    Unlink(link);
    return next;
  }

  void clear() {
    buckets_.ForEachNode([](Node* n) { delete n; });
    buckets_.FreeArrays();
    size_ = 0;
  }

  // Room for `n` entries at once while the table is empty (a calloc: no store per bucket); a table
  // that holds entries already grows in steps as it is filled.
  void reserve(std::size_t n) {
    if (size_ == 0) buckets_.Reserve(n);
  }

  // The most entries one step of this table has moved, and whether the old table is still being
  // emptied (for tests).
  std::size_t most_moved() const { return buckets_.most_moved(); }
  bool growing() const { return buckets_.growing(); }

 protected:
  // The entry of `key`, made from `args` (after the key's hash, given) when there is none.
  template <class... Args>
  std::pair<iterator, bool> Emplace(const Key& key, std::size_t hash, Args&&... args) {
    if (iterator hit = Found<false>(key, hash); hit != end()) return {hit, false};
    buckets_.Room(size_);  // may throw bad_alloc: nothing changed yet
    Node* node = new Node(hash, std::forward<Args>(args)...);
    buckets_.Step();
    const std::size_t bucket = buckets_.Link(node);
    ++size_;
    return {iterator(this, node, false, bucket), true};
  }
  const Hash& hasher() const { return hash_; }

 private:
  template <bool kConst>
  Iter<kConst> First() const {
    Iter<kConst> it(this, nullptr, true, buckets_.moved());
    it.Settle();
    return it;
  }

  // Where `key` is: the link that points at its node, its bucket and which array holds it; false
  // when absent.
  bool Locate(const Key& key, std::size_t hash, Node*** link, std::size_t* bucket, bool* in_old) const {
    for (bool old : {false, true}) {
      std::size_t i = 0;
      for (Node** l = buckets_.Head(old, hash, &i); l != nullptr && *l != nullptr; l = &(*l)->next) {
        if ((*l)->hash == hash && eq_(KeyOf{}((*l)->value), key)) {
          *link = l;
          *bucket = i;
          *in_old = old;
          return true;
        }
      }
    }
    return false;
  }
  template <bool kConst>
  Iter<kConst> Found(const Key& key, std::size_t hash) const {
    Node** link = nullptr;
    std::size_t bucket = 0;
    bool in_old = false;
    if (!Locate(key, hash, &link, &bucket, &in_old)) return Iter<kConst>();
    return Iter<kConst>(this, *link, in_old, bucket);
  }

  void Unlink(Node** link) {
    Node* gone = *link;
    *link = gone->next;
    delete gone;
    --size_;
  }

  void Swap(Table& o) noexcept {
    buckets_.Swap(o.buckets_);
    std::swap(size_, o.size_);
  }

  Buckets buckets_;
  std::size_t size_ = 0;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Eq eq_;
};

struct FirstOf {
  template <class P>
  const auto& operator()(const P& p) const { return p.first; }
};
struct Itself {
  template <class K>
  const K& operator()(const K& k) const { return k; }
};

}  // namespace stepped

template <class Key, class T, class Hash = std::hash<Key>, class Eq = std::equal_to<Key>>
class SteppedMap : public stepped::Table<Key, std::pair<const Key, T>, stepped::FirstOf, Hash, Eq> {
  using Base = stepped::Table<Key, std::pair<const Key, T>, stepped::FirstOf, Hash, Eq>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using typename Base::iterator;

  template <class... Args>
  std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args) {
    return this->Emplace(key, this->hasher()(key), std::piecewise_construct, std::forward_as_tuple(key),
                         std::forward_as_tuple(std::forward<Args>(args)...));
  }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    const std::size_t hash = this->hasher()(key);
    return this->Emplace(key, hash, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                         std::forward_as_tuple(std::forward<Args>(args)...));
  }
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(Key(std::forward<K>(key)), std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(value_type entry) { return try_emplace(entry.first, std::move(entry.second)); }
  T& operator[](const Key& key) { return try_emplace(key).first->second; }
  T& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }
};

template <class Key, class Hash = std::hash<Key>, class Eq = std::equal_to<Key>>
class SteppedSet : public stepped::Table<Key, Key, stepped::Itself, Hash, Eq> {
  using Base = stepped::Table<Key, Key, stepped::Itself, Hash, Eq>;

 public:
  using key_type = Key;
  using value_type = Key;
  using typename Base::iterator;

  std::pair<iterator, bool> insert(const Key& key) { return this->Emplace(key, this->hasher()(key), key); }
  std::pair<iterator, bool> insert(Key&& key) {
    const std::size_t hash = this->hasher()(key);
    return this->Emplace(key, hash, std::move(key));
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insert(Key(std::forward<Args>(args)...));
  }
};

}  // namespace qo
