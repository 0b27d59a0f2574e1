// XLSX worksheets in values mode: every worksheet (hidden ones too, chart sheets not) from cell A1
// through the last stored row and column (merged ranges count), cells typed as stored: shared and
// inline strings, numbers (whole when written without point or exponent), booleans, errors, and
// numbers under a date or time format as dates and times of the workbook's epoch.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include <sys/stat.h>

#include "lib/documents/xml.hpp"
#include "lib/documents/zip.hpp"

namespace qo::documents {

namespace {

// "C12" -> (row 12, column 3), 1-based; false when `ref` is not a cell reference.
bool ParseRef(std::string_view ref, std::size_t& row, std::size_t& col) {
  std::size_t i = 0;
  col = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    col = col * 26 + static_cast<std::size_t>((ref[i] | 0x20) - 'a' + 1);
    if (col > 16384) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  row = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    row = row * 10 + static_cast<std::size_t>(ref[i] - '0');
    if (row > 1048576) return false;
  }
  return row > 0;
}

// The text of a string item (<si> or <is>): its own <t> and the <t> of its runs, without phonetic
// runs.
std::string StringItem(const pugi::xml_node& item) {
  std::string out;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    std::string_view name = xml::Local(c);
    if (name == "t") {
      out += c.child_value();
    } else if (name == "r") {
      out += xml::Child(c, "t").child_value();
    }
  }
  return out;
}

bool IsDateFormatCode(std::string code) {
  std::size_t semi = code.find(';');
  if (semi != std::string::npos) code.resize(semi);
  std::string kept;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '\\' || c == '_' || c == '*') {
      ++i;  // an escaped or padding character
    } else if (c == '"') {
      std::size_t end = code.find('"', i + 1);
      if (end == std::string::npos) break;
      i = end;
    } else if (c == '[') {
      std::size_t end = code.find(']', i + 1);
      if (end == std::string::npos) break;
      std::string inner = code.substr(i + 1, end - i - 1);
      bool elapsed = !inner.empty() && inner.find_first_not_of("hHmMsS") == std::string::npos;
      if (elapsed) kept += inner;
      i = end;
    } else {
      kept += c;
    }
  }
  return kept.find_first_of("dmhysDMHYS") != std::string::npos;
}

bool IsBuiltinDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// Days since 1970-01-01 -> civil date (H. Hinnant's algorithm).
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

void ExcelToCell(double value, bool epoch1904, Cell& cell) {
  double day = std::floor(value);
  double fraction = value - day;
  long long ms = std::llround(std::nearbyint(fraction * 86400.0 * 1000.0));
  if (value >= 0 && value < 1 && ms < 86400LL * 1000) {
    cell.type = Cell::Type::kTime;
    cell.number = static_cast<double>(ms);
    return;
  }
  if (!epoch1904 && value > 0 && value < 60) day += 1;
  // Epoch 1899-12-30 is day -25569 from 1970-01-01; 1904-01-01 is -24107.
  long long days = static_cast<long long>(day) + (epoch1904 ? -24107 : -25569) + ms / (86400LL * 1000);
  ms %= 86400LL * 1000;
  cell.type = Cell::Type::kDateTime;
  cell.number = static_cast<double>(days) * 86400000.0 + static_cast<double>(ms);
}

std::string Clock(long long ms) {
  char buf[32];
  long long seconds = ms / 1000, rest = ms % 1000;
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  std::string out = buf;
  if (rest != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", rest * 1000);
    out += buf;
  }
  return out;
}

}  // namespace

std::string PythonFloatRepr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
    return out;
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string CellText(const Cell& cell) {
  switch (cell.type) {
    case Cell::Type::kEmpty:
      return {};
    case Cell::Type::kText:
    case Cell::Type::kInt:
    case Cell::Type::kError:
      return cell.text;
    case Cell::Type::kFloat:
      return PythonFloatRepr(cell.number);
    case Cell::Type::kBool:
      return cell.flag ? "True" : "False";
    case Cell::Type::kTime:
      return Clock(static_cast<long long>(cell.number));
    case Cell::Type::kDateTime: {
      long long total = static_cast<long long>(cell.number);
      long long days = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
      long long ms = total - days * 86400000;
      int y;
      unsigned m, d;
      CivilFromDays(days, y, m, d);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u ", y, m, d);
      return buf + Clock(ms);
    }
  }
  return {};
}

