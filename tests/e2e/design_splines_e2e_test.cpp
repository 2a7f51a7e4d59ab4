// Design columns of the terms that are set up from the stored data before
// the design is formed, as a user meets them: a job whose data-file line
// asks for the design matrix with "!DES", so the run forms the design,
// writes "<job>.des" (one line per analysis record: 1 for mu, then the
// coefficients of the model terms) and ends normally.  Covered: the cubic
// smoothing spline spl(x,k) with knots at the data, equally spaced knots,
// equally ranked knots and user knots ("!SPLINE" line); dev(x); a sparse
// covariable table ("!MBF ... !SP", the mdz form) with its nearest-row
// matching; a covariable table read as a factor ("!MBF ... !FAC", the mdf
// form); a family file ("!FAM"); and the stops of covariable and family
// terms that have no table.
//
// The records (y, x, w, k, id):
//    3.1   5   8      20  3
//    2.4   0   8.001  10  1
//    5.0  12   3      30  4
//    4.2   3   8.003  14  2
//    1.7  20   1.5    16  5
//    2.9   5   3       5  2
//    3.8   8  20      45  1
//    4.6  15   1.5    27  3
// and, for the knot choices that need many distinct values, twenty records
// (y, x) with y = 1.0, 1.1, ... and
//    x = 14 1 33 6 50 21 3 40 9 28 2 17 44 8 25 5 37 11 30 18.
//
// Spline design.  A spline term with nk knots t_1 < ... < t_nk and scale s
// has nk - 2 columns.  With the scaled spacings h_j = (t_(j+1) - t_j) s,
// Q (nk x (nk-2)) has Q(i,i) = 1/h_i, Q(i+1,i) = -1/h_i - 1/h_(i+1),
// Q(i+2,i) = 1/h_(i+1); R ((nk-2) square, tridiagonal) has
// R(i,i) = (h_i + h_(i+1))/3 and R(i,i+1) = R(i+1,i) = h_(i+1)/6; with
// R = L L' (L lower triangular, positive diagonal) the columns at the knots
// are Z = Q (Q'Q)^-1 L.  Between and beyond the knots each column is the
// natural cubic spline through its knot values (its second derivatives are
// the rows of L'^-1, which is what the natural spline through the values
// has, since Q'Z = L).  A natural cubic spline through given values does
// not change under a linear change of the x axis, so the reference below
// interpolates in covariate units with R's own natural spline.  L and
// therefore Z are unique (no sign or scale freedom): the columns are
// compared as they are, scale included (Z grows like s^1.5).
//
// Which knots a term gets (k from spl(x,k), !KNOTS the data-line maximum,
// ndp the number of distinct data values):
//  - spl(x) with ndp <= !KNOTS (default 50): the knots are the distinct
//    values, s = 9 / (max - min);
//  - spl(x,k): k equally spaced knots from min to max, s = (k-1)/(max-min),
//    even when k equals ndp;
//  - spl(x) with k = !KNOTS < ndp: equally spaced when k > ndp/5 (integer
//    division), s = (k-1)/(max-min); else equally ranked: the smallest
//    value, then the distinct values numbered j ndp/(k-1) rounded,
//    s = 9 / (max - min);
//  - "!SPLINE spl(x,k) t_1 ... t_k": the user's knots, s = 9/(t_k - t_1),
//    x as it is when the knots cover the data; when they do not, the data
//    range is mapped onto the knot range (here min = t_1, so
//    x -> t_1 + (x - min)(t_k - t_1)/(max - min)).
// Reference values from R 4 (base R), independently of the program:
//   zknots <- function(t, s) {
//     nk <- length(t); h <- diff(t) * s
//     Q <- matrix(0, nk, nk - 2); R <- matrix(0, nk - 2, nk - 2)
//     for (i in 1:(nk - 2)) {
//       Q[i, i] <- 1 / h[i]; Q[i + 1, i] <- -1 / h[i] - 1 / h[i + 1]; Q[i + 2, i] <- 1 / h[i + 1]
//       R[i, i] <- (h[i] + h[i + 1]) / 3
//       if (i < nk - 2) R[i, i + 1] <- R[i + 1, i] <- h[i + 1] / 6
//     }
//     Q %*% solve(crossprod(Q)) %*% t(chol(R))
//   }
//   design <- function(x, t, s) {
//     Z <- zknots(t, s)
//     sapply(seq_len(ncol(Z)), function(j) splinefun(t, Z[, j], method = "natural")(x))
//   }
//   x8 <- c(5, 0, 12, 3, 20, 5, 8, 15)
//   x20 <- c(14, 1, 33, 6, 50, 21, 3, 40, 9, 28, 2, 17, 44, 8, 25, 5, 37, 11, 30, 18)
//   p <- function(m) write.table(format(m, digits = 15), quote = FALSE, row.names = FALSE, col.names = FALSE)
//   p(design(x8, c(0, 3, 5, 8, 12, 15, 20), 9 / 20))   # kDataKnots
//   p(design(x8, seq(0, 20, length.out = 4), 3 / 20))   # kSpaced4
//   p(design(x8, seq(0, 20, length.out = 7), 6 / 20))   # kSpaced7
//   p(design(x8, seq(0, 20, length.out = 5), 4 / 20))   # kSpaced5
//   p(design(x20, sort(x20)[c(1, 7, 13, 20)], 9 / 49))  # kRanked4: knots 1 9 25 50
//   p(design(x20, seq(1, 50, length.out = 5), 4 / 49))  # kSpaced20
//   p(design(x8, c(0, 4, 10, 15, 20), 9 / 20))          # kUserKnots
//   p(design(x8 * 6 / 20, c(0, 2, 4, 6), 9 / 6))        # kUserKnotsRescaled
// The output of each p() is copied verbatim (one row per record) into the
// table named in its comment below.
//
// The design file prints a coefficient with seven decimals when its
// magnitude lies between 0.001 and 10 and with five significant digits
// otherwise; the comparison allows half a unit of the last printed digit
// (design_tolerance) and no more.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "e2e/design_file.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

