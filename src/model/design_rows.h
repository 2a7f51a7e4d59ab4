// The design rows of the analysis records, as the design formation pass
// leaves them in the workspace, and the one way to walk them.
//
// Every analysis record (a data record taken for one trait) has one row: a
// response entry (equation 1; its coefficient is the response value, or
// the missing code) followed by its design entries (equations 2 and
// above).  An entry is a 32-bit equation number and a 64-bit coefficient
// at the same position p of two parallel lists:
//
//   coefficient  ws.x(p)
//   equation     ws.ix(equation_origin + p)
//
// (the design pass puts the equation numbers in the upper half of the
// integer view: equation_origin = 2 x ws.half()).  Positions are absolute
// real-word positions; the entries of a job follow the design list base.
//
// Rows are reached only through the row-start list: row-start(n) is the
// design entry count just before the response entry of row n, less the
// base, so the response entry of row n lies at base + row-start(n) + 1.
// The row-start list holds 64-bit integers, one per real word
// (row_start_list + n), so that designs beyond 2^31 entries stay addressed.
// A row ends before the next entry whose equation is 1 or less or above
// the number of equations, or at the last design entry written.  The
// entries of dropped analysis records stay in the lists; no row reaches
// them.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/workspace.h"

namespace ostrel {

// One design entry as the row walk delivers it.
struct DesignEntry {
  int64_t position = 0;  // absolute position in the two lists
  int32_t equation = 0;
  double value = 0.0;
};

class DesignRows;

// One row: the response entry at `response_position`, its design entries
// at response_position + 1 .. last_position (none when last_position is
// the response position).
class DesignRow {
 public:
  DesignRow(DesignRows& rows, int64_t response_position, int64_t last_position)
      : rows_(&rows), response_position_(response_position), last_position_(last_position) {}

  int64_t response_position() const { return response_position_; }
  int64_t first_position() const { return response_position_ + 1; }
  int64_t last_position() const { return last_position_; }
  int64_t size() const { return last_position_ - response_position_; }  // design entries
  double& response();                                                   // the coefficient of the response entry

  class iterator {
   public:
    iterator(DesignRows* rows, int64_t p) : rows_(rows), p_(p) {}
    DesignEntry operator*() const;
    iterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator==(const iterator& o) const { return p_ == o.p_; }

   private:
    DesignRows* rows_;
    int64_t p_;
  };
  iterator begin() const { return iterator(rows_, response_position_ + 1); }
  iterator end() const { return iterator(rows_, last_position_ + 1); }

 private:
  DesignRows* rows_;
  int64_t response_position_;
  int64_t last_position_;
};

// Where an analysis record came from: its stored data record and trait.
struct RowSource {
  int64_t record = 0;
  int32_t trait = 0;
};

// The design lists and their row-start and weight lists.
class DesignRows {
 public:
  Workspace* ws = nullptr;
  int64_t base = 0;             // design list base: entries at base + 1 ..
  int64_t count = 0;            // design entry count: position of the last entry written
  int64_t capacity = 0;         // highest position an entry may take
  int64_t equation_origin = 0;  // equation of entry p at ws->ix(equation_origin + p)
  int64_t row_start_list = 0;   // row-start(n) in real word row_start_list + n
  int64_t row_count = 0;        // analysis records
  int64_t weight_base = 0;      // weight(n) at ws->x(weight_base + weight_stride * n)
  int64_t weight_stride = 1;
  int32_t equation_count = 0;  // number of equations (1 + the sizes of the terms)
  // sources[n]: the data record and trait of analysis record n in the
  // order the design pass made them ([0] unused).  Records dropped for
  // missing values leave no row, so a row's record cannot be worked out
  // from its number when traits were dropped.
  std::vector<RowSource> sources;

  double& value(int64_t p) { return ws->x(p); }
  int32_t& equation(int64_t p) { return ws->ix(equation_origin + p); }
  double& weight(int64_t n) { return ws->x(weight_base + weight_stride * n); }

  int64_t row_start(int64_t n) const {
    int64_t v;
    std::memcpy(&v, &ws->x(row_start_list + n), sizeof v);
    return v;
  }
  void set_row_start(int64_t n, int64_t v) {
    double& w = ws->x(row_start_list + n);
    std::memcpy(&w, &v, sizeof v);
  }

  // True when the entry at p (after a row's response entry) still belongs
  // to the row.
  bool continues_row(int64_t p) {
    if (p > count) return false;
    const int32_t e = equation(p);
    return e > 1 && e <= equation_count;
  }

  // Row n (1 .. row_count).
  DesignRow row(int64_t n) {
    const int64_t first = base + row_start(n) + 1;
    int64_t last = first;
    while (continues_row(last + 1)) ++last;
    return DesignRow(*this, first, last);
  }

  // Appends one entry when the capacity allows; false (nothing written,
  // `overflowed` set) when it does not.
  bool append(int32_t eq, double coefficient) {
    if (count >= capacity) {
      overflowed = true;
      return false;
    }
    ++count;
    value(count) = coefficient;
    equation(count) = eq;
    return true;
  }
  bool overflowed = false;  // an append found the capacity reached
  // The first data record holding a missing value that a model term uses,
  // and the record position of that value (0: none met).
  int64_t first_missing_record = 0;
  int32_t first_missing_field = 0;
};

inline double& DesignRow::response() { return rows_->value(response_position_); }

inline DesignEntry DesignRow::iterator::operator*() const {
  return DesignEntry{p_, rows_->equation(p_), rows_->value(p_)};
}

}  // namespace ostrel
