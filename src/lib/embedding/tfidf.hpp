// The TF-IDF embedder's kernel: tokenising, fitting (document frequencies, top-N vocabulary, inverse
// document frequencies), L2-normalised TF-IDF vectors, and the JSON model file.
//
// Tokens are the whitespace-separated pieces of a text (Unicode White_Space in the Zs, WS, B and S
// sense: 29 code points) of at least two code points, lower-cased by the full Unicode mapping
// without language tailoring (ICU root locale, final sigma included). Nothing else is stripped.
//
// Concurrency: a TfidfModel may be shared between threads; every public operation takes the
// model's own lock, so a check-then-fit (EmbedAll with fit_if_unfitted) is atomic. Tokenize is a
// pure function. Nothing here touches Python.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"

namespace qo::embedding {

// Appends the tokens of `text` (UTF-8) to `out`. Invalid UTF-8 bytes count as one code point each
// and are kept as they are.
void Tokenize(std::string_view text, std::vector<std::string>& out);

struct VocabEntry {
  std::string word;
  int64_t index;
};
struct IdfEntry {
  std::string word;
  double idf;
};

// Hash and equality for maps keyed by std::string that are looked up with std::string_view.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

namespace internal {

// An open-addressing table of distinct words, each given the id of its first insertion (0, 1, ...).
// Faster than a node-based map for the many short lookups of counting and vectorising.
class WordTable {
 public:
  WordTable() { slots_.assign(1024, 0); }

  static uint64_t Hash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (s.size() * 0xFF51AFD7ED558CCDull);
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0x9FB21C651E98DF25ull;
      h ^= h >> 29;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0x9FB21C651E98DF25ull;
    h ^= h >> 32;
    return h * 0xC2B2AE3D27D4EB4Full;
  }

  // The id of `word`, or -1.
  int64_t Find(std::string_view word) const {
    const uint64_t h = Hash(word);
    const uint32_t tag = static_cast<uint32_t>(h >> 32) | 1u;
    size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == 0) return -1;
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        uint32_t id = static_cast<uint32_t>(slot) - 1;
        if (words_[id] == word) return id;
      }
    }
  }

  // The id of `word`, inserting it when new (`inserted` tells which).
  int64_t Insert(std::string_view word, bool* inserted) { return Insert(word, inserted, nullptr); }

  // The same, taking the word's storage from `owned` (equal to `word`) when it is new.
  int64_t Insert(std::string_view word, bool* inserted, std::string* owned) {
    if ((words_.size() + 1) * 2 > slots_.size()) Grow();
    const uint64_t h = Hash(word);
    const uint32_t tag = static_cast<uint32_t>(h >> 32) | 1u;
    size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == 0) {
        uint32_t id = static_cast<uint32_t>(words_.size());
        if (owned != nullptr) {
          words_.push_back(std::move(*owned));
        } else {
          words_.emplace_back(word);
        }
        slots_[i] = (static_cast<uint64_t>(tag) << 32) | (id + 1);
        *inserted = true;
        return id;
      }
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        uint32_t id = static_cast<uint32_t>(slot) - 1;
        if (words_[id] == word) {
          *inserted = false;
          return id;
        }
      }
    }
  }

  size_t size() const { return words_.size(); }
  void Reserve(size_t words) {
    size_t want = 1024;
    while (want < words * 2 + 2) want *= 2;
    if (want > slots_.size()) {
      words_.reserve(words);
      std::vector<uint64_t> old = std::move(slots_);
      slots_.assign(want, 0);
      size_t mask = slots_.size() - 1;
      for (uint64_t slot : old) {
        if (slot == 0) continue;
        uint32_t id = static_cast<uint32_t>(slot) - 1;
        size_t i = static_cast<size_t>(Hash(words_[id])) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
      }
    }
  }
  const std::string& word(size_t id) const { return words_[id]; }
  std::string& mutable_word(size_t id) { return words_[id]; }
  std::vector<std::string> TakeWords() { return std::move(words_); }

 private:
  void Grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, 0);
    size_t mask = slots_.size() - 1;
    for (uint64_t slot : old) {
      if (slot == 0) continue;
      uint32_t id = static_cast<uint32_t>(slot) - 1;
      size_t i = static_cast<size_t>(Hash(words_[id])) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<uint64_t> slots_;  // (tag << 32) | (id + 1); 0 is empty
  std::vector<std::string> words_;
};

}  // namespace internal

