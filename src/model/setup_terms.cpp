#include "model/setup_terms.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/getmbf.h"
#include "model/aispline.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int32_t kMaxDirectoryEntries = workin_t::kMaxDesignDeclarations;

std::string name_of(const DataTermSetup& setup, int32_t c) {
  return std::string(setup.columns.columns.name(c).trimmed());
}

void trace(const DataTermSetup& setup, const std::string& line) {
  if (setup.debug) fio::write_line(setup.run.screen_channel, line);
}

// The code words of a basis term for the trace: kind, design entry (or
// basis argument), field offset and last argument (or point count).
std::string words(const ColumnView& w) {
  return " " + std::to_string(w.kind()) + " " + std::to_string(w.design_entry()) + " " +
         std::to_string(w.field_offset()) + " " + std::to_string(w.last_argument());
}

// The notice about an earlier term of the same kind on the same field: to
// the report, to the screen and to the run's screen channel (once when that
// channel is the screen).
void similar_notice(const DataTermSetup& setup, int32_t earlier, int32_t c) {
  const std::string first = " Notice: Model term " + name_of(setup, earlier) + " is not the same term as " +
                            name_of(setup, c) + " but appears to be";
  const std::string second = std::string(9, ' ') + " similar. Was it meant to be the same term?";
  std::vector<int> units{channel::kReport};
  if (setup.run.screen_channel != channel::kScreen) units.push_back(channel::kScreen);
  units.push_back(setup.run.screen_channel);
  for (int u : units) {
    fio::write_line(u, "");
    fio::write_line(u, first);
    fio::write_line(u, second);
  }
}

// Design-point lines of the listing: the point's value and its n basis
// values, the basis columns of `columns` points laid out column by column
// from word `basis` (0-based) on.
void list_points(Workspace& x, int64_t f0, int32_t points, int64_t basis, int32_t n, bool by_column) {
  for (int32_t p = 1; p <= points; ++p) {
    std::vector<fio::Item> values;
    values.push_back(fio::Item::real(x.x(f0 + p)));
    for (int32_t j = 1; j <= n; ++j)
      values.push_back(fio::Item::real(by_column ? x.x(basis + static_cast<int64_t>(j - 1) * points + p)
                                                 : x.x(basis + static_cast<int64_t>(p - 1) * n + j)));
    fio::write_line(channel::kResidualStats, fio::format_items("(1X,F15.5,11F10.5)", values));
  }
}

// The sizes of the later terms built on column c (interactions, and(
// terms, terms whose word 2 names c).
void resize_dependants(const DataTermSetup& setup, int32_t c) {
  const int32_t size_c = table_column(setup.columns, c).size();
  for (int32_t k = c + 1; k <= setup.columns.columns.count(); ++k) {
    const ColumnView w = table_column(setup.columns, k);
    if (w.field_count() != 0) continue;
    if (w.kind() == column_kind::kAnd) {
      w.set_size(size_or_zero(setup.columns, w.argument_column()));
    } else if (w.left_column() > 0 && w.right_column() > 0 && w.size() == w.left_size() * w.right_size()) {
      w.set_left_size(size_or_zero(setup.columns, w.left_column()));
      w.set_right_size(size_or_zero(setup.columns, w.right_column()));
      w.set_size(w.left_size() * w.right_size());
    } else if (w.right_column() == c) {
      if (w.left_size() >= 1) {
        w.set_right_size(size_c);
        w.set_size(w.left_size() * size_c);
      } else if (w.is_condition() && w.size() == w.right_size()) {
        w.set_right_size(size_c);
        w.set_size(size_c);
      }
    }
  }
}

}  // namespace

bool awaits_data_setup(const facode_t& columns, int32_t c) {
  if (!columns.columns.valid(c)) return false;
  const ConstColumnView col = table_column(columns, c);
  const int32_t kind = col.kind();
  switch (kind) {
    case column_kind::kSpline:
    case column_kind::kFactorOfVariate:
    case column_kind::kPolynomial:
    case column_kind::kLegendre:
    case column_kind::kMbf:
    case column_kind::kBisquare:
    case column_kind::kMdz: return col.size() == kind;
    default: return false;
  }
}