namespace {

bool HoldsText(const Cell& cell) {
  return cell.type == Cell::Type::kText || cell.type == Cell::Type::kInt || cell.type == Cell::Type::kError;
}

// The length of the cell's text in the loader text.
std::size_t TextSize(const Cell& cell) { return HoldsText(cell) ? cell.text.size() : CellText(cell).size(); }

void AppendCellText(const Cell& cell, std::string& out) {
  if (HoldsText(cell)) {
    out += cell.text;
  } else if (cell.type != Cell::Type::kEmpty) {
    out += CellText(cell);
  }
}

// The most bytes of loader text the workbook at `path` may give.
std::uint64_t TextLimit(const std::string& path, const ZipLimits& limits) {
  struct stat st;
  off_t size = ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  return limits.text.For(static_cast<std::uint64_t>(size));
}

}  // namespace

namespace {

// One workbook's reading: its container, the tables its sheets refer to (shared strings, the
// styles that show a date or time, the date epoch), and the loader text counted so far against the
// file's limit, a cell's text counted as it is read.
class WorkbookReader {
 public:
  WorkbookReader(const std::string& path, const ZipLimits& limits)
      : path_(path), limits_(limits), zip_(path, limits, "XLSX"), text_limit_(TextLimit(path, limits)) {}

  std::vector<Worksheet> Read() {
    pugi::xml_node wb = OpenWorkbook();
    ReadTables();
    std::vector<Worksheet> sheets;
    for (pugi::xml_node s = xml::Child(wb, "sheets").first_child(); s; s = s.next_sibling()) {
      if (xml::Local(s) != "sheet") continue;
      auto rel = rels_.find(xml::Attr(s, "id"));
      if (rel == rels_.end() || !xml::EndsWith(rel->second.type, "/worksheet")) continue;
      Worksheet sheet;
      sheet.title = s.attribute("name").value();
      text_bytes_ += (sheets.empty() ? 0 : 2) + 3 + sheet.title.size();  // "\n\n" between sections, "# " title "\n"
      ReadSheet(rel->second.target, sheet);
      sheets.push_back(std::move(sheet));
    }
    return sheets;
  }

 private:
  DocumentError OverLimit() const { return TextOverLimit(path_, "XLSX workbook", text_limit_, limits_.text); }

  // Parses the workbook part and its relationships; the workbook element.
  pugi::xml_node OpenWorkbook() {
    std::string workbook_part = xml::MainPart(zip_, path_, "xl/workbook.xml");
    std::string base = workbook_part.substr(0, workbook_part.rfind('/') + 1);
    std::string rels_part = base + "_rels/" + workbook_part.substr(base.size()) + ".rels";
    pugi::xml_document rels_doc;
    xml::Parse(workbook_, zip_.Require(workbook_part), path_, workbook_part, limits_);
    xml::Parse(rels_doc, zip_.Require(rels_part), path_, rels_part, limits_);
    rels_ = xml::Relationships(rels_doc, base);
    pugi::xml_node wb = xml::Child(workbook_, "workbook");
    if (!wb) throw DocumentError(ErrorKind::kMalformed, path_ + " is not an XLSX file (no workbook)");
    std::string_view date1904 = xml::Attr(xml::Child(wb, "workbookPr"), "date1904");
    epoch1904_ = date1904 == "1" || date1904 == "true";
    return wb;
  }

