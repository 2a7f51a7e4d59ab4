#include "predict/model_factors.h"

#include <string>
#include <vector>

#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"

namespace ostrel {

namespace {

std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

// The code words of column c (1..column count) by number, as the walk
// through a term's columns reads them whatever the column's kind.
int32_t kind_of(const facode_t& facode, int32_t c) { return table_column(facode, c).kind(); }
int32_t word2(const facode_t& facode, int32_t c) { return table_column(facode, c).right_column(); }
int32_t word3(const facode_t& facode, int32_t c) { return table_column(facode, c).field_offset(); }
int32_t word4(const facode_t& facode, int32_t c) { return table_column(facode, c).value_count(); }
int32_t fields(const facode_t& facode, int32_t c) { return table_column(facode, c).field_count(); }

bool function_kind(int32_t kind) {
  return kind == column_kind::kPolynomial || kind == -3 || kind == -10 || kind == -13 || kind == -24 || kind == -34;
}

// Puts the row in the table, or fills the empty term words of an earlier
// row of the same column.  False when the table is full.
bool merge_row(const PredictStatementState& st, const PredictModelFactor& row) {
  for (int32_t r = 1; r <= st.store.factor_count; ++r) {
    PredictModelFactor& old = st.store.model_factor[at(r)];
    if (old.column != row.column) continue;
    if (old.covariate_term == 0) old.covariate_term = row.covariate_term;
    if (old.fixed_term == 0) old.fixed_term = row.fixed_term;
    if (old.random_term == 0) old.random_term = row.random_term;
    if (old.function_term == 0) old.function_term = row.function_term;
    return true;
  }
  if (st.store.factor_count >= kMaxPredictFactorRows) return false;
  st.store.model_factor[at(++st.store.factor_count)] = row;
  return true;
}

// The row of column t (a factor or covariate at data position m + 1),
// with the term word that the term's column fills.
PredictModelFactor new_row(const PredictStatementState& st, int32_t t, int32_t m, bool random) {
  const int32_t term = t;
  int32_t found = 0;
  for (int32_t c = 1; c < t && found == 0; ++c) {
    if (fields(st.facode, c) == 1 && word3(st.facode, c) == m % 1000) found = c;
    if (kind_of(st.facode, t) == column_kind::kQtl && fields(st.facode, c) > 1 && m >= word3(st.facode, c) &&
        m <= word3(st.facode, c) + fields(st.facode, c) - 1)
      found = c;
  }
  if (found != 0) {
    t = found;
    m = word3(st.facode, found);
  }
  PredictModelFactor row;
  row.column = t;
  row.key = (m + 1) % 1000;
  int32_t& factor_word = random ? row.random_term : row.fixed_term;
  const int32_t kind = kind_of(st.facode, term);
  if (fields(st.facode, term) >= 2) {
    factor_word = -fields(st.facode, term);
  } else if (kind == column_kind::kSpline) {
    row.function_term = term;  // a spline is preferred over other functions
  } else if (function_kind(kind)) {
    row.function_term = term;
  } else if (kind == column_kind::kFactorOfVariate) {
    factor_word = term;
  } else if (kind == column_kind::kUnits) {
    // units enters no prediction
  } else if (table_column(st.facode, term).size() == 1 && word4(st.facode, term) >= 0) {
    row.covariate_term = term;
  } else {
    factor_word = term;
  }
  return row;
}

// The trait factor's row: the first column of its kind.
PredictModelFactor trait_row(const PredictStatementState& st, int32_t t, bool random) {
  int32_t first = t;
  for (int32_t c = 1; c <= st.facode.columns.count(); ++c)
    if (kind_of(st.facode, c) == column_kind::kTrait) {
      first = c;
      break;
    }
  PredictModelFactor row;
  row.column = first;
  row.key = (word3(st.facode, t) + 1) % 1000;
  const int32_t size = table_column(st.facode, t).size();
  if (random) {
    row.random_term = size;
  } else if (size == 1) {
    row.covariate_term = 1;
  } else {
    row.fixed_term = size;
  }
  return row;
}

enum class Walk { kNext, kRow, kDrop };

// One step of the walk through a term's columns: moves t on, or says that
// a row of column t at data position m + 1 is due, or that the term ends.
Walk walk_step(const PredictStatementState& st, int32_t& t, int32_t& m, std::vector<int32_t>& pending) {
  const int32_t kind = kind_of(st.facode, t);
  if (kind == column_kind::kStructure) {
    t = word3(st.facode, t);
    return t == 0 ? Walk::kDrop : Walk::kNext;
  }
  if (fields(st.facode, t) == 0 && kind >= 1 && word2(st.facode, t) >= 1) {
    pending.push_back(word2(st.facode, t));
    t = kind;
    return Walk::kNext;
  }
  // A column counted at one level of its left factor, with no right part
  // ("A|k"): the row is the left factor's.
  if (fields(st.facode, t) == 0 && kind >= 1 && word3(st.facode, t) < 0) {
    t = kind;
    return Walk::kNext;
  }
  m = word3(st.facode, t);
  if (fields(st.facode, t) > 0 || kind < 1) {
    if (function_kind(kind)) return Walk::kRow;
    if (kind == column_kind::kFactorOfVariate) {
      // fac(x,y): the second coordinate's record position is held in
      // thousands; its row is that of the column of the position.
      if (m >= 1001 && column_of_record_position(st.facode, m / 1000) >= 1)
        pending.push_back(column_of_record_position(st.facode, m / 1000));
      return Walk::kRow;
    }
    if (kind == column_kind::kAnd) {
      t = word2(st.facode, t);
      return Walk::kNext;
    }
  }
  if (fields(st.facode, t) == 0 && m != -1) {
    fio::write_line(st.workin.prediction_channel,
                    " Warning: " + std::string(st.facode.columns.name(t).sub(1, 20)) + " is ignored for prediction");
    return Walk::kDrop;
  }
  if (kind < -3)
    for (int32_t c = 1; c < t; ++c)
      if (word3(st.facode, c) == m) {
        t = c;
        return Walk::kNext;
      }
  return Walk::kRow;
}

}  // namespace

bool build_model_factors(const PredictStatementState& st, std::span<const int32_t> selection, int32_t selector) {
  st.store.factor_count = 0;
  for (int32_t i = 1; i <= st.workin.model_term_count; ++i) {
    if (!selection.empty() && at(i) < selection.size() && selection[at(i)] >= 1 && selection[at(i)] != selector)
      continue;
    const bool random = st.facode.parameters.value(i) != 0.0;
    std::vector<int32_t> pending;
    int32_t t = st.workin.model_term_list[at(i)];
    // Each column is visited at most once per term: a cycle of aliases or
    // derived columns cannot hold the walk.
    for (int32_t guard = 0; st.facode.columns.valid(t) && guard <= st.facode.columns.count(); ++guard) {
      int32_t m = 0;
      Walk w = Walk::kNext;
      PredictModelFactor row;
      if (kind_of(st.facode, t) == column_kind::kTrait) {
        row = trait_row(st, t, random);
        w = Walk::kRow;
      } else {
        w = walk_step(st, t, m, pending);
        if (w == Walk::kRow) row = new_row(st, t, m, random);
      }
      if (w == Walk::kDrop) break;
      if (w == Walk::kNext) continue;
      if (!merge_row(st, row)) {
        st.store.factor_count = 0;
        return false;
      }
      if (pending.empty()) break;
      t = pending.back();
      pending.pop_back();
    }
  }
  return true;
}

}  // namespace ostrel
