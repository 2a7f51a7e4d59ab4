// Failure texts for every code band, the 3020 report lines, and the
// failure report written from a small job state.
#include "shared/errtxt.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/channel_capture.h"
#include "shared/blocks/q7vxer.h"
#include "support/block_start.h"
#include "shared/messages.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using Lines = std::vector<std::string>;

// One code and the exact text seterrtxt must leave for it. The rows list the first and last code
// of a range, plus single codes that break out of a range: 280 sits inside 130 to 299, and 315 and
// 333 inside 300 to 399, each with its neighbours on both sides. A new special code needs the same
// three rows.
struct CodeText {
  int32_t code;
  const char* text;
};

// Each band with its boundaries, written out from the code table.
const CodeText kCodeTexts[] = {
    {-2147483647 - 1, "Convergence Failed"},
    {-5, "Convergence Failed"},
    {0, "Convergence Failed"},
    {1, "Convergence Failed"},
    {2, "Pedigree factor has wrong size"},
    {3, "Negative Sum of Squares"},
    {4, "Failed to process VURUZERA files"},
    {5, "Inconsistent correlated factors"},
    {6, "Insufficient workspace."},
    {7, "Failed ordering equations. Increase workspace"},
    {8, "Failed ordering equations. Increase workspace"},
    {9, "Increase workspace or restructure the model"},
    {10, "Failed ordering equations. Increase workspace"},
    {43, "Failed ordering equations. Increase workspace"},
    {44, "Variance structure does not match data"},
    {45, "Failed ordering equations. Increase workspace"},
    {50, "Failed ordering equations. Increase workspace"},
    {51, "Prediction error"},
    {100, "Prediction error"},
    {101, "PROGRAMMING error"},
    {110, "PROGRAMMING error"},
    {111, "PROGRAMMING error Q7VVRW (aigetr)"},
    {129, "PROGRAMMING error Q7VVRW (aigetr)"},
    {130, "PROGRAMMING error AIXDWX"},
    {279, "PROGRAMMING error AIXDWX"},
    {280, "Residual Variance is Zero"},
    {281, "PROGRAMMING error AIXDWX"},
    {299, "PROGRAMMING error AIXDWX"},
    {300, "Ostrel failed while processing the Pedigree"},
    {314, "Ostrel failed while processing the Pedigree"},
    {315, "Ostrel failed to form XFA factors (XXF)"},
    {316, "Ostrel failed while processing the Pedigree"},
    {333, "Ostrel failed to build MME (XXG)"},
    {399, "Ostrel failed while processing the Pedigree"},
    {400, "Ostrel failed in AIABS: Increase memory?"},
    {499, "Ostrel failed in AIABS: Increase memory?"},
    {500, "Ostrel failed in ABSorption: Send job to Kry"},
    {1000, "Ostrel failed in ABSorption: Send job to Kry"},
    {1001, "Correlation structure is not positive definite"},
    {1005, "Correlation structure is not positive definite"},
    {1006, "Variance structure is not positive definite"},
    {2000, "Variance structure is not positive definite"},
    {2001, "PROGRAM failed in AIDGGI"},
    {2129, "PROGRAM failed in AIDGGI"},
    {2130, "No or Negative residual variation"},
    {2131, "PROGRAM failed in AIDGGI"},
    {2999, "PROGRAM failed in AIDGGI"},
    {3000, "Failed forming G scores: Increase memory?"},
    {3015, "XFA structures can only be used cross I for now"},
    {3020, "Error on 3-way structure having a reduced rank XFA term"},
    {3021, "Failed forming G scores: Increase memory?"},
    {3900, "Failed forming G scores: Increase memory?"},
    {3901, "Failed forming R scores: Increase memory?"},
    {100000, "Failed forming R scores: Increase memory?"},
    {100001, "Out of memory absorbing"},
    {200000, "Out of memory absorbing"},
    {200001, "Invalid binary data"},
    {300000, "Invalid binary data"},
    {300001, "Invalid Poisson data"},
    {2147483647, "Invalid Poisson data"},
};

