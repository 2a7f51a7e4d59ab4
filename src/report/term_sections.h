// Term and effect sections of the report: the table of fixed-effect
// solutions, the summary lines of random terms, the warning on too large
// standard errors, the $Beta coefficient, the outlier notices and strend.
//
// Global blocks: none; every section writes to the channels it is given.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fixed_text.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

// How a fixed term's effects are labelled in the solution table.
enum class LevelKind { Number, Value, Text };

// One model term as the term sections read it.
struct ReportTerm {
  int32_t number = 0;        // its column number, printed as the term number
  std::string_view name{};   // the term name
  int64_t size = 0;          // its number of effects
  int64_t first_effect = 1;  // index of its first solution
  int32_t numdf = 0;         // its NumDF entry
  LevelKind level_kind = LevelKind::Number;
  std::span<const int64_t> level_values{};     // LevelKind::Value, 1-based by level
  std::span<const std::string> level_texts{};  // LevelKind::Text, 1-based by level
};

// What the solution sections read.  Vectors are 1-based.
struct SolutionSectionArgs {
  std::span<const ReportTerm> terms{};        // list order
  Span1<const double> solutions{};            // b_1..b_N
  std::span<const double> standard_errors{};  // per equation
  std::span<const double> dense_block{};      // V: packed lower triangle of D rows
  int64_t dense_rows = 0;                     // D
  double scale = 1.0;                         // s
  int32_t brief = 0;
  int channel = 7;
};

// A term is fixed for reporting when its last effect lies in the dense block.
bool fixed_for_reporting(const ReportTerm& term, int64_t dense_rows);

// The table of fixed-effect solutions; returns the count of effects whose
// standard errors look too large (counted also when no row is printed).
int32_t write_fixed_solutions(const SolutionSectionArgs& args);

// The summary line of each random term.
void write_random_terms(const SolutionSectionArgs& args);

// The warning when more than 10 standard errors look too large: to the
// report channel and then the screen channel.
void write_large_se_warning(int32_t count, int report_channel, int screen_channel);

// $Beta: a negative setting names a term by minus its column number and is
// replaced by the index of that term's first effect; a Notice line goes
// to the channel when no term has that column.  An index 1 <= e < total
// writes b_e into the text.
// The score-test line of structure k: only a US structure whose statistic
// exceeds 1 has one.  It names the structure's factor column when that
// column comes before the term's column (`factor_name`), else the
// structure's number; an empty line follows.
void write_score_test(int channel, int32_t k, const StructureRecord& structure, double statistic,
                      std::string_view factor_name);

void set_beta(int64_t& setting, std::string_view column_name, std::span<const ReportTerm> terms,
              Span1<const double> solutions, int64_t total_equations, FixedText<16>& beta_text, int channel);

// The notices of the alternative outlier method.
void write_outlier_notices(int32_t solution_count, int32_t residual_count, int channel);

// Writes the values x[1..n] 8 to a line; a non-zero mode adds a character plot.
// `detail` is the run option D (values also written with a plot).
void strend(std::span<const double> values, int channel, int32_t mode, bool detail = false);

}  // namespace ostrel

namespace ostrel {

// One row candidate of the Wald F table (terms in list order).
struct WaldTerm {
  ReportTerm term;
  int32_t structure_code = 0;  // 0: no variance structure
  int32_t submodel = 0;
  double incremental = 0.0;           // the incremental Wald statistic
  double conditional = 0.0;           // w; 0 or less: none
  bool conditional_excluded = false;  // no conditional statistic, letter or p-value
  int32_t margin_code = 0;            // 1, 2, ... printed as A, B, ...
  bool no_margin_letter = false;      // the term's column word 1 is -8
  double lambda = 1.0;                // adjustment factor
  double dendf = 0.0;                 // d
};

// The upper-tail probability's complement: the F distribution function at
// F with (n1, n2) degrees of freedom (the caller's distribution routine).
using FDistribution = std::function<double(double f, int32_t n1, int32_t n2)>;

struct WaldTableArgs {
  std::span<const WaldTerm> terms{};
  std::span<double> f_incremental{};  // out: the adjusted F-inc per term, 1-based by list index
  int64_t dense_rows = 0;
  int32_t current_submodel = 0;
  bool conditional_tests = false;
  int32_t dendf_code = 0;
  int32_t nedf = 0;
  double sigma2 = 1.0;
  double scale = 1.0;
  int report_channel = 7;
  int screen_channel = 6;
  FDistribution f_distribution{};
};

// The Wald F table: heading, one row per fixed term from the last list
// entry to the first, to the report and the screen; then the deferred
// message list is printed to the report and cleared.  When an F value of
// a row is not a finite number the table is not written: an Error line
// names the term and the value, and the result is false.
bool write_wald_table(const WaldTableArgs& args);

// The notices under the Wald table (brief level 0 or less).  The notice on
// F-con is due when a conditional statistic was formed with a later term
// of the model built from the tested term still in the model.
void write_wald_notices(int32_t dendf_code, bool fcon_not_adjusted, int32_t kenward_roger, int32_t distribution,
                        int32_t link, int channel);

}  // namespace ostrel
