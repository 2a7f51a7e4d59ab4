// The column table: columns 1..count() of the data fields and of the
// derived columns that the job language appends, each with its size, field
// count, four code words, real argument, constraint code and name.  The
// table keeps its rows to itself: a column is read and written through a
// typed view (column(c) and its kin), whose names say what each code word
// holds for the column's kind.
//
// The words keep the layout that shared/column_kinds.h documents; this
// header is the one place that indexes them.  Several names may stand for
// one word: the name says what the word means where it is read (word 4 is
// the level of an at( column, the order code of a structure term, the
// point count of a spline after its set-up, ...).
//
// A view is a handle: copying it copies the column number, and its setters
// write the table, so they are const members like the getters.  Builds
// with OSTREL_CHECK_BOUNDS check the column number when a view is made: a
// number outside the table stops the program, as a workspace access
// outside the workspace does.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shared/column_kinds.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

class ColumnTable;

// Named access to the four code words of one column.  Code is ColumnCode,
// or const ColumnCode for a view that only reads (it has no setters).
template <class Code>
class BasicColumnWords {
  static constexpr bool kWritable = !std::is_const_v<Code>;

 public:
  explicit BasicColumnWords(Code& words) : w_(&words) {}

  // ---- Word 1
  // The kind (column_kinds.h).  Positive: the left column of a combined
  // column; for a data field the declared size.
  int32_t kind() const { return word(1); }
  void set_kind(int32_t k) const requires kWritable { set(1, k); }
  // A combined column A by B, or A conditioned on a level: A.
  int32_t left_column() const { return word(1); }
  // A data field: its declared size (-1 a pedigree factor); con( and hel(
  // columns: size A - 1 once registered.
  int32_t declared_size() const { return word(1); }
  void set_declared_size(int32_t s) const requires kWritable { set(1, s); }

  // ---- Word 2
  // A combined column: B (with the sign it was written with); 0 for a
  // column conditioned on a level of A with no right part.
  int32_t right_column() const { return word(2); }
  void set_right_column(int32_t b) const requires kWritable { set(2, b); }
  // kStructure (and xfa( made by a structure model): the model number.
  int32_t structure_model() const { return word(2); }
  void set_structure_model(int32_t m) const requires kWritable { set(2, m); }
  // and( and qtl(: the argument column A.
  int32_t argument_column() const { return word(2); }
  void set_argument_column(int32_t a) const requires kWritable { set(2, a); }
  // at(, vec( and the log( made by pow(A,0): the size of A (for at( the
  // largest level in the data once the summary has read them).
  int32_t argument_size() const { return word(2); }
  void set_argument_size(int32_t s) const requires kWritable { set(2, s); }
  // The basis kinds and the other functions: the argument before the last
  // (m of spl(A,m,k)), 0 when none.
  int32_t basis_argument() const { return word(2); }
  void set_basis_argument(int32_t m) const requires kWritable { set(2, m); }
  // Terms coded through a table of the design declarations (splines after
  // their set-up, mbf(, fam(, mdz(, mdf(): the entry number.
  int32_t design_entry() const { return word(2); }
  void set_design_entry(int32_t e) const requires kWritable { set(2, e); }
  // A value list ("!SPLINE" knots, "!GROUP", "!SUBSET", "!CONTRAST"): the
  // workspace word before the values (0 when there is no list).
  int32_t value_list_base() const { return word(2); }
  void set_value_list_base(int32_t w) const requires kWritable { set(2, w); }
  // A covariate with prediction values ("!PVAL"): the workspace word of the
  // first value.
  int32_t prediction_values_start() const { return word(2); }
  void set_prediction_values_start(int32_t w) const requires kWritable { set(2, w); }
  // out(n,m): m, the trait of the outlying record.
  int32_t outlier_trait() const { return word(2); }
  void set_outlier_trait(int32_t t) const requires kWritable { set(2, t); }
  // units and uni(: the levels handed out so far by the design.
  int32_t level_counter() const { return word(2); }
  void set_level_counter(int32_t n) const requires kWritable { set(2, n); }
  // A group of marker fields mapped by "!MM": the workspace word of the
  // marker map, set by the data summary.
  void set_marker_map(int32_t w) const requires kWritable { set(2, w); }
  // A data field: -1 when its values are recoded pedigree identities.
  int32_t pedigree_mark() const { return word(2); }
  void set_pedigree_mark(int32_t m) const requires kWritable { set(2, m); }
  // grr( and snp(: the marker number k (word 2; word 4 holds the argument
  // as written, the same k).
  int32_t marker_number() const { return word(2); }
  int32_t marker_argument() const { return word(4); }
  void set_marker_number(int32_t k) const requires kWritable {
    set(2, k);
    set(4, k);
  }
  // qtl( after the data summary: the single-precision weights of its two
  // flanking markers, held bit for bit in words 2 and 4.
  float qtl_left_weight() const { return std::bit_cast<float>(word(2)); }
  float qtl_right_weight() const { return std::bit_cast<float>(word(4)); }
  void set_qtl_weights(float left, float right) const requires kWritable {
    set(2, std::bit_cast<int32_t>(left));
    set(4, std::bit_cast<int32_t>(right));
  }

