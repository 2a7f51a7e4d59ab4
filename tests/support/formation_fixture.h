// Shared harness of the structure formation tests: a structure table,
// parameter vectors, a work area and a special-matrix table built in
// memory; a run of q7vvsf over them; any formed object expanded to a dense
// matrix through the row reader q7vvrw; and the small dense algebra
// (product, inverse, log-determinant) that the tests compare with,
// written here independently of the program's packed kernels.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "shared/workspace.h"
#include "support/block_start.h"
#include "varstruct/formation_host.h"
#include "varstruct/q7vvrw.h"
#include "varstruct/q7vvsf.h"

namespace ostrel::testing_support {

// A dense square matrix, 1-based.
struct Dense {
  int32_t n = 0;
  std::vector<double> a;

  explicit Dense(int32_t order = 0) : n(order), a(static_cast<std::size_t>(order) * order, 0.0) {}
  double& operator()(int32_t i, int32_t j) { return a[static_cast<std::size_t>((i - 1) * n + j - 1)]; }
  double operator()(int32_t i, int32_t j) const { return a[static_cast<std::size_t>((i - 1) * n + j - 1)]; }

  static Dense identity(int32_t n, double v = 1.0) {
    Dense d(n);
    for (int32_t i = 1; i <= n; ++i) d(i, i) = v;
    return d;
  }
  static Dense diagonal(const std::vector<double>& v) {
    Dense d(static_cast<int32_t>(v.size()));
    for (int32_t i = 1; i <= d.n; ++i) d(i, i) = v[static_cast<std::size_t>(i - 1)];
    return d;
  }
  // From a packed lower triangle (0-based vector of n(n + 1)/2 values).
  static Dense from_packed(const std::vector<double>& p, int32_t n) {
    Dense d(n);
    std::size_t k = 0;
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= i; ++j) d(i, j) = d(j, i) = p[k++];
    return d;
  }
  Dense operator*(const Dense& b) const {
    Dense c(n);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= n; ++j) {
        double s = 0.0;
        for (int32_t k = 1; k <= n; ++k) s += (*this)(i, k) * b(k, j);
        c(i, j) = s;
      }
    return c;
  }
  Dense scaled(double f) const {
    Dense c = *this;
    for (double& x : c.a) x *= f;
    return c;
  }
  Dense operator+(const Dense& b) const {
    Dense c = *this;
    for (std::size_t k = 0; k < a.size(); ++k) c.a[k] += b.a[k];
    return c;
  }
  Dense operator-(const Dense& b) const {
    Dense c = *this;
    for (std::size_t k = 0; k < a.size(); ++k) c.a[k] -= b.a[k];
    return c;
  }
  double max_abs() const {
    double m = 0.0;
    for (double x : a) m = std::max(m, std::fabs(x));
    return m;
  }
};

// Gauss-Jordan inverse with partial pivoting; log|det| through `logdet`.
inline Dense dense_inverse(const Dense& m, double* logdet = nullptr) {
  const int32_t n = m.n;
  Dense a = m;
  Dense inv = Dense::identity(n);
  double ld = 0.0;
  for (int32_t c = 1; c <= n; ++c) {
    int32_t p = c;
    for (int32_t r = c + 1; r <= n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(p, c))) p = r;
    for (int32_t j = 1; j <= n; ++j) {
      std::swap(a(c, j), a(p, j));
      std::swap(inv(c, j), inv(p, j));
    }
    const double d = a(c, c);
    ld += std::log(std::fabs(d));
    for (int32_t j = 1; j <= n; ++j) {
      a(c, j) /= d;
      inv(c, j) /= d;
    }
    for (int32_t r = 1; r <= n; ++r) {
      if (r == c) continue;
      const double f = a(r, c);
      for (int32_t j = 1; j <= n; ++j) {
        a(r, j) -= f * a(c, j);
        inv(r, j) -= f * inv(c, j);
      }
    }
  }
  if (logdet != nullptr) *logdet = ld;
  return inv;
}

inline double dense_logdet(const Dense& m) {
  double ld = 0.0;
  dense_inverse(m, &ld);
  return ld;
}

