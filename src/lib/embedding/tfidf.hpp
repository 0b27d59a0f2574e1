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
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The two tables of a fit (or of a model file), in their member order.
struct Tables {
  std::vector<VocabEntry> vocab;
  std::vector<IdfEntry> idf;
};

// A model file that cannot be taken: what went wrong and, for kMissingKey, the key.
class ModelFileError : public std::runtime_error {
 public:
  enum class Kind { kJson, kNotObject, kMissingKey, kBadValue };
  ModelFileError(Kind kind, std::string message, size_t offset = 0)
      : std::runtime_error(std::move(message)), kind_(kind), offset_(offset) {}
  Kind kind() const { return kind_; }
  size_t offset() const { return offset_; }  // byte offset of a JSON syntax error

 private:
  Kind kind_;
  size_t offset_;
};

// A file operation failed: errno and the path.
class FileError : public std::runtime_error {
 public:
  FileError(int error_number, std::string path, std::string message)
      : std::runtime_error(std::move(message)), errno_(error_number), path_(std::move(path)) {}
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

  // Reads and checks `path`; the model changes only when the whole file is taken. Throws FileError
  // or ModelFileError.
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
  TextMap<int64_t> index_of_;  // vocabulary word -> component index
  std::vector<double> idf_of_index_;                   // idf by component index (1.0 without an entry)
};

}  // namespace qo::embedding
