#include "lib/embedding/tfidf.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include "lib/json/json.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::embedding {
namespace {

// Decodes one code point at text[i]; advances i. Invalid bytes count as one code point each.
inline uint32_t NextCodePoint(std::string_view text, size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c >= 0xF0 && c < 0xF8) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

// The 29 whitespace code points: Unicode general category Zs and bidirectional classes WS, B, S.
inline bool IsSpace(uint32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// ASCII byte classes: 1 whitespace, 2 upper-case letter, 0 anything else.
constexpr std::array<uint8_t, 128> MakeAsciiClass() {
  std::array<uint8_t, 128> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = 1;
  for (int c = 0x1C; c <= 0x20; ++c) t[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 2;
  return t;
}
constexpr std::array<uint8_t, 128> kAsciiClass = MakeAsciiClass();

// Calls f(token) for each token of `text`, in order. The token view is valid during the call only
// (it points into `text` or into `buf`). Not the shared word runs (qo::text::Words): a token here is
// a white-space-separated piece of two or more code points, punctuation kept, each piece lower-cased
// alone, and a malformed byte is one U+FFFD code point of the piece.
template <class F>
void ForEachToken(std::string_view text, std::string& buf, F&& f) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Skip whitespace.
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      if (kAsciiClass[c] == 1) {
        ++i;
        continue;
      }
    } else {
      size_t at = i;
      if (IsSpace(NextCodePoint(text, at))) {
        i = at;
        continue;
      }
    }
    // A piece runs to the next whitespace.
    const size_t start = i;
    size_t end = n;
    size_t count = 0;
    bool ascii = true;
    bool upper = false;
    while (i < n) {
      c = static_cast<unsigned char>(p[i]);
      if (c < 0x80) {
        uint8_t cls = kAsciiClass[c];
        if (cls == 1) {
          end = i;
          break;
        }
        upper |= cls == 2;
        ++count;
        ++i;
        continue;
      }
      size_t at = i;
      uint32_t cp = NextCodePoint(text, at);
      if (IsSpace(cp)) {
        end = i;
        break;
      }
      ascii = false;
      ++count;
      i = at;
    }
    if (i >= n) end = n;
    if (count < 2) continue;
    std::string_view piece = text.substr(start, end - start);
    if (ascii) {
      if (!upper) {
        f(piece);
        continue;
      }
      buf.assign(piece);
      for (char& ch : buf) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      f(std::string_view(buf));
      continue;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
    u.toLower(icu::Locale::getRoot());
    buf.clear();
    u.toUTF8String(buf);
    f(std::string_view(buf));
  }
}

// Document frequencies of a slice of the corpus, words in the order they were first counted.
struct Counts {
  internal::WordTable table;
  std::vector<int64_t> df;
};

void CountSlice(const std::vector<std::string>& corpus, size_t begin, size_t end, Counts& out) {
  std::vector<int64_t> last_doc;
  std::string buf;
  for (size_t d = begin; d < end; ++d) {
    const int64_t doc = static_cast<int64_t>(d);
    ForEachToken(corpus[d], buf, [&](std::string_view token) {
      bool inserted = false;
      int64_t id = out.table.Insert(token, &inserted);
      if (inserted) {
        out.df.push_back(0);
        last_doc.push_back(-1);
      }
      if (last_doc[id] != doc) {
        last_doc[id] = doc;
        ++out.df[id];
      }
    });
  }
}

// Slices of a pass on the shared pool: at most four, so that the merge in corpus order stays short.
size_t WorkerCount(size_t items, size_t per_worker) {
  return std::max<size_t>(1, std::min({qo::parallel::PoolThreads(), size_t{4}, items / per_worker}));
}

}  // namespace

void Tokenize(std::string_view text, std::vector<std::string>& out) {
  std::string buf;
  ForEachToken(text, buf, [&](std::string_view t) { out.emplace_back(t); });
}