const char kData[] =
    "3.1 5 8 20 3\n"
    "2.4 0 8.001 10 1\n"
    "5.0 12 3 30 4\n"
    "4.2 3 8.003 14 2\n"
    "1.7 20 1.5 16 5\n"
    "2.9 5 3 5 2\n"
    "3.8 8 20 45 1\n"
    "4.6 15 1.5 27 3\n";
const char kFields[] = " y\n x\n w\n k\n id\n";
constexpr int kRecords = 8;

const char kData20[] =
    "1.0 14\n1.1 1\n1.2 33\n1.3 6\n1.4 50\n1.5 21\n1.6 3\n1.7 40\n1.8 9\n1.9 28\n"
    "2.0 2\n2.1 17\n2.2 44\n2.3 8\n2.4 25\n2.5 5\n2.6 37\n2.7 11\n2.8 30\n2.9 18\n";
const char kFields20[] = " y\n x\n";
constexpr int kRecords20 = 20;

// Runs "job.os": the fields, the data file with "!DES" and the data-line
// qualifiers, the qualifier lines, then the model line.
DesignRun run_job(const TempFolder& folder, bool twenty, const std::string& data_qualifiers,
                  const std::string& extra_lines, const std::string& model) {
  write_file(folder.path() / "d.txt", twenty ? kData20 : kData);
  write_file(folder.path() / "job.os", std::string("Design set-up terms\n") + (twenty ? kFields20 : kFields) +
                                           "d.txt !DES" + data_qualifiers + "\n" + extra_lines + model + "\n");
  return run_design_job(folder.path());
}