// Largest element difference relative to the larger of 1 and the largest
// element of `want`.
inline double relative_difference(const Dense& got, const Dense& want) {
  return (got - want).max_abs() / std::max(1.0, want.max_abs());
}

// Expands an object of order n row by row through q7vvrw, rows 1 .. n in
// order; every call must succeed and leave the row counter at 0.
inline Dense expand_object(const FormedObject& object, int32_t n, const RowContext& ctx, int32_t h = 0) {
  Dense d(n);
  std::vector<double> values(static_cast<std::size_t>(n) + 1);
  std::vector<int32_t> columns(static_cast<std::size_t>(n) + 1);
  for (int32_t r = 1; r <= n; ++r) {
    std::fill(values.begin(), values.end(), 0.0);
    RowBuffer row{values, columns, 0};
    int64_t t = r - 1;
    int32_t error = 0;
    EXPECT_EQ(q7vvrw(row, t, n, object, ctx, h, error), 0) << "row " << r << " error " << error;
    EXPECT_EQ(t, 0);
    for (int32_t k = 1; k <= row.count; ++k) {
      const int32_t j = columns[static_cast<std::size_t>(k)];
      d(r, j) = values[static_cast<std::size_t>(j)];
    }
  }
  return d;
}

class FormationTest : public ::testing::Test {
 public:
  static constexpr int64_t kWorkWords = 40000;
  static constexpr int32_t kRecords = 12;
  static constexpr int32_t kParameters = 80;
  static constexpr int32_t kSpecials = 6;

  void SetUp() override {
    start_first_run();
    q7vxer.reset();
    ASSERT_TRUE(ws_.allocate(kWorkWords));
    words_.assign(static_cast<std::size_t>(kRecords) * StructureRecord::kLength, 0);
    gamma_.assign(kParameters + 1, 0.0);
    previous_.assign(kParameters + 1, 0.0);
    constraint_.assign(kParameters + 1, 1);
    type_.assign(kParameters + 1, 0);
    special_words_.assign(static_cast<std::size_t>(kSpecials) * SpecialMatrixEntry::kLength + 1, 0);
    special_reals_.assign(1, 0.0);
    special_ints_.assign(1, 0);
    special_logdets_.assign(kSpecials + 1, 0.0);
    free_mark = kWorkWords - 1;
    record_count_ = 0;
    parameter_count_ = 0;
    special_count_ = 0;
    trait_count = 1;
    iteration = 1;
    ar_bound = 0.0;
  }
  void TearDown() override { q7vxer.reset(); }

  StructureTable table() { return StructureTable(words_, record_count_); }
  StructureRecord record(int32_t s) { return table().record(s); }

  // Appends parameters with the given values; returns the first number.
  int32_t add_parameters(const std::vector<double>& values) {
    const int32_t first = parameter_count_ + 1;
    for (double v : values) gamma_[static_cast<std::size_t>(++parameter_count_)] = v;
    return first;
  }

  // Appends a structure record: order, class, parameters (first 0 for
  // none), name link -2 (own structure), level divisor 1.
  int32_t add_structure(int32_t dimension, int32_t form_class, int32_t first, int32_t count) {
    const int32_t s = ++record_count_;
    const StructureRecord r = record(s);
    r.dimension() = dimension;
    r.form_class() = form_class;
    r.first_parameter() = first;
    r.parameter_count() = count;
    r.sub_kind() = 1;
    r.name_link() = -2;
    r.level_divisor() = 1;
    return s;
  }

