// Design entries of the model terms of one analysis record: the equation
// blocks of the terms, the walk of a term's column tree (interactions,
// conditions, aliases, weighted additions) and the entries of every kind
// of column.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "model/aispline.h"
#include "model/e4dsgn.h"
#include "model/e4dsgn_pass.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/write.h"
#include "shared/marker_store.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

// Reads one marker value out of the packed store that begins at integer word marker_area of the
// workspace. An area position below 51 or a layout without store words means there is no store,
// and the answer is then kMissing, which the marker term records as a missing design value.
double stored_marker(Workspace& ws, const markercommon_t& markers, int64_t genotype, int64_t marker) {
  const MarkerLayout l = markers.layout();
  if (markers.marker_area < 51 || l.store_words() < 1) return kMissing;
  // The span below is built from the address of the first word alone, so nothing later checks its
  // far end; a store reaching past the workspace has to be caught here.
  ws.ix(markers.marker_area + l.store_words() - 1);  // bounds check of the last word
  const std::span<const int32_t> store(&ws.ix(markers.marker_area), static_cast<std::size_t>(l.store_words()));
  return snp(l, store, genotype, marker);
}

}  // namespace ostrel

namespace ostrel::design_pass {

namespace {

// An equation number as the lists hold it; 0 (caught by the level check,
// which wants equations above the term's offset) when out of range.
int32_t equation_of(int64_t e) {
  return (e > 0 && e <= std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(e) : 0;
}

// About 1.7e-7 larger than 2 pi in double precision, so putting in a more exact constant would
// shift the sine and cosine entries in their late digits.
constexpr double kTwoPi = 6.2831854820251465;  // twice the single-precision pi

// A walk that stopped the pass also ends with kDiscard. The caller therefore looks at the pass's
// stop before it looks at this value.
enum class WalkEnd {
  kComplete,  // the entries stand
  kDiscard,   // the entries go; the term keeps its equations
  kVoid,      // the entries go and the term takes no equations
};

// The walk of one term.
class TermWalk {
 public:
  // The walk keeps a reference to the pass and must not outlive it. Its entries are appended to
  // the pass's rows after first_entry, which is what lets the caller drop them by setting the
  // count back.
  TermWalk(Pass& p, int32_t term, int64_t offset, int64_t first_entry, double weight)
      : p_(p), term_(term), o_(offset), e0_(first_entry), weight_(weight) {}

  WalkEnd run(int32_t start);

 private:
  Pass& p_;
  int32_t term_;
  int64_t o_;        // the term's offset
  int64_t e0_;       // design entry count at the term's start
  double weight_;    // the term's weight (for the fault print)
  int64_t cur_ = 0;  // offset of the current component inside the term

  // Level j counts from 1 inside the component being expanded. For a second or later component the
  // equation is provisional, until combine moves the entry to its place in the term's block.
  void insert(int64_t j, double c) { p_.rows.append(equation_of(cur_ + j), c); }
  enum class Read { kValue, kMissing, kFault };
  Read read_field(int32_t x, int64_t i, double& value, bool record_missing = true);
  bool read_value(int32_t x, int64_t& v);
  bool column_value_silent(int32_t x, int64_t& v) const;
  void close_if_sat_fails(int32_t left);
  bool component(int32_t x, int64_t v, int32_t size);
  bool general_rules(int32_t x, int64_t v, int32_t size);
  bool combine(int64_t m, int64_t component_start, int64_t component_offset, int64_t span_left);
  bool table_entry(int32_t x, workin_t::DesignDeclaration& entry) const;
  double record_value(int64_t position) const { return p_.field(position); }
};

// Field i of column x (its input field i): kValue with its value;
// kMissing when it is missing (recorded as a missing design value unless
// told not to); kFault, the pass stopped, when the position lies outside
// the record.
TermWalk::Read TermWalk::read_field(int32_t x, int64_t i, double& value, bool record_missing) {
  const int64_t position = p_.column(x).input_field(i);
  if (!p_.position_ok(position)) {
    p_.fault_column(x, weight_);
    return Read::kFault;
  }
  value = record_value(position);
  // A missing field holds the marker value itself, so the comparison is exact.
  if (value != kMissing) return Read::kValue;
  if (record_missing) p_.missaction(static_cast<int32_t>(position));
  return Read::kMissing;
}

// The value of column x for the record: the integer part of its field when
// it has one field (a missing value is recorded and gives 0), else the
// trait.  False when the pass must stop.
bool TermWalk::read_value(int32_t x, int64_t& v) {
  const ColumnView col = p_.column(x);
  if (col.field_count() != 1) {
    v = p_.trait;
    return true;
  }
  const int64_t position = col.input_field(1);
  if (!p_.position_ok(position)) {
    p_.fault_column(x, weight_);
    return false;
  }
  const double value = record_value(position);
  if (value == kMissing) {
    p_.missaction(static_cast<int32_t>(position));
    // Level 0 stands for a missing value. An at( column of level 0 therefore holds for records
    // with the value missing, while an identity column, which wants levels from 1 up, gives them
    // no entry.
    v = 0;
    return true;
  }
  v = int_part(value);
  // The pass stops here with a message that names the identifier and the record; the level check
  // of the term would speak of too many levels only.
  if (col.pedigree_mark() == -1 && v > p_.in.largest_recoded_id) {
    fio::write_free(channel::kReport, "Recoded pedigree identifier ", v, " in data record ", p_.record,
                    " exceeds maximum (", p_.in.largest_recoded_id,
                    ") Maybe you should use the DATA_FILE_NAME line option !RECODE");
    p_.fail_keep_text(p_.rows.row_count);
    return false;
  }
  return true;
}

// The same value without recording anything (for the look ahead at the
// leftmost "sat(" leaf of an interaction).
bool TermWalk::column_value_silent(int32_t x, int64_t& v) const {
  const ColumnView col = p_.column(x);
  if (col.field_count() != 1) {
    v = p_.trait;
    return true;
  }
  const int64_t position = col.input_field(1);
  // Silent about a position outside the record as well: the look ahead just gives up, and
  // read_value raises the fault if the walk reaches that leaf.
  if (!p_.position_ok(position)) return false;
  const double value = record_value(position);
  v = value == kMissing ? 0 : int_part(value);
  return true;
}

// An interaction whose leftmost leaf is a "sat(" column that does not hold
// for this record reports no missing design values for the term.
void TermWalk::close_if_sat_fails(int32_t left) {
  // A chain of left columns can be longer than the column table only if it runs in a circle. The
  // step bound ends such a chain here without a fault.
  for (int32_t steps = 0; steps <= p_.st.columns.columns.count() && p_.column_ok(left); ++steps) {
    const ColumnView code = p_.column(left);
    if (code.is_combination()) {
      left = code.left_column();
      continue;
    }
    int64_t v = 0;
    if (code.kind() == column_kind::kAt && column_value_silent(left, v) && v != code.level()) {
      // Setting the count to 0 drops what was recorded for the term so far. The flag lasts until
      // term_entries clears it ahead of the next term's walk.
      p_.term_missing_closed = true;
      p_.term_missing_count = 0;
    }
    return;
  }
}

// Copies the declaration that the column points to, numbered from 1. False means the column points
// to none, which the callers turn into a fault.
bool TermWalk::table_entry(int32_t x, workin_t::DesignDeclaration& entry) const {
  const int32_t e = p_.column(x).design_entry();
  if (e < 1 || e > workin_t::kMaxDesignDeclarations) return false;
  entry = p_.st.run.design_declaration[static_cast<std::size_t>(e)];
  return true;
}

// Expands the tree with a stack instead of recursion. At an interaction the left column waits in
// pending while the right one is followed, so components come out from right to left and the
// rightmost varies fastest. After each component the entries behind e0_ are the product of all
// components expanded so far.
WalkEnd TermWalk::run(int32_t start) {
  p_.pending.clear();
  cur_ = o_;
  int64_t span_left = 1;  // product of the sizes expanded so far
  bool first = true;
  int32_t x = start;
  // Aliases and conditions move to another column without producing a component, so a circular
  // definition would never end by itself. With 100 columns the limit is 416 steps, after which the
  // column is faulted.
  const int64_t step_limit = 4 * static_cast<int64_t>(p_.st.columns.columns.count()) + 16;
  for (int64_t steps = 0;; ++steps) {
    if (steps > step_limit || !p_.column_ok(x)) {
      // A number outside the table has no column to print, so the fault then shows the term
      // itself.
      p_.fault_column(p_.column_ok(x) ? x : term_, weight_);
      return WalkEnd::kDiscard;
    }
    const ColumnView code = p_.column(x);
    int32_t size = code.size();
    // A component of no levels empties the whole term for this record. That is no fault, and the
    // pass goes on with the next term.
    if (size == 0) return WalkEnd::kDiscard;
    if (code.kind() == column_kind::kStructure) {  // an alias
      // An alias that points to no factor voids the term; term_entries then gives back the
      // equations it had set aside for it.
      if (code.structure_factor() == 0) return WalkEnd::kVoid;
      x = code.structure_factor();
      continue;
    }
    // An offset at or past the end of the record names no data field. The first input field is
    // then taken as a column number and the walk goes on with that column, its size included.
    if (code.kind() == column_kind::kIdentity && code.field_offset() >= p_.in.record_length) {
      x = code.first_input_field();
      continue;
    }
    // Tested after the two redirections above, because they continue with another column and use
    // that column's size.
    if (size < 0) {  // a kind whose size was never settled
      p_.fault_column(x, weight_);
      return WalkEnd::kDiscard;
    }
    int64_t v = 0;
    if (!read_value(x, v)) return WalkEnd::kDiscard;
    if (code.kind() == column_kind::kAt && v != code.level()) {
      p_.term_missing_closed = true;
      p_.term_missing_count = 0;
    }

    bool condition_entry = false;
    if (code.is_combination()) {
      if (code.is_condition()) {  // the right part counts only at one level of the left column
        const int32_t left = code.left_column();
        if (!p_.column_ok(left)) {
          p_.fault_column(x, weight_);
          return WalkEnd::kDiscard;
        }
        const ColumnView left_column = p_.column(left);
        int64_t level = 0;
        if (left_column.kind() == column_kind::kTrait) {
          // Traits beyond the last level of the column share that level: with a size of 2, trait 3
          // is tested as level 2.
          level = std::min<int64_t>(p_.trait, left_column.size());
        } else {
          const int64_t position = left_column.input_field(1);
          if (left_column.field_count() < 1 || !p_.position_ok(position)) {
            p_.fault_column(left, weight_);
            return WalkEnd::kDiscard;
          }
          const double value = record_value(position);
          if (value == kMissing) {
            // The level stays 0 after a missing value, so a condition on level 1 or higher fails.
            p_.missaction(static_cast<int32_t>(position));
          } else {
            level = int_part(value);
          }
        }
        // A failed condition discards the whole term for the record, including components expanded
        // before it was met.
        if (level != code.condition_level()) return WalkEnd::kDiscard;
        if (code.right_column() > 0) {
          x = code.right_column();
          continue;
        }
        // Without a right part the condition is itself the component: one column holding 1 where
        // the level matches. Its size becomes 1 so that the span below does not grow.
        condition_entry = true;
        size = 1;
      } else {
        p_.pending.push_back(code.left_column());
        // Done before the right part is expanded. The leftmost leaf is reached last, and by then
        // missing values of the other columns would already be recorded for a term that does not
        // apply to the record.
        close_if_sat_fails(code.left_column());
        x = code.right_column();
        continue;
      }
    }

    // A component: its entries at the current offset.
    const int64_t component_start = p_.rows.count;
    const int64_t component_offset = cur_;
    if (condition_entry) {
      insert(1, 1.0);
    } else if (!component(x, v, size)) {
      return WalkEnd::kDiscard;
    }
    // Comes before combine, which reads the new entries back and would work on an incomplete set.
    if (p_.rows.overflowed) {
      p_.fault_out_of_memory();
      return WalkEnd::kDiscard;
    }
    if (!first && !combine(component_start - e0_, component_start, component_offset, span_left))
      return WalkEnd::kDiscard;
    first = false;
    span_left *= size;
    // The earlier span and the size each fit 32 bits, so their 64-bit product cannot overflow
    // before it is tested.
    if (span_left > std::numeric_limits<int32_t>::max()) {
      p_.fault_column(x, weight_);
      return WalkEnd::kDiscard;
    }
    cur_ = o_ + span_left;
    // An empty product stays empty whatever it is multiplied with, so the columns still pending
    // are skipped. Their missing values go unrecorded, and the next walk clears the stack.
    if (p_.rows.count == e0_ || p_.pending.empty()) return WalkEnd::kComplete;
    x = p_.pending.back();
    p_.pending.pop_back();
  }
}

// The entries of the new component (after component_start) times the m
// entries of the part already expanded (after e0), grouped by new entry:
// local column (jR - 1) x span_left + iL, coefficient vL x vR.
bool TermWalk::combine(int64_t m, int64_t component_start, int64_t component_offset, int64_t span_left) {
  DesignRows& rows = p_.rows;
  auto& earlier = p_.earlier;
  auto& newer = p_.newer;
  earlier.clear();
  newer.clear();
  // Both factors are copied out first, since the products are written over the very entries they
  // are formed from.
  for (int64_t q = e0_ + 1; q <= e0_ + m; ++q) earlier.push_back({q, rows.equation(q), rows.value(q)});
  for (int64_t q = component_start + 1; q <= rows.count; ++q) newer.push_back({q, rows.equation(q), rows.value(q)});
  const int64_t products = m * static_cast<int64_t>(newer.size());
  // The products replace both factors, so only they need room after e0_: 3 earlier entries times 2
  // new ones need 6 places. The test comes before the count is set back and anything is
  // overwritten.
  if (e0_ + products > rows.capacity) {
    rows.count = std::min(rows.count, rows.capacity);
    rows.overflowed = true;
    p_.fault_out_of_memory();
    return false;
  }
  rows.count = e0_;
  for (const DesignEntry& r : newer) {
    const int64_t jr = r.equation - component_offset;
    for (const DesignEntry& l : earlier) {
      const int64_t il = l.equation - o_;
      // Example with offset 10: the right column, of 4 levels, at level 3 gave equation 13, and
      // the next component started at 14. The left column at level 2 gave 16, so jr is 2, il is 3
      // and the product goes to 10 + 1 x 4 + 3 = 17.
      rows.append(equation_of(o_ + (jr - 1) * span_left + il), l.value * r.value);
    }
  }
  return true;
}

// Appends the entries of one column for the current record. True without an entry is a regular
// result and leaves the term empty; false means the pass has been stopped. Kinds that match no
// rule here go on to general_rules.
bool TermWalk::component(int32_t x, int64_t v, int32_t size) {
  const ColumnView code = p_.column(x);
  const int32_t kind = code.kind();
  const double a = code.real_argument();
  const int64_t first_field = code.input_field(1);
  // A column can arrive here with the trait as its value and no field of its own, so the position
  // is tested before it is recorded.
  auto record_missing_first_field = [&] {
    if (p_.position_ok(first_field)) p_.missaction(static_cast<int32_t>(first_field));
  };

  switch (kind) {
    case column_kind::kSpline:
    case column_kind::kPolynomial:
    case column_kind::kLegendre:
    case column_kind::kMdz:
    case column_kind::kFactorOfVariate:
    case column_kind::kCovariateFunction: {
      workin_t::DesignDeclaration entry;
      if (kind != column_kind::kCovariateFunction && !table_entry(x, entry)) {
        p_.fault_column(x, weight_);
        return false;
      }
      if (kind == column_kind::kCovariateFunction) return true;
      // The result is a code: negative faults the column, positive records its first field as
      // missing, and 0 leaves the entries as they stand.
      const int32_t missing = aixspl(p_.rows, kind, size, entry, p_.record, v, cur_);
      if (missing < 0) {
        p_.fault_column(x, weight_);
        return false;
      }
      if (missing > 0) record_missing_first_field();
      return true;
    }
    case column_kind::kMissingValues:
      // The flag goes down with the first entry, so another missing-value term walked while it is
      // down adds no second column for the same response.
      if (p_.response_missing && p_.mv_pending) {
        aixfac(p_.rows, 1, -1, p_.mv_number, size, -1.0, cur_);
        p_.mv_pending = false;
      }
      return true;
    case column_kind::kAt:
      if (v == code.level()) {
        insert(1, 1.0);
      } else {
        p_.term_missing_closed = true;
        p_.term_missing_count = 0;
      }
      return true;
    case column_kind::kBisquare: {
      // The basis of the grid set up for the term at the point (X, Y): X
      // the term's field, Y the value at the second coordinate's position.
      double bx = 0.0;
      const Read r = read_field(x, 1, bx);
      // A missing value counts as success with no entry, and only a fault returns false. The other
      // kinds below use the same return.
      if (r != Read::kValue) return r != Read::kFault;
      const int64_t y_position = code.second_coordinate();
      // There is one grid for the whole run, so its total is compared with this column's size
      // before the basis vector of that size is filled from it.
      if (!p_.position_ok(y_position) || size < 1 || p_.st.bisquare_grid.total != size) {
        p_.fault_column(x, weight_);
        return false;
      }
      const double by = record_value(y_position);
      if (by == kMissing) {
        p_.missaction(static_cast<int32_t>(y_position));
        return true;
      }
      std::vector<double> basis(static_cast<std::size_t>(size));
      bisqubasisfun(p_.st.bisquare_grid, bx, by, basis);
      // Zero basis values are left out to keep the row sparse.
      for (int32_t i = 1; i <= size; ++i)
        if (basis[static_cast<std::size_t>(i - 1)] != 0.0) insert(i, basis[static_cast<std::size_t>(i - 1)]);
      return true;
    }
    case column_kind::kFamily:
    case column_kind::kMdf: {
      workin_t::DesignDeclaration entry;
      if (!table_entry(x, entry)) {
        p_.fault_column(x, weight_);
        return false;
      }
      if (v <= 0 || v > entry.length) return true;
      if (kind == column_kind::kFamily) {
        // The word at start is not a level: family_term expects the count of identities there, and
        // code v is found v words on. The limit is twice lenx because these are 32-bit words, two
        // to each double of the workspace.
        const int64_t q = entry.start + v;
        if (q < 1 || q > 2 * p_.ws.lenx()) {
          p_.fault_column(x, weight_);
          return false;
        }
        const int64_t level = p_.ws.ix(q);
        if (level > 0) insert(level, 1.0);
      } else {
        // The levels stand in a second stretch behind length other values, all held as doubles.
        // With start 100 and length 5, code 2 reads word 107.
        const int64_t q = entry.start + entry.length + v;
        if (q < 1 || q > p_.ws.lenx()) {
          p_.fault_column(x, weight_);
          return false;
        }
        const double level = p_.ws.x(q);
        if (level == kMissing) {
          record_missing_first_field();
        } else if (int_part(level) > 0) {
          insert(int_part(level), 1.0);
        }
      }
      return true;
    }
    case column_kind::kMarker: {
      // The value of marker k (word 4) for the genotype the record names;
      // without a marker store every value is missing.
      const double value = stored_marker(p_.ws, p_.st.markers, v, p_.column(x).marker_argument());
      if (value == kMissing) record_missing_first_field();
      else if (value != 0.0) insert(1, value);
      return true;
    }
    case column_kind::kGroup: {
      double value = 0.0;
      const Read r = read_field(x, 1, value);
      if (r != Read::kValue) return r != Read::kFault;
      const int64_t start = static_cast<int64_t>(code.value_list_base()) + 1;
      const int64_t n = code.value_count();
      // The list is read through a plain span afterwards, so both of its ends are tested against
      // the workspace first.
      if (n < 1 || start < 1 || start + n - 1 > p_.ws.lenx()) {
        p_.fault_column(x, weight_);
        return false;
      }
      const int32_t g = groupfac(value, std::span<const double>(&p_.ws.x(start), static_cast<std::size_t>(n)), n);
      if (g > 0) insert(g, 1.0);
      return true;
    }
    case column_kind::kVector: {
      double w = 0.0;
      // The trait chooses the field: trait 2 reads the second field of the vector.
      if (read_field(x, p_.trait, w, false) == Read::kFault) return false;
      // A vector of one column uses the value as the coefficient; a longer one uses its integer
      // part as the level and enters 1.
      if (size == 1) {
        insert(1, w);
      } else if (int_part(w) > 0) {
        insert(int_part(w), 1.0);
      }
      return true;
    }
    case column_kind::kPower:
      for (int64_t i = 1; i <= size; ++i) {
        double vi = 0.0;
        const Read r = read_field(x, i, vi, false);
        if (r == Read::kFault) return false;
        if (r == Read::kMissing) continue;  // skipped without a record
        double value = 0.0;
        // A value whose power cannot be formed gives no entry. It is counted in invalid_pow and
        // not recorded as missing.
        if (power_value(vi + a, code.power_code(), value)) insert(i, value);
        else ++p_.invalid_pow;
      }
      return true;
    case column_kind::kOutlier:
      if (p_.record == code.outlier_record() && p_.trait == code.outlier_trait()) insert(1, 1.0);
      return true;
    case column_kind::kSubset: {
      const int64_t list_start = static_cast<int64_t>(code.value_list_base()) + 1;
      const int64_t list_length = code.value_count();
      // The sign of the length tells only about the order of the list, so it is removed before the
      // range is tested. An empty span means that the list does not lie inside the workspace.
      auto list = [&](int64_t n) -> std::span<const double> {
        const int64_t m = n < 0 ? -n : n;
        if (m < 1 || list_start < 1 || list_start + m - 1 > p_.ws.lenx()) return {};
        return std::span<const double>(&p_.ws.x(list_start), static_cast<std::size_t>(m));
      };
      if (code.field_count() <= 1) {
        double value = 0.0;
        const Read r = read_field(x, 1, value);
        if (r != Read::kValue) return r != Read::kFault;
        // The length goes along with its sign, because the absolute length of the span no longer
        // shows whether the list is ascending.
        const int32_t i = subsetfac(value, list(list_length), list_length);
        if (i > 0) insert(i, 1.0);
        return true;
      }
      if (code.value_list_base() == 0) {  // no list: the value count names the field
        double value = 0.0;
        const Read r = read_field(x, code.value_count(), value);
        if (r != Read::kValue) return r != Read::kFault;
        if (size == 1) {
          if (value != 0.0) insert(1, value);
        } else {
          const int64_t level = int_part(value);
          if (level >= 1 && level <= size) insert(level, 1.0);
        }
        return true;
      }
      // The list of field numbers: the value count is its length, negated
      // when the numbers are not ascending (the order gives the columns).
      const int64_t fields_listed = list_length < 0 ? -list_length : list_length;
      const std::span<const double> values = list(fields_listed);
      if (static_cast<int64_t>(values.size()) < fields_listed) {
        p_.fault_column(x, weight_);
        return false;
      }
      for (int64_t i = 1; i <= fields_listed; ++i) {
        double value = 0.0;
        const Read r = read_field(x, int_part(values[static_cast<std::size_t>(i - 1)]), value);
        if (r == Read::kFault) return false;
        if (r == Read::kMissing) {
          p_.covariate_missing = true;
          continue;
        }
        // With one column for each listed field, i is the place in the list and not the field
        // number: a list of fields 5 and 2 puts field 5 in column 1.
        if (size == fields_listed) {
          if (value != 0.0) insert(i, value);
        } else {
          const int64_t level = int_part(value);
          if (level >= 1 && level <= size / fields_listed) insert(level, 1.0);
        }
      }
      return true;
    }
    case column_kind::kQtl: {
      double f1 = 0.0, field2 = 0.0;
      const Read r = read_field(x, 1, f1, false);
      if (r != Read::kValue) return r != Read::kFault;
      const float f2 = code.qtl_left_weight();
      const float f4 = code.qtl_right_weight();
      // Field 2 counts only with a weight: a location at or past the last
      // marker has weight 0 there, and its field 2 (the position after the
      // marker group) may lie past the end of the record.
      if (f4 != 0.0f && read_field(x, 2, field2, false) == Read::kFault) return false;
      // With weights 0.7 and 0.2 and marker values 1 and -1 the entry is 0.5. The weights come
      // from qtl_term of the data summary, and field2 stays 0 when the right weight is 0.
      insert(1, static_cast<double>(f2) * f1 + static_cast<double>(f4) * field2);
      return true;
    }
    case column_kind::kContrastLine: {
      double value = 0.0;
      const Read r = read_field(x, 1, value);
      if (r != Read::kValue) return r != Read::kFault;
      const int64_t level = int_part(value);
      if (level >= 1 && level <= code.value_count()) {
        // The level picks its coefficient out of the list: level 3 reads word base + 3.
        const int64_t q = static_cast<int64_t>(code.value_list_base()) + level;
        if (q < 1 || q > p_.ws.lenx()) {
          p_.fault_column(x, weight_);
          return false;
        }
        insert(1, p_.ws.x(q));
      }
      return true;
    }
    default: break;
  }
  // Relies on these kinds having neighbouring codes. The inner switch takes what it does not name
  // as less-than, so a new code placed inside this range needs its own case.
  if (kind <= column_kind::kSin && kind >= column_kind::kLessThan) {
    for (int64_t i = 1; i <= size; ++i) {
      double vi = 0.0;
      const Read r = read_field(x, i, vi);
      if (r == Read::kFault) return false;
      if (r == Read::kMissing) continue;
      // The argument has three uses: a shift for the root, exponential, inverse and logarithm, the
      // period of sine and cosine, and the threshold of the comparisons. A sine of period 12 at
      // value 3 gives 1.
      const double w = vi + a;
      double f = 0.0;
      bool ok = true;
      switch (kind) {
        case column_kind::kSin: f = std::sin(kTwoPi * vi / a); break;
        case column_kind::kCos: f = std::cos(kTwoPi * vi / a); break;
        case column_kind::kSqrt:
          ok = w >= 0.0;
          if (ok) f = std::sqrt(w);
          break;
        case column_kind::kExp:
          // Limits the result to between about 6e-16 and 1.6e15; beyond that the value counts as
          // missing.
          ok = std::fabs(w) <= 35.0;
          if (ok) f = std::exp(w);
          break;
        case column_kind::kInverse:
          ok = w != 0.0;
          if (ok) f = 1.0 / w;
          break;
        case column_kind::kLog:
          ok = w > 0.0;
          if (ok) f = std::log(w);
          break;
        case column_kind::kGreaterThan: f = vi > a ? 1.0 : 0.0; break;
        default: f = vi < a ? 1.0 : 0.0; break;
      }
      if (ok) {
        // Zero values give no entry, except those of the comparisons.
        if (f != 0.0 || kind == column_kind::kGreaterThan || kind == column_kind::kLessThan) insert(i, f);
      } else {
        // A value outside the domain of the function is recorded as if the field were missing.
        p_.missaction(static_cast<int32_t>(code.input_field(i)));
      }
    }
    return true;
  }
  if (kind == column_kind::kAbs) {
    for (int64_t i = 1; i <= size; ++i) {
      double vi = 0.0;
      const Read r = read_field(x, i, vi);
      if (r == Read::kFault) return false;
      if (r == Read::kValue && vi != 0.0) insert(i, std::fabs(vi));
    }
    return true;
  }
  return general_rules(x, v, size);
}

// Data fields, factors and the functions without rules of their own.
bool TermWalk::general_rules(int32_t x, int64_t v, int32_t size) {
  // The order of the tests decides: covariates with a column for each field come first, then a
  // factor spread over fields, then kinds with rules for lacking a field, and last the
  // single-field factor.
  const ColumnView code = p_.column(x);
  const int32_t fc = code.field_count();
  const double a = code.real_argument();
  // con( and hel( hold their (negative) kind in word 4.
  if (fc == size && code.value_count() >= 0) {  // covariates, one per field
    for (int64_t i = 1; i <= size; ++i) {
      double vi = 0.0;
      const Read r = read_field(x, i, vi);
      if (r == Read::kFault) return false;
      if (r == Read::kMissing) {
        p_.covariate_missing = true;
      } else if (vi == 0.0) {
        if (a != 0.0) insert(i, -a);
      } else {
        insert(i, vi);
      }
    }
    return true;
  }
  if (fc >= 2 && code.value_count() >= 0) {  // one factor spread over several fields
    const int64_t q = size / fc;
    for (int64_t i = 1; i <= fc; ++i) {
      double vi = 0.0;
      const Read r = read_field(x, i, vi);
      if (r == Read::kFault) return false;
      if (r == Read::kMissing || vi == 0.0) continue;
      // With 12 levels over 3 fields each field owns 4 columns, so a 3 in the second field enters
      // column 4 + 3 = 7. A zero or missing field is skipped above and adds nothing.
      insert(int_part(static_cast<double>((i - 1) * q) + vi), 1.0);
    }
    return true;
  }
  switch (code.kind()) {
    case column_kind::kMovingAverage: {
      // Each level enters its own column and the next: level 5 gives columns 5 and 6. The data
      // summary therefore makes such a term one column longer than its number of levels.
      const int64_t level = code.field_offset() == 0 ? p_.record : v;
      aixfac(p_.rows, 1, -1, level, size, 1.0, cur_);
      aixfac(p_.rows, 1, -1, level + 1, size, 1.0, cur_);
      return true;
    }
    case column_kind::kTrait:
      if (size == 1) {
        // As a single column the mean is a constant 1, while any other trait term becomes a
        // covariate holding the trait number.
        insert(1, p_.st.columns.columns.name(x).trimmed() == "mu" ? 1.0 : static_cast<double>(p_.trait));
      } else {
        aixfac(p_.rows, 1, -1, p_.trait, size, 1.0, cur_);
      }
      return true;
    case column_kind::kUnits: {
      if (size == 1) {
        insert(1, static_cast<double>(p_.record));
        return true;
      }
      // Raises the column's counter at its first visit in a record. Later visits in the same
      // record, as for a second trait, get the same level; without that test they would use up
      // levels.
      auto advance = [&]() -> bool {
        auto& last = p_.level_counter_record[static_cast<std::size_t>(x)];
        if (last != p_.record) {
          last = p_.record;
          code.set_level_counter(code.level_counter() + 1);
        }
        if (code.level_counter() > size) {
          p_.fault_misformed(x, size, false);
          return false;
        }
        return true;
      };
      int64_t level = 0;
      if (code.level() > 0) {
        if (v != code.level()) return true;
        if (!advance()) return false;
        // If records 3 and 7 hold the wanted level, they become levels 1 and 2 by the counter, or
        // 3 and 7 when the term has a column for every data record.
        level = size == p_.in.data_record_count ? p_.record : code.level_counter();
      } else if (fc == 0) {
        level = p_.record;
      } else {
        if (v <= 0) return true;
        if (!advance()) return false;
        level = code.level_counter();
      }
      aixfac(p_.rows, 1, -1, level, size, 1.0, cur_);
      return true;
    }
    case column_kind::kAt:
      if (v == code.level()) insert(1, 1.0);
      return true;
    default: break;
  }
  if (fc != 1) {
    p_.fault_column(x, weight_);
    return false;
  }
  // Codes outside 1 to size get no entry and raise no fault here, so such records simply lack the
  // effect.
  if (code.kind() == column_kind::kIdentity) {
    if (v > 0 && v <= size) insert(v, 1.0);
  } else if (code.contrast_kind() == column_kind::kHelmert) {
    aihelm(p_.rows, v, size, 1.0, cur_);
  } else {
    aixfac(p_.rows, 1, -1, v, size, 1.0, cur_);
  }
  return true;
}

}  // namespace

void Pass::fault_column(int32_t column, double coefficient) {
  // Keeps the report to the first failure, since callers on the way out may run into further ones.
  if (stop != Stop::kNone) return;
  // A number outside the table prints the table's zero row instead, while the faulty number itself
  // still appears at the head of the line.
  const ColumnView col =
      column_ok(column) ? table_column(st.columns, column) : ColumnView::row_zero(st.columns.columns);
  const auto c = static_cast<std::size_t>(col.number());
  const auto w = col.listing();
  fio::write(in.screen_channel, "(I3,A12,8I8,F8.3)", column, st.columns.columns.name(c).view().substr(0, 12),
             col.field_count(), col.size(), w[0], w[1], w[2], w[3], st.columns.flainv[c], col.constraint(),
             coefficient);
  fail(record, "Faulted forming design matrix");
}

// Reached from two sides: the units counter passes false, and the level check of term_entries
// passes true, which also raises a message through q7verror.
void Pass::fault_misformed(int32_t column, int32_t size, bool deferred_error) {
  const std::string name(st.columns.columns.name(column).view());
  if (deferred_error) q7verror("Failed to properly form design for " + name, 3);
  const std::string trimmed(st.columns.columns.name(column).trimmed());
  echo("");
  echo(" Error:   Misspecification of model term " + trimmed);
  echo(fio::format("(10X,A,I8,A)", "Actual number of levels exceeds the number declared [", size, "]"));
  echo("          after processing " + std::to_string(record) + " of " + std::to_string(in.data_record_count) +
       " records.");
  fail_keep_text(9);
}

void Pass::fault_out_of_memory() {
  if (stop != Stop::kNone) return;
  fio::write_free(in.screen_channel, "Increase workspace [-Ss option]: at data line ", record, rows.count,
                  rows.capacity, ws.lenx());
  fail(rows.row_count, "Out of memory: forming design");
}

// Hands out equation blocks in the order of the term list and walks each term for the current
// record and trait. running is the last equation taken and starts at 1, so a first term of 4
// levels owns equations 2 to 5. The blocks must come out alike for every record, whatever the data
// hold.
void Pass::term_entries() {
  int64_t running = 1;
  bool zeros_written = false;
  const auto& terms = in.model_terms;
  for (std::size_t k = 0; k < terms.size() && stop == Stop::kNone; ++k) {
    const int32_t c = terms[k];
    if (!column_ok(c)) {
      fault_column(c, 1.0);
      return;
    }
    const ColumnView term = column(c);
    if (term.field_count() == -1) continue;  // a void term
    term_submodel_code = k < in.submodel_codes.size() ? in.submodel_codes[k] : 0;

    int32_t start = c;
    double weight = 1.0;
    int64_t offset = running;
    int64_t block = term.size();
    const bool addition = term.kind() == column_kind::kAnd;
    // The offset is stepped back by the size of the added column, which fits only if the block
    // before has that size. After a first term of 4 levels running is 5, so the offset is 1 and
    // equations 2 to 5 are used again; the row then needs sorting.
    if (addition) {  // adds into the block of the term just before it
      start = term.argument_column();
      if (!column_ok(start)) {
        fault_column(c, 1.0);
        return;
      }
      weight = static_cast<double>(term.and_weight());
      block = column(start).size();
      offset = running - block;
      sort_rows = true;
    } else {
      // A negative size, one not settled, takes no equations.
      running += std::max<int64_t>(0, block);
    }

    // The explicit zeros go in once, before the first term that is not void. They overlap the
    // equations of the terms that follow, hence the sorting.
    if (!zeros_written) {
      zeros_written = true;
      if (in.leading_zero_count > 0) {
        for (int64_t j = 1; j <= in.leading_zero_count; ++j) rows.append(equation_of(1 + j), 0.0);
        sort_rows = true;
        if (rows.overflowed) {
          fault_out_of_memory();
          return;
        }
      }
    }

    term_missing_count = 0;
    term_missing_closed = false;
    const int64_t e0 = rows.count;
    TermWalk walk(*this, c, offset, e0, weight);
    const WalkEnd end = walk.run(start);
    // Tested before the walk's end is used, because a stopped pass also reports kDiscard and its
    // rows are not to be changed any more.
    if (stop != Stop::kNone) return;
    if (end != WalkEnd::kComplete) {
      rows.count = e0;
      // A void term gives its equations back. An addition had taken none, so there is nothing to
      // return.
      if (end == WalkEnd::kVoid && !addition) running = offset;
    }

    // Applied once to the finished products, so the weight does not multiply up over the
    // components of an interaction.
    if (weight != 1.0)
      for (int64_t q = e0 + 1; q <= rows.count; ++q) rows.value(q) *= weight;

    // Level check: every entry must lie in the term's own block.
    for (int64_t q = e0 + 1; q <= rows.count; ++q) {
      const int64_t e = rows.equation(q);
      if (e <= offset || e > offset + block) {
        fault_misformed(c, static_cast<int32_t>(block), true);
        return;
      }
    }

    if (term_missing_count > 0 &&
        !(in.submodel_setting == 0 && term_submodel_code != 0 && in.missing_value_mode == -2)) {
      record_has_missing = true;
      // The count may run higher, but at most four positions are taken over for each term.
      const int32_t kept = std::min<int32_t>(term_missing_count, 4);
      for (int32_t i = 0; i < kept; ++i) {
        const int32_t f = term_missing[static_cast<std::size_t>(i)];
        // A field enters marked_fields once, however many terms find it missing. The record is
        // flagged even when the position lies beyond the 200 that can be marked.
        if (f >= 1 && f <= 200 && !field_marked[static_cast<std::size_t>(f)]) {
          field_marked[static_cast<std::size_t>(f)] = true;
          marked_fields.push_back(f);
        }
      }
    }
  }
}

}  // namespace ostrel::design_pass
