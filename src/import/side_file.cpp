// The column-types side file (".VAR", switch "/v"): a count line and one
// line per column with its name and marks ("!" factor, "#" variate, "$"
// text, ":D" date, a leading "*" drops the column).
//
// Lines that are empty once trailing blanks go name no column, both when
// the types are read before a spreadsheet is built and when the columns
// are renamed after reading, so the two always pair the same line with the
// same column.
#include "import/side_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "import/convert.h"

namespace ostrel::q7s {

namespace {

// The lines of the file after the count line (when its first line begins
// with a number, that number limits the lines taken).  Each line is cut
// to 199 characters and loses its trailing blanks; empty lines go.
std::vector<std::string> column_lines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  int64_t limit = 16000;
  bool first = true;
  while (std::getline(in, line) && static_cast<int64_t>(lines.size()) < limit) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 199) line.resize(199);
    if (first) {
      first = false;
      const long n = std::strtol(line.c_str(), nullptr, 10);
      if (n > 0) {
        limit = n;
        continue;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

int32_t type_of_marks(const std::string& line) {
  if (line.find('!') != std::string::npos) return column_type::kFactor;
  if (line.find('#') != std::string::npos) return column_type::kVariate;
  if (line.find('$') != std::string::npos) return column_type::kText;
  return 0;
}

bool has_date_mark(const std::string& line) {
  return line.find(":D") != std::string::npos || line.find(":d") != std::string::npos;
}

void retype(Column* c, int32_t to) {
  const SpreadOptions& o = c->sheet->options;
  switch (to) {
    case column_type::kFactor:
      if (c->type == column_type::kVariate) convert_variate_to_factor(c, true);
      else if (c->type == column_type::kText) convert_text_to_factor(c, true, o.strip_label_blanks);
      break;
    case column_type::kVariate:
      if (c->type == column_type::kText) convert_text_to_variate(c);
      else if (c->type == column_type::kFactor) convert_factor_to_variate(c, true);
      break;
    case column_type::kText:
      if (c->type == column_type::kVariate) convert_variate_to_text(c);
      else if (c->type == column_type::kFactor) convert_factor_to_text(c);
      break;
    default: break;
  }
}

void remove_column(Sheet* sheet, int64_t p) {
  const int32_t type = sheet->get_column(p)->type;
  if (type == column_type::kUnitsText || type == column_type::kUnitsVariate ||
      (type == column_type::kFactor && sheet->kind == sheet_kind::kTable))
    --sheet->label_columns;
  sheet->columns.erase(sheet->columns.begin() + p);
  renumber_columns(sheet);
}

}  // namespace

std::string side_file_name(const std::string& name, const char* ending) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  const bool has_dot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_dot ? name.substr(0, dot) : name) + ending;
}

void q7s_read_columns_types(const std::string& base) {
  q7s_state.column_types.clear();
  if (base.empty()) return;
  std::ifstream in(side_file_name(base.substr(0, 256), ".VAR"));
  if (!in) return;
  bool marked = false;
  for (const std::string& line : column_lines(in)) {
    q7s_state.column_types.push_back(type_of_marks(line));
    if (q7s_state.column_types.back() != 0) marked = true;
  }
  if (!marked) q7s_state.column_types.clear();
}

bool rename_columns(Sheet* sheet, std::istream& in) {
  if (sheet == nullptr) return false;
  const std::vector<std::string> lines = column_lines(in);
  int64_t p = 1;
  for (std::string line : lines) {
    Column* c = sheet->get_column(p);
    if (c == nullptr) break;
    retype(c, type_of_marks(line));
    if (has_date_mark(line) && !is_text_type(c->type)) {
      c->format = number_format::kDate;
      c->date_format = 2;
      c->date_base = q7s_state.source.empty() ? 1 : 0;
    }
    q7s_undecorate_name(line);
    if (!line.empty() && line.front() == '*') {
      remove_column(sheet, p);
      continue;
    }
    if (!line.empty()) {
      make_valid_quorbel_name(line);
      c->name = line.substr(0, 40);
    }
    ++p;
  }
  return true;
}

bool write_columns(const Sheet* sheet, const std::string& name) {
  if (sheet == nullptr) return false;
  std::string text;
  const bool one_name = sheet->kind == sheet_kind::kMatrix || sheet->kind == sheet_kind::kSymmetric ||
                        sheet->kind == sheet_kind::kDiagonal ||
                        (sheet->kind == sheet_kind::kTable && sheet->table_factors > 1);
  if (one_name) {
    text = "1\n" + sheet->name + "\n";
  } else {
    text = std::to_string(sheet->ncolumns()) + "\n";
    for (int64_t p = 1; p <= sheet->ncolumns(); ++p) text += sheet->get_column(p)->name + "\n";
  }
  // Written whole under a temporary name, then moved into place.
  std::string temp = name + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), name.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

}  // namespace ostrel::q7s