  // Appends a special-matrix entry whose real store holds the slot and
  // then `values` (word 3 points behind the slot) and whose integer store
  // holds `ints` (word 4 points at them; 0 when there are none).
  int32_t add_special(int32_t order, int32_t kind, double slot, const std::vector<double>& values,
                      const std::vector<int32_t>& ints, int32_t allowed_singular) {
    const int32_t e = ++special_count_;
    special_reals_.push_back(slot);
    const auto real_position = static_cast<int32_t>(special_reals_.size());
    special_reals_.insert(special_reals_.end(), values.begin(), values.end());
    int32_t int_position = 0;
    if (!ints.empty()) {
      int_position = static_cast<int32_t>(special_ints_.size());
      special_ints_.insert(special_ints_.end(), ints.begin(), ints.end());
    }
    const SpecialMatrixEntry entry = specials().entry(e);
    entry.order() = order;
    entry.kind() = kind;
    entry.real_position() = real_position;
    entry.integer_position() = int_position;
    entry.fifth_word() = allowed_singular;
    return e;
  }
  SpecialMatrixTable specials() { return SpecialMatrixTable(special_words_, special_count_); }
  double& special_slot(int32_t e) {
    return special_reals_[static_cast<std::size_t>(specials().entry(e).real_position() - 1)];
  }

  // The arguments of a call over the fixture's areas.  The work area's
  // word k is workspace word k + 1, so that [0] is a word of its own.
  FormationArgs make_args() {
    FormationArgs a(table());
    a.gamma = gamma_;
    a.previous = previous_;
    a.parameter_count = parameter_count_;
    a.constraint = constraint_;
    a.type = type_;
    a.work = std::span<double>(ws_.xdata(), static_cast<std::size_t>(kWorkWords));
    a.iwork = std::span<int32_t>(ws_.idata() + 1, static_cast<std::size_t>(2 * kWorkWords - 1));
    a.free_mark = free_mark;
    parameter_entries_.assign(kParameters + 1, ResultEntry{});
    structure_entries_.assign(kRecords + 1, ResultEntry{});
    logdets_.assign(kRecords + 1, -99.0);
    traces_.assign(kParameters + 1, -99.0);
    a.parameter_entries = parameter_entries_;
    a.structure_entries = structure_entries_;
    a.logdets = logdets_;
    a.traces = traces_;
    a.specials = specials();
    a.special_logdets = special_logdets_;
    a.special_reals = special_reals_;
    a.special_ints = special_ints_;
    a.residual.trait_count = trait_count;
    a.iteration = iteration;
    a.supplied_marker = supplied_marker;
    a.ar_bound = ar_bound;
    a.debug = debug;
    a.unit = unit;
    return a;
  }

  // Runs the formation; the arguments stay in `args` for inspection.
  void form() {
    if (before_form) before_form();
    args_ = std::make_unique<FormationArgs>(make_args());
    q7vvsf(*args_);
  }
  FormationArgs& args() { return *args_; }

  // Expands an object of structure s (order n) row by row through q7vvrw.
  Dense expand(const FormedObject& object, int32_t s, int32_t n, int32_t h = 0) {
    std::vector<int32_t> pointers(static_cast<std::size_t>(n) + 1);
    const RowContext ctx{args_->work,   record(s), record(s).form_class(), specials(), special_reals_,
                         special_ints_, pointers};
    return expand_object(object, n, ctx, h);
  }

  // How a parameter's objects are read: the variance selector of its first
  // and of its second object (0, or +-1 for a common variance sigma^2, +-g
  // for the heterogeneous variance of row g).
  struct ParameterRead {
    int32_t parameter = 0;
    int32_t first_h = 0;
    int32_t second_h = 0;
  };
  using DenseModel = std::function<Dense(const std::vector<double>& gamma)>;