// Each design line: 1 for mu, then the given values.
DesignRows with_mu(const std::vector<std::vector<double>>& values) {
  DesignRows rows;
  for (const auto& v : values) {
    std::vector<double> row{1.0};
    row.insert(row.end(), v.begin(), v.end());
    rows.push_back(row);
  }
  return rows;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Spline columns (R's values, header comment).

using Table = std::vector<std::vector<double>>;

const Table kDataKnots = {
    {-0.44449372438810347, -0.76817555326744957, -0.38043315032204084, -0.06766744475432596, 0.00918048786758206},
    {0.86493668613396535, 1.14817221209573828, 1.24128599736714751, 0.80533144262759082, 0.45099146649495114},
    {-0.09531228158221917, -0.30090171458985210, -0.86921499655228884, -1.28986588708901495, -0.60935488221073708},
    {-0.38837527822287210, -0.00163644712217327, 0.26825450875363571, 0.28153211019844154, 0.18590487931853023},
    {0.30375222448165046, 0.64223731015676599, 1.19042302002493328, 1.35436348254010275, 1.09362561722567175},
    {-0.44449372438810347, -0.76817555326744957, -0.38043315032204084, -0.06766744475432596, 0.00918048786758206},
    {-0.29484453461415294, -0.77247122696315884, -1.35346463893555713, -0.59146677718347840, -0.25590609930884056},
    {0.05433690819173184, 0.05277541969012968, -0.09685074033583016, -0.49222692633931642, -0.87444146938715772}};

const Table kSpaced4 = {{-0.25579306949376429, -0.00247052942200651}, {0.28577380332470409, 0.15811388300841897},
                        {-0.23923349821182374, -0.31939004367700641}, {-0.07223443189394979, 0.07030138523261834},
                        {0.22453655975512471, 0.23717082451262850},   {-0.25579306949376429, -0.00247052942200651},
                        {-0.36905645457933217, -0.15178932768808220}, {-0.06634034720037774, -0.24705294220065471}};

const Table kSpaced7 = {
    {-0.397313068397866842, -0.364226623358679613, -0.068668783196691646, -0.000471701471720098, 0.015221010236324814},
    {0.583211843519804374, 0.700218624751569596, 0.597644794415164604, 0.375743915187681354, 0.140834970158164513},
    {-0.116642368703960414, -0.320745305531363323, -0.637246308065300693, -0.579113557248976729, -0.146721438572405993},
    {-0.239029374066591860, 0.106139590893794211, 0.185939972856378755, 0.153207020752645029, 0.064611184263238503},
    {0.233284737407921272, 0.474341649025255829, 0.658012955467200733, 0.676554682296327536, 0.422504910474494177},
    {-0.397313068397866842, -0.364226623358679613, -0.068668783196691646, -0.000471701471720098, 0.015221010236324814},
    {-0.291605921759902242, -0.672751984503250022, -0.543168565881806731, -0.206185834619315222, -0.065510361380402032},
    {0.014580296087995520, -0.022587697572630461, -0.159975626787896785, -0.425070411944744486, -0.297432623514800987}};

// R printed -2.77555756156289e-17 in the third column of the first line
// (an exact 0 up to rounding); it is written here as 0.
const Table kSpaced5 = {{-3.47011046894283e-01, -7.90569415042096e-02, 0.0},
                        {4.08248290463863e-01, 3.58391468152416e-01, 1.57762127549323e-01},
                        {-1.79629247804100e-01, -4.56211257106958e-01, -2.70223987045198e-01},
                        {-1.23290983720087e-01, 1.16160999383519e-01, 5.76958637894667e-02},
                        {2.44948974278318e-01, 4.00555170287995e-01, 3.15524255098646e-01},
                        {-3.47011046894283e-01, -7.90569415042096e-02, 0.00000000000000e+00},
                        {-3.78854413550465e-01, -4.04771540501553e-01, -7.77541914350235e-02},
                        {-2.04124145231932e-02, -1.63384345775366e-01, -3.15524255098646e-01}};

const Table kRanked4 = {{-1.2502392267970877, -0.8632645628272524}, {1.1217462776680693, 1.1651039429349026},
                        {-0.4603122832221893, -2.0426438828690552}, {-0.1662038391318093, 0.4730119217782160},
                        {0.5917089754863500, 1.1249279449026648},   {-1.1843617024166331, -1.9574392550839927},
                        {0.5822143392490914, 0.8946899992228627},   {-0.0271270590480849, -1.0158173580728296},
                        {-0.7580741423046824, 0.0100439995080596},  {-0.7697303004894066, -2.3444748893379854},
                        {0.8502408876229356, 1.0303557471324996},   {-1.3020193605022659, -1.3799092833705711},
                        {0.2204073547656891, -0.2158936383510608},  {-0.5839763190556548, 0.1704836543130021},
                        {-0.9553811108497370, -2.3000758873456273}, {0.0705131342004293, 0.6169356386529546},
                        {-0.2127778694084154, -1.5263538705353197}, {-1.0262564303630792, -0.3301039043537298},
                        {-0.6459630935825198, -2.2757126381041211}, {-1.2891294439194829, -1.5398901621218968}};

const Table kSpaced20 = {{-0.36600802671186783, -0.11282532762423160, -0.00779186405268082},
                         {0.40824829046386341, 0.35839146815241685, 0.15776212754932337},
                         {-0.12330764691561605, -0.36976393776981453, -0.31665894329587052},
                         {0.03054340838139663, 0.19776933424240556, 0.08857789944009650},
                         {0.24494897427831819, 0.40055517028799525, 0.31552425509864651},
                         {-0.37313482200086046, -0.41905341989129757, -0.08290618254020835},
                         {0.25250258611251758, 0.29534679005250930, 0.12976660687561759},
                         {0.02832743239953325, -0.05980361833515742, -0.25715876387918946},
                         {-0.16143450958884425, 0.09245075044882139, 0.04945809548324340},
                         {-0.23161841785500834, -0.50593880105977340, -0.21484638324181715},
                         {0.33004231317973626, 0.32695514163561284, 0.14374137939604084},
                         {-0.40170862817852138, -0.25249516684451007, -0.03773090882294461},
                         {0.11497604915104719, 0.12433989711410359, -0.07222216383297259},
                         {-0.10188353837815350, 0.12870377882201323, 0.06219152591646585},
                         {-0.29659100020579143, -0.51267304482706932, -0.14757512458981065},
                         {0.10208688349643935, 0.23092591142220520, 0.10213889126478613},
                         {-0.03665903016410216, -0.19786287287220627, -0.32597322338288859},
                         {-0.26388019658751433, 0.01564406704494864, 0.02514062543828074},
                         {-0.18829410947925143, -0.46677908664445122, -0.26147927608585714},
                         {-0.40139424135741769, -0.29796228783137235, -0.04800176942114136}};

const Table kUserKnots = {{-1.1976483303335770, -0.4497524953233763, -0.0110351817015724},
                          {1.2510430741515308, 1.1280680788866309, 0.4891897848499880},
                          {-0.6025293940913590, -1.6112572743890841, -0.9348462855416345},
                          {-0.5419636939136852, 0.2752892365867244, 0.1649347420239963},
                          {0.7337198570023842, 1.3793059376026346, 1.0704864329562500},
                          {-1.1976483303335770, -0.4497524953233763, -0.0110351817015724},
                          {-1.2339116734964830, -1.5390288432291499, -0.2745499201568042},
                          {-0.1014359249312052, -0.5823385720857895, -1.0766268905066683}};

const Table kUserKnotsRescaled = {
    {-1.3291397777615876, -0.0128372474415271}, {1.4849242404917491, 0.8215838362577487},
    {-1.2430937213259499, -1.6595993492406527}, {-0.3753411182885840, 0.3652967131961017},
    {1.1667261889578029, 1.2323757543866232},   {-1.3291397777615876, -0.0128372474415271},
    {-1.9176735905779159, -0.7887204828074386}, {-0.3447145558284416, -1.2837247441527326}};

// Every knot choice that a job can ask for without user knots.  The line
// that names the choice goes to the residual-statistics file "job.res".
TEST(DesignSplinesE2E, SplineColumnsEqualIndependentNaturalSplineDesign) {
  struct Case {
    const char* what;
    bool twenty;
    const char* data_qualifiers;
    const char* model;
    const Table* want;
    const char* knot_line;
  };
  const Case cases[] = {
      {"knots at the 7 distinct values", false, "", "y ~ mu spl(x)", &kDataKnots,
       " spl(x) Z matrix for data points: Scale factor      0.4500"},
      {"4 equally spaced knots", false, "", "y ~ mu spl(x,4)", &kSpaced4,
       " Using 4 equal spaced Knot points for spl(x,4)"},
      {"7 knots asked for: equally spaced, not the 7 data values", false, "", "y ~ mu spl(x,7)", &kSpaced7,
       " Using 7 equal spaced Knot points for spl(x,7)"},
      {"!KNOTS 4 of 20 values: equally ranked", true, " !KNOTS 4", "y ~ mu spl(x)", &kRanked4,
       " Using 4 equal ranked Knot points for spl(x)"},
      {"!KNOTS 5 of 20 values: equally spaced", true, " !KNOTS 5", "y ~ mu spl(x)", &kSpaced20,
       " Using 5 equal spaced Knot points for spl(x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("spl");
    const DesignRun out = run_job(folder, c.twenty, c.data_qualifiers, "", c.model);
    ASSERT_EQ(c.want->size(), static_cast<std::size_t>(c.twenty ? kRecords20 : kRecords));
    expect_design(out, with_mu(*c.want));
    EXPECT_TRUE(has_line(read_file(folder.path() / "job.res"), c.knot_line)) << read_file(folder.path() / "job.res");
  }
}

// User knots from a "!SPLINE" line, covering the data and not covering them
// (then the data are mapped onto the knot range and the report says so).
//
// The knots lie in the words after the term's knot position, where the set-up
// reads them (when they were stored from the position itself, every list
// was taken one word late: "!SPLINE spl(x,5) 0 4 10 15 20" gave " Ignore
// Invalid User Knot Points 4.00 10.00 15.00 20.00 0.00" and equally spaced
// knots).
TEST(DesignSplinesE2E, UserKnotsFromSplineLineGiveTheirOwnDesign) {
  struct Case {
    const char* line;
    const char* model;
    const Table* want;
    std::vector<std::string> report_lines;
    const char* knot_line;
  };
  const Case cases[] = {
      {"!SPLINE spl(x,5) 0 4 10 15 20\n",
       "y ~ mu spl(x,5)",
       &kUserKnots,
       {},
       " spl(x,5) Z matrix for specified KNOT points: Scale factor      0.4500"},
      // s = 9/6 = 1.5; mapped scale s' = 1.5 x 6/20 = 0.45; s/s' = 3.333.
      {"!SPLINE spl(x,4) 0 2 4 6\n",
       "y ~ mu spl(x,4)",
       &kUserKnotsRescaled,
       {" Creating spline term spl(x,4)", " Warning: User specified spline points [     0.000     6.000]",
        "          do not adequately overlay X space [     0.000    20.000]",
        "          They have been rescaled by     3.333"},
       " spl(x,4) Z matrix for specified KNOT points: Scale factor      1.5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempFolder folder("splknots");
    const DesignRun out = run_job(folder, false, "", c.line, c.model);
    expect_design(out, with_mu(*c.want));
    EXPECT_EQ(out.report.find("Ignore Invalid User Knot Points"), std::string::npos) << out.report;
    for (const auto& line : c.report_lines) EXPECT_TRUE(has_line(out.report, line)) << line << "\n" << out.report;
    EXPECT_TRUE(has_line(read_file(folder.path() / "job.res"), c.knot_line)) << read_file(folder.path() / "job.res");
  }
  // Knots that do not increase are echoed, dropped, and the term falls back
  // to equally spaced knots.
  TempFolder folder("splbad");
  const DesignRun out = run_job(folder, false, "", "!SPLINE spl(x,5) 0 10 5 20 30\n", "y ~ mu spl(x,5)");
  EXPECT_TRUE(has_line(out.report, " Ignore Invalid User Knot Points      0.00    10.00     5.00    20.00    30.00"))
      << out.report;
}

// Knots that do not increase: the report names the term and the rejected
// knots, and the design is the one of k equally spaced knots (kSpaced5).
TEST(DesignSplinesE2E, NonIncreasingUserKnotsFallBackToEqualSpacing) {
  TempFolder folder("splbad");
  const DesignRun out = run_job(folder, false, "", "!SPLINE spl(x,5) 0 10 5 20 30\n", "y ~ mu spl(x,5)");
  expect_design(out, with_mu(kSpaced5));
  EXPECT_TRUE(has_line(out.report, " Creating spline term spl(x,5)")) << out.report;
  EXPECT_NE(out.report.find("\n Ignore Invalid User Knot Points "), std::string::npos) << out.report;
  EXPECT_TRUE(has_line(read_file(folder.path() / "job.res"), " Using 5 equal spaced Knot points for spl(x,5)"));
}

// ---------------------------------------------------------------------------
// dev(w): one indicator per distinct value in ascending order, values
// closer than the resolution merged.  By hand: the range of w is 18.5, the
// default resolution 10000, so the merge half-width is d = 0.5 x 18.5 /
// 10000 = 0.000925 and a point takes every value up to 1.95 d = 0.0018
// above its first value: 8.001 joins 8, 8.003 does not.  Levels: 1.5, 3,
// 8 (with 8.001), 8.003, 20; the residual-statistics file gets the merge
// notice with 2d = 0.001850.
TEST(DesignSplinesE2E, DevOfAVariateHasOneIndicatorPerMergedSortedValue) {
  const int level[kRecords] = {3, 3, 2, 4, 1, 2, 5, 1};
  Table want;
  for (const int l : level) {
    std::vector<double> row(5, 0.0);
    row[static_cast<std::size_t>(l - 1)] = 1.0;
    want.push_back(row);
  }
  TempFolder folder("dev");
  const DesignRun out = run_job(folder, false, "", "", "y ~ mu dev(w)");
  expect_design(out, with_mu(want));
  const std::string res = read_file(folder.path() / "job.res");
  EXPECT_TRUE(has_line(res, " Notice: Ostrel will have merged any design points closer than    0.001850")) << res;
}

// Two set-up terms on one variate each get their own table: the design is
// the two designs side by side.  dev(x) has the levels 0 3 5 8 12 15 20;
// two spline terms of the same variate also give the similar-term notice.
TEST(DesignSplinesE2E, TwoSetUpTermsOfOneVariateKeepTheirOwnColumns) {
  const double x[kRecords] = {5, 0, 12, 3, 20, 5, 8, 15};
  const double levels[7] = {0, 3, 5, 8, 12, 15, 20};
  Table dev;
  for (const double v : x) {
    std::vector<double> row;
    for (const double l : levels) row.push_back(v == l ? 1.0 : 0.0);
    dev.push_back(row);
  }
  auto side_by_side = [](const Table& a, const Table& b) {
    Table t;
    for (std::size_t r = 0; r < a.size(); ++r) {
      t.push_back(a[r]);
      t.back().insert(t.back().end(), b[r].begin(), b[r].end());
    }
    return t;
  };
  struct Case {
    const char* model;
    Table want;
    bool similar;
  };
  const Case cases[] = {
      {"y ~ mu spl(x,4) dev(x)", side_by_side(kSpaced4, dev), false},
      {"y ~ mu dev(x) spl(x,4)", side_by_side(dev, kSpaced4), false},
      {"y ~ mu spl(x) spl(x,4)", side_by_side(kDataKnots, kSpaced4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TempFolder folder("pair");
    const DesignRun out = run_job(folder, false, "", "", c.model);
    expect_design(out, with_mu(c.want));
    const bool notice = out.report.find(
                            "\n\n Notice: Model term spl(x) is not the same term as spl(x,4) but appears to be\n"
                            "          similar. Was it meant to be the same term?\n") != std::string::npos;
    EXPECT_EQ(notice, c.similar) << out.report;
  }
}

// ---------------------------------------------------------------------------
// Sparse covariable table: "!MBF mbf(k,3) file !SP" turns the term into the
// sparse form (mdz).  File lines: key, then (column, value) pairs; key 40
// has no cells.  Rows by hand (columns 1..3):
//   10 -> 1.25 0 2;  20 -> 0 0.5 0;  30 -> 3.5 -1 4;  40 -> 0 0 0.
// A value that is no key takes the nearest key's row (the midpoint between
// two keys decides; below the first key row 1, above the last the last):
//   k = 20 10 30 14 16 5 45 27  ->  keys 20 10 30 10 20 10 40 30.
// Five values are no key; each is reported, and the job stops unless the
// data line says how to treat unmatched keys (!MVINCLUDE).
const char kSparse[] = "10 1 1.25 3 2\n20 2 0.5\n30 1 3.5 2 -1 3 4\n40\n";

TEST(DesignSplinesE2E, SparseCovariableTableGivesEachRecordItsNearestKeyRow) {
  const Table rows_of_key = {{1.25, 0, 2}, {0, 0.5, 0}, {3.5, -1, 4}, {0, 0, 0}};  // keys 10 20 30 40
  const int row[kRecords] = {2, 1, 3, 1, 2, 1, 4, 3};
  Table want;
  for (const int r : row) want.push_back(rows_of_key[static_cast<std::size_t>(r - 1)]);

  TempFolder folder("mdz");
  write_file(folder.path() / "cov.sp", kSparse);
  const DesignRun out = run_job(folder, false, " !MVINCLUDE", "!MBF mbf(k,3) cov.sp !SP\n", "y ~ mu mbf(k,3)");
  expect_design(out, with_mu(want));
  EXPECT_EQ(count_of(out.report, "\n Unmatched MBF data value"), 5u) << out.report;

  TempFolder stop("mdzstop");
  write_file(stop.path() / "cov.sp", kSparse);
  const DesignRun failed = run_job(stop, false, "", "!MBF mbf(k,3) cov.sp !SP\n", "y ~ mu mbf(k,3)");
  EXPECT_EQ(failed.run.exit_status, 1) << failed.report;
  EXPECT_FALSE(failed.has_design);
  EXPECT_TRUE(
      has_line(failed.report, " Error: Use  !MVINCLUDE or !MVREMOVE to handle missing KEY in MBF definition mbf(k,3)"))
      << failed.report;
}

// A covariable term with no "!MBF" table stops the job at the set-up with
// the term's name and " must be predefined with !MBF qualifier"; no design
// file is written.  The sparse form names the term trimmed, the dense form
// by the first 20 characters of its blank-padded name (8 + 12 blanks here).
TEST(DesignSplinesE2E, CovariableTermWithoutTableStopsTheJob) {
  const char* const models[][2] = {
      {"y ~ mu mdz(k)", "mdz(k) must be predefined with !MBF qualifier"},
      {"y ~ mu mbf(k,2)", "mbf(k,2)             must be predefined with !MBF qualifier"},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m[0]);
    TempFolder folder("nombf");
    const DesignRun out = run_job(folder, false, "", "", m[0]);
    EXPECT_EQ(out.run.exit_status, 1) << out.report;
    EXPECT_FALSE(out.has_design);
    EXPECT_NE(out.report.find(m[1]), std::string::npos) << out.report;
    EXPECT_EQ(out.report.find("Design matrix written"), std::string::npos) << out.report;
  }
}

// ---------------------------------------------------------------------------
// Level tables indexed by the record's value id (1..5), one indicator
// column per level:
//  - "!MBF mbf(id,1) file !FAC" (the mdf form): rows (key, level) sorted by
//    key; record value v takes the level of row v (here the keys are 1..4,
//    given out of order); the level is the integer part of the value read,
//    a level 0 gives no entry; levels = integer part of the largest (4).
//    File "3 2 / 1 4 / 4 0 / 2 2.7": id 1 -> 4, 2 -> 2, 3 -> 2, 4 -> none.
//  - "!FAM fam(id,2) file": the family vector holds the second number of
//    each record of the file, in file order; record value v takes entry v;
//    levels = the largest family number (4).
//    File "9 3 / 9 1 / 9 4 / 9 2": id 1 -> 3, 2 -> 1, 3 -> 4, 4 -> 2.
// id 5 lies beyond both four-entry lists: no entry, and the model-term
// table warns that the list is shorter than the data need.
TEST(DesignSplinesE2E, LevelTablesGiveEachRecordTheLevelOfItsValue) {
  const int ids[kRecords] = {3, 1, 4, 2, 5, 2, 1, 3};
  struct Case {
    const char* what;
    const char* file;
    const char* content;
    const char* line;
    const char* model;
    int level_of_id[6];  // [id], 0: no entry
    const char* warning;
  };
  const Case cases[] = {
      {"mdf",
       "lev.txt",
       "3 2\n1 4\n4 0\n2 2.7\n",
       "!MBF mbf(id,1) lev.txt !FAC\n",
       "y ~ mu mbf(id,1)",
       {0, 4, 2, 2, 0, 0},
       " Warning: Fewer levels in MBF FACTOR mapping list [4] than required [5]."},
      {"fam",
       "fam.txt",
       "9 3\n9 1\n9 4\n9 2\n",
       "!FAM fam(id,2) fam.txt\n",
       "y ~ mu fam(id,2)",
       {0, 3, 1, 4, 2, 0},
       " Warning: Fewer levels in FAMILY mapping list [4] than required [5]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table want;
    for (const int id : ids) {
      std::vector<double> row(4, 0.0);
      const int level = c.level_of_id[id];
      if (level > 0) row[static_cast<std::size_t>(level - 1)] = 1.0;
      want.push_back(row);
    }
    TempFolder folder(c.what);
    write_file(folder.path() / c.file, c.content);
    const DesignRun out = run_job(folder, false, "", c.line, c.model);
    expect_design(out, with_mu(want));
    EXPECT_TRUE(has_line(out.report, c.warning)) << out.report;
  }
}

// A family term without family data (no "!FAM" line, no pedigree) stops the
// job before the design with the two-line error naming the term.
TEST(DesignSplinesE2E, FamilyTermWithoutFamilyDataStopsTheJob) {
  TempFolder folder("nofam");
  const DesignRun out = run_job(folder, false, "", "", "y ~ mu fam(id,2)");
  EXPECT_EQ(out.run.exit_status, 1) << out.report;
  EXPECT_FALSE(out.has_design);
  EXPECT_TRUE(has_line(out.report, " Error: fam(id,2) MUST be predefined using a ")) << out.report;
  EXPECT_TRUE(has_line(out.report, " !FAMILY  fam(id,2) <filename>  statement, or using !DOM 2 on a pedigree."))
      << out.report;
  EXPECT_NE(out.report.find("fam(id,2) not defined."), std::string::npos) << out.report;
}

}  // namespace
}  // namespace ostrel::e2e
