// The set-up of one iteration: the equation table, the missing-value
// patterns, the live parameters, LENWK, the work areas, the known
// variances, the denominator-df matrix and the quadrature block.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "reml/iteration_steps.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/span1.h"

namespace ostrel {

// Clears elements 1 to n and does nothing when n is zero or negative.
void q7vzro(Span1<double> a, int32_t n) {
  for (int32_t k = 1; k <= n; ++k) a[k] = 0.0;
}

// The same clearing with a 64-bit count, for areas whose length may exceed an int32_t.
void q7vzr8(Span1<double> a, int64_t n) {
  for (int64_t k = 1; k <= n; ++k) a[k] = 0.0;
}

// Equation 1 belongs to no term, and the terms follow in sequence. Sizes 3 and 2 give equations 2
// to 4 the code 1 and equations 5 and 6 the code 2, or -2 if the second term is coded -999. The
// order starts as the identity, and the table needs one entry more than the sum of the sizes.
void q7vmor(int32_t term_count, Span1<const int32_t> term_sizes, EquationTable table, Span1<const int32_t> term_codes) {
  table.term_code(1) = 0;
  table.order(1) = 1;
  int64_t e = 1;
  for (int32_t t = 1; t <= term_count; ++t) {
    const int32_t code = term_codes[t] == -999 ? -t : t;
    for (int32_t k = 1; k <= term_sizes[t]; ++k) {
      ++e;
      table.term_code(e) = code;
      table.order(e) = static_cast<int32_t>(e);
    }
  }
}

namespace {

// The pattern code of record r: bit (traits - t) set when trait t is present.
int32_t record_code(const PatternArgs& a, int64_t r) {
  // With three traits of which the first and third are present, the code is 4 + 1 = 5. A record
  // with nothing present keeps 0, which q7vemv treats as having no pattern.
  int32_t code = 0;
  const int64_t n = static_cast<int64_t>(a.index.size()) - 1;
  for (int32_t t = 1; t <= a.traits; ++t) {
    const int64_t k = (r - 1) * a.traits + t;
    if (k > n) continue;  // a short last record: the traits beyond the section are missing
    if (a.values[a.index[k]] != a.missing) code |= 1 << (a.traits - t);
  }
  return code;
}

// The text of the count overflow: the section as one digit, or its number.
std::string overflow_text(int32_t section) {
  std::string t = "Overflow count of similar MV records in section ";
  if (section <= 9) return t + static_cast<char>(48 + section);
  return t + std::to_string(section);
}

}  // namespace

// Numbers the distinct combinations of present traits and gives each record its pattern number.
// Slot 0 of the list is a dummy, so a.count stays equal to the list size less one. With fewer than
// two traits or no section, the list holds just the dummy and record_patterns is left alone.
int32_t q7vemv(PatternArgs& a) {
  a.count = 0;
  a.overflow_section = 0;
  std::vector<ResidualPattern>& patterns = *a.patterns;
  patterns.assign(1, ResidualPattern{});
  const int32_t sections = static_cast<int32_t>(a.sections.size()) - 1;
  if (a.traits < 2 || sections < 1) return 0;
  int64_t record = 0;
  for (int32_t s = 1; s <= sections; ++s) {
    const IterationSection& sec = a.sections[s];
    // Rounds up, so 10 values on 3 traits make 4 records, the last one short.
    const int64_t records = (sec.values + a.traits - 1) / a.traits;
    // The search starts at the section's own first pattern, so the same combination in two
    // sections gets two entries, each with its own structure number.
    const int32_t first_of_section = a.count + 1;
    // One word packs structure and count: structure 4 starts it at 5 times the factor, and each
    // record adds 1.
    const int64_t base = static_cast<int64_t>(sec.structure + 1) * kPatternStructureFactor;
    for (int64_t k = 1; k <= records; ++k) {
      ++record;
      const int32_t code = record_code(a, record);
      int32_t found = 0;
      if (code != 0) {
        for (int32_t q = first_of_section; q <= a.count && found == 0; ++q)
          if (Span1(patterns)[q].present == code) found = q;
        if (found == 0) {
          patterns.push_back(ResidualPattern{code, base, FormedObject{}});
          found = ++a.count;
        }
        // The record count lives below 10^7 in the packed word: a further
        // record would change the structure number above it.
        int64_t& counted = Span1(patterns)[found].structure_and_count;
        // The test precedes the increment, so the count cannot pass the limit. On overflow the
        // records before this one have their numbers, but this one and those after it do not.
        if (counted - base >= a.count_limit) {
          a.overflow_section = s;
          q7verror(overflow_text(s), 3);
          return 1;
        }
        ++counted;
      }
      a.record_patterns[record] = found;
    }
  }
  return 0;
}

// Adds up one source value per record into the sum of its pattern. With stride 3 the values read
// are 1, 4, 7 and so on; records with pattern 0 are passed over. The sums are cleared first, so
// nothing carries over from an earlier call.
void q7vemc(Span1<const int32_t> record_patterns, int64_t records, Span1<const double> source, int64_t stride,
            Span1<double> sums, int32_t count) {
  q7vzro(sums, count);
  for (int64_t i = 1; i <= records; ++i) {
    const int32_t p = record_patterns[i];
    if (p > 0) sums[p] += source[1 + (i - 1) * stride];
  }
}

int64_t iteration_lenwk(int32_t live_count, int64_t nval, int32_t neq, StructureTable structures) {
  int64_t m = 0;
  for (int32_t s = 1; s <= structures.count(); ++s) {
    // Only structures with parameters and a positive form class count here; those that refer to a
    // special matrix have a negative class and are left out.
    const StructureRecord r = structures.record(s);
    if (r.parameter_count() > 0 && r.form_class() > 0) m = std::max<int64_t>(m, r.dimension());
  }
  // Below order 1000 room is made for a whole triangle, 20100 words for order 200; from 1000 up
  // only one row is allowed for.
  const int64_t mp = m < 1000 ? m * (m + 1) / 2 : m;
  const int64_t l = live_count;
  // The floor of 5100 governs small models: 10 live parameters need only 65, while 100 need 5150
  // and exceed it.
  return std::max({int64_t{5100}, l * (l + 3) / 2, nval, static_cast<int64_t>(neq), mp});
}

// Builds two maps that are inverse to each other, from parameter to live position and back, with 0
// for no entry. It also writes to p, since the scale parameter it picks may have its constraint
// changed.
LiveParameters find_live_parameters(const IterationModel& model, IterationParameters& p, double missing) {
  LiveParameters live;
  const int32_t ngam = model.ngam;
  if (model.section_count() >= 2) {
    // With several sections, the first term parameter of type 0 whose gamma is zero becomes the
    // scale, and the search stops there.
    for (int32_t k = 1; k <= std::min(model.term_count, ngam) && live.scale == 0; ++k)
      if (p.type[k] == 0 && p.gamma[k] == 0.0) {
        p.constraint[k] = 5;
        live.scale = k;
      }
  }
  // Without such a term, the variance parameter of the first section serves as the scale.
  if (live.scale == 0 && model.section_count() >= 1) live.scale = model.section(1).variance_parameter;
  live.position_of.assign(static_cast<std::size_t>(ngam) + 1, 0);
  live.parameter_at.assign(static_cast<std::size_t>(ngam) + 1, 0);
  const Span1 position_of(live.position_of);
  const Span1 parameter_at(live.parameter_at);
  for (int32_t k = 1; k <= ngam; ++k) {
    const double g = p.gamma[k];
    // A missing gamma is never live, not even that of the scale parameter.
    if (g == missing) continue;
    // A zero gamma drops out only for a term other than the scale. With three terms, gammas 0.5,
    // 0, 0 and scale 3, parameters 1 and 3 get positions 1 and 2, and parameter 2 keeps 0.
    if (g != 0.0 || k > model.term_count || k == live.scale) {
      position_of[k] = ++live.count;
      parameter_at[live.count] = k;
    }
  }
  return live;
}

namespace iteration_detail {

// Work space is handed out from the top downwards. With work_top at 1001, taking 100 words returns
// 901 and covers 901 to 1000. On a shortage it returns 0, sets error 6 and leaves work_top as it
// was.
int64_t Step::take(int64_t n) {
  if (n < 0 || p.work_top - n <= a.space.free_start) {
    a.error = 6;
    return 0;
  }
  p.work_top -= n;
  return p.work_top;
}

bool carve_persistent_areas(Step& s) {
  IterationModel& m = s.a.model;
  // This resets the top of the work space, so it must run before the other steps that call take; a
  // later call would hand out their words again.
  s.p.work_top = s.a.space.free_top + 1;
  const int64_t table = s.take(m.neq);
  if (table == 0) return false;
  s.p.table = EquationTable{integer_area(s.ws(), table, m.neq)};
  if (m.traits >= 2) {
    const int64_t records = m.nval / m.traits;
    const int64_t at = s.take(words_for_integers(records) + 1);
    if (at == 0) return false;
    // The position is kept because later iterations read the record numbers from there without
    // forming them again.
    s.kept.pattern_position = at;
  }
  return true;
}

namespace {

// A failed take gives an empty span and leaves the error set, so callers can make several requests
// and test once.
std::span<double> doubles(Step& s, int64_t n) {
  const int64_t at = s.take(n + 1);
  return at == 0 ? std::span<double>{} : real_area(s.ws(), at + 1, n);
}
std::span<int32_t> integers(Step& s, int64_t n) {
  const int64_t at = s.take(words_for_integers(n) + 1);
  return at == 0 ? std::span<int32_t>{} : integer_area(s.ws(), at + 1, words_for_integers(n));
}
ProductRow product_row(Step& s, int64_t n) { return ProductRow{integers(s, n), doubles(s, n), 0}; }

}  // namespace

bool carve_work_vectors(Step& s) {
  const int64_t n = s.p.lenwk;
  const int64_t neq = s.a.model.neq;
  WorkVectors& w = s.w;
  // The data part and the block part both receive this same product work, so neither can rely on
  // its contents while the other is using it.
  const ProductWork product{doubles(s, n), integers(s, n), integers(s, n), doubles(s, n), integers(s, n)};
  w.data = DataPartWork{doubles(s, neq), integers(s, neq), integers(s, neq), doubles(s, n), product, product_row(s, n)};
  w.blocks = BlockWork{product, product_row(s, n), product_row(s, n), product_row(s, n)};
  w.wv_row = WvRowWork{doubles(s, n), integers(s, n), integers(s, n)};
  w.absorb_work = doubles(s, neq);
  w.imputed = doubles(s, neq);
  w.e = doubles(s, neq);
  w.f = doubles(s, neq);
  w.mask = doubles(s, s.a.model.traits);
  // This single test covers all the requests above, and it must come before the fills.
  if (s.a.error != 0) return false;
  // The forming routines expect their accumulators clear.
  std::fill(w.data.dense.begin(), w.data.dense.end(), 0.0);
  std::fill(w.data.flags.begin(), w.data.flags.end(), 0);
  std::fill(product.component_values.begin(), product.component_values.end(), 0.0);
  return true;
}

bool build_patterns(Step& s) {
  IterationModel& m = s.a.model;
  // A single trait, or a residual with one trait, needs no patterns.
  if (m.traits < 2 || m.residual_traits == 1) {
    s.a.results.pattern_count = 0;
    return true;
  }
  const int64_t records = m.nval / m.traits;
  std::span<int32_t> record_patterns = integer_area(s.ws(), s.kept.pattern_position, words_for_integers(records) + 1);
  // The patterns are formed once and then reused, as are the record numbers in the workspace.
  if (s.a.iteration == 1 || s.kept.patterns.empty()) {
    PatternArgs pa;
    pa.values = s.a.data.values;
    pa.index = s.a.data.index;
    pa.traits = m.traits;
    pa.sections = m.sections;
    pa.missing = s.a.data.missing;
    pa.patterns = &s.kept.patterns;
    pa.record_patterns = record_patterns;
    if (q7vemv(pa) != 0) return s.fail(iteration_error::kPatternOverflow);
  }
  s.a.results.pattern_count = static_cast<int32_t>(s.kept.patterns.size()) - 1;
  const int32_t count = s.a.results.pattern_count;
  if (count > 0 && s.take(3 * static_cast<int64_t>(count)) == 0) return false;
  s.pattern_sums.assign(static_cast<std::size_t>(count) + 1, 0.0);
  // The option is both switch and address: a positive value is the position of the known
  // variances. Stepping by the number of traits picks the value of the first trait in each record.
  const int32_t known = s.opt(iteration_option::kKnownVariances);
  if (known > 0 && count > 0)
    q7vemc(record_patterns, records, real_area(s.ws(), known, m.nval), m.traits, s.pattern_sums, count);
  return true;
}

bool known_variances(Step& s) {
  const int32_t at = s.opt(iteration_option::kKnownVariances);
  s.p.known_log_sum = 0.0;
  s.p.known_sum = 0.0;
  s.p.non_positive_known = 0;
  s.p.known_roots.clear();
  // The sums and roots are reset before this return, so a job without known variances sees zeros.
  if (at <= 0 || s.a.formation.specials.count() < 1) return true;
  const SpecialMatrixEntry first = s.a.formation.specials.entry(1);
  const int32_t d = first.order();
  // Here the list holds one plain variance per row. Variances 4 and 9 give a sum of 13, and the
  // logs of their roots give 0.693 + 1.099 = 1.792.
  if (first.fifth_word() < 2) {
    if (s.take(s.a.model.nval) == 0) return false;
    s.p.known_roots.assign(static_cast<std::size_t>(std::max<int64_t>(d, s.a.model.nval)) + 1, 0.0);
    const Span1 roots(s.p.known_roots);
    for (int32_t i = 1; i <= d; ++i) {
      const double v = s.x(at + i - 1);
      s.p.known_sum += v;
      if (v > 0.0) {
        roots[i] = std::sqrt(v);
        s.p.known_log_sum += std::log(std::sqrt(v));
      } else {
        // A value that is not positive keeps a root of 0 and adds no log, but it has already
        // entered known_sum.
        ++s.p.non_positive_known;
      }
    }
    return true;
  }
  // Here one leading value is followed by pairs, and the square of the first of each pair comes
  // off the second. With d = 3 and the values 5, 2, 10, 1, 4 the sum is 5 + (10 - 4) + (4 - 1) =
  // 14.
  s.p.known_sum = s.x(at);
  for (int32_t i = 1; i < d; ++i) {
    const double v = s.x(at + 2 * i - 1);
    s.p.known_sum += s.x(at + 2 * i) - v * v;
  }
  StructureTable table = s.a.model.structures();
  if (table.count() >= 2) {
    const StructureRecord second = table.record(2);
    // An unstructured second structure of matching size has its parameters held fixed, which is
    // what constraint 4 means.
    if (second.dimension() == first.fifth_word() && second.form_class() == form_class::kUs)
      for (int32_t k = 0; k < second.parameter_count(); ++k)
        s.a.parameters.constraint[second.first_parameter() + k] = 4;
  }
  return true;
}

bool denominator_df_matrix(Step& s) {
  int32_t& option = s.opt(iteration_option::kAlgebraicDdf);
  s.ddf.clear();
  if (option <= 0) return true;
  const IterationModel& m = s.a.model;
  // The order is the number of equations, plus the number of values if there are several
  // components or sections, or if the residual structure has parameters.
  int64_t r = m.neq;
  if (m.components > 1 || m.section_count() > 1) {
    r += m.nval;
  } else if (m.section_count() == 1) {
    StructureTable table = s.a.model.structures();
    const int32_t st = m.section(1).structure;
    if (st >= 1 && st <= table.count() && table.record(st).parameter_count() > 0) r += m.nval;
  }
  bool held = false;
  // The limit bounds the triangle: order 9999 already takes 49,995,000 doubles, about 400 MB.
  if (r < 10000) {
    try {
      s.ddf.assign(static_cast<std::size_t>(r * (r + 1) / 2) + 1, 0.0);
      held = true;
    } catch (const std::bad_alloc&) {
      const int32_t channel = s.p.channel;
      if (s.opt(iteration_option::kProgressLetters) != 0) {
        fio::write_line(channel, " Failed to allocate workspace for calculation of Denominator ");
        fio::write_line(channel,
                        "        Degrees of Freedom by algebraic derivatives. " + std::to_string(r * (r + 1) / 2));
      }
    }
  }
  if (!held) {
    // Too large an order or a failed allocation turns the option off in both places and the job
    // goes on; absorb skips the derivative pass when s.ddf is empty.
    option = 0;
    s.a.options[iteration_option::kAlgebraicDdf] = 0;
    q7verror("Failed to allocated Space for DDF calcs", 2);
  }
  return true;
}

bool quadrature_block(Step& s) {
  const int32_t at = s.opt(iteration_option::kQuadratureBlock);
  if (at <= 0) return true;
  const int64_t size = s.a.model.term_count >= 1 ? s.a.model.term_sizes[1] : 0;
  // This is the triangle of order size + 1, so a first term of 6 levels, the largest accepted,
  // gives 28 values. They overwrite the leading dense values, hence the check against nt.
  const int64_t n = (size + 1) * (size + 2) / 2;
  if (size > 6 || n > s.p.store.nt) return s.fail(iteration_error::kQuadrature);
  for (int64_t k = 1; k <= n; ++k) s.p.store.val[k] = s.x(at + k - 1);
  return true;
}

}  // namespace iteration_detail

std::span<const int32_t> record_pattern_numbers(Workspace& ws, const Iteration& kept, int64_t records) {
  // An empty span tells the caller that no patterns have been formed, as happens with a single
  // trait.
  if (kept.pattern_position < 1 || kept.patterns.empty()) return {};
  return iteration_detail::integer_area(ws, kept.pattern_position, iteration_detail::words_for_integers(records) + 1);
}

}  // namespace ostrel