Tables Fit(const std::vector<std::string>& corpus, int64_t dimensions) {
  const size_t n = corpus.size();
  const size_t workers = WorkerCount(n, 2000);
  Counts total;
  if (workers == 1) {
    CountSlice(corpus, 0, n, total);
  } else {
    // Slices are counted apart and merged in corpus order: a word new to the merge was first seen in
    // the slice being merged, so merged first-count order equals the single-pass order.
    std::vector<Counts> parts(workers);
    qo::parallel::ForEachIndex(workers, workers, [&corpus, &parts, n, workers](size_t w) {
      CountSlice(corpus, n * w / workers, n * (w + 1) / workers, parts[w]);
    });
    total = std::move(parts[0]);
    size_t all_words = 0;
    for (const auto& p : parts) all_words += p.table.size();
    total.table.Reserve(all_words);
    for (size_t w = 1; w < workers; ++w) {
      Counts& p = parts[w];
      for (size_t i = 0; i < p.table.size(); ++i) {
        bool inserted = false;
        std::string& word = p.table.mutable_word(i);
        int64_t id = total.table.Insert(std::string_view(word), &inserted, &word);
        if (inserted) {
          total.df.push_back(p.df[i]);
        } else {
          total.df[id] += p.df[i];
        }
      }
    }
  }
  const size_t words = total.table.size();
  std::vector<std::string> names = total.table.TakeWords();
  Tables tables;
  // Vocabulary: highest document frequency first, ties in first-count order (a total order, so the
  // partial selection is stable).
  size_t take = dimensions <= 0 ? 0 : std::min<size_t>(words, static_cast<size_t>(dimensions));
  if (take > 0) {
    std::vector<int64_t> order(words);
    for (size_t i = 0; i < words; ++i) order[i] = static_cast<int64_t>(i);
    auto better = [&total](int64_t a, int64_t b) {
      return total.df[a] != total.df[b] ? total.df[a] > total.df[b] : a < b;
    };
    if (take < words) {
      std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(), better);
      order.resize(take);
    }
    std::sort(order.begin(), order.end(), better);
    tables.vocab.reserve(take);
    for (size_t i = 0; i < take; ++i) tables.vocab.push_back({names[order[i]], static_cast<int64_t>(i)});
  }
  const double docs = static_cast<double>(n);
  tables.idf.reserve(words);
  for (size_t i = 0; i < words; ++i) {
    double idf = std::log(docs / (static_cast<double>(total.df[i]) + 1.0)) + 1.0;
    tables.idf.push_back({std::move(names[i]), idf});
  }
  return tables;
}

std::string Serialize(const Tables& tables) {
  std::string out;
  out.reserve(32 + tables.vocab.size() * 16 + tables.idf.size() * 32);
  out += "{\"vocab\": {";
  for (size_t i = 0; i < tables.vocab.size(); ++i) {
    if (i > 0) out += ", ";
    qo::json::AppendQuoted(out, tables.vocab[i].word, true);
    out += ": ";
    out += std::to_string(tables.vocab[i].index);
  }
  out += "}, \"idf\": {";
  for (size_t i = 0; i < tables.idf.size(); ++i) {
    if (i > 0) out += ", ";
    qo::json::AppendQuoted(out, tables.idf[i].word, true);
    out += ": ";
    qo::json::AppendPythonFloat(out, tables.idf[i].idf);
  }
  out += "}}";
  return out;
}