TEST(FailureText, EveryCodeBand) {
  ChannelCapture report(7);  // 3020 writes to the report
  for (const CodeText& c : kCodeTexts) {
    // A new buffer for each code, already holding 44 characters. Most expected texts are shorter,
    // such as the 18 of "Convergence Failed", so a tail that was not blanked would show up in
    // trimmed().
    FixedText<60> text("previous text that must be replaced entirely");
    seterrtxt(c.code, text);
    EXPECT_EQ(text.trimmed(), c.text) << "code " << c.code;
  }
}

TEST(FailureText, Code3020ExplainsInTheReport) {
  ChannelCapture report(7);
  FixedText<60> text;
  // 3019 and 3021 lie directly beside 3020 in the range around it. The capture collects the output
  // of all three calls, so a line written for either neighbour would make the comparison fail.
  seterrtxt(3019, text);
  seterrtxt(3020, text);
  seterrtxt(3021, text);
  // Only 3020 writes, and exactly these three lines (the first byte of the
  // third text is 0xED).
  const Lines expected = {
      " A 3-way structure involving a reduced rank XFA term",
      "         must have the XFA term first (or last); if an NRM/GRM term",
      "         \xEDs also involved, it must be last (or first).",
  };
  EXPECT_EQ(report.lines(), expected);
}

// A small job state for the failure report.
struct SmallJob {
  // Names shorter than the 31-column field show the blank padding, and -5 and the zeros show that
  // negative and zero entries are printed as they are.
  std::array<FailureColumn, 2> columns{{
      {1, "yield", 1, 120, {0, 1, -5, 7}},
      {2, "variety", 1, 25, {25, 3, 0, 0}},
  }};
  // The gamma differs on purpose. For mu it is 0.0 and the expected line ends after the levels,
  // while units, with the same last number 1, prints "1.000 (1)". The 0.4567 of variety is rounded
  // to 0.457 by F10.3.
  std::array<FailureTerm, 3> terms{{
      {"mu", 1, 0.0, 1},
      {"variety", 25, 0.4567, 2},
      {"units", 120, 1.0, 1},
  }};
  std::vector<int32_t> sections{120, 3, 1};
  std::vector<int32_t> types{1, 2, 3};
  // Sixteen values fill the single row of the STRUCT table. Its expected text is split over two
  // adjacent string literals, which the compiler joins into one line.
  std::vector<int32_t> structures{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Eleven values reach all three line shapes: 3 beside the heading, 7 on the next line and the
  // last one alone. -0.25 fills its 12 columns, so it touches the number before it.
  std::vector<double> parameters{1.5, -0.25, 12345.678, 0.001, 2, 3, 4, 5, 6, 7, -8.5e-12};

  // Both views of the job must stay valid during the report. The test keeps the SmallJob in a
  // named local, so its arrays outlive the prterrtxt call whether the state copies them or refers
  // to them.
  FailureState state() const {
    FailureState s;
    s.job_line = "yield ~ mu variety !r units";
    s.outname = "trial";
    // The expected line ends at "ab": 26 letters, 10 digits and 2 more letters, so 38 of the 42
    // characters are printed and "cdef" is cut off.
    s.optstring = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef";  // 42 characters
    s.structure_flag = -1;
    s.columns = columns;
    s.terms = terms;
    // The number beside the vector equals its length here, which gives one row, numbered 1 in the
    // output. The next two tables are set up the same way.
    s.sections = {sections, 3};
    s.types = {types, 3};
    s.structures = {structures, 16};
    s.parameters = parameters;
    // The factor and special structure counts are set by hand, but no field holds the 11 of "11
    // variance parameters"; it follows from the size of the parameters.
    s.factors = 3;
    s.special_structures = 2;
    return s;
  }
};

// Warnings stay in the list after prterrtxt has printed them, so state could pass from one test to
// the next. Starting a first run before each test and resetting q7vxer after it keeps the second
// test, which expects no warnings, independent of the first.
class FailureReport : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
  void TearDown() override { q7vxer.reset(); }
};