  // ---- Word 3
  // The record position before the column's first input field (the input
  // field less 1); a function column holds that of its argument.  -1 for
  // Trait and mu (position 0 holds the trait number).
  int32_t field_offset() const { return word(3); }
  void set_field_offset(int32_t p) const requires kWritable { set(3, p); }
  // The record position of the first input field.
  int32_t first_input_field() const { return word(3) + 1; }
  // The record position of input field i (1 the first), in 64 bits.
  int64_t input_field(int64_t i) const { return static_cast<int64_t>(word(3)) + i; }
  // A basis term on Trait (an argument without fields): word 3 = -1 - A.
  void set_trait_argument(int32_t a) const requires kWritable { set(3, -1 - a); }
  // fac( and bis( after the set-up: the second coordinate's record position
  // is added in thousands, so the first field is the first input field mod
  // 1000 and the second its thousands.
  void add_second_coordinate(int32_t position) const requires kWritable { set(3, word(3) + 1000 * position); }
  // A combined column A by B: the size of A.
  int32_t left_size() const { return word(3); }
  void set_left_size(int32_t s) const requires kWritable { set(3, s); }
  // A column conditioned on level n of A: word 3 holds -n.
  bool is_condition() const { return word(3) < 0; }
  int64_t condition_level() const { return -static_cast<int64_t>(word(3)); }
  // kStructure: the factor column the model applies to, 0 when it applies
  // to a number (an alias of nothing).
  int32_t structure_factor() const { return word(3); }
  void set_structure_factor(int32_t c) const requires kWritable { set(3, c); }
  // and(A,v): v coded as a mantissa in word 3 and a power of ten in word 4;
  // and_weight() is v again as the design weighs the addition, in single
  // precision: mantissa x 10^-exponent.
  int32_t and_mantissa() const { return word(3); }
  int32_t and_exponent() const { return word(4); }
  float and_weight() const { return static_cast<float>(word(3)) * std::pow(10.0f, static_cast<float>(-word(4))); }
  void set_and_code(int32_t mantissa, int32_t exponent) const requires kWritable {
    set(3, mantissa);
    set(4, exponent);
  }

