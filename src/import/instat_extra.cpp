// The script lines of an Instat worksheet's objects other than its
// columns: each object kind is deleted, declared and gathered in a
// pointer, so that running the script rebuilds them beside the columns.
#include <algorithm>
#include <cstdio>
#include <string>

#include "import/instat_reader.h"
#include "import/script_buffer.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// Hands script text piece by piece to q7s_add_to_buf and remembers a failure, so the functions
// below can write without checking and q7s_write_instat_extra asks ok() once at the end.
class ExtraLines {
 public:
  explicit ExtraLines(std::FILE* file) : file_(file) {}

  bool ok() const { return ok_; }

  // A failed call clears ok_ for good, though later pieces are still handed on. `end` is passed
  // through, and only the last piece of the script sets it.
  void put(const std::string& text, bool end = false) {
    if (!q7s_add_to_buf(text, true, end, file_)) ok_ = false;
  }

  // "DELETE [redefine=yes] P,P1,...,Pn\n".
  void delete_all(const std::string& prefix, std::size_t n) {
    put("DELETE [redefine=yes] " + prefix);
    for (std::size_t i = 1; i <= n; ++i) put("," + prefix + std::to_string(i));
    put("\n");
  }
  // "POINTER P; !p(P1,...,Pn)\n".
  void pointer(const std::string& prefix, std::size_t n) {
    put("POINTER " + prefix + "; !p(");
    for (std::size_t i = 1; i <= n; ++i) put((i > 1 ? "," : "") + prefix + std::to_string(i));
    put(")\n");
  }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

std::string printed(const char* format, double v) {
  char b[64];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

// A label entry with its trailing blanks gone (its first character stays).
std::string label_text(std::string t) {
  while (t.size() > 1 && t.back() == ' ') t.pop_back();
  return translate_out_str(t, 16);
}

// For two codes this starts with "DELETE [redefine=yes] M,M1,M2". Option 0 declares the scalar
// without a value, 2 prints the replacement, and other options print the code itself.
void codes(ExtraLines& out) {
  const Q7sState& s = q7s_state;
  const auto n = static_cast<std::size_t>(std::min<int64_t>(s.instat_ncodes, 3));
  if (n == 0) return;
  out.delete_all("M", n);
  out.pointer("M", n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "SCALAR M" + std::to_string(i + 1);
    if (s.instat_option[i] == 0) out.put(name + "\n");
    else out.put(name + printed("; %g\n", s.instat_option[i] == 2 ? s.instat_replacement[i] : s.instat_codes[i]));
  }
}

void strings(ExtraLines& out, const InstatObjects& o) {
  bool any = false;
  // One text that is not empty is enough for all of them to be declared, since the pointer lists
  // S1 to Sn without gaps.
  for (const std::string& t : o.strings) any = any || !t.empty();
  if (!any) return;
  out.delete_all("S", o.strings.size());
  for (std::size_t i = 0; i < o.strings.size(); ++i) {
    const std::string name = "TEXT S" + std::to_string(i + 1);
    if (o.strings[i].empty()) out.put(name + "\n");
    else out.put(name + "; '" + translate_out_str(o.strings[i], 100).substr(0, 80) + "'\n");
  }
  out.pointer("S", o.strings.size());
}

void label_sets(ExtraLines& out, const InstatObjects& o) {
  if (o.label_sets.empty()) return;
  out.delete_all("L", o.label_sets.size());
  for (std::size_t i = 0; i < o.label_sets.size(); ++i) {
    const std::vector<std::string>& set = o.label_sets[i];
    const std::string name = "TEXT L" + std::to_string(i + 1);
    // An empty set still gets a bare TEXT line, because the pointer below lists its L number too.
    if (set.empty()) {
      out.put(name + "\n");
      continue;
    }
    out.put(name + "; !t(");
    for (std::size_t j = 0; j < set.size(); ++j) out.put((j > 0 ? ",'" : "'") + label_text(set[j]) + "'");
    out.put(")\n");
  }
  out.pointer("L", o.label_sets.size());
}

void constants(ExtraLines& out, const InstatObjects& o, double missing) {
  if (o.constants.empty()) return;
  out.delete_all("K", o.constants.size());
  for (std::size_t i = 0; i < o.constants.size(); ++i) {
    // A copy, because instat_missing may overwrite it with a replacement value, which is then the
    // number printed.
    double v = o.constants[i];
    const std::string name = "SCALAR K" + std::to_string(i + 1);
    // Only the first constants_with_value constants carry a value.
    if (instat_missing(v, missing) || static_cast<int64_t>(i + 1) > o.constants_with_value) out.put(name + "\n");
    else out.put(name + printed("; %.10g\n", v));
  }
  out.pointer("K", o.constants.size());
}

}  // namespace

// The objects belong to one sheet: another sheet, or no Instat file read, gives false with nothing
// written. False also reports a failed write.
bool q7s_write_instat_extra(const Sheet* sheet, std::FILE* file) {
  const InstatObjects& o = q7s_state.instat_objects;
  if (!o.read || sheet == nullptr || sheet != o.sheet) return false;
  ExtraLines out(file);
  out.put("DELETE [redefine=yes] Title\nTEXT Title; '");
  out.put(translate_out_str(o.title, 160));
  out.put("'\n");
  codes(out);
  strings(out, o);
  label_sets(out, o);
  constants(out, o, sheet->missing);
  // The suffixes are the column numbers in the worksheet, not positions in the sheet. If column 2
  // of three held no data, the list is "!(1,3)", so suffix 3 still stands for worksheet column 3.
  out.put("DELETE [redefine=yes] X\nPOINTER [SUFFIXES=!(");
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p)
    out.put((p > 1 ? "," : "") + std::to_string(sheet->get_column(p)->source_index));
  out.put(")] X; !p(");
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p) out.put((p > 1 ? "," : "") + sheet->get_column(p)->name);
  out.put(")\n", true);
  return out.ok();
}

}  // namespace ostrel::q7s
