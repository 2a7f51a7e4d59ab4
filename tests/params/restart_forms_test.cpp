// Starting values from a restart-file structure of another form: each
// conversion against the documented formulas.
//
// Reference figures: tests/params/restart_forms_reference.py (numpy), run
// with /usr/bin/python3; the names of its printed lines are the names of
// the expected vectors below.  Constants documented as single precision
// (0.1, 0.8, 0.99, 1e-6, the 1e-4 ramp) are widened the same way there.
#include "params/restart_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "varstruct/structure_record.h"

namespace ostrel {
namespace {

using V = std::vector<double>;

struct Conversion {
  FormOutcome outcome;
  V values;
  StartSettings settings;
};

// Converts `file` (dimension, class, values) onto a current structure of
// the given dimension and class holding `start`.
Conversion convert(int32_t file_dim, int32_t file_class, const V& file_values, int32_t dim, int32_t cls, const V& start,
                   StartSettings settings = {}) {
  Conversion c;
  c.values = start;
  c.settings = settings;
  FileStructure f{file_dim, static_cast<int32_t>(file_values.size()), file_class, file_values};
  CurrentStructure cur{dim, cls, c.values};
  c.outcome = restart_form_values(f, cur, c.settings);
  return c;
}

void expect_near_all(const V& got, const V& want, double tol = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

const V kLoadings = {0.9, 0.6, 0.3};

// Each onto-US conversion: the file form, its values and the packed US.
TEST(RestartForms, OntoUnstructuredMatrices) {
  struct Case {
    const char* what;
    int32_t file_dim, file_class;
    V file;
    V want;  // printed by the reference script under `what`
  };
  const Case cases[] = {
      // A specific variance of -0.1 gives a diagonal of 1e-5.
      {"fa_to_us",
       3,
       form_class::kFa,
       {0.9, 0.6, 0.3, 0.5, -0.1, 0.2},
       {0.5, 0.0012074767078498866, 1e-05, 0.08538149682454624, 0.0002545584412271571, 0.2}},
      {"xfa_to_us", 4, form_class::kXfa, {0.5, 0.4, 0.2, 0.9, 0.6, 0.3}, {1.31, 0.54, 0.76, 0.27, 0.18, 0.29}},
      {"diag_to_us", 3, form_class::kDiag, {1, 4, 9}, {1.0, 1.3333333333333333, 4.0, 1.0, 4.0, 9.0}},
      {"coruh_to_us", 3, form_class::kCorrelation, {0.5, 1, 4, 9}, {1.0, 1.0, 4.0, 1.5, 3.0, 9.0}},
      {"banded_to_us", 3, form_class::kCorrelation, {0.6, 0.2, 1, 4, 9}, {1.0, 1.2, 4.0, 0.6, 3.6, 9.0}},
      {"corgh_to_us", 3, form_class::kCorrelation, {0.1, 0.2, 0.3, 1, 4, 9}, {1.0, 0.2, 4.0, 0.6, 1.8, 9.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Conversion got = convert(c.file_dim, c.file_class, c.file, 3, form_class::kUs, V(6, 7.0));
    EXPECT_TRUE(got.outcome.derived);
    // XFA onto US leaves the continuation's square-root rule alone; the
    // others clear it.
    EXPECT_EQ(got.outcome.clears_square_root, c.file_class != form_class::kXfa);
    expect_near_all(got.values, c.want);
  }
}

TEST(RestartForms, OntoExtendedFactorAnalytic) {
  // DIAG onto one factor: psi halved, loadings sqrt(0.1 w); "!AIP" at least 30.
  Conversion c = convert(4, form_class::kDiag, {1, 2, 3, 4}, 5, form_class::kXfa, V(8, 0.0));
  expect_near_all(c.values,
                  {0.5, 1.0, 1.5, 2.0, 0.3162277683729184, 0.4472135988319589, 0.5477225615860172, 0.6324555367458368});
  EXPECT_EQ(c.settings.aip, 30);
  EXPECT_TRUE(c.outcome.clears_square_root);

  // US onto one factor: the leading eigenvector scaled by the root of its
  // eigenvalue (its sign is free), psi the rest of each variance.
  const V us = {4.0, 2.0, 3.0, 1.0, 0.5, 2.0};
  c = convert(3, form_class::kUs, us, 4, form_class::kXfa, V(6, 0.0));
  const V want = {0.5490566697173489, 1.0160291339595453, 1.5623390022818926,
                  1.8576714807205958, 1.4085350070340654, 0.6615595194070655};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(std::fabs(c.values[i]), want[i], 1e-9) << i;

  // US two factors short: nothing taken, and nothing for a form no rule lists.
  c = convert(2, form_class::kUs, {1, 0.5, 1}, 4, form_class::kXfa, V(6, 3.0));
  EXPECT_FALSE(c.outcome.derived);
  expect_near_all(c.values, V(6, 3.0));
  c = convert(3, form_class::kAr, {0.5}, 4, form_class::kXfa, V(6, 3.0));
  EXPECT_FALSE(c.outcome.derived);
  expect_near_all(c.values, V(6, 3.0));
}

TEST(RestartForms, ExtendedFactorAnalyticRankStep) {
  // One factor more, current values all 1: psi 0.8 w, old loadings 0.99 w,
  // new loadings 0.5 sqrt(0.8 psi) + 1e-6, the third trait (largest share
  // of specific variance) with its sign turned and times 4.
  StartSettings s;
  s.max_iterations = 20;
  Conversion c = convert(4, form_class::kXfa, {0.5, 0.4, 0.2, 0.9, 0.6, 0.3}, 5, form_class::kXfa, V(9, 1.0), s);
  expect_near_all(c.values,
                  {0.4000000059604645, 0.3200000047683716, 0.1600000023841858, 0.8910000085830688, 0.5940000057220459,
                   0.29700000286102296, 0.31622876837291586, 0.2828437145819589, -0.8000040059604544});
  EXPECT_EQ(c.settings.aip, 20);
  EXPECT_EQ(c.settings.ais, 11);  // min(4 p / n = 12, 20 / 2 + 1)
  EXPECT_FALSE(c.outcome.clears_square_root);

  // Four traits with every current specific variance 0: the ramp -1e-4, 0,
  // 1e-4, 2e-4 (single precision), all shares 0, so the first trait's
  // loading is turned: 4e-4.
  s.ais = 2;
  c = convert(5, form_class::kXfa, {1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5}, 6, form_class::kXfa,
              {0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}, s);
  const double ramp = static_cast<double>(1e-4f);
  expect_near_all(c.values, {0, 0, 0, 0, 0.495, 0.495, 0.495, 0.495, 4 * ramp, 0, ramp, 2 * ramp}, 1e-7);
  EXPECT_DOUBLE_EQ(c.values[8], -4.0 * static_cast<double>(-1.0f * 1e-4f));
  EXPECT_EQ(c.settings.ais, 2);  // a value given stays
}

TEST(RestartForms, OntoFactorAnalyticAndCorrelationForms) {
  // FA1 -> FA2: existing loadings and the specific variances move where
  // the current value is not 0 (a loading fixed at 0 stays 0); the new
  // factor's loadings keep theirs; "!AIS" becomes 4.
  Conversion c = convert(3, form_class::kFa, {0.9, 0.6, 0.3, 0.5, 0.4, 0.2}, 3, form_class::kFa,
                         {1, 0, 1, 0.7, 0.8, 0.9, 1, 1, 1});
  expect_near_all(c.values, {0.9, 0, 0.3, 0.7, 0.8, 0.9, 0.5, 0.4, 0.2});
  EXPECT_EQ(c.settings.ais, 4);
  EXPECT_TRUE(c.outcome.clears_square_root);

  // FACV with one factor more: the same transfer.
  c = convert(3, form_class::kFacv, {0.9, 0.6, 0.3, 0.5, 0.4, 0.2}, 3, form_class::kFacv, V(9, 1.0));
  expect_near_all(c.values, {0.9, 0.6, 0.3, 1, 1, 1, 0.5, 0.4, 0.2});
  EXPECT_FALSE(c.outcome.clears_square_root);

  // CORUH onto FA1: loadings sqrt(|r|), specific variances the variances.
  c = convert(3, form_class::kCorrelation, {-0.25, 1, 4, 9}, 3, form_class::kFa, V(6, 0.0));
  expect_near_all(c.values, {0.5, 0.5, 0.5, 1, 4, 9});

  // DIAG onto FA1: specific variances the variances, zero loadings 0.1.
  c = convert(3, form_class::kDiag, {1, 4, 9}, 3, form_class::kFa, {0, 0.3, 0, 5, 5, 5});
  expect_near_all(c.values, {static_cast<double>(0.1f), 0.3, static_cast<double>(0.1f), 1, 4, 9});

  // DIAG onto CORUH: zero correlations 0.1, then the variances.
  c = convert(3, form_class::kDiag, {1, 4, 9}, 3, form_class::kCorrelation, {0, 0, 0, 0});
  expect_near_all(c.values, {static_cast<double>(0.1f), 1, 4, 9});

  // FA2 onto CORGH: loading cross-products by pairs, then psi.
  c = convert(3, form_class::kFa, {0.9, 0.6, 0.3, 0.1, -0.2, 0.4, 0.5, 0.4, 0.2}, 3, form_class::kCorrelation,
              V(6, 0.0));
  expect_near_all(c.values, {0.52, 0.31, 0.1, 0.5, 0.4, 0.2});

  // An FA file onto a CORUH (no rule lists it): nothing, rule still clears.
  c = convert(3, form_class::kFa, {0.9, 0.6, 0.3, 0.5, 0.4, 0.2}, 3, form_class::kCorrelation, V(4, 2.0));
  EXPECT_FALSE(c.outcome.derived);
  EXPECT_TRUE(c.outcome.clears_square_root);
  expect_near_all(c.values, V(4, 2.0));
}

}  // namespace
}  // namespace ostrel
