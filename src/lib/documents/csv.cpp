// CSV in the comma dialect with the record rules of Python's csv module (non-strict): quoted cells
// may hold delimiters and line breaks, a doubled quote stands for one, text after a closing quote
// joins the cell, and a record ends at CR, LF or CR LF.
#include <unordered_map>

#include "lib/documents/documents.hpp"
#include "lib/text/quoted.hpp"

namespace qo::documents {

namespace {

enum class State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted, kEatCrnl };

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record, or false at the end of the text.
  bool Next(std::vector<std::string>& fields) {
    fields.clear();
    fields_ = &fields;
    field_.clear();
    state_ = State::kStartRecord;
    do {
      if (pos_ >= text_.size()) {
        if (!field_.empty() || state_ == State::kInQuoted) {
          Save();
          return true;
        }
        return false;
      }
      std::size_t end = LineEnd();
      for (std::size_t i = pos_; i < end; ++i) Process(text_[i], false);
      pos_ = end;
      Process('\0', true);
    } while (state_ != State::kStartRecord);
    return true;
  }

 private:
  std::size_t LineEnd() const {
    for (std::size_t i = pos_; i < text_.size(); ++i) {
      if (text_[i] == '\n') return i + 1;
      if (text_[i] == '\r') return (i + 1 < text_.size() && text_[i + 1] == '\n') ? i + 2 : i + 1;
    }
    return text_.size();
  }

  void Save() {
    fields_->push_back(field_);
    field_.clear();
  }

  void Process(char c, bool eol) {
    bool line_break = eol || c == '\n' || c == '\r';
    switch (state_) {
      case State::kStartRecord:
        if (eol) return;
        if (c == '\n' || c == '\r') {
          state_ = State::kEatCrnl;
          return;
        }
        state_ = State::kStartField;
        [[fallthrough]];
      case State::kStartField:
        if (line_break) {
          Save();
          state_ = eol ? State::kStartRecord : State::kEatCrnl;
        } else if (c == '"') {
          state_ = State::kInQuoted;
        } else if (c == ',') {
          Save();
        } else {
          field_ += c;
          state_ = State::kInField;
        }
        return;
      case State::kInField:
        if (line_break) {
          Save();
          state_ = eol ? State::kStartRecord : State::kEatCrnl;
        } else if (c == ',') {
          Save();
          state_ = State::kStartField;
        } else {
          field_ += c;
        }
        return;
      case State::kInQuoted:
        if (eol) return;
        if (c == '"') {
          state_ = State::kQuoteInQuoted;
        } else {
          field_ += c;
        }
        return;
      case State::kQuoteInQuoted:
        if (!eol && c == '"') {
          field_ += '"';
          state_ = State::kInQuoted;
        } else if (!eol && c == ',') {
          Save();
          state_ = State::kStartField;
        } else if (line_break) {
          Save();
          state_ = eol ? State::kStartRecord : State::kEatCrnl;
        } else {
          field_ += c;
          state_ = State::kInField;
        }
        return;
      case State::kEatCrnl:
        if (eol) {
          state_ = State::kStartRecord;
        } else if (c != '\n' && c != '\r') {
          throw DocumentError(ErrorKind::kMalformed, "new-line character seen in unquoted field");
        }
        return;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  State state_ = State::kStartRecord;
  std::string field_;
  std::vector<std::string>* fields_ = nullptr;
};

}  // namespace

std::string CsvToText(std::string_view text, const std::string& path, const TextLimits& limits) {
  // Every line names every column: a wide header over many short records is a small file with a
  // long text. The text is checked as it grows, so it passes the limit by one entry at most.
  const std::uint64_t limit = limits.For(text.size());
  CsvReader reader(text);
  std::vector<std::string> header;
  if (!reader.Next(header)) return {};
  // The distinct column names in order of first place, and each name's slot.
  std::vector<std::size_t> first_slot(header.size());
  std::vector<std::size_t> distinct;
  {
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < header.size(); ++i) {
      auto [it, added] = seen.try_emplace(header[i], i);
      first_slot[i] = it->second;
      if (added) distinct.push_back(i);
    }
  }
  std::string out;
  std::vector<std::string> row;
  std::vector<const std::string*> values(header.size());
  bool first_line = true;
  while (reader.Next(row)) {
    if (row.empty()) continue;
    std::fill(values.begin(), values.end(), nullptr);
    std::size_t lf = header.size(), lr = row.size();
    for (std::size_t i = 0; i < std::min(lf, lr); ++i) values[first_slot[i]] = &row[i];
    for (std::size_t i = lr; i < lf; ++i) values[first_slot[i]] = nullptr;
    if (!first_line) out += '\n';
    first_line = false;
    bool first_entry = true;
    for (std::size_t slot : distinct) {
      if (!first_entry) out += ", ";
      first_entry = false;
      out += header[slot];
      out += ": ";
      out += values[slot] != nullptr ? *values[slot] : std::string("None");
      if (out.size() > limit) throw TextOverLimit(path, "CSV file", limit, limits);
    }
    if (lr > lf) {
      if (!first_entry) out += ", ";
      out += "None: [";
      for (std::size_t i = lf; i < lr; ++i) {
        if (i > lf) out += ", ";
        out += qo::text::QuotedForm(row[i]);
        if (out.size() > limit) throw TextOverLimit(path, "CSV file", limit, limits);
      }
      out += ']';
    }
  }
  return out;
}

}  // namespace qo::documents
