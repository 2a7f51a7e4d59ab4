// Reader of MapInfo interchange pairs.
//
// Both files are read whole as text and taken line by line; rows are made
// only for the point lines that are really there, so a point count that
// the file does not hold ends the object list instead of sizing anything,
// and lines of any length are read whole (fields are cut to the 90
// characters of a cell, with the truncation notice).
#include "import/mapinfo_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "import/convert.h"
#include "import/dates.h"
#include "import/levels.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

constexpr std::size_t kTextKeep = 90;
// Indexed by object code minus one, so the order must match the codes code_of() returns: code 2
// gives entry 1, "Point".
constexpr const char* kMifDescription[10] = {"Null", "Point", "Line",      "PolyLine",          "Region",
                                             "Arc",  "Text",  "Rectangle", "Rounded Rectangle", "Elipse"};

// The non-empty lines of a text, without their line ends.
class Lines {
 public:
  // Holds a reference, so the text must outlive the Lines object; a temporary string would leave
  // it dangling.
  explicit Lines(const std::string& text) : t_(text) {}
  bool next(std::string& line) {
    while (pos_ < t_.size()) {
      const auto end = t_.find('\n', pos_);
      line = t_.substr(pos_, end == std::string::npos ? std::string::npos : end - pos_);
      // With no newline left, the position moves to the end of the text, so an unterminated last
      // line is still returned and the next call gives false.
      pos_ = end == std::string::npos ? t_.size() : end + 1;
      // The texts may end their lines in CR LF. The CR goes before the emptiness test, so a line
      // holding only a CR is passed over as well.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) return true;
    }
    return false;
  }

 private:
  const std::string& t_;
  std::size_t pos_ = 0;
};

std::string left_trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : s.substr(first);
}

// The numbers that follow one another from `from` on.
std::vector<double> numbers_in(const std::string& s, std::size_t from = 0) {
  std::vector<double> out;
  const char* p = s.c_str() + std::min(from, s.size());
  for (;;) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // strtod leaves end at p when it finds no number, so the list stops at the first word or at
    // the end of the string. For example "10.5, 20 abc" gives {10.5, 20}.
    if (end == p) return out;
    out.push_back(v);
    p = end;
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
  }
}

// Gives 0 for a number the line does not hold. A missing coordinate thus becomes 0, and a missing
// point count makes an empty section.
double number_at(const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; }

// One point of an object and one row of the sheet. The braced initialisers below rely on the field
// order x, y, part, pnt, which differs from the order of the sheet columns. The defaults serve an
// object without geometry: it still gets a row, with missing coordinates.
struct Row {
  double x = q7s_missing, y = q7s_missing;
  double part = 1, pnt = q7s_missing;
};

// A graphic object with its points. The code runs from 1 to 10 and indexes both kKinds and, less
// one, kMifDescription. The angles, radius and text are set just for the kinds that carry them.
struct Object {
  int code = 1;
  std::vector<Row> rows;
  std::string text;
  double angle_start = q7s_missing, angle_end = q7s_missing, radius = q7s_missing;
};

// A column declared in the .MIF header. Its position in attributes_ is also the position of its
// field in a .MID line. Dates have the number type with the flag set.
struct Attribute {
  std::string name;
  int32_t type = 0;  // 3 text, 4 number, 0 none
  bool date = false;
};

// Parses both texts into objects_ and fields_ first and makes the sheet last, when the row count
// is known. One instance serves one read, since the line position and the collected lists are not
// reset.
class MapInfoReader {
 public:
  MapInfoReader(const std::string& mif, const std::string* mid, std::string path)
      : mif_(mif), mid_(mid), path_(std::move(path)) {}

  // The order matters: the header supplies the delimiter and the attribute list, the objects set
  // how many .MID lines are taken, and build() needs all of them.
  bool read() {
    if (!read_header()) return false;
    read_objects();
    if (mid_ != nullptr) read_attributes();
    return build();
  }