Status setup_data_terms(Workspace& x, int64_t lenx, const RecordStore& stored, DataTermSetup& setup) {
  const int64_t records = setup.run.record_count;
  const auto n_records = static_cast<int32_t>(std::clamp<int64_t>(records, 0, INT32_MAX / 2));
  const int32_t record_length = setup.layout.record_length;
  std::vector<double> record(static_cast<std::size_t>(std::max(record_length, 1)) + 1);
  // The tables may not reach the data records when those are kept at the
  // top of the workspace.
  const int64_t top = setup.run.scratch_channel <= 0 && setup.layout.record_base > 0
                          ? std::min(lenx, setup.layout.record_base - records * std::max(record_length, 1))
                          : lenx;

  for (int32_t c = 1; c <= setup.columns.columns.count(); ++c) {
    if (!awaits_data_setup(setup.columns, c)) continue;
    const ColumnView code = table_column(setup.columns, c);
    const int32_t kind = code.kind();
    const std::string name = name_of(setup, c);
    const bool has_fields = code.field_count() != 0;

    // 1-2. The argument field, or the trait index (a term on Trait holds
    // -1 - Trait in word 3: its first input field is -Trait).
    int32_t r = code.first_input_field();
    if (!has_fields) {
      if (r >= 0) continue;
      if (-r > setup.columns.columns.count()) continue;
      r = -table_column(setup.columns, -r).size();
      trace(setup, " SPline-Trait " + std::to_string(kind) + " " + std::to_string(-r));
    } else if (setup.debug && r >= 1 && r <= smllcm_t::kMaxFields) {
      const auto& st = setup.summary.field_statistics[static_cast<std::size_t>(r)];
      trace(setup, " Form " + name + " " + std::to_string(c) + " " + std::to_string(r) + " " +
                       std::to_string(record_length) + " " + std::to_string(records) + " " +
                       std::to_string(x.map().next_free()) + " " + std::to_string(st[2]) + " " + std::to_string(st[0]) +
                       words(code));
    }
    const bool on_trait = r < 0;

    // 3. Dimension.  Word 4 before the set-up: the last argument, the
    // second coordinate's record position for fac( and bis(.
    const int32_t w = code.last_argument();
    int32_t d = 1;
    if (kind == column_kind::kFactorOfVariate || kind == column_kind::kBisquare) d = w > 0 ? 2 : w + 1;

    // 4. Base column and earlier similar terms.
    int32_t base = c;
    for (int32_t j = 1; j < c; ++j) {
      const ColumnView wj = table_column(setup.columns, j);
      if (wj.field_offset() != code.field_offset()) continue;
      if (wj.field_count() == 1 && wj.declared_size() == 1) {
        if (wj.prediction_value_count() > 0) base = j;
      } else if (wj.kind() == kind) {
        similar_notice(setup, j, c);
      }
    }

    workin_t::DesignDeclaration* entry = nullptr;
    std::vector<int32_t> reversed;  // record N + 1 - i at [i - 1]
    int32_t n = 0;                  // levels listed
    int32_t sparse_k = 0;
    int64_t f0 = x.map().next_free();
    int32_t points = 0;
    int64_t basis = 0;  // 0-based word before the basis columns
    bool basis_by_column = true;

    if (kind == column_kind::kMbf || kind == column_kind::kMdz) {
      // 5. Covariable-table terms: match every record to a row.
      const bool sparse = kind == column_kind::kMdz;
      // Every failure of the matching names the term, save a record that
      // could not be read back.
      const Status undefined = Status::failure((sparse ? name : std::string(setup.columns.columns.name(c).sub(1, 20))) +
                                               " must be predefined with !MBF qualifier");
      const int32_t e = code.design_entry();
      if (e < 1 || e > setup.options.design_declaration_count) return undefined;
      entry = &setup.run.design_declaration[static_cast<std::size_t>(e)];
      const int64_t rows = entry->end - entry->start;
      // The directory holds the word before the table: keys at
      // x(start + 1 .. start + rows).
      if (rows < 1 || entry->start < 0 || entry->start + rows > lenx) return undefined;
      const int64_t p = 2 * x.map().next_free();
      if ((p + records + 1) / 2 > top) return undefined;
      entry->length = p;
      int32_t unmatched = 0;
      reversed.assign(static_cast<std::size_t>(n_records), 0);
      const std::span<const double> keys(&x.x(entry->start + 1), static_cast<std::size_t>(rows));
      if (!on_trait) {
        const std::span<double> buffer(record.data() + 1, record.size() - 1);
        const Status matched = sparse ? sbfzed(stored, buffer, r, reversed, n_records, keys, unmatched)
                                      : mbfzed(stored, buffer, r, reversed, n_records, keys, unmatched);
        if (matched.failed()) return matched;
      }
      setup.run.unmatched_record_count = unmatched;
      if (unmatched > 0 && setup.options.missing_value_handling == 0) {
        fio::write_line(channel::kReport,
                        " Error: Use  !MVINCLUDE or !MVREMOVE to handle missing KEY in MBF definition " + name);
        return undefined;
      }
      const int32_t k = code.last_argument();
      if (sparse) {
        code.set_size(k);
        sparse_k = k;
      } else {
        code.set_kind(column_kind::kPolynomial);
      }
      code.set_point_count(static_cast<int32_t>(rows));
      n = k;
      points = static_cast<int32_t>(rows);
      f0 = entry->start;
      basis = f0 + rows;
    } else if (kind == column_kind::kBisquare) {
      fio::write_line(channel::kResidualStats, "");
      fio::write_line(channel::kResidualStats, " Setup for model term " + name);
      std::vector<double> summary(static_cast<std::size_t>(std::max(record_length, 1)) * 4);
      for (int32_t k = 1; k <= record_length && k <= smllcm_t::kMaxFields; ++k)
        for (int32_t q = 0; q < 4; ++q)
          summary[static_cast<std::size_t>(4 * (k - 1) + q)] =
              setup.summary.field_statistics[static_cast<std::size_t>(k)][static_cast<std::size_t>(q)];
      // A grid that cannot be laid out stops the job with bisquare's reason.
      int32_t count = code.size();
      const Status laid = bisquare(count, code.code(), summary, setup.bisquare_grid);
      code.set_size(count);
      if (laid.failed()) return laid;
      continue;
    } else {
      // 5. Spline-type terms.  A failure names the term unless it says
      // otherwise.
      const Status unformed = Status::failure(" Unable to form " + name);
      const int64_t limit_records = records;
      int64_t work = 0;
      if (kind == column_kind::kSpline) {
        const int64_t k = code.last_argument() > 0 ? static_cast<int64_t>(code.last_argument()) - 2
                                                   : static_cast<int64_t>(setup.options.knots) - 2;
        // The work below exceeds k * k words: more knots than that can never
        // be formed (and the count would overflow).
        if (k > 0 && k > top / k) return unformed;
        const int64_t m =
            std::min<int64_t>(static_cast<int64_t>(std::trunc(setup.options.resolution[2])), limit_records) +
            setup.options.pp + table_column(setup.columns, base).prediction_value_count() + k;
        work = (3 * k + 20) * k / 2 + (k + 1) * m;
      } else if (kind == column_kind::kFactorOfVariate) {
        // The work exceeds d * d words when there are records.
        const int64_t ad = std::abs(static_cast<int64_t>(d));
        if (d != 2 && ad > 0 && ad > top / ad) return unformed;
        work = d == 2
                   ? 2 * limit_records + 2
                   : std::min<int64_t>(static_cast<int64_t>(std::trunc(setup.options.resolution[3])), limit_records) *
                             d * d +
                         2;
      } else {
        const int64_t nn = std::abs(static_cast<int64_t>(code.last_argument())) + 1;
        if (nn > top / nn) return unformed;  // the work exceeds nn * nn words
        const int64_t m =
            std::min<int64_t>(static_cast<int64_t>(std::trunc(setup.options.resolution[4])), limit_records) +
            setup.options.pp + table_column(setup.columns, base).prediction_value_count() + nn;
        work = (nn + 4) * m;
      }
      if (work < 1 || f0 < 0 || f0 + work > top) return unformed;

      std::vector<int32_t> point_numbers(static_cast<std::size_t>(std::max(n_records, 1)));
      std::vector<int32_t> data_points(static_cast<std::size_t>(std::max(n_records, 1)));
      SplineCall call;
      call.point_width = d;
      call.field = r;
      call.record_length = record_length;
      call.records = &stored;
      call.n = n_records;
      call.point_numbers = point_numbers;
      call.data_points = data_points;
      call.area = std::span<double>(&x.x(f0 + 1), static_cast<std::size_t>(work));
      call.term_code = &code.code();
      call.covariate_code = &table_column(setup.columns, base).code();
      // Word 4 of a two-coordinate term is the record position of the second
      // coordinate; its prediction values belong to the column of that field.
      const int32_t second = w >= 1 ? column_of_record_position(setup.columns, w) : 0;
      call.second_code = &table_column(setup.columns, second >= 1 ? second : 1).code();
      // Resolution by kind: the spline, factor and polynomial limits.
      call.resolution[2] = setup.options.resolution[dataline_t::kSplineResolution];
      call.resolution[4] = setup.options.resolution[dataline_t::kFactorResolution];
      call.resolution[6] = setup.options.resolution[dataline_t::kPolynomialResolution];
      call.missing = kMissing;
      call.max_knots = setup.options.knots;
      call.grid_points = setup.options.pp;
      call.scale = setup.options.sca;
      call.no_rescale = setup.options.noc;
      call.name = name;
      call.screen_channel = setup.run.screen_channel;
      // The spline routine reports its own reason; the job stops naming the
      // term.
      if (spline(x, call) != 0) return unformed;

      points = code.point_count();
      const int64_t pp = f0 + static_cast<int64_t>(call.point_width) * points;
      n = call.column_count;
      trace(setup, " Exit Spline " + std::to_string(c) + words(code));
      if (kind == column_kind::kFactorOfVariate) {
        code.set_size(call.point_count);
        if (w > 0) code.add_second_coordinate(w);
        trace(setup, " FAC(A,B)    " + std::to_string(code.field_count()) + " " + std::to_string(call.point_count) +
                         " " + std::to_string(kind) + " " + std::to_string(code.field_offset()) + " " +
                         std::to_string(code.point_count()) + " " + std::to_string(w));
        n = 0;
      } else {
        if (n < 1) return Status::failure(" Insufficient points for " + name);
        code.set_size(n);
      }
      code.set_field_count(0);
      if (setup.options.design_declaration_count + 1 > kMaxDirectoryEntries) {
        fio::write_line(channel::kReport, "Too many splines attempted");
        fio::write_line(channel::kReport, fio::format("(A,I0)", " Maximum allowed is ", kMaxDirectoryEntries));
        return Status::failure("Too many splines attempted");
      }
      const int32_t e = ++setup.options.design_declaration_count;
      code.set_design_entry(e);
      entry = &setup.run.design_declaration[static_cast<std::size_t>(e)];
      *entry = {f0, pp, 2 * (static_cast<int64_t>(n) * points + pp)};
      if ((entry->length + records + 1) / 2 > top) return unformed;
      reversed.assign(point_numbers.begin(), point_numbers.begin() + n_records);
      basis = pp;
      basis_by_column = kind != column_kind::kSpline;
      (void)d;
    }

    // 6. The per-record vector, entry i for record i.
    const int64_t p = entry->length;
    for (int32_t i = 1; i <= n_records; ++i)
      x.ix(p + i) = on_trait ? -1 : reversed[static_cast<std::size_t>(n_records - i)];
    x.map().move_to((p + records + 1) / 2);

    // 7. Listing on the residual-statistics file.
    const int32_t listing = setup.columns.print_control;
    if (n == 0) {
      fio::write_line(channel::kResidualStats, " Variate coded as factor " + name);
      const int64_t last = entry->end;
      std::vector<double> values;
      for (int64_t q = entry->start + 1; q <= last; ++q) values.push_back(x.x(q));
      const bool wide = last - 1 > entry->start && x.x(last) + x.x(last - 1) > 199.0;
      for (std::size_t i = 0; i < values.size(); i += 12) {
        std::vector<fio::Item> items;
        for (std::size_t q = i; q < std::min(values.size(), i + 12); ++q) items.push_back(fio::Item::real(values[q]));
        fio::write_line(channel::kResidualStats,
                        fio::format_items(wide ? "(1X,12F10.1)" : "(1X,F15.5,11F10.5)", items));
      }
    } else if (code.kind() == column_kind::kPolynomial || code.kind() == column_kind::kLegendre) {
      fio::write_line(channel::kResidualStats, " " + name + " has " + std::to_string(n) + " levels");
      code.set_size(n);
      if (listing < 2) list_points(x, f0, points, basis, n, basis_by_column);
    } else if (code.kind() == column_kind::kMdz) {
      code.set_size(sparse_k);
      const int64_t stored = static_cast<int64_t>(x.x(entry->start + points + 1));
      const double cells = static_cast<double>(stored - 2 - 2 * static_cast<int64_t>(points)) / 2.0;
      const double sparsity = sparse_k > 0 ? 100.0 * (1.0 - (cells / points) / sparse_k) : 0.0;
      fio::write_line(channel::kResidualStats,
                      fio::format("(2A,I0,A,F5.1)", name, " has ", sparse_k, " levels. Sparsity%", sparsity));
    } else {
      fio::write_line(channel::kResidualStats,
                      fio::format("(2A,I0,A)", name, " has ", n, " levels.  Z matrix standardized for scale."));
      if (listing < 2) list_points(x, f0, points, basis, n, false);
    }

    // 8. Later terms built on this one.
    resize_dependants(setup, c);
  }
  return Status::success();
}

}  // namespace ostrel
