// The kit's machine constants, coefficient tables, Chebyshev series and
// series lengths, and the gamma and digamma functions against R.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "shared/messages.h"
#include "shared/special/chebyshev.h"
#include "shared/special/coefficients.h"
#include "shared/special/gamma.h"
#include "shared/special/machine_constants.h"
#include "shared/special/special_kit.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class SpecialKitTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
  void TearDown() override { q7vxer.reset(); }
  SpecialKit kit = make_special_kit();

  static std::vector<std::string> held() {
    std::vector<std::string> t;
    for (int i = 1; i <= 20; ++i) {
      if (q7vxer.severity[i] == 0) continue;
      t.push_back(std::to_string(q7vxer.severity[i]) + " " + std::string(q7vxer.text[i].trimmed()));
    }
    return t;
  }
};

// Transcription check of every table: its count and its first coefficient
// as the double that the published figure rounds to (17 digits, as the
// coefficient file repeats it under each heading).
TEST_F(SpecialKitTest, TablesAsTranscribed) {
  struct Table {
    const char* name;
    std::span<const double> cs;
    size_t count;
    double first;
  };
  const Table tables[] = {
      {"GAMCS", kGamcs, 42, 8.5711955909893306E-03},  {"ALGMCS", kAlgmcs, 15, 1.6663894804518634E-01},
      {"PSICS", kPsics, 23, -3.8057080835217923E-02}, {"APSICS", kApsics, 16, -2.0474904467818501E-02},
      {"P", kRkP, 8, 8.0562987569043287E-01},         {"Q", kRkQ, 7, 2.9460198624785043E+01},
      {"R", kRkR, 5, -4.8672575865218404E-01},        {"S", kRkS, 4, -2.5579105509976461E+01},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.cs.size(), t.count + 1);
    EXPECT_EQ(t.cs[1], t.first);
  }
  // The series lengths that the saved limits hold, as the kit documents
  // them for its tolerances.
  EXPECT_EQ(kit.ngam, 23);
  EXPECT_EQ(kit.nalgm, 6);
  EXPECT_EQ(kit.ntpsi, 12);
  EXPECT_EQ(kit.ntapsi, 5);
  EXPECT_EQ(kit.worst_severity, 0);
}

TEST_F(SpecialKitTest, MachineConstants) {
  const double min_normal = std::ldexp(1.0, -1022);
  EXPECT_EQ(d1mach(kit, 1), std::nextafter(min_normal, 1.0));
  double big = std::numeric_limits<double>::max();
  for (int i = 0; i < 4; ++i) big = std::nextafter(big, 0.0);
  EXPECT_EQ(d1mach(kit, 2), big);
  EXPECT_EQ(d1mach(kit, 3), std::nextafter(std::nextafter(std::ldexp(1.0, -53), 1.0), 1.0));
  EXPECT_EQ(d1mach(kit, 4), std::ldexp(1.0, -52));
  EXPECT_EQ(d1mach(kit, 5), 0.3010299956639812);
  EXPECT_EQ(r1mach(kit, 1), std::ldexp(1.0, -126));
  EXPECT_EQ(r1mach(kit, 2), static_cast<double>(std::numeric_limits<float>::max()));
  EXPECT_EQ(r1mach(kit, 3), std::ldexp(1.0, -24));
  EXPECT_EQ(r1mach(kit, 4), std::ldexp(1.0, -23));
  EXPECT_EQ(r1mach(kit, 5), static_cast<double>(0.30103f));
  EXPECT_EQ(i1mach(9), 2147483647);
  EXPECT_EQ(i1mach(16), 1024);
  EXPECT_TRUE(held().empty());
  d1mach(kit, 6);
  r1mach(kit, 0);
  EXPECT_EQ(held(),
            (std::vector<std::string>{"3 Matern:D1MACH -- I OUT OF BOUNDS", "3 Matern:R1MACH -- I OUT OF BOUNDS"}));
}