 private:
  bool read_header() {
    std::string line;
    if (!mif_.next(line)) return false;
    if (!istarts_with(line, "VERSION")) {
      myperror(path_ + " is not a valid MapInfo file");
      return false;
    }
    // Header lines with other keywords are skipped. Reaching the end of the text before DATA fails
    // the read, as there is no object list.
    for (;;) {
      if (!mif_.next(line)) return false;
      const std::string s = left_trimmed(line);
      if (istarts_with(s, "DATA")) return true;
      if (istarts_with(s, "DELI")) {
        const auto quote = s.find('"');
        // The delimiter is the character after the first quote, so DELIMITER "," gives a comma.
        // Without such a line the tab set in the member stays.
        if (quote != std::string::npos && quote + 1 < s.size()) delimiter_ = s[quote + 1];
      } else if (istarts_with(s, "COLU")) {
        const auto blank = s.find(' ');
        const long n = blank == std::string::npos ? 0 : std::strtol(s.c_str() + blank, nullptr, 10);
        // The column lines are consumed here and so never tested as header keywords; a column
        // whose name begins with "Data" does not end the header. One that is cut off or cannot be
        // split fails the whole read.
        for (long k = 0; k < n; ++k)
          if (!mif_.next(line) || !read_column(line)) return false;
      }
    }
  }

  // Splits a line such as "Population Integer" at its first blank into name and type; the name is
  // cut to 40 characters. Types are matched by their first four letters, so "decimal(10,2)" is a
  // number. An unmatched type keeps type 0, which fill() refuses once it meets a field for it.
  bool read_column(const std::string& line) {
    const std::string s = left_trimmed(line);
    const auto blank = s.find(' ');
    if (blank == std::string::npos || blank == 0) return false;
    Attribute a;
    a.name = s.substr(0, std::min<std::size_t>(blank, 40));
    const std::string type = left_trimmed(s.substr(blank + 1));
    if (istarts_with(type, "char")) {
      a.type = column_type::kText;
    } else if (istarts_with(type, "inte") || istarts_with(type, "smal") || istarts_with(type, "deci") ||
               istarts_with(type, "floa") || istarts_with(type, "logi")) {
      a.type = column_type::kVariate;
    } else if (istarts_with(type, "date")) {
      a.type = column_type::kVariate;
      a.date = true;
    }
    attributes_.push_back(a);
    return true;
  }

  // The object keyword of a line: its code, or 0 for a line passed over.
  static int code_of(const std::string& s) {
    constexpr std::pair<const char*, int> kKeywords[] = {{"NONE", 1}, {"POIN", 2}, {"LINE", 3}, {"PLIN", 4},
                                                         {"REGI", 5}, {"ARC", 6},  {"TEXT", 7}, {"RECT", 8},
                                                         {"ROUN", 9}, {"ELLI", 10}};
    // Matching is by prefix, so "PLIN" covers PLINE. Lines that match nothing, such as drawing
    // styles after an object, give 0 and are skipped by read_objects().
    for (const auto& [word, code] : kKeywords)
      if (istarts_with(s, word)) return code;
    return 0;
  }

  void read_objects() {
    std::string line;
    while (mif_.next(line)) {
      const std::string s = left_trimmed(line);
      const int code = code_of(s);
      if (code == 0) continue;
      Object o;
      o.code = code;
      // The incomplete object is dropped with its points so far, while the objects before it are
      // kept and still make a sheet.
      if (!read_object(s, o)) return;  // its further lines are missing: the list ends
      objects_.push_back(std::move(o));
    }
  }

