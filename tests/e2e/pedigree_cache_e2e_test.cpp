// The inverse cache "<job>_ainverse.bin": jobs run one after another in one
// folder reuse the inverse of the same pedigree read the same way, and
// build it again when the pedigree or a qualifier that changes it differs;
// the older pedigree route (!OLD) reads and caches the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kRetrieved = " A-inverse retrieved from job_ainverse.bin";

// k12 comes before its parents (so the newer route sorts); k12 (k10 x k9)
// and k11 (s1 x his daughter k8) are inbred.  The edited pedigree has the
// same length: k11's dam is d3 in place of k8.
constexpr const char* kPedigree =
    "k12 k10 k9\nk7 s1 d2\ns1 0 0\nd2 0 0\nk8 s1 d2\nd3 0 0\nk9 s1 d3\nk10 k7 d3\nk11 s1 k8\n";
constexpr const char* kEdited =
    "k12 k10 k9\nk7 s1 d2\ns1 0 0\nd2 0 0\nk8 s1 d2\nd3 0 0\nk9 s1 d3\nk10 k7 d3\nk11 s1 d3\n";
// The older route reads parents before their offspring.
constexpr const char* kOrdered =
    "s1 0 0\nd2 0 0\nd3 0 0\nk7 s1 d2\nk8 s1 d2\nk9 s1 d3\nk10 k7 d3\nk11 s1 k8\nk12 k10 k9\n";

// Reference of the pedigree as kPedigree gives it (pedigree_e2e_test.cpp:
// a dense REML in numpy with A by the tabular method): gamma =
// 13.270559992671062; the iterations stop within 5e-5 of it.
constexpr double kGamma = 13.270559992671062;

struct CacheRun {
  int exit_status = -1;
  std::string report;
  double gamma = 0.0;
};

class PedigreeCache : public ::testing::Test {
 protected:
  PedigreeCache() : folder_("ped-cache") {
    std::ofstream(folder_.path() / "data.txt")
        << "animal y\ns1 10.2\nd2 9.1\nd3 9.8\nk7 11.0\nk7 10.6\nk8 10.1\nk9 9.4\nk10 11.8\nk11 10.9\nk12 12.3\n"
           "k12 11.7\nk9 9.9\nd2 9.5\n";
  }
  CacheRun run(const std::string& pedigree, const std::string& qualifiers) {
    std::ofstream(folder_.path() / "ped.txt") << pedigree;
    std::ofstream(folder_.path() / "job.os") << "Animal model\n animal !P\n y\nped.txt " << qualifiers
                                             << "\ndata.txt !SKIP 1\ny ~ mu !r nrm(animal)\nresidual units\n";
    CacheRun r;
    r.exit_status = run_ostrel({"-X", "job.os"}, folder_.path()).exit_status;
    r.report = read_file(folder_.path() / "job.osr");
    const std::vector<double> values = rsv_values(read_file(folder_.path() / "job.rsv"));
    if (values.size() > 2) r.gamma = values[2];
    return r;
  }
  TempFolder folder_;
};

TEST_F(PedigreeCache, SecondRunReusesTheInverseAndFitsTheSame) {
  const CacheRun first = run(kPedigree, "!SORT !ALPHA");
  ASSERT_EQ(first.exit_status, 0) << first.report;
  EXPECT_FALSE(has(first.report, kRetrieved)) << first.report;
  const CacheRun second = run(kPedigree, "!SORT !ALPHA");
  ASSERT_EQ(second.exit_status, 0) << second.report;
  EXPECT_TRUE(has(second.report, kRetrieved)) << second.report;
  EXPECT_TRUE(has(second.report, " PEDIGREE [ped.txt.SRT ] has        9 identities,")) << second.report;
  EXPECT_NEAR(first.gamma, kGamma, 5e-5 * kGamma);
  EXPECT_EQ(second.gamma, first.gamma);
  // !MAKE builds it again.
  EXPECT_FALSE(has(run(kPedigree, "!SORT !ALPHA !MAKE").report, kRetrieved));
  // A cache cut short is not read: the inverse is built again and the
  // file rewritten whole.
  const std::filesystem::path cache = folder_.path() / "job_ainverse.bin";
  const auto size = std::filesystem::file_size(cache);
  std::filesystem::resize_file(cache, size / 2);
  const CacheRun cut = run(kPedigree, "!SORT !ALPHA");
  ASSERT_EQ(cut.exit_status, 0) << cut.report;
  EXPECT_FALSE(has(cut.report, kRetrieved)) << cut.report;
  EXPECT_EQ(cut.gamma, first.gamma);
  EXPECT_EQ(std::filesystem::file_size(cache), size);
}