// The series sum against T(k-1)(x) = cos((k-1) acos x) summed directly,
// the first coefficient at half weight; and the range messages.
TEST_F(SpecialKitTest, ChebyshevSeries) {
  const std::vector<double> cs = {0.0, 0.8, -0.3, 0.25, 0.1, -0.05};
  for (double x : {-1.0, -0.6, 0.0, 0.3, 1.0}) {
    double want = 0.4;
    for (int k = 2; k <= 5; ++k) want += cs[static_cast<size_t>(k)] * std::cos((k - 1) * std::acos(x));
    EXPECT_NEAR(dcsevl(kit, x, cs, 5), want, 1e-15) << x;
    EXPECT_NEAR(csevl(kit, x, cs, 5), want, 1e-15) << x;
  }
  EXPECT_TRUE(held().empty());  // x = -1 and 1 pass
  // Outside the interval: a Notice and the polynomial still evaluated
  // (T0..T4 at 1.0000001 by their closed forms).
  const double x = 1.0000001;
  const double t2 = 2 * x * x - 1, t3 = 4 * x * x * x - 3 * x, t4 = 8 * x * x * x * x - 8 * x * x + 1;
  EXPECT_NEAR(dcsevl(kit, x, cs, 5), 0.4 - 0.3 * x + 0.25 * t2 + 0.1 * t3 - 0.05 * t4, 1e-14);
  EXPECT_EQ(dcsevl(kit, 0.5, cs, 0), 0.0);
  csevl(kit, -2.0, cs, 5);
  EXPECT_EQ(held(),
            (std::vector<std::string>{"2 Matern:DCSEVL  X OUTSIDE (-1,+1)", "3 Matern:DCSEVL  NUMBER OF TERMS LE 0",
                                      "2 Matern:CSEVL   X OUTSIDE (-1,+1)"}));
}

// A table whose last coefficient alone exceeds eta: the full count, the
// message, and for initds the line on the screen.
TEST_F(SpecialKitTest, SeriesLengthTooShort) {
  const std::vector<double> cs = {0.0, 1.0, 0.5, 0.25};
  EXPECT_EQ(inits(kit, cs, 3, 0.3), 2);  // 0.25 + 0.5 passes 0.3 at i = 2
  EXPECT_EQ(inits(kit, cs, 3, 10.0), 1);
  EXPECT_TRUE(held().empty());
  std::vector<std::string> screen;
  {
    testing_support::ChannelCapture capture(6);
    EXPECT_EQ(initds(kit, cs, 3, 0.1f), 3);
    screen = capture.lines();
  }
  EXPECT_EQ(inits(kit, cs, 3, 0.1), 3);
  ASSERT_EQ(screen.size(), 1u);
  EXPECT_EQ(screen[0].rfind(" INITDS: ", 0), 0u) << screen[0];
  EXPECT_EQ(held(), (std::vector<std::string>{"3 Matern:INITDS  ETA MAY BE TOO SMALL",
                                              "3 Matern:INITS   ETA MAY BE TOO SMALL"}));
  EXPECT_EQ(kit.worst_severity, severity::kWarning);
}

struct GammaRow {
  double x, gamma, digamma;
};

// From tests/shared/special/refs/bessel_gamma_refs.R: R's gamma(x) and
// digamma(x), sprintf("%.17g").
const std::vector<GammaRow> kGammaRows = {
    {0.001, 999.42377248459547, -1000.5755719318104},
    {0.25, 3.6256099082219082, -4.2274535333762655},
    {0.5, 1.7724538509055161, -1.9635100260214231},
    {1, 1, -0.57721566490153231},
    {1.5, 0.88622692545275805, 0.036489973978576895},
    {2, 1, 0.42278433509846747},
    {2.2999999999999998, 1.1667119051981603, 0.60003988036396994},
    {3.7000000000000002, 4.170651783796604, 1.1671535393615113},
    {5, 24, 1.5061176684318007},
    {7.25, 1155.3810139199895, 1.9104535268837362},
    {9.9900000000000002, 354802.01701983099, 2.2507003728312012},
    {10, 362880, 2.2517525890667214},
    {10.5, 1133278.3889487833, 2.3030010342976861},
    {25.300000000000001, 1.6227771176708832e+24, 3.2109113801825355},
    {57.100000000000001, 1.0644188555680348e+75, 4.0360219908625128},
    {100.7, 2.3417900214543555e+157, 4.607172338628299},
    {170.19999999999999, 1.191841116636776e+305, 5.1340336190866029},
    {-0.5, -3.5449077018110322, 0.036489973978577089},
    {-1.5, 2.3632718012073548, 0.70315664064524397},
    {-2.2999999999999998, -1.4471073942559178, 3.3173231575618258},
    {-9.6999999999999993, 2.157532490123547e-06, 0.040286868521834496},
    {-10.5, -2.6401218205477214e-07, 2.3982391295357801},
    {-20.699999999999999, -1.904050725104411e-19, 0.77159318508251529},
    {-150.30000000000001, -1.5097598047749399e-263, 7.298456956317656},
};

