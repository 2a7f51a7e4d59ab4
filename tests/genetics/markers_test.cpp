// Marker files read by getmarkers and their genomic relationship matrix
// formed and inverted by gblupgiv: the matrix of the 50 x 500 fixture with
// the documented defaults and qualifiers equals the numpy references of
// tests/genetics/make_marker_reference.py to 1e-10, its inverse equals
// numpy's; the singular centred matrix stops without "!NSD" and gives a
// generalised inverse with it; the line words, the mean classes, the
// row forms (digit strings, commas, -1/0/1) and the saved inverse's name
// and contents.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "genetics/gblupgiv.h"
#include "genetics/getmarkers.h"
#include "genetics/grm_form.h"
#include "genetics/marker_effects.h"
#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/workspace.h"
#include "support/dense_gram.h"
#include "support/report_folder_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::Dense;

std::vector<double> packed_file(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/markers/" + name);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

class Markers : public testing_support::ReportFolderTest {
 protected:
  Markers() : ReportFolderTest(1000000, "ostrel-mkr") {}
  void SetUp() override {
    ReportFolderTest::SetUp();
    markercommon.reset();
    q7verror("", 0);
  }
  void TearDown() override {
    ReportFolderTest::TearDown();
    markercommon.reset();
  }

  // Reads `line` (its file named first, under `file`) at word 300.
  int32_t read(const std::string& line, const std::string& file) {
    alpha.jobline.assign(line);
    workin.line_length = static_cast<int32_t>(line.size()) + 1;  // as the line reader leaves it
    GetmarkersArgs a;
    a.name = file;
    a.job_base = path("job");
    a.position = 300;
    a.free_words = ws_.lenx() - 300 + 1;
    // The option reader takes the line from the global blocks, so the
    // reader is given them too.
    GetmarkersState state{alpha, markercommon, facode, reord, run_job_reader(test_run_state())};
    const int32_t rc = getmarkers(ws_, state, a);
    record_ = a.record;
    next_ = a.position;
    markercommon.relationship_number = 1;
    return rc;
  }
  int32_t invert() {
    GblupgivArgs g;
    g.lenx = ws_.lenx();
    g.job_base = path("job");
    g.channel = 14;
    return gblupgiv(ws_, markercommon, g);
  }
  // G formed from what the reader left: store, weights, centres.
  std::vector<double> formed() {
    const markercommon_t& mc = markercommon;
    const MarkerLayout l = mc.layout();
    std::vector<double> g(static_cast<std::size_t>(packed_length(l.genotypes)));
    form_grm(l, std::span<const int32_t>(&ws_.ix(mc.marker_area), static_cast<std::size_t>(l.store_words())),
             std::span<const double>(&ws_.x(mc.weights_start), static_cast<std::size_t>(l.markers)),
             std::span<const double>(&ws_.x(mc.centres_start), static_cast<std::size_t>(l.markers)), mc.ridge, g);
    return g;
  }
  std::vector<double> matrix(int64_t n) {
    std::vector<double> g(static_cast<std::size_t>(packed_length(n)));
    for (std::size_t k = 0; k < g.size(); ++k) g[k] = ws_.x(markercommon.matrix_slot + 1 + static_cast<int64_t>(k));
    return g;
  }
  static void expect_packed_near(const std::vector<double>& got, const std::vector<double>& want, double rel,
                                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k)
      ASSERT_NEAR(got[k], want[k], rel * std::max(1.0, std::fabs(want[k]))) << what << " element " << k;
  }

  std::array<int32_t, 5> record_{};
  int64_t next_ = 0;
};

const std::string kFixture = std::string(OSTREL_TEST_DATA) + "/markers/markers.grr";

TEST_F(Markers, MatrixEqualsNumpyWithTheDocumentedDefaultsAndQualifiers) {
  struct Case {
    const char* qualifiers;
    const char* reference;
  };
  for (const Case c : {Case{"", "grm_plain.txt"}, Case{" !CEN", "grm_cen.txt"}, Case{" !GSC 2.5", "grm_gsc.txt"},
                       Case{" !RT", "grm_rt.txt"}}) {
    markercommon.reset();
    ASSERT_EQ(read("markers.grr" + std::string(c.qualifiers), kFixture), 0) << c.qualifiers << report();
    EXPECT_EQ(markercommon.genotypes, 50);
    EXPECT_EQ(markercommon.marker_count, 500);
    EXPECT_EQ(markercommon.labels.front(), "snp1");
    EXPECT_EQ(markercommon.labels.back(), "snp500");
    expect_packed_near(formed(), packed_file(c.reference), 1e-10, c.qualifiers);
  }
  const std::string r = report();
  EXPECT_NE(r.find(" Notice: Markers coded 9 treated as missing."), std::string::npos) << r;
  // Named once per read: four reads.
  std::size_t count = 0;
  for (std::size_t k = r.find("coded 9 treated"); k != std::string::npos; k = r.find("coded 9 treated", k + 1)) ++count;
  EXPECT_EQ(count, 4u);
  EXPECT_NE(r.find("814 missing Regressor values ("), std::string::npos) << r;
  EXPECT_NE(r.find(" Marker data [0/1/2] for 50 genotypes and 500 markers read from "), std::string::npos) << r;
  EXPECT_NE(r.find(" Regressors centered at their respective means"), std::string::npos) << r;
}