  // ---- Word 4
  // The count that goes with the column's list: the values of a value
  // list (negated for a "!SUBSET" list that is not ascending), or the
  // kind's count in general.
  int32_t value_count() const { return word(4); }
  void set_value_count(int32_t n) const requires kWritable { set(4, n); }
  // A covariate with prediction values ("!PVAL"): their number.
  int32_t prediction_value_count() const { return word(4); }
  void set_prediction_value_count(int32_t n) const requires kWritable { set(4, n); }
  // A combined column A by B: the size of B.
  int32_t right_size() const { return word(4); }
  void set_right_size(int32_t s) const requires kWritable { set(4, s); }
  // kStructure: the order plus 1000 times the suffix number (v 1, h 2, l 3,
  // q 4, c 5); structure_order() is the order alone.
  int32_t structure_order_code() const { return word(4); }
  int32_t structure_order() const { return word(4) % column_kind::kSuffixStep; }
  void set_structure_order_code(int32_t code) const requires kWritable { set(4, code); }
  // ide(, giv(, grm( and pedigree factors: the relationship matrix code (1
  // the pedigree; 2 or more names G-inverse number code mod 1000).
  int32_t relationship_code() const { return word(4); }
  int32_t ginverse_number() const { return word(4) % 1000; }
  void set_relationship_code(int32_t code) const requires kWritable { set(4, code); }
  // at(, sat(, satv(, @( and uni(A,k): the level of A the column stands for.
  int32_t level() const { return word(4); }
  void set_level(int32_t n) const requires kWritable { set(4, n); }
  // pow(A,p): p x 1000.
  int32_t power_code() const { return word(4); }
  void set_power_code(int32_t p) const requires kWritable { set(4, p); }
  // out(n,m): the record number n.
  int32_t outlier_record() const { return word(4); }
  void set_outlier_record(int32_t n) const requires kWritable { set(4, n); }
  // A function's last argument as an integer: k of lin(A,k), and for the
  // basis kinds before their set-up the knots of spl(, the order of pol(
  // and leg(, the columns of mbf(, the families of fam(, or the column of a
  // last name argument; the integer part of x of qtl(A,x).
  int32_t last_argument() const { return word(4); }
  void set_last_argument(int32_t k) const requires kWritable { set(4, k); }
  // fac(A,y) and bis(A,y): the record position of the second coordinate y.
  int32_t second_coordinate() const { return word(4); }
  // The basis kinds after their set-up: the number of design points.
  int32_t point_count() const { return word(4); }
  void set_point_count(int32_t n) const requires kWritable { set(4, n); }
  // con( and hel( once registered: their kind (kCon or kHelmert).
  int32_t contrast_kind() const { return word(4); }
  void set_contrast_kind(int32_t k) const requires kWritable { set(4, k); }
  // xfa(A,k): the number of factors k.
  int32_t factor_count() const { return word(4); }
  void set_factor_count(int32_t k) const requires kWritable { set(4, k); }

  // ---- Whole words
  // The four words in order, for the listings that print them all.
  std::array<int32_t, 4> listing() const { return {word(1), word(2), word(3), word(4)}; }
  // All four words (and the unused [0]) zero.
  void clear_words() const requires kWritable { w_->fill(0); }
  // All four words copied from another column.
  template <class Other>
  void copy_words(const BasicColumnWords<Other>& from) const requires kWritable {
    *w_ = *from.w_;
  }
  // The words of a combined column A by B of the given sizes; the
  // comparison finds a combined column made before.
  void set_combination(int32_t left, int32_t right, int32_t left_size, int32_t right_size) const requires kWritable {
    *w_ = ColumnCode{0, left, right, left_size, right_size};
  }
  bool is_combination_of(int32_t left, int32_t right, int32_t left_size, int32_t right_size) const {
    return *w_ == ColumnCode{0, left, right, left_size, right_size};
  }
  // The words of a column conditioned on level n of A, with right part B
  // (0 none) of size right_size.
  void set_condition(int32_t left, int32_t right, int32_t n, int32_t right_size) const requires kWritable {
    *w_ = ColumnCode{0, left, right, -n, right_size};
  }

 protected:
  template <class>
  friend class BasicColumnWords;
  int32_t word(int n) const { return (*w_)[static_cast<std::size_t>(n)]; }
  void set(int n, int32_t v) const requires kWritable { (*w_)[static_cast<std::size_t>(n)] = v; }
  Code* w_;
};

using ColumnWords = BasicColumnWords<ColumnCode>;
using ConstColumnWords = BasicColumnWords<const ColumnCode>;