  // The shared strings and the styles under a date or time format, from the parts the workbook's
  // relationships name.
  void ReadTables() {
    for (const auto& [id, rel] : rels_) {
      if (xml::EndsWith(rel.type, "/sharedStrings")) {
        pugi::xml_document doc;
        xml::Parse(doc, zip_.Require(rel.target), path_, rel.target, limits_);
        for (pugi::xml_node si = xml::Child(doc, "sst").first_child(); si; si = si.next_sibling()) {
          if (xml::Local(si) == "si") shared_.push_back(StringItem(si));
        }
      } else if (xml::EndsWith(rel.type, "/styles")) {
        pugi::xml_document doc;
        xml::Parse(doc, zip_.Require(rel.target), path_, rel.target, limits_);
        pugi::xml_node ss = xml::Child(doc, "styleSheet");
        std::set<int> custom_dates;
        for (pugi::xml_node f = xml::Child(ss, "numFmts").first_child(); f; f = f.next_sibling()) {
          if (IsDateFormatCode(f.attribute("formatCode").value())) custom_dates.insert(f.attribute("numFmtId").as_int());
        }
        int index = 0;
        for (pugi::xml_node xf = xml::Child(ss, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
          if (xml::Local(xf) != "xf") continue;
          int fmt = xf.attribute("numFmtId").as_int();
          if (IsBuiltinDateFormat(fmt) || custom_dates.count(fmt)) date_styles_.insert(index);
          ++index;
        }
      }
    }
  }

  // The stored cells of the worksheet part `part` into `sheet`, then its range.
  void ReadSheet(const std::string& part, Worksheet& sheet) {
    pugi::xml_document doc;
    xml::Parse(doc, zip_.Require(part), path_, part, limits_);
    pugi::xml_node ws = xml::Child(doc, "worksheet");
    std::vector<PlacedCell>& cells = sheet.cells;
    std::size_t max_row = 0, max_col = 0;
    std::size_t row_no = 0;
    for (pugi::xml_node r = xml::Child(ws, "sheetData").first_child(); r; r = r.next_sibling()) {
      if (xml::Local(r) != "row") continue;
      std::size_t given = r.attribute("r").as_ullong();
      row_no = given > 0 ? given : row_no + 1;
      std::size_t col_no = 0;
      for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (xml::Local(c) != "c") continue;
        std::size_t rr = row_no, cc = col_no + 1;
        if (const char* ref = c.attribute("r").value(); *ref != '\0' && !ParseRef(ref, rr, cc)) {
          throw DocumentError(ErrorKind::kMalformed, path_ + ": bad cell reference '" + ref + "'");
        }
        col_no = cc;
        Cell cell = ReadCell(c);
        text_bytes_ += TextSize(cell);
        if (text_bytes_ > text_limit_) throw OverLimit();
        max_row = std::max(max_row, rr);
        max_col = std::max(max_col, cc);
        cells.push_back({rr - 1, cc - 1, std::move(cell)});
      }
    }
    for (pugi::xml_node mc = xml::Child(ws, "mergeCells").first_child(); mc; mc = mc.next_sibling()) {
      std::string ref = mc.attribute("ref").value();
      std::size_t colon = ref.find(':');
      std::size_t rr, cc;
      if (colon != std::string::npos && ParseRef(std::string_view(ref).substr(colon + 1), rr, cc)) {
        max_row = std::max(max_row, rr);
        max_col = std::max(max_col, cc);
      }
    }
    FinishSheet(max_row, max_col, sheet);
  }

  // The value of the cell element `c`, typed as stored.
  Cell ReadCell(const pugi::xml_node& c) {
    Cell cell;
    std::string_view type = c.attribute("t").value();
    pugi::xml_node v = xml::Child(c, "v");
    std::string value = v ? v.child_value() : "";
    if (value.empty()) v = pugi::xml_node();  // an empty <v> holds no value
    if (type == "inlineStr") {
      cell.type = Cell::Type::kText;
      cell.text = StringItem(xml::Child(c, "is"));
    } else if (v) {
      if (type == "s") {
        char* end = nullptr;
        unsigned long idx = std::strtoul(value.c_str(), &end, 10);
        if (end == value.c_str() || idx >= shared_.size()) {
          throw DocumentError(ErrorKind::kMalformed, path_ + ": shared string index " + value + " out of range");
        }
        cell.type = Cell::Type::kText;
        // Checked before the copy: the cells naming one long shared text are what makes a small
        // workbook large.
        if (text_bytes_ + shared_[idx].size() > text_limit_) throw OverLimit();
        cell.text = shared_[idx];
      } else if (type == "str") {
        cell.type = Cell::Type::kText;
        cell.text = value;
      } else if (type == "b") {
        cell.type = Cell::Type::kBool;
        cell.flag = std::atoi(value.c_str()) != 0;
      } else if (type == "e") {
        cell.type = Cell::Type::kError;
        cell.text = value;
      } else if (type == "d") {
        cell.type = Cell::Type::kText;
        cell.text = value;
        std::replace(cell.text.begin(), cell.text.end(), 'T', ' ');
        if (!cell.text.empty() && cell.text.back() == 'Z') cell.text.pop_back();
      } else {
        ReadNumber(c, value, cell);
      }
    }
    return cell;
  }

