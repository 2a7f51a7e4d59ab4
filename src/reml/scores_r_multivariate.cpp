// Scores of a multivariate residual with missing values: each record's
// traits share one residual block whose inverse is that of the record's
// missing-value pattern.  Per pattern, T_pat = sum over its records of
// X_r C^-1 X_r' (the records' design rows by trait, missing traits left
// out); E = sum_pat S_pat^-1 T_pat S_pat^-1 then gives the trace parts
// 0.5 tr(dS E) of the trait structure's parameters.
#include <vector>

#include "reml/scores_r_steps.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"

namespace ostrel::scores_r_detail {

namespace {

// The pattern blocks, one packed block of order NTRAIT per pattern.
struct PatternBlocks {
  int32_t traits = 1;
  int64_t size = 1;            // words of one block
  std::vector<double> blocks;  // pattern p at (p - 1) size + 1 ..

  PatternBlocks(int32_t t, int32_t count)
      : traits(t), size(packed_length(t)), blocks(static_cast<std::size_t>(packed_length(t) * count) + 1, 0.0) {}
  double& at(int32_t pattern, int32_t i, int32_t j) {
    return Span1(blocks)[(pattern - 1) * size + packed_index(std::max(i, j), std::min(i, j))];
  }
  std::span<double> block(int32_t pattern) {
    return std::span<double>(blocks).subspan(static_cast<std::size_t>((pattern - 1) * size),
                                             static_cast<std::size_t>(size) + 1);
  }
};

// The section's factor: 1/s, divided by parameter 1 when that is the first
// parameter of the section's structure.
double section_factor(const RScoreArgs& a, const Section& sec) {
  double f = 1.0;
  if (sec.scale != 1.0) f /= sec.scale;
  if (rec(a, sec.table.first_structure).first_parameter() == 1) f /= a.context.gamma[1];
  return f;
}

// The diagonal value of a stored-diagonal known inverse for `record`, or 0
// when the section's structure is not one.
double known_diagonal(const RScoreArgs& a, const Section& sec, int64_t record) {
  const StructureRecord r = rec(a, sec.table.first_structure);
  if (r.form_class() >= 0) return 0.0;
  const SpecialMatrixEntry e = a.context.formed->specials.entry(-r.form_class());
  if (e.kind() != 8) return 0.0;
  return a.context.formed->special_reals[e.real_position() + record - 1];
}

bool present(const RScoreArgs& a, DesignRow& row) { return row.size() >= 1 && row.response() != a.missing; }

// Adds the section's records to the pattern blocks.
void accumulate(RScoreArgs& a, const Section& sec, PatternBlocks& pb, RowList& l) {
  const int32_t t = a.traits;
  const double f = section_factor(a, sec);
  DesignRows& d = *a.design;
  for (int64_t k = 1; k <= sec.table.rows; ++k) {
    const int64_t row = sec.first_row + k;
    const auto trait = static_cast<int32_t>((row - 1) % t + 1);
    const int64_t record = (row - 1) / t + 1;
    DesignRow r = d.row(row);
    if (!present(a, r)) continue;
    if (trait == 1) l.clear();
    else l.reset_values();
    for_each_entry(a, row, [&](int32_t e, double v) { l.add(e, v); });
    inverse_times(a, l);
    const double diagonal = known_diagonal(a, sec, record);
    const double w = weight_root(a, row);
    const double scale = f * (diagonal != 0.0 ? diagonal : (a.weight_roots.empty() ? 1.0 : w * w));
    for (int32_t e : l.list) l.a[e] *= scale;
    const int32_t pattern = a.record_patterns[record];
    for (int32_t other = 1; other <= trait; ++other) {
      DesignRow ru = d.row(row - trait + other);
      if (!present(a, ru)) continue;
      double sum = 0.0;
      for_each_entry(a, row - trait + other, [&](int32_t e, double v) { sum += l.a[e] * v; });
      pb.at(pattern, trait, other) += sum;
    }
  }
}

// The scores of one section from its patterns' blocks.
int32_t score_section(RScoreArgs& a, const Section& sec, PatternBlocks& pb, int32_t& error) {
  const int32_t t = a.traits;
  const int32_t traits_structure = sec.table.first_structure + 1;
  std::vector<double> e_words(static_cast<std::size_t>(pb.size) + 1, 0.0);
  const Span1 e(e_words);
  double trace = 0.0;
  for (int32_t p = 1; p <= a.pattern_count; ++p) {
    if (a.patterns[p].structure_and_count / kPatternStructureFactor != traits_structure) continue;
    const Sandwich s{pb.block(p), t, traits_structure, a.patterns[p].inverse, e};
    if (q7vscm(a.context, s, trace, error) != 0) return 1;
  }
  for (int32_t i = 1; i <= t; ++i) e[packed_index(i, i)] *= 0.5;
  const int32_t q = rec(a, traits_structure).first_parameter();
  const double s = sec.scale;
  for (int64_t k = 0; q > 0 && k < pb.size; ++k)
    add_score(a, static_cast<int32_t>(q + k), (e[k + 1] - 0.5 * a.context.traces[q + k]) / s);
  const double count = a.correction != 0.0 ? t * a.record_count + a.correction : static_cast<double>(sec.table.rows);
  add_score(a, sec.table.scale_parameter, (trace - count) * 0.5 / s);
  return 0;
}

}  // namespace

void multivariate(RScoreArgs& a, int32_t& error) {
  PatternBlocks pb(a.traits, a.pattern_count);
  RowList l(a.context.inverse->neq);
  std::vector<Section> sections;
  int64_t first_row = 0;
  for (std::size_t j = 1; j < a.sections.size(); ++j) {
    const ScoreSection& t = a.sections[j];
    sections.push_back(Section{t, first_row, a.context.gamma[t.scale_parameter]});
    first_row += t.rows;
  }
  if (error > 0) return;
  for (const Section& sec : sections) {
    accumulate(a, sec, pb, l);
    l.clear();
  }
  for (const Section& sec : sections)
    if (score_section(a, sec, pb, error) != 0) return;
}

}  // namespace ostrel::scores_r_detail
