// The conversion driver: switches, detection, reading, tidying, writing
// through an exclusive temporary file that replaces the output at the end.
//
// Switches are read only from the switch text of a name: the part from
// the first blank followed by "/" on.  The file name before it is never
// searched, so a folder such as "trials/wheat" keeps its "/w".
#include "import/driver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "import/detect.h"
#include "import/qsh_writer.h"
#include "import/side_file.h"
#include "import/sheet.h"
#include "import/text_writer.h"

namespace ostrel::q7s {

namespace {

using Switch = NameAndSwitches::Item;

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Argument after an optional "=".
std::string value_of(const Switch& s) {
  return !s.argument.empty() && s.argument.front() == '=' ? s.argument.substr(1) : s.argument;
}

// A cell text of "/s=" or "/e=": in quotes (to the closing one) or plain,
// at most 90 characters.
std::string cell_text(const std::string& v) {
  std::string t = v;
  if (!t.empty() && (t[0] == '\'' || t[0] == '"')) {
    const auto close = t.find(t[0], 1);
    t = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return t.substr(0, 90);
}

}  // namespace

std::string q7s_get_temp_path() {
  const char* v = std::getenv("TMP");
  if (v == nullptr || *v == '\0') v = std::getenv("TEMP");
  std::string t = v == nullptr ? std::string() : std::string(v).substr(0, 256);
  if (!t.empty() && t.back() != '/') t += '/';
  return t;
}

NameAndSwitches split_switches(std::string_view text) {
  NameAndSwitches out;
  const auto at = text.find(" /");
  out.name = trim_right(std::string(text.substr(0, at)));
  if (at == std::string_view::npos) return out;
  std::string_view rest = text.substr(at + 1);
  // Each switch runs from its "/" to the next "/" of the switch text.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    // "/p=" takes the rest of the text, slashes included.  A quoted
    // argument (a sheet name, a file name) keeps its slashes up to the
    // closing quote; without one it runs to the end of the text.
    bool to_end = rest.substr(slash + 1, 2) == "p=";
    std::size_t search_from = slash + 2;
    std::size_t quote = slash + 2;
    if (quote < rest.size() && rest[quote] == '=') ++quote;
    if (!to_end && quote < rest.size() && (rest[quote] == '"' || rest[quote] == '\'')) {
      const auto close = rest.find(rest[quote], quote + 1);
      if (close == std::string_view::npos) to_end = true;
      else search_from = close + 1;
    }
    const auto next = to_end ? std::string_view::npos : rest.find('/', search_from);
    const std::string_view piece = rest.substr(slash + 1, next == std::string_view::npos ? next : next - slash - 1);
    if (!piece.empty()) out.switches.push_back({piece.front(), trim_right(std::string(piece.substr(1)))});
    if (next == std::string_view::npos) break;
    rest = rest.substr(next);
  }
  return out;
}

namespace {

// The digits that open a switch argument (a few at most), 0 for none.
int64_t leading_number(const std::string& v) {
  int64_t n = 0;
  for (std::size_t i = 0; i < v.size() && i < 8 && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + (v[i] - '0');
  return n;
}

void apply_columns(const std::string& v) {
  // First and last column as digits separated by ":".
  int64_t first = 0, last = 0;
  bool after_colon = false, last_given = false;
  for (const char c : v.substr(0, 100)) {
    if (c == ':') {
      after_colon = true;
    } else if (c >= '0' && c <= '9') {
      int64_t& n = after_colon ? last : first;
      if (after_colon) last_given = true;
      n = std::min<int64_t>(n * 10 + (c - '0'), 1'000'000);
    }
  }
  q7s_state.first_keep = first;
  q7s_state.last_keep = last;
  q7s_state.last_keep_given = last_given;
}

// "/m": up to three Instat missing codes, each a number or "*" (the
// missing value), separated by ",".
void apply_instat_codes(const std::string& v) {
  Q7sState& s = q7s_state;
  s.instat_nmv = 0;
  std::size_t at = 0;
  while (s.instat_nmv < 3 && at < v.size()) {
    const std::size_t comma = v.find(',', at);
    const std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    char* end = nullptr;
    const double x = std::strtod(item.c_str(), &end);
    if (item.find('*') != std::string::npos) s.instat_missing[s.instat_nmv++] = q7s_missing;
    else if (end != item.c_str()) s.instat_missing[s.instat_nmv++] = x;
    else break;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
}

// A sheet name after "/a" or "/x=", or the names file after "/w=": in
// quotes (to the closing one, or the end), or plain up to a blank; at most
// 256 characters.
std::string name_argument(const std::string& v) {
  std::string t = v;
  if (!t.empty() && (t[0] == '"' || t[0] == '\'')) {
    const auto close = t.find(t[0], 1);
    t = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    t = t.substr(0, t.find(' '));
  }
  return t.substr(0, 256);
}

void apply_input_switches(const std::vector<Switch>& switches) {
  Q7sState& s = q7s_state;
  int b_count = 0;
  for (const Switch& w : switches) {
    switch (w.letter) {
      case 'b':
        if (++b_count == 1) s.defaults.strip_label_blanks = false;
        else s.column_summary = true;
        break;
      case 'c': apply_columns(value_of(w)); break;
      case 'h': s.defaults.bad_name_prefix = w.argument.size() > 1 ? w.argument.substr(1, 8) : std::string(); break;
      case 'k': s.keep_empty_columns = true; break;
      case 'n': s.no_column_names = true; break;
      case 'y':
        s.use_column_names = true;
        s.names_row = leading_number(value_of(w));
        break;
      case 'd': {
        s.read_description = true;
        std::string v = value_of(w);
        if (!v.empty() && v.front() == '$') {
          s.description_abs = true;
          v.erase(0, 1);
        }
        s.description_row = leading_number(v);
        break;
      }
      case 'u': s.defaults.sort_levels = false; break;
      case 'w':
        // The sheet and range names are listed; "/w=file" also copies the
        // list to that file.
        s.name_dump = true;
        s.name_file = name_argument(value_of(w));
        break;
      case 'l':
        s.logbook = true;
        s.logbook_match_no = leading_number(value_of(w));
        break;
      case 'v': s.use_side_file = true; break;
      case 'x': s.xls_mv = value_of(w).substr(0, 80); break;
      case 't': {
        const std::string v = value_of(w);
        if (!v.empty() && v[0] >= '0' && v[0] <= '9') s.txt_to_num_mode = std::min(v[0] - '0', 4);
        break;
      }
      case 's': s.start_cell = cell_text(value_of(w)); break;
      case 'e': s.end_cell = cell_text(value_of(w)); break;
      case 'm': apply_instat_codes(value_of(w)); break;
      case 'f': s.inst_drop_factors = true; break;
      case 'p':
        if (!w.argument.empty() && w.argument.front() == '=') s.script_pointer = w.argument.substr(1, 40);
        break;
      default:
        // The other switches serve readers that this program does not have.
        break;
    }
  }
}

void apply_output_switches(const std::vector<Switch>& switches) {
  Q7sState& s = q7s_state;
  std::string add_name, x_name;
  for (const Switch& w : switches) {
    switch (w.letter) {
      case 'a':
        s.add_to_output = true;
        s.add_to_excel = true;
        add_name = name_argument(value_of(w));
        break;
      case 'x':
        if (!w.argument.empty() && w.argument.front() == '=') x_name = name_argument(w.argument.substr(1));
        break;
      case '*': s.script_no_return = true; break;
      case 'b': s.script_end_break = true; break;
      case 'q': s.script_read_print = false; break;
      case 'l':
        if (w.argument.empty() || w.argument.front() != '=') break;
        s.logbook_out_format = true;
        s.logbook_nfactors = leading_number(w.argument.substr(1));
        break;
      case 'm':
        s.convert_to_matrix = true;
        s.matrix_name = value_of(w).substr(0, 40);
        if (!s.matrix_name.empty()) make_valid_quorbel_name(s.matrix_name);
        break;
      case 'c': s.separate_bmpwav = false; break;
      case 'd': s.full_text_precision = true; break;
      case 'e': s.defaults.drop_empty_rows = false; break;
      case 'f': s.fixed_decimals = true; break;
      case 'h': s.pack_csv = true; break;
      case 'n':
        s.defaults.title_line = false;
        s.no_names_in_txt = true;
        break;
      case 'o': s.qsh_read_tmissing = true; break;
      case 'p': s.write_column_list = true; break;
      case 's': s.defaults.bracket_default_names = true; break;
      case '-': s.defaults.quote_texts = false; break;
      case 'u': s.plain_names = true; break;
      case 'z': s.defaults.title_line = false; break;
      case '.': s.dot_in_name = true; break;
      case 'v': {
        // Below 1 (or no number) means the newest version.
        const std::string v = value_of(w);
        const long n = std::strtol(v.c_str(), nullptr, 10);
        s.qsh_version = n < 1 ? 3 : std::min<long>(n, 3);
        break;
      }
      default: break;
    }
  }
  // "/x=" names the sheet only when "/a" gave no name.
  if (!add_name.empty()) s.excel_sheet_name = add_name;
  else if (!x_name.empty()) s.excel_sheet_name = x_name;
}

struct OutputKind {
  const char* ending;
  int32_t kind;
  int64_t limit;
};

constexpr OutputKind kOutputKinds[] = {
    {".qrb", 4, 4096},  {".qsh", 1, 16000},  {".qwb", 58, 16000}, {".fmt", 18, 4096}, {".xls", 5, 255},
    {".wor", 15, 224},  {".dbf", 3, 511},    {".wq1", 8, 255},    {".sdd", 14, 4096}, {".mat", 20, 4096},
    {".tab", 29, 4096}, {".tpt", 28, 4096},  {".rtf", 30, 4096},  {".htm", 31, 4096}, {".html", 31, 4096},
    {".arf", 39, 4096}, {".arff", 39, 4096}, {".vtb", 40, 4096},  {".rda", 42, 4096}, {".rdata", 42, 4096},
    {".csv", 6, 4096},
};

OutputKind output_kind(const std::string& name) {
  for (const OutputKind& k : kOutputKinds) {
    if (iends_with(name, k.ending)) {
      if (k.kind == 6) q7s_state.csv_text_format = true;
      return k;
    }
  }
  return {"", 6, 4096};
}

std::string base_name(const std::string& input) {
  std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
  if (const auto dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  if (iequals(base, "-") || iequals(base, "$Std_In$")) return "std_in";
  if (base == "clipboard") return "clipbrd";
  return base;
}

// An exclusive temporary file beside the output: the output's stem, six
// random characters and ".$$$".  Empty when it cannot be made.
std::string temporary_output(const std::string& output, int& fd) {
  const auto slash = output.rfind('/');
  const auto dot = output.rfind('.');
  const std::string stem =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? output.substr(0, dot) : output;
  std::string pattern = stem + ".XXXXXX.$$$";
  fd = ::mkstemps(pattern.data(), 4);
  return fd >= 0 ? pattern : std::string();
}

// The side file beside the input renames and retypes the columns and is
// then deleted; without one, it is written from the sheet for the user
// to edit.
void apply_side_file(Sheet* sheet, const std::string& input) {
  const std::string name = side_file_name(input, ".VAR");
  std::ifstream in(name);
  if (in) {
    rename_columns(sheet, in);
    in.close();
    std::remove(name.c_str());
  } else {
    write_columns(sheet, name);
  }
}

// A native sheet output of one row of variates, from another format,
// becomes a sheet of scalars.
void single_row_to_scalars(Sheet* sheet, int32_t input_type) {
  if (sheet->nrows() != 1 || input_type == 1 || sheet->ncolumns() < 1) return;
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p)
    if (sheet->get_column(p)->type != column_type::kVariate) return;
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p) sheet->get_column(p)->type = column_type::kScalar;
  sheet->kind = sheet_kind::kScalar;
}

// Writes the sheet through the temporary file and moves it onto the output.
int32_t write_output(Sheet* sheet, const std::string& output, const OutputKind& kind) {
  const bool native = kind.kind == 1;
  if (kind.kind != 6 && kind.kind != 29 && !native) return status::kMoveFailed;  // no writer: nothing in place
  if (q7s_state.add_to_output) {
    const bool ok = native ? save_sheet(sheet, output) : write_sheet_as_text(sheet, output, kind.kind == 29);
    return ok ? status::kSuccess : status::kCannotWrite;
  }
  int fd = -1;
  const std::string temp = temporary_output(output, fd);
  if (temp.empty()) return status::kCannotWrite;
  std::FILE* out = ::fdopen(fd, "wb");
  if (out == nullptr) {
    ::close(fd);
    std::remove(temp.c_str());
    return status::kCannotWrite;
  }
  bool ok = native ? save_sheet_to_stream(sheet, out) : write_sheet_to_stream(sheet, out, temp, kind.kind == 29);
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::remove(temp.c_str());
    return status::kCannotWrite;
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::remove(temp.c_str());
    return status::kMoveFailed;
  }
  return status::kSuccess;
}

}  // namespace

int32_t Do_Tabrix(std::string_view input_text, std::string_view output_text, int64_t& rows) {
  Q7sState& s = q7s_state;
  q7s_init();
  s.xls_mv = "*";
  s.warn_file = q7s_get_temp_path() + "TxtToNum.ERR";
  // The documented name stays; a link put in its place is removed, not followed.
  std::remove(s.warn_file.c_str());

  const NameAndSwitches in = split_switches(input_text);
  apply_input_switches(in.switches);
  s.in_file = base_name(in.name);
  const int32_t type = Q7_Find_File_Type(in.name);
  if (type == 24) return status::kCannotOpen;
  if (type == 0) return status::kUnknownType;

  NameAndSwitches out = split_switches(output_text);
  if (out.name.empty()) out.name = q7s_get_temp_path() + "OSTRELLOAD.CSV";
  apply_output_switches(out.switches);
  OutputKind kind = output_kind(out.name);
  const std::string out_base = out.name.substr(out.name.rfind('/') == std::string::npos ? 0 : out.name.rfind('/') + 1);
  if (istarts_with(out_base, "clipboard.")) {
    // Only the text kinds can be written for the clipboard name; the
    // file keeps its ending.
    if (!iends_with(out.name, ".csv") && !iends_with(out.name, ".tab") && !iends_with(out.name, ".txt") &&
        !iends_with(out.name, ".qrb"))
      return status::kCannotWrite;
  }
  s.max_columns = s.first_keep > 0 ? s.first_keep + kind.limit - 1 : kind.limit;
  if (iequals(in.name, out.name)) return status::kCannotWrite;

  if (s.use_side_file) q7s_read_columns_types(in.name);
  if (!open_file(in.name, type)) return status::kReadFault;
  Sheet* sheet = s.lastsheet;
  if (sheet == nullptr) return status::kNoData;
  if ((s.first_keep > 0 || (s.last_keep_given && s.last_keep < sheet->ncolumns())) &&
      !limit_columns(sheet, s.first_keep, s.last_keep_given ? s.last_keep : sheet->ncolumns()))
    return status::kReadFault;
  if (kind.kind == 1 || kind.kind == 4 || kind.kind == 58) q7s_make_unique_column_names(sheet);
  if (s.defaults.drop_empty_rows) q7s_delete_empty_rows(sheet);
  sheet->source_name = in.name.substr(0, 265);
  if (s.use_side_file) apply_side_file(sheet, in.name);
  if (s.fixed_decimals) q7s_fix_decimals(sheet);
  if (s.column_summary) q7s_output_column_summary(sheet, out.name);
  if (kind.kind == 1 || kind.kind == 58) single_row_to_scalars(sheet, type);
  const int32_t result = write_output(sheet, out.name, kind);
  if (result == status::kSuccess && s.write_column_list) write_columns(sheet, side_file_name(out.name, ".$V$"));
  if (result == status::kSuccess) rows = sheet->nrows();
  return result;
}

}  // namespace ostrel::q7s