// Column c of the column table: its code words and the per-column values.
// Table is ColumnTable, or const ColumnTable for a view that only reads (it
// has no setters); a writable view converts to a read-only one.
template <class Table>
class BasicColumnView
    : public BasicColumnWords<std::conditional_t<std::is_const_v<Table>, const ColumnCode, ColumnCode>> {
  static constexpr bool kWritable = !std::is_const_v<Table>;
  using Code = std::conditional_t<kWritable, ColumnCode, const ColumnCode>;
  using Words = BasicColumnWords<Code>;

 public:
  // A read-only view of the column a writable view stands for.
  // (A template, so that it is never taken for the copy constructor.)
  template <class Other>
  requires(!kWritable && std::is_same_v<Other, ColumnTable>) BasicColumnView(const BasicColumnView<Other>& from)
      : BasicColumnView(*from.t_, from.c_) {}

  int32_t number() const { return c_; }

  // Levels of a factor, 1 for a variate; the kind (negative) until the
  // data are read for the kinds that size themselves from the data.
  int32_t size() const { return t_->size_[index()]; }
  void set_size(int32_t s) const requires kWritable { t_->size_[index()] = s; }
  // Input fields the column takes (0: a derived column without fields).
  int32_t field_count() const { return t_->field_count_[index()]; }
  void set_field_count(int32_t n) const requires kWritable { t_->field_count_[index()] = n; }
  // The real argument of a function column (the value k, a bound, a
  // period, an offset; kMissing when a level is still to be resolved).
  double real_argument() const { return t_->real_argument_[index()]; }
  void set_real_argument(double v) const requires kWritable { t_->real_argument_[index()] = v; }
  // Constraint code of the column's variance parameter (1 by default).
  int32_t constraint() const { return t_->constraint_[index()]; }
  void set_constraint(int32_t code) const requires kWritable { t_->constraint_[index()] = code; }

  // The words as stored, for the routines that take a column code.
  Code& code() const { return *this->w_; }

  // A combined column (A by B, or A conditioned on a level): a positive
  // word 1 and no fields of its own.
  bool is_combination() const { return this->kind() > 0 && field_count() == 0; }
  // A derived column: a model function or reserved column (negative kind),
  // or a field-less column of kind 0.
  bool is_derived() const { return this->kind() < 0 || (this->kind() == 0 && field_count() == 0); }

  // A blank column: size 0, no fields, code words 0, real argument 0,
  // constraint 1.
  void clear() const requires kWritable {
    set_size(0);
    set_field_count(0);
    this->clear_words();
    set_real_argument(0.0);
    set_constraint(1);
  }

  // Row 0 of the table, which is no column: the fault listing of a column
  // number outside the table shows it.
  static BasicColumnView row_zero(Table& table) { return BasicColumnView(table, 0); }

 private:
  template <class>
  friend class BasicColumnView;
  friend class ColumnTable;
  BasicColumnView(Table& table, int32_t c) : Words(table.code_[static_cast<std::size_t>(c)]), t_(&table), c_(c) {}
  std::size_t index() const { return static_cast<std::size_t>(c_); }
  Table* t_;
  int32_t c_;
};

using ColumnView = BasicColumnView<ColumnTable>;
using ConstColumnView = BasicColumnView<const ColumnTable>;

class ColumnTable {
 public:
  static constexpr int kMaxColumns = ostrel::kMaxColumns;
  using Name = FixedText<kColumnNameLength>;

  // The columns in use, 1..count().
  int32_t count() const { return count_; }
  void set_count(int32_t n) { count_ = n; }
  // One more column at the end: its number.
  int32_t append() { return ++count_; }
  // A column number of the table (1..count()).
  bool valid(int32_t c) const { return c >= 1 && c <= count_ && c <= kMaxColumns; }

  // Column c, 1..count().
  ColumnView column(int32_t c) {
    check(c, count_);
    return ColumnView(*this, c);
  }
  // The same, read only, for a reader that holds the table const.
  ConstColumnView column(int32_t c) const {
    check(c, count_);
    return ConstColumnView(*this, c);
  }
  // Column c while it is being declared: the column after the last one is
  // written before the count takes it in, so 1..count() + 1.
  ColumnView pending(int32_t c) {
    check(c, count_ + 1);
    return ColumnView(*this, c);
  }
  // Row c of the storage, 1..kMaxColumns, for a reader given a number that
  // may lie past the columns in use (the level reader takes the record
  // position of an at( argument as a column number); rows past the count
  // are blank or left from an earlier run.
  ColumnView row(int32_t c) {
    check(c, kMaxColumns);
    return ColumnView(*this, c);
  }
  ConstColumnView row(int32_t c) const {
    check(c, kMaxColumns);
    return ConstColumnView(*this, c);
  }