// The two tables of a fit (or of a model file), in their member order.
struct Tables {
  std::vector<VocabEntry> vocab;
  std::vector<IdfEntry> idf;
};

// A model file that cannot be taken: what went wrong and, for kMissingKey, the key. For kNotUtf8
// (the file's bytes are not UTF-8 text) it carries the bytes, so the caller can say where they go
// wrong the way its own decoder would.
class ModelFileError : public qo::Error {
 public:
  enum class Kind { kJson, kNotObject, kMissingKey, kBadValue, kNotUtf8 };
  ModelFileError(Kind kind, std::string message, size_t offset = 0, size_t line = 1, size_t column = 1)
      : qo::Error(qo::ErrorKind::kCorruption, message), kind_(kind), offset_(offset), line_(line), column_(column) {}
  Kind kind() const { return kind_; }
  size_t offset() const { return offset_; }  // byte offset of a JSON syntax error
  size_t line() const { return line_; }      // its line and column, from 1
  size_t column() const { return column_; }
  const std::string& bytes() const { return bytes_; }  // kNotUtf8: the file's content
  void set_bytes(std::string bytes) { bytes_ = std::move(bytes); }

 private:
  Kind kind_;
  size_t offset_;
  size_t line_;
  size_t column_;
  std::string bytes_;
};

// A file operation failed: errno and the path.
class FileError : public qo::Error {
 public:
  FileError(int error_number, std::string path, std::string message)
      : qo::Error(qo::ErrorKind::kIOError, message), errno_(error_number), path_(std::move(path)) {}
  int error_number() const { return errno_; }
  const std::string& path() const { return path_; }

 private:
  int errno_;
  std::string path_;
};

// The fitted tables of `corpus` for `dimensions` vocabulary words (none when dimensions <= 0).
Tables Fit(const std::vector<std::string>& corpus, int64_t dimensions);

// The model file's text: {"vocab": {...}, "idf": {...}} on one line, ASCII, Python json.dumps form.
std::string Serialize(const Tables& tables);

// Parses a model file's text. Refuses, with ModelFileError, anything save() would not write in a
// way that breaks vectors: a vocabulary index that is not an integer in [0, dimensions), a repeated
// index, an idf that is not a number. The check of the index range names the dimension needed.
Tables Parse(std::string_view text, int64_t dimensions);

class TfidfModel {
 public:
  explicit TfidfModel(int64_t dimensions) : dimensions_(dimensions) {}

  int64_t dimensions() const { return dimensions_; }
  bool fitted() const;

  void Fit(const std::vector<std::string>& corpus);

  // One vector per text; with `fit_if_unfitted`, an unfitted model is first fitted over `texts`.
  std::vector<std::vector<double>> EmbedAll(const std::vector<std::string>& texts, bool fit_if_unfitted);

  // A copy of the current tables.
  Tables tables() const;

  // Writes the tables to `path` through a temporary file in the same directory, renamed over `path`
  // once complete: a failure never leaves a partial model file. Throws FileError.
  void Save(const std::string& path) const;

  // Reads and checks `path` (UTF-8 text holding the JSON document save() writes); the model changes
  // only when the whole file is taken. Throws FileError or ModelFileError.
  void Load(const std::string& path);

  // Replaces the tables and marks the model fitted.
  void Replace(Tables tables);

 private:
  void Install(Tables tables);  // REQUIRES: mu_ held
  std::vector<double> Vector(std::string_view text, std::vector<std::string>& scratch) const;  // REQUIRES: mu_

  const int64_t dimensions_;
  mutable std::mutex mu_;
  bool fitted_ = false;
  Tables tables_;
  internal::WordTable vocab_words_;     // vocabulary words by id
  std::vector<int64_t> index_of_id_;    // vocabulary id -> component index
  std::vector<double> idf_of_index_;                   // idf by component index (1.0 without an entry)
};

}  // namespace qo::embedding