  // A numeric cell's value: a date or time under a date style, else a whole or other number.
  void ReadNumber(const pugi::xml_node& c, const std::string& value, Cell& cell) {
    bool whole = value.find_first_of(".eE") == std::string::npos;
    char* end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    if (end == value.c_str()) {
      throw DocumentError(ErrorKind::kMalformed, path_ + ": bad number '" + value + "' in cell " +
                                                     std::string(c.attribute("r").value()));
    }
    if (date_styles_.count(c.attribute("s").as_int())) {
      ExcelToCell(number, epoch1904_, cell);
    } else if (whole) {
      long long n = 0;
      auto [p, ec] = std::from_chars(value.data() + (value[0] == '+'), value.data() + value.size(), n);
      cell.type = Cell::Type::kInt;
      cell.text = ec == std::errc() && p == value.data() + value.size() ? std::to_string(n) : value;
    } else {
      cell.type = Cell::Type::kFloat;
      cell.number = number;
    }
  }

  // The sheet's range A1 through (max_row, max_col), its cells in place order (a later cell at a
  // place replacing an earlier one), and the separators of its lines counted.
  void FinishSheet(std::size_t max_row, std::size_t max_col, Worksheet& sheet) {
    std::vector<PlacedCell>& cells = sheet.cells;
    if (max_row == 0 || max_col == 0) {
      cells.clear();
      return;
    }
    if (max_col > (64u << 20) / max_row) {
      throw DocumentError(ErrorKind::kMalformed, path_ + ": the worksheet '" + sheet.title + "' spans " +
                                                     std::to_string(max_row) + " rows by " +
                                                     std::to_string(max_col) + " columns, over the reader's limit");
    }
    sheet.rows = max_row;
    sheet.cols = max_col;
    // A later cell at the same place replaces an earlier one.
    std::stable_sort(cells.begin(), cells.end(), [](const PlacedCell& a, const PlacedCell& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].col == cells[i].col) {
        text_bytes_ -= TextSize(cells[kept - 1].cell);
        cells[kept - 1] = std::move(cells[i]);
      } else {
        if (kept != i) cells[kept] = std::move(cells[i]);
        ++kept;
      }
    }
    cells.resize(kept);
    // Every row of the range is a line, every cell after a row's first is preceded by ", ".
    std::uint64_t separators = static_cast<std::uint64_t>(max_row) * (max_col - 1) * 2 + (max_row - 1);
    if (separators > text_limit_ || text_bytes_ + separators > text_limit_) throw OverLimit();
    text_bytes_ += separators;
  }

  const std::string& path_;
  const ZipLimits& limits_;
  ZipReader zip_;
  const std::uint64_t text_limit_;
  std::uint64_t text_bytes_ = 0;  // of the loader text so far
  pugi::xml_document workbook_;
  std::unordered_map<std::string, xml::Relationship> rels_;
  bool epoch1904_ = false;
  std::vector<std::string> shared_;
  std::set<int> date_styles_;
};

}  // namespace

std::vector<Worksheet> ReadXlsx(const std::string& path, const ZipLimits& limits) {
  return WorkbookReader(path, limits).Read();
}

std::string XlsxToText(const std::vector<Worksheet>& sheets) {
  std::size_t size = 0;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    const Worksheet& sheet = sheets[s];
    size += (s > 0 ? 2 : 0) + 3 + sheet.title.size();
    if (sheet.rows > 0) size += sheet.rows * (sheet.cols - 1) * 2 + (sheet.rows - 1);
    for (const PlacedCell& placed : sheet.cells) size += TextSize(placed.cell);
  }
  std::string out;
  out.reserve(size);
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    const Worksheet& sheet = sheets[s];
    if (s > 0) out += "\n\n";
    out += "# ";
    out += sheet.title;
    out += '\n';
    auto next = sheet.cells.begin();
    for (std::size_t r = 0; r < sheet.rows; ++r) {
      if (r > 0) out += '\n';
      for (std::size_t c = 0; c < sheet.cols; ++c) {
        if (c > 0) out += ", ";
        if (next != sheet.cells.end() && next->row == r && next->col == c) {
          AppendCellText(next->cell, out);
          ++next;
        }
      }
    }
  }
  return out;
}

}  // namespace qo::documents
