// The steps of the R-structure scores shared by their files: the equation
// accumulator with its sorted list of equations, the product of the
// sparse inverse with a row, and the multivariate treatment.  Internal to
// the score routines.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "reml/scores_r.h"
#include "shared/span1.h"

namespace ostrel::scores_r_detail {

// The equation accumulator a with its sorted list L of equations and the
// values v of the current row at them.  The views a, v and listed lie over
// the vectors the list owns, so the list is not copied.
struct RowList {
 private:
  std::vector<double> a_words, v_words;
  std::vector<char> listed_words;

 public:
  Span1<double> a{a_words};
  Span1<double> v{v_words};
  std::vector<int32_t> list;  // ascending
  Span1<char> listed{listed_words};

  explicit RowList(int32_t neq)
      : a_words(static_cast<std::size_t>(neq) + 1, 0.0),
        v_words(static_cast<std::size_t>(neq) + 1, 0.0),
        listed_words(static_cast<std::size_t>(neq) + 1, 0) {}
  RowList(const RowList&) = delete;
  RowList& operator=(const RowList&) = delete;

  void insert(int32_t e, double value) {
    if (!listed[e]) {
      listed[e] = 1;
      list.insert(std::lower_bound(list.begin(), list.end(), e), e);
      a[e] = 0.0;
    }
    v[e] = value;
  }
  // As insert, adding to the value when e is listed already.
  void add(int32_t e, double value) {
    if (listed[e]) {
      v[e] += value;
    } else {
      insert(e, value);
    }
  }
  void reset_values() {
    for (int32_t e : list) a[e] = v[e] = 0.0;
  }
  void clear() {
    reset_values();
    for (int32_t e : list) listed[e] = 0;
    list.clear();
  }
};

// One section being scored.
struct Section {
  const ScoreSection& table;
  int64_t first_row = 0;  // data rows before the section
  double scale = 1.0;     // s
};

// True when equation e is left out of the lists (a negative term code).
bool left_out(const RScoreArgs& a, int32_t e);
// The square root of the weight of data row `row` (1 when unweighted).
double weight_root(const RScoreArgs& a, int64_t row);
StructureRecord rec(const RScoreArgs& a, int32_t s);
// score(position of p) += v, when p has a position.
void add_score(const RScoreArgs& a, int32_t p, double v);
// a += C^-1 v over the listed equations only (a is zero at them first).
void inverse_times(const RScoreArgs& a, RowList& l);

// Calls f(equation, value) for every design entry of data row `row` that
// takes part, in the equations of the inverse: an entry of a dropped XFA
// trait equation becomes its loadings times the factor equations.  One
// equation may then come more than once.
template <class F>
void for_each_entry(const RScoreArgs& a, int64_t row, F&& f) {
  for (const DesignEntry& e : a.design->row(row)) {
    if (left_out(a, e.equation)) continue;
    const std::span<const XfaLink> links = a.folded.of(e.equation);
    if (links.empty()) {
      f(e.equation, e.value);
      continue;
    }
    for (const XfaLink& k : links) f(k.factor_equation, k.loading * e.value);
  }
}

// The multivariate treatment (missing-value patterns): the pattern blocks
// of every section, their sandwiches with the pattern inverses, the scores
// of the trait structure and of the scale.  Sets the error word on failure.
void multivariate(RScoreArgs& a, int32_t& error);

}  // namespace ostrel::scores_r_detail