  // The property check of one formed structure s of order n against the
  // test's dense model R(gamma):
  //  - R^-1 read back equals the dense inverse and log det R the dense one;
  //    unless `special` (whose first object is not R itself), R read back
  //    equals the model and R R^-1 = I to 1e-10;
  //  - per parameter, its trace equals the central difference of log det R,
  //    its second object equals minus the central difference of R^-1 and
  //    (unless `special`) its first object the central difference of R.
  // Differences use a step of 1e-5 of the value; they agree to about 1e-6
  // relative.  The fixture is left formed at the base values.
  void check_formed_structure(int32_t s, int32_t n, const DenseModel& model, const std::vector<ParameterRead>& reads,
                              bool special = false) {
    SCOPED_TRACE("structure " + std::to_string(s) + " of order " + std::to_string(n));
    form();
    ASSERT_EQ(args().error, 0);
    const ResultEntry entry = structure_entries_[static_cast<std::size_t>(s)];
    const Dense r_model = model(gamma_);
    const Dense rinv = expand(entry.second, s, n);
    EXPECT_LT(relative_difference(rinv, dense_inverse(r_model)), 1e-10);
    EXPECT_NEAR(logdets_[static_cast<std::size_t>(s)], dense_logdet(r_model),
                1e-10 * std::max(1.0, std::fabs(dense_logdet(r_model))));
    if (!special) {
      const Dense r = expand(entry.first, s, n);
      EXPECT_LT(relative_difference(r, r_model), 1e-12);
      EXPECT_LT(relative_difference(r * rinv, Dense::identity(n)), 1e-10);
    }
    struct Base {
      double trace;
      Dense first;
      Dense second;
    };
    std::vector<Base> base;
    for (const ParameterRead& p : reads) {
      const ResultEntry pe = parameter_entries_[static_cast<std::size_t>(p.parameter)];
      base.push_back({traces_[static_cast<std::size_t>(p.parameter)],
                      special ? Dense(n) : expand(pe.first, s, n, p.first_h), expand(pe.second, s, n, p.second_h)});
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const int32_t k = reads[i].parameter;
      SCOPED_TRACE("parameter " + std::to_string(k));
      const double value = gamma_[static_cast<std::size_t>(k)];
      const double step = 1e-5 * std::max(std::fabs(value), 1e-3);
      double logdet[2];
      Dense r[2], ri[2];
      for (int side = 0; side < 2; ++side) {
        gamma_[static_cast<std::size_t>(k)] = value + (side == 0 ? step : -step);
        form();
        ASSERT_EQ(args().error, 0);
        logdet[side] = logdets_[static_cast<std::size_t>(s)];
        const ResultEntry e = structure_entries_[static_cast<std::size_t>(s)];
        ri[side] = expand(e.second, s, n);
        if (!special) r[side] = expand(e.first, s, n);
      }
      gamma_[static_cast<std::size_t>(k)] = value;
      const double fd_trace = (logdet[0] - logdet[1]) / (2 * step);
      EXPECT_NEAR(base[i].trace, fd_trace, 1e-6 * std::max(1.0, std::fabs(fd_trace)));
      const Dense fd_second = (ri[1] - ri[0]).scaled(1.0 / (2 * step));
      EXPECT_LT(relative_difference(base[i].second, fd_second), 1e-6);
      if (!special) {
        const Dense fd_first = (r[0] - r[1]).scaled(1.0 / (2 * step));
        EXPECT_LT(relative_difference(base[i].first, fd_first), 1e-6);
      }
    }
    form();
  }

  // The deferred messages held now, in order.
  static std::vector<std::string> held_messages() {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[static_cast<std::size_t>(i)] > 0)
        out.emplace_back(q7vxer.text[static_cast<std::size_t>(i)].trimmed());
    return out;
  }

  // Called before every call of the formation (a structure whose values
  // come from outside the parameters, such as OWN, refreshes them here).
  std::function<void()> before_form;

  // Settings of the next call.
  int64_t free_mark = 0;
  int32_t trait_count = 1;
  int32_t iteration = 1;
  double supplied_marker = -1.0e30;
  double ar_bound = 0.0;
  bool debug = false;
  int32_t unit = 6;

  std::vector<double> gamma_;
  std::vector<double> previous_;
  std::vector<int32_t> constraint_;
  std::vector<int32_t> type_;
  std::vector<ResultEntry> parameter_entries_;
  std::vector<ResultEntry> structure_entries_;
  std::vector<double> logdets_;
  std::vector<double> traces_;
  std::vector<double> special_reals_;
  std::vector<int32_t> special_ints_;
  std::vector<double> special_logdets_;

  Workspace ws_;
  std::vector<int32_t> words_;
  int32_t record_count_ = 0;
  int32_t parameter_count_ = 0;
  std::vector<int32_t> special_words_;
  int32_t special_count_ = 0;
  std::unique_ptr<FormationArgs> args_;
};

}  // namespace ostrel::testing_support