  // Expands two opposite corners into four points in order round the rectangle: 0 0 4 2 gives
  // (0,0), (0,2), (4,2), (4,0). The points are numbered from 0 to 3.
  static void corners(Object& o, const std::vector<double>& v) {
    const double x1 = number_at(v, 0), y1 = number_at(v, 1), x2 = number_at(v, 2), y2 = number_at(v, 3);
    const double xy[4][2] = {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}};
    for (int k = 0; k < 4; ++k) o.rows.push_back({xy[k][0], xy[k][1], 1, static_cast<double>(k)});
  }

  static void two_points(Object& o, const std::vector<double>& v) {
    o.rows.push_back({number_at(v, 0), number_at(v, 1), 1, 0});
    o.rows.push_back({number_at(v, 2), number_at(v, 3), 1, 1});
  }

  // A section of `count` point lines, numbered from 1, as part `part`.
  bool section(Object& o, double count, double part) {
    std::string line;
    // The count stays a double as parsed, so no out-of-range conversion to an integer can occur. A
    // zero, negative or NaN count adds no rows, and a huge one stops when the lines run out.
    for (double k = 1; k <= count; ++k) {
      if (!mif_.next(line)) return false;
      const std::vector<double> v = numbers_in(line);
      o.rows.push_back({number_at(v, 0), number_at(v, 1), part, k});
    }
    return true;
  }

  // Sections that each begin with a line holding their point count.
  bool sections(Object& o, double count) {
    std::string line;
    for (double part = 1; part <= count; ++part) {
      if (!mif_.next(line) || !section(o, number_at(numbers_in(line), 0), part)) return false;
    }
    return true;
  }

  // Turns one keyword line into rows, reading the further lines its kind needs from mif_. Those
  // lines must be consumed here, or read_objects() would take them for new objects. False means
  // that a needed line was missing.
  bool read_object(const std::string& s, Object& o) {
    const std::size_t after = s.find_first_of(" \t");
    const std::vector<double> v = after == std::string::npos ? std::vector<double>() : numbers_in(s, after);
    std::string line;
    switch (o.code) {
      case 1: o.rows.push_back(Row()); return true;
      case 2: o.rows.push_back({number_at(v, 0), number_at(v, 1), 1, 1}); return true;
      case 3: two_points(o, v); return true;
      case 4: {
        // Two forms share this keyword. "PLINE 3" has its point count in v and makes a single
        // part. In "PLINE MULTIPLE 2" the word stops numbers_in(), leaving v empty, so the section
        // count is read again from behind the word.
        const std::string rest = after == std::string::npos ? std::string() : left_trimmed(s.substr(after));
        if (istarts_with(rest, "MULT")) {
          const auto blank = rest.find_first_of(" \t");
          return sections(o, blank == std::string::npos ? 0 : number_at(numbers_in(rest, blank), 0));
        }
        return section(o, number_at(v, 0), 1);
      }
      case 5: return sections(o, number_at(v, 0));
      // The keyword line holds the two corners of the arc's box, kept as two rows; the next line
      // holds the start and end angles, which fill() spreads over those rows.
      case 6: {
        two_points(o, v);
        if (!mif_.next(line)) return false;
        const std::vector<double> a = numbers_in(line);
        o.angle_start = number_at(a, 0);
        o.angle_end = number_at(a, 1);
        return true;
      }
      case 7: {
        const auto open = s.find('"');
        if (open != std::string::npos) {
          const auto close = s.find('"', open + 1);
          // Without a closing quote the label runs to the end of the line. The coordinates are
          // taken from the next line.
          o.text = s.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1)
                       .substr(0, kTextKeep);
        }
        if (!mif_.next(line)) return false;
        two_points(o, numbers_in(line));
        return true;
      }
      case 9: {
        corners(o, v);
        if (!mif_.next(line)) return false;
        o.radius = number_at(numbers_in(line), 0);
        return true;
      }
      default:  // RECTANGLE and ELLIPSE
        corners(o, v);
        return true;
    }
  }

  void read_attributes() {
    if (static_cast<int64_t>(attributes_.size()) > q7s_state.max_columns) {
      myperror("Maximum number of columns (" + std::to_string(q7s_state.max_columns) +
               ") exceeded.\nIgnoring extra columns.");
      attributes_.resize(static_cast<std::size_t>(q7s_state.max_columns));
    }
    Lines lines(*mid_);
    std::string line;
    // Line k of the .MID text belongs to object k, so reading stops at the shorter of the two
    // lists. Objects beyond the last line have no entry in fields_, and fill() leaves their
    // attributes unset.
    for (std::size_t k = 0; k < objects_.size() && lines.next(line); ++k) {
      std::vector<std::string> fields;
      std::size_t from = 0;
      for (;;) {
        const auto end = line.find(delimiter_, from);
        std::string f = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (f.size() > kTextKeep) {
          f.resize(kTextKeep);
          truncated_ = true;
        }
        // Just the closing quote is removed here; the opening one is taken off in fill(), for text
        // columns.
        if (!f.empty() && f.back() == '"') f.pop_back();
        fields.push_back(std::move(f));
        // Fields beyond the declared columns are ignored. A line with too few gives a shorter
        // list, which fill() allows for.
        if (end == std::string::npos || fields.size() >= attributes_.size()) break;
        from = end + 1;
      }
      fields_.push_back(std::move(fields));
    }
  }

  // Converts one field, giving the sheet's missing value for what is not a number. It reads
  // sheet_, so it may be called just after build() has made the sheet.
  double attribute_number(const Attribute& a, const std::string& f) const {
    if (a.date) {
      // A date is eight digits, year first: "20240315" gives 2024, 3 and 15. A part beyond the end
      // of the field counts as 0, so an empty or short field fails the month or day test and
      // becomes missing.
      const auto part = [&f](std::size_t at, std::size_t n) {
        return at < f.size() ? std::strtol(f.substr(at, n).c_str(), nullptr, 10) : 0L;
      };
      const long year = part(0, 4), month = part(4, 2), day = part(6, 2);
      if (month < 1 || month > 12 || day < 1 || day > 31 || year > 9000) return sheet_->missing;
      return q7s_day_number(day, month, year);
    }
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // otherwise make a good number missing.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(f.c_str(), &end);
    if (end == f.c_str() || errno == ERANGE || !std::isfinite(v)) return sheet_->missing;
    return v;
  }

  // Sizes the sheet from the collected points, makes the columns, fills them and then turns the
  // leading ones into factors. The factors come last because their levels are taken from the
  // filled values.
  bool build() {
    int kind = 1;
    constexpr int kKinds[11] = {0, 1, 2, 3, 4, 4, 3, 3, 4, 3, 3};
    std::size_t rows = 0;
    bool text = false, arc = false, round = false;
    for (const Object& o : objects_) {
      // The most demanding object decides the geometry columns for the whole sheet: a point (2)
      // and a region (4) together give kind 4, with PART and PNT. With kind 1 there are no
      // geometry columns.
      kind = std::max(kind, kKinds[o.code]);
      rows += o.rows.size();
      text = text || o.code == 7;
      arc = arc || o.code == 6;
      round = round || o.code == 9;
    }
    sheet_ = create_sheet();
    sheet_->kind = sheet_kind::kVector;
    sheet_->missing = q7s_missing;
    if (!create_row_attr(sheet_, static_cast<int64_t>(rows))) return false;
    q7s_state.gregorian = sheet_->options.date_base;
    const std::vector<std::vector<const char*>> geometry = {{},
                                                            {},
                                                            {"Feature", "REC", "X", "Y"},
                                                            {"Feature", "REC", "PNT", "X", "Y"},
                                                            {"Feature", "REC", "PART", "PNT", "X", "Y"}};
    const auto n = static_cast<int64_t>(rows);
    std::vector<Column*> geo;
    bool full = false;
    // After the first column that cannot be made, no other is tried and null is returned instead.
    // The nulls keep the later positions aligned with geo and attributes_, and fill() skips them,
    // so the sheet keeps the columns it got.
    const auto make = [&](int32_t type, const std::string& name) -> Column* {
      Column* c = full ? nullptr : create_column_with_memory(sheet_, type, name, n);
      full = full || c == nullptr;
      return c;
    };
    for (const char* name : geometry[static_cast<std::size_t>(kind)]) geo.push_back(make(column_type::kVariate, name));
    Column* label = text ? make(column_type::kText, "TextLabel") : nullptr;
    Column* angle = arc ? make(column_type::kVariate, "ArcAngle") : nullptr;
    Column* radius = round ? make(column_type::kVariate, "RectRound") : nullptr;
    std::vector<Column*> attrs;
    for (const Attribute& a : attributes_) {
      Column* c = make(a.type == column_type::kText ? column_type::kText : column_type::kVariate, a.name);
      if (c != nullptr && a.date) c->format = number_format::kDate;
      attrs.push_back(c);
    }
    if (!fill(geo, label, angle, radius, attrs, kind)) return false;
    factors(geo, kind);
    if (truncated_) {
      myperror("Some Text columns from MapInfo File " + path_ + "\n");
      myperror("were truncated to 90 characters\n");
    }
    return true;
  }

  // Writes the rows in object order. The row number r runs on across objects and must advance for
  // each point, since build() sized the columns by the same sum.
  bool fill(const std::vector<Column*>& geo, Column* label, Column* angle, Column* radius,
            const std::vector<Column*>& attrs, int kind) {
    std::size_t r = 0;
    for (std::size_t k = 0; k < objects_.size(); ++k) {
      const Object& o = objects_[k];
      for (std::size_t i = 0; i < o.rows.size(); ++i, ++r) {
        const Row& row = o.rows[i];
        // The geometry columns of the kind, in order.
        std::vector<double> values = {static_cast<double>(o.code), static_cast<double>(k + 1)};
        // The order built here must match the geometry table in build(): code, object number, PART
        // for kind 4, PNT from kind 3 up, then X and Y.
        if (kind == 4) values.push_back(row.part);
        if (kind >= 3) values.push_back(row.pnt);
        values.push_back(row.x);
        values.push_back(row.y);
        for (std::size_t g = 0; g < geo.size(); ++g)
          if (geo[g] != nullptr) geo[g]->numbers[r] = values[g];
        if (label != nullptr && o.code == 7) label->texts[r] = o.text;
        // An arc has exactly two rows: the first takes the start angle, the second the end angle.
        if (angle != nullptr && o.code == 6) angle->numbers[r] = i == 0 ? o.angle_start : o.angle_end;
        if (radius != nullptr && o.code == 9) radius->numbers[r] = o.radius;
        if (k >= fields_.size()) continue;
        for (std::size_t j = 0; j < attrs.size() && j < fields_[k].size(); ++j) {
          if (attrs[j] == nullptr) continue;
          const Attribute& a = attributes_[j];
          const std::string& f = fields_[k][j];
          // A column of unrecognised type ends the read with false as soon as an object has a
          // field for it, although the sheet has already been created.
          if (a.type == 0) return false;
          if (a.type == column_type::kText) attrs[j]->texts[r] = !f.empty() && f.front() == '"' ? f.substr(1) : f;
          else attrs[j]->numbers[r] = attribute_number(a, f);
        }
      }
    }
    return true;
  }

  // The leading geometry columns become factors; "Feature" is labelled
  // with the names of the object kinds.
  static void factors(const std::vector<Column*>& geo, int kind) {
    // The number of columns before X: Feature and REC, then PNT for kind 3, or PART and PNT for
    // kind 4. The coordinates stay variates.
    const std::size_t count = kind == 2 ? 2 : kind == 3 ? 3 : kind == 4 ? 4 : 0;
    for (std::size_t g = 0; g < count && g < geo.size(); ++g) {
      Column* c = geo[g];
      // All the leading columns are converted, but just the first, Feature, goes on to be
      // labelled; REC, PART and PNT keep what the conversion gives them.
      if (c == nullptr || !convert_variate_to_factor(c, true) || g != 0) continue;
      if (!q7s_fac_default_labels(c)) continue;
      for (std::size_t k = 0; k < c->labels.size(); ++k) {
        // Labels go by level value, not position, because the levels may be just the codes
        // present: with values 2 and 5 the labels are "Point" and "Region". Where no level value
        // is stored, the position plus one stands in.
        const double v = k < c->level_values.size() ? c->level_values[k] : static_cast<double>(k + 1);
        if (v >= 1 && v <= 10) c->labels[k] = kMifDescription[static_cast<int>(v) - 1];
      }
      c->label_width = 1;
    }
  }

  // Refers to the caller's text, as mid_ points to the caller's string, so both must live until
  // read() returns.
  Lines mif_;
  const std::string* mid_;
  std::string path_;
  char delimiter_ = '\t';
  std::vector<Attribute> attributes_;
  std::vector<Object> objects_;
  // One list of raw fields for each object that had a .MID line, in the order of objects_. They
  // stay text until the sheet and its missing value exist.
  std::vector<std::vector<std::string>> fields_;
  bool truncated_ = false;
  Sheet* sheet_ = nullptr;
};