Tables Parse(std::string_view text, int64_t dimensions) {
  using Kind = ModelFileError::Kind;
  qo::json::ReadError error;
  qo::Json doc = qo::json::ParseQuiet(text, &error);
  if (doc.is_discarded()) {
    // A refusal of the nesting says where the level too many opens; the parser's own text opens
    // with its exception id and often a position ("[json.exception.parse_error.101] parse error at
    // line 1, column 2: ..."), of which only what went wrong is kept, at the last byte it read.
    std::string what = error.message;
    std::size_t offset = std::min<std::size_t>(error.byte, text.size());
    if (!error.too_deep) {
      const std::size_t id_end = what.find("] ");
      const std::size_t colon = what.find(": ", id_end);
      if (colon != std::string::npos) {
        what = what.substr(colon + 2);
      } else if (id_end != std::string::npos) {
        what = what.substr(id_end + 2);  // "number overflow parsing '1e400'" has no position
      }
      offset = error.byte > 0 ? std::min<std::size_t>(error.byte - 1, text.size()) : 0;
    }
    std::string_view before = text.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t last_newline = before.rfind('\n');
    std::size_t column = last_newline == std::string_view::npos ? offset + 1 : offset - last_newline;
    throw ModelFileError(Kind::kJson, what, offset, line, column);
  }
  if (!doc.is_object()) {
    throw ModelFileError(Kind::kNotObject, std::string("a TF-IDF model file holds one JSON object, got ") + doc.type_name());
  }
  auto vocab_it = doc.find("vocab");
  if (vocab_it == doc.end()) throw ModelFileError(Kind::kMissingKey, "vocab");
  auto idf_it = doc.find("idf");
  if (idf_it == doc.end()) throw ModelFileError(Kind::kMissingKey, "idf");
  if (!vocab_it->is_object()) {
    throw ModelFileError(Kind::kBadValue, std::string("\"vocab\" must be an object of word to index, got ") +
                                              vocab_it->type_name());
  }
  if (!idf_it->is_object()) {
    throw ModelFileError(Kind::kBadValue, std::string("\"idf\" must be an object of word to number, got ") +
                                              idf_it->type_name());
  }
  Tables tables;
  std::vector<bool> used(dimensions > 0 ? static_cast<size_t>(dimensions) : 0, false);
  for (auto it = vocab_it->begin(); it != vocab_it->end(); ++it) {
    const qo::Json& v = it.value();
    if (!v.is_number_integer()) {
      throw ModelFileError(Kind::kBadValue, "vocabulary index of '" + it.key() + "' must be an integer, got " +
                                                v.dump());
    }
    int64_t index = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                        ? INT64_MAX
                        : v.get<int64_t>();
    if (index < 0 || index >= dimensions) {
      throw ModelFileError(Kind::kBadValue,
                           "vocabulary index " + std::to_string(index) + " of '" + it.key() +
                               "' is outside this embedder's " + std::to_string(std::max<int64_t>(dimensions, 0)) +
                               " dimensions: the file was written for a larger dimension; load it into "
                               "TFIDFEmbedding(dimensions=" +
                               std::to_string(index < 0 ? 0 : index + 1) + ") or more");
    }
    if (used[static_cast<size_t>(index)]) {
      throw ModelFileError(Kind::kBadValue, "vocabulary index " + std::to_string(index) + " is given twice (again for '" +
                                                it.key() + "')");
    }
    used[static_cast<size_t>(index)] = true;
    tables.vocab.push_back({it.key(), index});
  }
  for (auto it = idf_it->begin(); it != idf_it->end(); ++it) {
    const qo::Json& v = it.value();
    if (!v.is_number()) {
      throw ModelFileError(Kind::kBadValue, "idf of '" + it.key() + "' must be a number, got " + v.dump());
    }
    tables.idf.push_back({it.key(), v.get<double>()});
  }
  return tables;
}

bool TfidfModel::fitted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fitted_;
}

void TfidfModel::Install(Tables tables) {
  vocab_words_ = internal::WordTable();
  index_of_id_.clear();
  idf_of_index_.assign(dimensions_ > 0 ? static_cast<size_t>(dimensions_) : 0, 1.0);
  for (const auto& e : tables.vocab) {
    bool inserted = false;
    int64_t id = vocab_words_.Insert(e.word, &inserted);
    if (inserted) {
      index_of_id_.push_back(e.index);
    } else {
      index_of_id_[static_cast<size_t>(id)] = e.index;
    }
  }
  // The idf of each vocabulary word (1.0 without an entry; the last entry of a repeated word wins).
  for (const auto& e : tables.idf) {
    int64_t id = vocab_words_.Find(e.word);
    if (id < 0) continue;
    int64_t index = index_of_id_[static_cast<size_t>(id)];
    if (index >= 0 && index < dimensions_) idf_of_index_[static_cast<size_t>(index)] = e.idf;
  }
  tables_ = std::move(tables);
  fitted_ = true;
}

void TfidfModel::Fit(const std::vector<std::string>& corpus) {
  Tables tables = qo::embedding::Fit(corpus, dimensions_);
  std::lock_guard<std::mutex> lock(mu_);
  Install(std::move(tables));
}