TEST_F(Markers, InverseEqualsNumpysAndTheRecordPointsAtIt) {
  ASSERT_EQ(read("markers.grr", kFixture), 0) << report();
  EXPECT_EQ(record_[0], 50);
  EXPECT_EQ(record_[1], 9);
  EXPECT_EQ(record_[2], record_[3] + 1);
  EXPECT_EQ(record_[3], markercommon.matrix_slot);
  // Room for four triangles of order n + "!NSD" (0 here) behind the slot.
  EXPECT_EQ(next_, markercommon.matrix_slot + 1 + 2 * 50 * 51);
  ASSERT_EQ(invert(), 0) << report();
  EXPECT_EQ(markercommon.singular_rows, 0);
  expect_packed_near(matrix(50), packed_file("inv_plain.txt"), 1e-9, "inverse");
}

// The first 20 markers ("!MA 20") give a matrix of rank 20 for 50
// genotypes: without "!NSD" the job stops with the documented lines; with
// "!NSD 30" the augmented inverse has 30 extra rows and its leading block
// is a generalised inverse (G Gi G = G).
TEST_F(Markers, SingularMatrixNeedsNsd) {
  markercommon.marker_count = 20;  // "!MA 20", read by the job driver
  ASSERT_EQ(read("markers.grr", kFixture), 0) << report();
  EXPECT_EQ(invert(), 1);
  EXPECT_NE(report().find("Specify !NSD 30 on .grr line to allow Ostrel to proeed using Singular GRM"),
            std::string::npos)
      << report();
  EXPECT_NE(report().find(" Notice: The GRM matrix will always be singular"), std::string::npos);

  markercommon.reset();
  markercommon.marker_count = 20;
  ASSERT_EQ(read("markers.grr !NSD 30", kFixture), 0) << report();
  EXPECT_EQ(markercommon.marker_count, 20);
  const std::vector<double> g = formed();
  ASSERT_EQ(invert(), 0) << report();
  EXPECT_EQ(markercommon.singular_rows, 30);
  EXPECT_EQ(ws_.ix(5 * 1 + 1), 80);  // the order word of the record: n + 30 rows
  const std::vector<double> gi = matrix(50);
  Dense a(50, std::vector<double>(50)), b(50, std::vector<double>(50));
  for (int i = 1; i <= 50; ++i)
    for (int j = 1; j <= i; ++j) {
      a[i - 1][j - 1] = a[j - 1][i - 1] = g[packed_index(i, j) - 1];
      b[i - 1][j - 1] = b[j - 1][i - 1] = gi[packed_index(i, j) - 1];
    }
  const Dense aga = testing_support::product(testing_support::product(a, b), a);
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j < 50; ++j) ASSERT_NEAR(aga[i][j], a[i][j], 1e-8) << i << "," << j;
  EXPECT_NE(report().find(" Notice: 30 singularities in GRR based GRM!"), std::string::npos) << report();
}