// Opens in binary mode, so CR characters come through unchanged and are left to Lines. False means
// that the file could not be opened; out is then untouched.
bool load_text(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

bool read_mapinfo_from_texts(const std::string& mif, const std::string* mid, const std::string& path) {
  return MapInfoReader(mif, mid, path).read();
}

bool read_mapinfo_file(const std::string& path) {
  std::string mif, mid;
  if (!load_text(path, mif)) {
    myperror("MapInfo File " + path + " was not found");
    return false;
  }
  std::string upper = path.substr(0, 400);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto dot = upper.rfind('.');
  // The search starts at the last dot, so a ".mif" earlier in the path does not count.
  // Upper-casing works byte by byte and keeps positions, so the index found also holds in path:
  // "maps/town.mif" gives 9 and the stem "maps/town".
  const auto ending = dot == std::string::npos ? std::string::npos : upper.find(".MIF", dot);
  if (ending == std::string::npos) {
    myperror("MapInfo File " + path + " must use the extension .MIF");
    return false;
  }
  const std::string stem = path.substr(0, ending);
  if (stem.size() > 252) {
    myperror("MapInfo Filename " + path.substr(0, 200) + " is too long");
    return false;
  }
  // The attribute file is named in upper case; a lower-case ".mid" beside
  // a lower-case ".mif" serves as well on a case-sensitive file system.
  std::string mid_name = stem + ".MID";
  bool have_mid = load_text(mid_name, mid);
  if (!have_mid && path.compare(ending, 4, ".mif") == 0) have_mid = load_text(stem + ".mid", mid);
  // A missing attribute file is reported but does not stop the read: the null pointer skips
  // read_attributes(), and the geometry is still built, along with unfilled attribute columns.
  if (!have_mid) myperror("MapInfo Data record file " + mid_name + " was not found");
  return read_mapinfo_from_texts(mif, have_mid ? &mid : nullptr, path);
}

}  // namespace ostrel::q7s