  // Readers that take a number outside the table as no column see a blank
  // column there: size 0, no fields, code words 0.
  int32_t size_or_zero(int32_t c) const { return valid(c) ? size_[at(c)] : 0; }
  int32_t field_count_or_zero(int32_t c) const { return valid(c) ? field_count_[at(c)] : 0; }
  ConstColumnWords words_or_blank(int32_t c) const {
    static const ColumnCode kBlank{};
    return ConstColumnWords(valid(c) ? code_[at(c)] : kBlank);
  }

  // The first column whose fields hold record position p (its first input
  // field up to the one before first + field count): the data field of
  // that position.  0 when none.
  int32_t column_of_record_position(int32_t p) const {
    const int32_t last = std::min(count_, kMaxColumns);
    for (int32_t c = 1; c <= last; ++c) {
      const ConstColumnWords col(code_[at(c)]);
      const int32_t first = col.first_input_field();
      const int32_t fields = field_count_[at(c)];
      if (fields >= 1 && p >= first && p < first + fields) return c;
    }
    return 0;
  }

  // The sizes of every row, [0] and the rows past the count included, for
  // the restart file's check of the table.
  std::span<const int32_t> sizes() const { return size_; }
  // A copy of the sizes of rows 0..last (last at most kMaxColumns).
  std::vector<int32_t> copy_sizes(int32_t last) const {
    const auto end = static_cast<std::ptrdiff_t>(std::clamp(last, -1, kMaxColumns)) + 1;
    return std::vector<int32_t>(size_.begin(), size_.begin() + end);
  }

  // The name of column c.  Rows 0..kMaxColumns have one: row 0 and the rows
  // past the count are blank or left from an earlier run.
  const Name& name(int32_t c) const {
    check(c, kMaxColumns, 0);
    return names_[at(c)];
  }
  void set_name(int32_t c, std::string_view text) {
    check(c, kMaxColumns, 0);
    names_[at(c)] = text;
  }
  void set_name(int32_t c, const Name& text) { set_name(c, text.view()); }
  // Every row's name, [0] included, for the readers that search the names.
  std::span<const Name> names() const { return names_; }

  // Every row blank, its name too, and no column in use.
  void clear() { *this = ColumnTable{}; }

 private:
  template <class>
  friend class BasicColumnView;
  static std::size_t at(int32_t c) { return static_cast<std::size_t>(c); }
  // Stops the program when c lies outside first..min(last, kMaxColumns).
  static void check(int32_t c, [[maybe_unused]] int32_t last, [[maybe_unused]] int32_t first = 1) {
#ifdef OSTREL_CHECK_BOUNDS
    const int32_t top = std::min(last, kMaxColumns);
    if (c < first || c > top) {
      std::fprintf(stderr, "column %d outside the column table %d..%d\n", c, first, top);
      std::abort();
    }
#else
    (void)c;
#endif
  }

  int32_t count_ = 0;
  std::array<int32_t, kMaxColumns + 1> size_{};         // levels; 1 a variate; negative kind until read
  std::array<int32_t, kMaxColumns + 1> field_count_{};  // input fields the column takes
  // Four code words per column at [1..4]: kind, position or declaration,
  // input field less 1 (data fields), value count.
  std::array<ColumnCode, kMaxColumns + 1> code_{};
  std::array<double, kMaxColumns + 1> real_argument_{};
  std::array<int32_t, kMaxColumns + 1> constraint_ = [] {
    std::array<int32_t, kMaxColumns + 1> c{};
    c.fill(1);
    return c;
  }();
  std::array<Name, kMaxColumns + 1> names_{};
};

}  // namespace ostrel