// Small files of each row form give the same store.
TEST_F(Markers, RowFormsAndCodings) {
  struct Case {
    const char* line;
    const char* body;
    int32_t bits;
    std::vector<double> measured;  // genotype-major, 2 x 3
  };
  const std::vector<Case> cases{
      // Digit strings without separators, no label line, the count on the line.
      {"d.grr GID 3 !NOH", "1 012\n2 2?1\n", 8, {0, 1, 2, 2, 1, 1}},
      // Commas, an empty field as missing, text labels.
      {"c.grr", "id,a,b,c\n7,0,,2\n8,2,1,1\n", 8, {0, 1, 2, 2, 1, 1}},
      // -1/0/1 in the first row: range -1..1, coded 0, 100, 200.
      {"n.grr", "id m1 m2 m3\n1 -1 0 1\n2 1 1 -1\n", 8, {0, 1, 2, 2, 2, 0}},
      // 2-bit codes; 3 is outside the range and missing.
      {"p.grr !PRE 2", "id m1 m2 m3\n1 0 3 2\n2 2 1 1\n", 2, {0, 1, 2, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    markercommon.reset();
    const std::string file = std::string(c.line).substr(0, std::string(c.line).find(' '));
    std::ofstream(path(file)) << c.body;
    ASSERT_EQ(read(c.line, path(file)), 0) << c.line << report();
    const markercommon_t& mc = markercommon;
    ASSERT_EQ(mc.genotypes, 2) << c.line;
    ASSERT_EQ(mc.marker_count, 3) << c.line;
    EXPECT_EQ(mc.bits, c.bits) << c.line;
    const MarkerLayout l = mc.layout();
    const std::span<const int32_t> store(&ws_.ix(mc.marker_area), static_cast<std::size_t>(l.store_words()));
    for (int64_t i = 1; i <= 2; ++i)
      for (int64_t j = 1; j <= 3; ++j)
        EXPECT_NEAR(marker_measure(l, store, i, j), c.measured[static_cast<std::size_t>(3 * (i - 1) + j - 1)], 1e-6)
            << c.line << " " << i << "," << j;
  }
}

TEST_F(Markers, LineWordsAndFailures) {
  const MarkerLineWords w = marker_line_words("  animal Snp_name 500 !CEN");
  EXPECT_EQ(w.identity_heading, "animal");
  EXPECT_EQ(w.marker_heading, "Snp_name");
  EXPECT_EQ(w.count, 500);
  EXPECT_TRUE(marker_line_words(" 500 animal").error);

  ASSERT_EQ(read("absent.grr", path("absent.grr")), 1);
  EXPECT_NE(report().find(" Failed to open GRR file "), std::string::npos);
  std::ofstream(path("x.grr")) << "id a b\n1 0 1\n";
  EXPECT_EQ(read("x.grr 12x", path("x.grr")), 1);
  EXPECT_NE(report().find(" Error at ?? in x.grr ??12x"), std::string::npos) << report();
}

// Malformed files end the read with a message or read what they hold;
// none reads or writes outside the store (the sanitizers watch).
TEST_F(Markers, MalformedFilesAreReadSafely) {
  struct Case {
    std::string body;
    int32_t status;
  };
  const std::vector<Case> cases{
      {"", 1},                                        // no label line
      {"GID\n", 1},                                   // a label line without a separator
      {"GID a b\n", 1},                               // labels but no rows
      {"GID a b\n1\n", 1},                            // a row cut short: the file ends inside it
      {"GID a b\n1 0 1\n2 x 1e999\n", 0},             // unreadable values are missing
      {"GID a b\n1 0 1 2 2 2 2\n2 0 1\n", 0},         // extra fields
      {"GID a b\n1 5 7\n2 9 8\n", 0},                 // every value missing: means 0
      {"GID 1 2 0 3\n1 0 1\n", 0},                    // integer labels end at the first below 1
      {std::string("GID a b\n1 \0\xff 1\n", 15), 0},  // bytes that are no number
  };
  for (const Case& c : cases) {
    markercommon.reset();
    std::ofstream(path("bad.grr"), std::ios::binary) << c.body;
    EXPECT_EQ(read("bad.grr", path("bad.grr")), c.status) << c.body << report();
    if (c.status == 0) {
      EXPECT_GE(markercommon.genotypes, 1);
      EXPECT_GE(markercommon.marker_count, 1);
    }
  }
}

// Means of 0, 1.999 and 2 fall into classes 1, 200 and 200: never past the
// 200 classes of the histogram.
TEST(MarkerMeans, ClassesStayWithinTheHistogram) {
  EXPECT_EQ(marker_mean_class(0.0), 1);
  EXPECT_EQ(marker_mean_class(0.999), 100);
  EXPECT_EQ(marker_mean_class(1.999), 200);
  EXPECT_EQ(marker_mean_class(2.0), 200);
}

TEST_F(Markers, SavedInverseIsNamedAfterTheJobAndTheMarkerFile) {
  EXPECT_EQ(grm_inverse_name("out/job", "data/geno.grr", 1), "out/job_geno.giv");
  EXPECT_EQ(grm_inverse_name("job", "geno.grr", 2), "job_geno.dgiv");
  std::ofstream(path("geno.grr")) << "id a b c\n1 0 1 2\n2 2 2 0\n3 1 1 1\n";
  ASSERT_EQ(read("geno.grr !SA 1", path("geno.grr")), 0) << report();
  ASSERT_EQ(invert(), 0) << report();
  // G = X X' / s with the means 1, 4/3, 1: s = (1 + 8/9 + 1) / 2.
  const double s = (1.0 + 8.0 / 9.0 + 1.0) / 2.0;
  const Dense x{{0, 1, 2}, {2, 2, 0}, {1, 1, 1}};
  Dense g(3, std::vector<double>(3));
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) g[i][k] = (x[i][0] * x[k][0] + x[i][1] * x[k][1] + x[i][2] * x[k][2]) / s;
  std::ifstream in(path("job_geno.giv"));
  std::vector<double> v;
  for (double t; in >> t;) v.push_back(t);
  ASSERT_EQ(v.size(), 6u);
  Dense inv(3, std::vector<double>(3));
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= i; ++k) inv[i - 1][k - 1] = inv[k - 1][i - 1] = v[packed_index(i, k) - 1];
  const Dense p = testing_support::product(g, inv);
  // Six decimals in the file.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[i][k], i == k ? 1.0 : 0.0, 1e-4);
}

