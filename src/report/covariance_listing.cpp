// aiduus: covariance listings of a two-factor term.
#include "report/covariance_listing.h"

#include <cmath>
#include <string>

#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

constexpr double kTinyVariance = 1e-12;  // floor of a fitted or empirical variance
constexpr double kSmallVariance = 1e-6;  // below: no rescaled row
constexpr int64_t kLargestPlot = 10000;  // sections with more cells are not plotted
constexpr int32_t kExtraLevels = 10;     // l must exceed h by more than this

// The 48-character name followed by its tag.
std::string padded(std::string_view name) {
  // A longer name is cut and a shorter one filled with blanks, so the tag that follows starts in
  // the same column for each term.
  std::string s(name.substr(0, std::min<std::size_t>(48, name.size())));
  s.resize(48, ' ');
  return s;
}

// The residual plots of a two-dimensional section: the report draws them
// where it writes the term's variograms, so nothing is drawn here.
void section_plots(const CovarianceListing&, std::string_view) {}

// Two-dimensional AR, MA or ARMA section with graphics on: the plots and
// no listing.
bool plotted_section(const CovarianceListing& c, int32_t b) {
  if (c.table == nullptr || !c.graphics) return false;
  bool time_series = false;
  // Either of two consecutive records being a time-series form is enough. A number outside the
  // table is passed over, so when b is the last record it is tested alone.
  for (int32_t s : {b, b + 1}) {
    if (s < 1 || s > c.table->count()) continue;
    const int32_t fc = c.table->record(s).form_class();
    time_series = time_series || (fc >= form_class::kAr && fc <= form_class::kArma);
  }
  if (!time_series) return false;
  // The number takes three places after the M, and its leading blanks are then filled: term 7
  // gives MT-7, term 12 gives MT12 and term 123 gives M123.
  std::string title = "  M" + fio::format("(I3)", c.term_index);
  if (title[3] == ' ') title[3] = 'T';
  if (title[4] == ' ') title[4] = '-';
  // The product is formed in 64 bits because two large level counts could overflow 32. A section
  // over the limit still returns true, so the caller writes no listing for it either.
  if (static_cast<int64_t>(c.first_size) * c.second_size <= kLargestPlot) section_plots(c, title);
  return true;
}

// Expects an unstructured matrix stored as a packed lower triangle whose (1,1) element is
// gamma[first], hence the - 1: with first = 5, element (2,1) is gamma[6]. f must hold the
// variances of that same matrix.
void fitted_listing(const CovarianceListing& c, int32_t first, const std::vector<double>& f) {
  const int32_t h = c.first_size;
  fio::write_line(c.channel, "");
  fio::write_line(c.channel,
                  " Covariance \\\\ Variance \\\\ Correlation matrix from " + padded(c.term_name) + "[FITTED]");
  for (int32_t i = 1; i <= h; ++i) {
    std::vector<double> row;
    for (int32_t j = 1; j <= i; ++j) row.push_back(c.scale * c.gamma[first + packed_index(i, j) - 1]);
    // Right of the diagonal come correlations. The scale is in both the covariance and f, so it
    // cancels. The absolute value keeps the root real when a fitted variance is negative.
    for (int32_t j = i + 1; j <= h; ++j)
      row.push_back(c.scale * c.gamma[first + packed_index(j, i) - 1] / std::sqrt(std::fabs(f[at(i)] * f[at(j)])));
    fio::write(c.channel, "(8G10.3)", row);
  }
}

// Divides by the diagonal without a check, relying on empirical_covariance having replaced
// elements that are not positive.
void empirical_listing(const CovarianceListing& c, const std::vector<double>& e) {
  const int32_t h = c.first_size;
  const auto E = [&](int32_t i, int32_t j) { return e[at(packed_index(std::max(i, j), std::min(i, j)))]; };
  fio::write_line(c.channel, "");
  fio::write_line(c.channel,
                  " Covariance \\\\ Variance \\\\ Correlation matrix from " + padded(c.term_name) + "[BLUPS]");
  for (int32_t i = 1; i <= h; ++i) {
    std::vector<double> row;
    for (int32_t j = 1; j <= i; ++j) row.push_back(E(i, j));
    for (int32_t j = i + 1; j <= h; ++j) row.push_back(E(j, i) / std::sqrt(E(i, i) * E(j, j)));
    fio::write(c.channel, "(8G10.3)", row);
  }
}