TEST_F(FailureReport, WritesTheStateToScreenAndReport) {
  // Queued before the captures exist, so the warning in the expected lines must come from
  // prterrtxt and not from this call.
  q7verror("Singular matrix", 2);
  const SmallJob job;
  ChannelCapture screen(6);
  ChannelCapture report(7);
  prterrtxt(5, FixedText<60>("Negative Sum of Squares"), job.state());

  // The numbered lines were produced by gfortran 12 from the same layouts:
  //   write(*,'(I4,A31,I3,5I6)') 1, 'yield', 1, 120, 0, 1, -5, 7   (name blank-padded to 31)
  //   write(*,'(A32,I9,F10.3,'' ('',I0,'')'')') 'variety', 25, 0.4567d0, 2
  //   write(*,'(I6,3I7)') 1, 120, 3, 1 ;  write(*,'(I6,16I7)') 1, (i, i=1,16)
  //   write(*,'('' Final parameter values ['',I0,'':'',I0,'']'',12X,3E12.5:/(2X,7E12.5))') 1, 11, p
  // with p = 1.5, -0.25, 12345.678, 0.001, 2..7, -8.5d-12.
  const Lines state = {
      " Last line read was: yield ~ mu variety !r units",
      " Currently defined structures, COLS and LEVELS",
      "   1yield                            1   120     0     1    -5     7",
      "   2variety                          1    25    25     3     0     0",
      " trial ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ab",
      " Model specification:  TERM LEVELS GAMMAS",
      "mu                                      1",
      "variety                                25     0.457 (2)",
      "units                                 120     1.000 (1)",
      " SECTIONS",
      "     1    120      3      1",
      " TYPE",
      "     1      1      2      3",
      " STRUCT",
      "     1      1      2      3      4      5      6      7      8      9     10     11     12     13     14     15"
      "     16",
      "    3 factors defined [max 5000].",
      "   11 variance parameters [max 2500].   2 special structures",
      " Final parameter values [1:11]             0.15000E+01-0.25000E+00 0.12346E+05",
      "   0.10000E-02 0.20000E+01 0.30000E+01 0.40000E+01 0.50000E+01 0.60000E+01 0.70000E+01",
      "  -0.85000E-11",
      " Last line read was: yield ~ mu variety !r units",
  };

  // The screen gets the failure text first, then a blank line and the held warning, then the
  // state.
  Lines expected_screen = {" Negative Sum of Squares", "", " Warning: Singular matrix"};
  expected_screen.insert(expected_screen.end(), state.begin(), state.end());
  expected_screen.push_back(" Fault: Negative Sum of Squares");  // positive status

  // The report differs in order: the Fault line follows the warning and precedes the state, and it
  // is not repeated at the end.
  Lines expected_report = {"", " Warning: Singular matrix", " Fault: Negative Sum of Squares"};
  expected_report.insert(expected_report.end(), state.begin(), state.end());

  EXPECT_EQ(screen.lines(), expected_screen);
  EXPECT_EQ(report.lines(), expected_report);
  EXPECT_EQ(q7verrlev(1), 1);  // the list is kept for the run's closing
}

TEST_F(FailureReport, LeavesOutWhatTheStateDoesNotHave) {
  ChannelCapture screen(6);
  ChannelCapture report(7);
  // Fields not assigned below keep their defaults, so the column, term, SECTIONS, TYPE and STRUCT
  // tables must vanish together with their headings. The two count lines remain and show zeros.
  FailureState s;
  s.job_line = "!PART 3";
  s.outname = "job";
  s.optstring = "";
  prterrtxt(0, FixedText<60>("Failed ordering equations. Increase workspace"), s);

  // No messages held, structure flag 0, no terms, tables or parameters,
  // and status 0: no closing Fault line on the screen.
  const Lines state = {
      " Last line read was: !PART 3",      " job ",
      "    0 factors defined [max 5000].", "    0 variance parameters [max 2500].   0 special structures",
      " Last line read was: !PART 3",
  };
  Lines expected_screen = {" Failed ordering equations. Increase workspace"};
  expected_screen.insert(expected_screen.end(), state.begin(), state.end());
  // The report has its Fault line even with status 0; the status decides just the closing line on
  // the screen. With no warnings held, the blank line before them is absent too.
  Lines expected_report = {" Fault: Failed ordering equations. Increase workspace"};
  expected_report.insert(expected_report.end(), state.begin(), state.end());

  EXPECT_EQ(screen.lines(), expected_screen);
  EXPECT_EQ(report.lines(), expected_report);
}

}  // namespace
}  // namespace ostrel