// Effects a = W X' G^-1 g-hat and their standard errors against numpy
// (tests/genetics/make_marker_reference.py: g-hat_i = sin(i), the block
// s2 C^gg = 0.3 I + 0.01 G, s2g = 1.7), then the marker-effects file.
TEST_F(Markers, EffectsAndStandardErrorsEqualNumpyAndReachTheFile) {
  ASSERT_EQ(read("markers.grr", kFixture), 0) << report();
  const std::vector<double> g = formed();
  ASSERT_EQ(invert(), 0) << report();
  std::vector<double> ghat(50);
  for (int i = 1; i <= 50; ++i) ghat[static_cast<std::size_t>(i - 1)] = std::sin(static_cast<double>(i));
  gblupeffects(ws_, markercommon, ghat, 1.7);
  std::vector<double> pev(g.size());
  for (int i = 1; i <= 50; ++i)
    for (int k = 1; k <= i; ++k) pev[packed_index(i, k) - 1] = 0.01 * g[packed_index(i, k) - 1] + (i == k ? 0.3 : 0.0);
  gbluppev(ws_, markercommon, pev, 1.7);
  const std::vector<double> ref = packed_file("effects_plain.txt");
  ASSERT_EQ(ref.size(), 1000u);
  const markercommon_t& mc = markercommon;
  for (int64_t j = 0; j < 500; ++j) {
    ASSERT_NEAR(ws_.x(mc.effects_start + j), ref[static_cast<std::size_t>(j)], 1e-8) << j;
    ASSERT_NEAR(ws_.x(mc.errors_start + j), ref[static_cast<std::size_t>(500 + j)],
                1e-8 * std::max(1.0, ref[static_cast<std::size_t>(500 + j)]))
        << j;
  }
  ASSERT_EQ(mc.method, 0);
  gblupreport(ws_, markercommon, path("job"), 1.7);
  std::ifstream in(path("job.mef"));
  std::string heading, line;
  std::getline(in, heading);
  EXPECT_EQ(heading, "Marker_name             Effect        seEffect  Weighting_in_G");
  std::getline(in, line);
  ASSERT_EQ(line.size(), 64u) << line;
  EXPECT_EQ(line.substr(0, 16), "snp1            ");
  EXPECT_NEAR(std::stod(line.substr(16, 16)), ref[0], 1e-8);
  EXPECT_NEAR(std::stod(line.substr(48, 16)), 1.0 / 180.9591371, 1e-9);
  int lines = 1;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 500);
}

// With a reweighting method the report states the weight formula; the
// value after " where S^2=" is the genetic variance that the new weights
// divide the squared effects by.
TEST_F(Markers, ReweightingLinesShowTheGeneticVariance) {
  ASSERT_EQ(read("markers.grr", kFixture), 0) << report();
  markercommon.method = 3;
  markercommon.weight_degrees = 3.0;
  ws_.x(markercommon.effects_start) = 0.25;
  gblupreport(ws_, markercommon, path("job"), 1.7);
  EXPECT_NE(report().find(" where S^2=  1.7000E+00; k=  3.00; t=2 and s=   180.96."), std::string::npos) << report();
}

// The fields of the marker-effects file: fixed point with 7 significant
// digits in 12 columns and 4 blanks from 0.1 up to 10^7 and for 0, the
// exponent form otherwise; the texts are gfortran's G16.7 of each value.
TEST(MarkerEffectsFile, ValueFields) {
  struct Case {
    double v;
    const char* text;
  };
  for (const Case c : {Case{0.0, "    0.000000    "}, Case{0.5, "   0.5000000    "}, Case{-1.25, "   -1.250000    "},
                       Case{1234.5678, "    1234.568    "}, Case{0.0123456789, "   0.1234568E-01"},
                       Case{-2.5e-5, "  -0.2500000E-04"}, Case{3.0e8, "   0.3000000E+09"}})
    EXPECT_EQ(mef_value(c.v), c.text) << c.v;
}

}  // namespace
}  // namespace ostrel
