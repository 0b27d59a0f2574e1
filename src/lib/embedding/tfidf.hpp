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
#include "lib/base/small_table.hpp"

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
  WordTable() : slots_(1024) {}

  // The id of `word`, or -1.
  int64_t Find(std::string_view word) const {
    const uint64_t h = qo::HashText(word);
    const Slot& slot = slots_.Find(h, [&](const Slot& s) { return s.tag == Tag(h) && words_[s.id - 1] == word; });
    return slot.Empty() ? -1 : static_cast<int64_t>(slot.id) - 1;
  }

  // The id of `word`, inserting it when new (`inserted` tells which).
  int64_t Insert(std::string_view word, bool* inserted) { return Insert(word, inserted, nullptr); }

  // The same, taking the word's storage from `owned` (equal to `word`) when it is new.
  int64_t Insert(std::string_view word, bool* inserted, std::string* owned) {
    const uint64_t h = qo::HashText(word);
    Slot& slot = slots_.Find(h, [&](const Slot& s) { return s.tag == Tag(h) && words_[s.id - 1] == word; });
    if (!slot.Empty()) {
      *inserted = false;
      return static_cast<int64_t>(slot.id) - 1;
    }
    const uint32_t id = static_cast<uint32_t>(words_.size());
    if (owned != nullptr) {
      words_.push_back(std::move(*owned));
    } else {
      words_.emplace_back(word);
    }
    slots_.Fill(slot, Slot{Tag(h), id + 1}, [this](const Slot& s) { return HashOfSlot(s); });
    *inserted = true;
    return id;
  }

  size_t size() const { return words_.size(); }
  void Reserve(size_t words) {
    words_.reserve(words);
    slots_.Reserve(words, [this](const Slot& s) { return HashOfSlot(s); }, 1024);
  }
  const std::string& word(size_t id) const { return words_[id]; }
  std::string& mutable_word(size_t id) { return words_[id]; }
  std::vector<std::string> TakeWords() { return std::move(words_); }

 private:
  struct Slot {
    uint32_t tag = 0;  // the low half of the word's hash
    uint32_t id = 0;   // id + 1; 0 is empty
    bool Empty() const { return id == 0; }
  };
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash); }
  // A slot's hash, from its word, for the table's growth.
  uint64_t HashOfSlot(const Slot& s) const { return qo::HashText(words_[s.id - 1]); }

  // Large corpora are fitted on a worker thread without the GIL: the table doubles at once.
  qo::SmallTable<Slot, qo::Growth::kAtOnce> slots_;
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
