/*
 * Turns data records into the points of the plot. addthedata reads the records one by one, drops
 * those outside the predicted table, finds x, group and panel by matching field values to factor
 * levels, and stores a point with its label and line key. With several traits one record can give
 * several points, and the place of Trait decides how. set_trait_values works that place out
 * beforehand and must run again when the roles change, since gcnt and ccnt enter its column
 * number.
 */
#include "diagnostics/pplot_data.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/pplot_labels.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

bool missing(double v) { return v == kMissing; }

double field_value(const std::vector<double>& record, int32_t field) {
  if (field < 1 || static_cast<std::size_t>(field) >= record.size()) return kMissing;
  return record[static_cast<std::size_t>(field)];
}

// The level position of a record's value of a plotted factor, 0 when no
// level matches.
int32_t matching_level(const PlotFactor& f, double v) {
  // A covariate value may be off by just under 0.0001; other kinds compare the truncated value, so
  // 3.7 matches a level stored as 3.
  for (int32_t k = 1; k <= f.levels(); ++k) {
    const double d = f.data_values[static_cast<std::size_t>(k - 1)];
    if (f.kind == kLabelNone ? std::fabs(d - v) < 0.0001 : d == std::trunc(v)) return k;
  }
  return 0;
}

// The text from field_value_text wins when it is not empty. Otherwise 2.99995 prints as 3, being
// within 0.0001 of it, and 2.5 goes through free_format.
std::string label_text(const PredictPlotInput& in, int32_t field, double v) {
  if (in.field_value_text) {
    std::string t = in.field_value_text(field, v);
    if (!t.empty()) return t;
  }
  const double near = static_cast<double>(nint(v));
  if (std::fabs(v - near) < 0.0001) return std::to_string(nint(v));
  return fio::free_format(v);
}

int32_t trait_count(const PlotState& s) { return static_cast<int32_t>(s.in->response_fields.size()); }

// The record's response of trait t (from 1).
double response(const PlotState& s, const std::vector<double>& record, int32_t t) {
  return field_value(record, s.in->response_fields[static_cast<std::size_t>(t - 1)]);
}

// Whether the record belongs to the predicted table as far as the factors
// that are not drawn say.
bool kept_by_other_factors(const PlotState& s, const std::vector<double>& record) {
  for (const PlotOtherFactor& o : s.in->evaluated) {
    if (o.trait) continue;
    if (std::fabs(field_value(record, o.field) - o.value) > static_cast<double>(0.001f)) return false;
  }
  for (const PlotOtherFactor& o : s.in->averaged) {
    if (o.trait || o.covariate) continue;
    const double v = field_value(record, o.field);
    // The truncated value picks a weight, counting from 1: with weights 0.5, 0 and 0.5, level 2 is
    // dropped for its zero weight and level 4 because it has none.
    const int64_t b = static_cast<int64_t>(std::trunc(v));
    if (missing(v) || b < 1 || b > static_cast<int64_t>(o.weights.size())) return false;
    if (o.weights[static_cast<std::size_t>(b - 1)] < 0.0001) return false;
  }
  return true;
}

// The y of the record's own row; false when it is missing.
bool record_y(const PlotState& s, const std::vector<double>& record, double& y) {
  const int32_t plotted = s.gcnt + s.ccnt + 1;
  if (s.traitColumn <= plotted) {
    y = field_value(record, s.in->response_field);
  } else if (s.evalTrait >= 1) {
    y = response(s, record, s.evalTrait);
  } else {
    // An averaged Trait: the weighted sum over the traits; a record that
    // lacks a response of positive weight has no such sum.
    y = 0.0;
    for (int32_t t = 1; t <= trait_count(s); ++t) {
      const double w = static_cast<double>(s.traitWeights[static_cast<std::size_t>(t - 1)]);
      const double r = response(s, record, t);
      // A zero weight is passed over before the missing test, so such a trait cannot drop the
      // record. Weights 0.25 and 0.75 with responses 4 and 8 give y = 7.
      if (w == 0.0) continue;
      if (missing(r)) return false;
      y += w * r;
    }
    return true;
  }
  return !missing(y);
}

int32_t levels_product(const PlotState& s, int32_t from_column, int32_t to_column) {
  int32_t p = 1;
  for (int32_t c = from_column; c <= to_column; ++c) p *= s.xgc[static_cast<std::size_t>(c - 1)].levels;
  return p;
}

}  // namespace

// Trait is looked for among the drawn columns, then the evaluated, then the averaged factors, and
// the first list that has it decides. With 3 plotted columns and 2 evaluated factors, Trait as the
// first averaged factor gets column 3 + 2 + 1 = 6.
void set_trait_values(PlotState& s) {
  const PredictPlotInput& in = *s.in;
  s.traitColumn = 0;
  s.evalTrait = 0;
  s.traitWeights.clear();
  for (std::size_t c = 0; c < s.xgc.size(); ++c)
    if (s.xgc[c].kind == kLabelTrait) s.traitColumn = static_cast<int32_t>(c + 1);
  if (s.traitColumn > 0) return;
  const int32_t plotted = s.gcnt + s.ccnt + 1;
  for (std::size_t k = 0; k < in.evaluated.size(); ++k) {
    if (!in.evaluated[k].trait) continue;
    s.traitColumn = plotted + static_cast<int32_t>(k + 1);
    s.evalTrait = static_cast<int32_t>(std::trunc(in.evaluated[k].value));
    return;
  }
  for (std::size_t k = 0; k < in.averaged.size(); ++k) {
    if (!in.averaged[k].trait) continue;
    s.traitColumn = plotted + static_cast<int32_t>(in.evaluated.size() + k + 1);
    // One weight per trait is stored, 0 where the list is shorter, because record_y indexes the
    // weights by trait without a check.
    for (int32_t t = 1; t <= trait_count(s); ++t) {
      const std::vector<double>& w = in.averaged[k].weights;
      s.traitWeights.push_back(static_cast<std::size_t>(t) <= w.size()
                                   ? static_cast<double>(static_cast<float>(w[static_cast<std::size_t>(t - 1)]))
                                   : 0.0);
    }
    return;
  }
}