TEST_F(SpecialKitTest, GammaAndDigammaAgreeWithR) {
  for (const GammaRow& r : kGammaRows) {
    SCOPED_TRACE(::testing::Message() << "x=" << r.x);
    // Relative 1e-15: a few units in the last place of R's own figure.  For
    // x < -10 the reflection takes sin(pi |x|) of the whole argument, whose
    // rounding costs about |x| units in the last place (R reduces the
    // argument first and stays exact): there 1e-15 |x|.
    const double tolerance = r.x < -10.0 ? 1e-15 * std::fabs(r.x) : 1e-15;
    EXPECT_LE(std::fabs(dgamma(kit, r.x) - r.gamma), tolerance * std::fabs(r.gamma));
    EXPECT_EQ(q7vgam(kit, r.x), dgamma(kit, r.x));
    // The digamma series keeps single-precision lengths: absolute 1e-8.
    EXPECT_NEAR(psi(kit, r.x), r.digamma, 1e-8);
  }
  EXPECT_TRUE(held().empty());
}

TEST_F(SpecialKitTest, GammaLimitsAndDocumentedValues) {
  EXPECT_NEAR(kit.gamma_xmin, -170.56749727266, 1e-10);
  EXPECT_NEAR(kit.gamma_xmax, 171.61447887182, 1e-10);
  EXPECT_EQ(kit.gamma_dxrel, 1.4901161193847656e-8);
  EXPECT_EQ(dgamma(kit, 5.0), 24.0);
  // Finite just below the limit: R's gamma(171.6) = 1.5858969096672583e+308.
  EXPECT_LE(std::fabs(dgamma(kit, 171.6) / 1.5858969096672583e+308 - 1.0), 1e-13);
  // psi at 1 and 2 as the short series gives them (exact values
  // -0.5772156649015329 and 0.42278433509846713).
  EXPECT_NEAR(psi(kit, 1.0), -0.57721566379, 1e-11);
  EXPECT_NEAR(psi(kit, 2.0), 0.42278433861, 1e-11);
  EXPECT_TRUE(held().empty());
}

// Poles and range limits: the value that the formulas give and the message
// at its level (q7verror level 1 a Notice = 2, level 2 a Warning = 3).
TEST_F(SpecialKitTest, GammaAndDigammaTrouble) {
  struct Case {
    bool digamma;
    double x, want;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {false, 0.0, kInf, {"3 Matern:DGAMMA  X IS 0"}},
      {false,
       -1.0,
       -kInf,
       {"3 Matern:DGAMMA  X IS A NEGATIVE INTEGER",
        // The list keeps the first 72 characters of a text.
        "2 Matern:DGAMMA  ANSWER LT HALF PRECISION BECAUSE X TOO NEAR NEGATIVE INTE"}},
      {false, 171.7, kInf, {"3 Matern:DGAMMA  X SO BIG GAMMA OVERFLOWS"}},
      {false, -171.0, 0.0, {"2 Matern:DGAMMA  X SO SMALL GAMMA UNDERFLOWS"}},
      {true, 0.0, -kInf, {"3 Matern:PSI     X IS 0"}},
      // Reflection: the reflection term, no message; R's digamma(-2.5).
      {true, -2.5, 1.1031566406452442, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.digamma ? "psi " : "gamma ") << c.x);
    q7vxer.reset();
    const double got = c.digamma ? psi(kit, c.x) : dgamma(kit, c.x);
    if (std::isinf(c.want) || c.want == 0.0) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_NEAR(got, c.want, 1e-8);
    }
    EXPECT_EQ(held(), c.messages);
  }
}

}  // namespace
}  // namespace ostrel