// f is taken by value because its variances are overwritten by scaling factors as the rows are
// formed.
void rescaled_listing(const CovarianceListing& c, const std::vector<double>& e, std::vector<double> f) {
  const int32_t h = c.first_size;
  fio::write_line(c.channel, "");
  fio::write_line(c.channel, " Rescaled Covariance \\\\ Variance matrix from " + padded(c.term_name));
  for (int32_t i = 1; i <= h; ++i) {
    if (f[at(i)] < kSmallVariance)
      fio::write(c.channel, "(A,I3,A,G14.6,A)", std::string(" NEGATIVE ON DIAGONAL "), i, std::string(" ["), f[at(i)],
                 std::string("] IGNORED"));
    const double eii = e[at(packed_index(i, i))];
    if (eii <= kSmallVariance) continue;
    // The factor must be stored before the row is built, since the diagonal uses it twice: a
    // fitted variance of 4 against an empirical 16 gives 0.5, and 0.5 * 16 * 0.5 = 4.
    f[at(i)] = std::sqrt(std::fabs(f[at(i)]) / eii);
    std::vector<double> row;
    for (int32_t j = 1; j <= i; ++j) row.push_back(f[at(i)] * e[at(packed_index(i, j))] * f[at(j)]);
    fio::write(c.channel, "(6G13.5)", row);
  }
}

}  // namespace

std::vector<double> empirical_covariance(Span1<const double> effects, int32_t h, int32_t l) {
  std::vector<double> e(at(packed_index(h, h)) + 1, 0.0);
  const auto u = [&](int32_t i, int32_t r) { return effects[static_cast<int64_t>(i - 1) * l + r]; };
  for (int32_t i = 1; i <= h; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      double sum = 0.0;
      for (int32_t r = 1; r <= l; ++r) sum += u(i, r) * u(j, r);
      // Needs l of at least 2; aiduus calls only with l above h + 10.
      e[at(packed_index(i, j))] = sum / (l - 1);
    }
  // A zero diagonal comes from a level whose effects are all zero, so its covariances are zero
  // too, and with this floor its correlations print as 0 instead of not-a-number.
  for (int32_t i = 1; i <= h; ++i)
    if (e[at(packed_index(i, i))] <= 0.0) e[at(packed_index(i, i))] = kTinyVariance;
  return e;
}

std::vector<double> fitted_variances(const CovarianceListing& c) {
  const int32_t h = c.first_size, v = c.structure_code;
  // The 1.0 stays for each code or form not handled below, such as 10003 or a missing table.
  std::vector<double> f(at(h) + 1, 1.0);
  f[0] = 0.0;
  // A code below 10000 is itself a parameter number, one variance shared by all h levels.
  if (v < 10000) {
    for (int32_t i = 1; i <= h; ++i) f[at(i)] = c.scale * c.gamma[v];
    return f;
  }
  const int32_t b = v % 10000;
  if (v <= 20000 || c.table == nullptr || b < 1 || b > c.table->count()) return f;
  const StructureRecord r = c.table->record(b);
  const int32_t p = r.first_parameter();
  if (r.form_class() == form_class::kDiag) {
    for (int32_t i = 1; i <= h; ++i) f[at(i)] = c.scale * c.gamma[p + i - 1];
  } else if (r.form_class() == form_class::kUs) {
    for (int32_t i = 1; i <= h; ++i) {
      // The diagonal of a packed triangle is not evenly spaced: with p = 5 the variances of levels
      // 1, 2 and 3 are gamma[5], gamma[7] and gamma[10]. Only values near zero are floored; a
      // clearly negative one is kept, and rescaled_listing reports it.
      const double g = c.scale * c.gamma[p + packed_index(i, i) - 1];
      f[at(i)] = std::fabs(g) <= kTinyVariance ? kTinyVariance : g;
    }
  }
  return f;
}

bool aiduus(const CovarianceListing& c) {
  const int32_t h = c.first_size, l = c.second_size, v = c.structure_code;
  if (h < 2 || v < 2) return false;
  const int32_t b = v % 10000;
  // Tested before anything is written, so a plotted section leaves no lines and returns false.
  if (v / 10000 == 2 && v % 10000 != 0 && plotted_section(c, b)) return false;
  bool written = false;
  if (v / 10000 == 1 && v % 10000 != 0 && c.table != nullptr && b <= c.table->count()) {
    const StructureRecord r = c.table->record(b);
    const std::vector<int32_t> words = {r.dimension(),       r.parameter_count(),       r.form_class(),
                                        r.first_parameter(), r.model_parameter_count(), r.sub_kind()};
    fio::write(c.channel, "(A,10I6)", std::string("KRIGE"), words);
    written = true;
  }
  // With h = 3 the listings need l of at least 14. The KRIGE line may already be out, so the
  // result is whether it was written, not simply false.
  if (l <= h + kExtraLevels) return written;
  const std::vector<double> f = fitted_variances(c);
  // The same conditions under which fitted_variances reads the unstructured diagonal, so f here
  // holds that matrix's variances and not the default 1.0.
  if (v > 20000 && c.table != nullptr && b >= 1 && b <= c.table->count() &&
      c.table->record(b).form_class() == form_class::kUs)
    fitted_listing(c, c.table->record(b).first_parameter(), f);
  const std::vector<double> e = empirical_covariance(c.effects, h, l);
  empirical_listing(c, e);
  rescaled_listing(c, e, f);
  return true;
}

}  // namespace ostrel