bool makeleveldata(const PlotState& s, const std::vector<double>& record, std::size_t first, std::size_t count,
                   int32_t& index) {
  std::vector<int32_t> places;
  for (std::size_t c = first; c < first + count; ++c) {
    // One record holds the responses of all traits, so Trait takes place 1 here and addthedata
    // shifts the index for the further traits.
    if (static_cast<int32_t>(c + 1) == s.traitColumn) {
      places.push_back(1);
      continue;
    }
    const PlotFactor& f = s.in->factors[static_cast<std::size_t>(s.xgc[c].slot - 1)];
    const int32_t level = matching_level(f, field_value(record, f.field));
    if (level == 0) return false;
    places.push_back(index_place(s, c, level));
  }
  index = combined_index(s, first, count, places);
  return true;
}

void addthedata(PlotState& s) {
  if (!s.addData) return;
  const PredictPlotInput& in = *s.in;
  s.rawData.clear();
  s.lineKeys.clear();
  const int32_t plotted = s.gcnt + s.ccnt + 1;
  std::vector<double> record;
  for (int64_t r = 1; r <= in.record_count; ++r) {
    // Refilling with kMissing keeps a value of the previous record from showing through in a field
    // that read_record leaves alone.
    record.assign(in.field_names.size() + 1, kMissing);
    in.read_record(r, record);
    // With several traits drawn, a missing response costs only its own row, so the record is not
    // dropped here.
    if (trait_count(s) == 1 && missing(field_value(record, in.response_field))) continue;
    if (s.evalTrait >= 1 && missing(response(s, record, s.evalTrait))) continue;
    if (!kept_by_other_factors(s, record)) continue;
    RawPoint p;
    // The x value and the cell of the record; a level no cell has drops it.
    const XgcColumn& xc = s.xgc[0];
    const PlotFactor& xf = in.factors[static_cast<std::size_t>(xc.slot - 1)];
    if (s.traitColumn == 1) {
      p.x = 1.0;
    } else {
      const int32_t level = matching_level(xf, field_value(record, xf.field));
      if (level == 0) continue;
      p.x = xf.cell_values[static_cast<std::size_t>(level - 1)];
    }
    if (s.gcnt > 0 && !makeleveldata(s, record, 1, static_cast<std::size_t>(s.gcnt), p.group)) continue;
    if (s.ccnt > 0 &&
        !makeleveldata(s, record, static_cast<std::size_t>(1 + s.gcnt), static_cast<std::size_t>(s.ccnt), p.panel))
      continue;
    if (s.labelList) {
      for (std::size_t k = 0; k < s.labelFactors.size(); ++k) {
        const int32_t field = s.labelFactors[k];
        packlabel(p.label, label_text(in, field, field_value(record, field)), k == 0);
      }
    }
    if (s.lineList) {
      std::string key;
      for (std::size_t k = 0; k < s.lineFactors.size(); ++k)
        packlabel(key, fio::free_format(static_cast<float>(field_value(record, s.lineFactors[k]))), k == 0);
      // Records with equal values in the line fields share a number; the third distinct key gets
      // 3. The number is taken before push_back, which may invalidate the iterator.
      const auto it = std::find(s.lineKeys.begin(), s.lineKeys.end(), key);
      p.key = static_cast<int32_t>(it - s.lineKeys.begin()) + 1;
      if (it == s.lineKeys.end()) s.lineKeys.push_back(key);
    }
    double y = 0.0;
    if (record_y(s, record, y)) {
      p.y = y;
      s.rawData.push_back(p);
    }
    if (trait_count(s) < 2 || s.traitColumn > plotted) continue;
    // The record's further traits, each a row of its own.
    for (int32_t i = 2; i <= trait_count(s); ++i) {
      const double yi = response(s, record, i);
      if (missing(yi)) continue;
      RawPoint q = p;
      q.y = yi;
      if (s.traitColumn == 1) {
        q.x = static_cast<double>(i);
      } else if (s.traitColumn <= s.gcnt + 1) {
        // The stride is the number of level combinations of the group columns before Trait: with 3
        // levels in column 2 and Trait in column 3, trait 2 of a record in group 1 lands in group
        // 1 + 3 = 4.
        q.group += (i - 1) * levels_product(s, 2, s.traitColumn - 1);
      } else {
        // The same stride among the conditioning columns, which start at gcnt + 2.
        q.panel += (i - 1) * levels_product(s, s.gcnt + 2, s.traitColumn - 1);
      }
      s.rawData.push_back(q);
    }
  }
}

}  // namespace ostrel