// Each run after the first changes one thing the inverse depends on; none
// may take the cached inverse, and each changes the fit.
TEST_F(PedigreeCache, EditedPedigreeOrChangedQualifierIsNotReused) {
  const CacheRun base = run(kPedigree, "!SORT !ALPHA");
  ASSERT_EQ(base.exit_status, 0) << base.report;
  struct Case {
    const char* what;
    const char* pedigree;
    const char* qualifiers;
  };
  for (const Case& c :
       {Case{"edited pedigree", kEdited, "!SORT !ALPHA"}, Case{"maternal grandsire", kPedigree, "!SORT !ALPHA !MGS"}}) {
    SCOPED_TRACE(c.what);
    run(kPedigree, "!SORT !ALPHA");  // the cache holds the base pedigree again
    const CacheRun changed = run(c.pedigree, c.qualifiers);
    ASSERT_EQ(changed.exit_status, 0) << changed.report;
    EXPECT_FALSE(has(changed.report, kRetrieved)) << changed.report;
    EXPECT_GT(std::abs(changed.gamma - base.gamma), 1e-3 * base.gamma);
  }
}

// The older route: the same fit as the newer one, the cache reused on the
// second run, and "ainverse.dia" naming the identities with their
// inbreeding.  By hand: F(k11) = a(s1, k8)/2 = 1/4; F(k12) = a(k10, k9)/2
// with a(k10, k9) = (a(k7, k9) + a(d3, k9))/2 = (1/4 + 1/2)/2 = 3/8, so
// F(k12) = 3/16.
TEST_F(PedigreeCache, OlderRouteFitsAndReusesItsCache) {
  const CacheRun first = run(kOrdered, "!ALPHA !OLD !DIAG 3");
  ASSERT_EQ(first.exit_status, 0) << first.report;
  EXPECT_FALSE(has(first.report, kRetrieved)) << first.report;
  EXPECT_NEAR(first.gamma, kGamma, 5e-5 * kGamma);
  const std::string dia = read_file(folder_.path() / "ainverse.dia");
  EXPECT_EQ(dia.substr(0, dia.find('\n')), "Identity        Inbreeding   Diag_of_Ainverse");
  const auto line_of = [&](const std::string& id) {
    const std::size_t at = dia.find("\n" + id + " ");
    return at == std::string::npos ? std::string() : dia.substr(at + 1, dia.find('\n', at + 1) - at - 1);
  };
  EXPECT_TRUE(has(line_of("k11"), " 0.25000 ")) << dia;
  EXPECT_TRUE(has(line_of("k12"), " 0.18750 ")) << dia;
  EXPECT_TRUE(has(line_of("s1"), " 0.0000 ")) << dia;
  EXPECT_FALSE(has(dia, "Extra_")) << dia;
  const CacheRun second = run(kOrdered, "!ALPHA !OLD !DIAG 3");
  EXPECT_TRUE(has(second.report, kRetrieved)) << second.report;
  EXPECT_EQ(second.gamma, first.gamma);
  EXPECT_EQ(read_file(folder_.path() / "ainverse.dia"), dia);
}

}  // namespace
}  // namespace ostrel::e2e