void TfidfModel::Replace(Tables tables) {
  std::lock_guard<std::mutex> lock(mu_);
  Install(std::move(tables));
}

Tables TfidfModel::tables() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tables_;
}

std::vector<double> TfidfModel::Vector(std::string_view text, std::vector<std::string>&) const {
  const size_t dims = dimensions_ > 0 ? static_cast<size_t>(dimensions_) : 0;
  std::vector<double> out(dims, 0.0);
  std::string buf;
  int64_t total = 0;
  std::vector<int64_t> hits;  // component indices touched, counts accumulated in `out`
  ForEachToken(text, buf, [&](std::string_view token) {
    ++total;
    int64_t id = vocab_words_.Find(token);
    if (id < 0) return;
    const int64_t index = index_of_id_[static_cast<size_t>(id)];
    // Parse refuses indices outside [0, dims); a vector is never written out of range.
    if (index < 0 || static_cast<size_t>(index) >= dims) return;
    double& slot = out[static_cast<size_t>(index)];
    if (slot == 0.0) hits.push_back(index);
    slot += 1.0;
  });
  if (hits.empty()) return out;
  std::sort(hits.begin(), hits.end());
  const double t = static_cast<double>(total);
  for (int64_t index : hits) {
    double& slot = out[static_cast<size_t>(index)];
    slot = (slot / t) * idf_of_index_[static_cast<size_t>(index)];
  }
  // Neumaier-compensated sum of squares in index order (zero components change neither term).
  double sum = 0.0, comp = 0.0;
  for (int64_t index : hits) {
    double x = out[static_cast<size_t>(index)];
    x *= x;
    double s = sum + x;
    if (std::fabs(sum) >= std::fabs(x)) {
      comp += (sum - s) + x;
    } else {
      comp += (x - s) + sum;
    }
    sum = s;
  }
  double norm = std::sqrt(sum + comp);
  if (norm > 0) {
    for (int64_t index : hits) out[static_cast<size_t>(index)] /= norm;
  }
  return out;
}

std::vector<std::vector<double>> TfidfModel::EmbedAll(const std::vector<std::string>& texts, bool fit_if_unfitted) {
  std::unique_lock<std::mutex> lock(mu_);
  if (fit_if_unfitted && !fitted_) Install(qo::embedding::Fit(texts, dimensions_));
  std::vector<std::vector<double>> out(texts.size());
  const size_t workers = WorkerCount(texts.size(), 2000);
  if (workers == 1) {
    std::vector<std::string> scratch;
    for (size_t i = 0; i < texts.size(); ++i) out[i] = Vector(texts[i], scratch);
    return out;
  }
  qo::parallel::ForEachIndex(workers, workers, [this, &texts, &out, workers](size_t w) {
    std::vector<std::string> scratch;
    for (size_t i = texts.size() * w / workers, e = texts.size() * (w + 1) / workers; i < e; ++i) {
      out[i] = Vector(texts[i], scratch);
    }
  });
  return out;
}

void TfidfModel::Save(const std::string& path) const {
  std::string text = Serialize(tables());
  // A sibling temporary file, renamed over the target once it is written and flushed.
  std::random_device rd;
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  FILE* f = std::fopen(tmp.c_str(), "wx");
  if (f == nullptr) {
    int err = errno;
    // Report the target path: the temporary name is an implementation detail.
    throw FileError(err, path, std::strerror(err));
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (::fsync(fileno(f)) == 0) && ok;
  int err = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    if (err == 0) err = errno;
    std::remove(tmp.c_str());
    throw FileError(err, path, std::strerror(err));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    std::remove(tmp.c_str());
    throw FileError(err, path, std::strerror(err));
  }
}

void TfidfModel::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    throw FileError(err, path, std::strerror(err));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    int err = errno;
    throw FileError(err, path, std::strerror(err));
  }
  std::string text = std::move(content).str();
  if (!qo::IsUtf8(text)) {
    ModelFileError error(ModelFileError::Kind::kNotUtf8, "the file is not UTF-8 text");
    error.set_bytes(std::move(text));
    throw error;
  }
  Tables tables = Parse(text, dimensions_);
  Replace(std::move(tables));
}

}  // namespace qo::embedding
