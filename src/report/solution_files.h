// The solution file of a finished run: its heading, the level label of
// each effect of a term and one line per effect (solution, standard error
// and, with the alternative outlier method, the G-inverse-weighted effect
// and its statistic), with an XML "Equation" record per effect.  Also the
// level-number rule of coded factor columns and the opening of side tables
// with a reported failure.
//
// Global blocks: none read; the XML writer keeps its own state (aixml).
// Channels: the side-table channel given by the caller and the
// residual-statistics channel 11 (lines of large AOM statistics).
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shared/column_kinds.h"
#include "shared/fixed_text.h"
#include "shared/span1.h"

namespace ostrel {

inline constexpr int kSideTableChannel = 8;
inline constexpr int kResidualStatsChannel = 11;
// A numeric level code that was never assigned.
inline constexpr int64_t kUnassignedCode = -29283745;

// Opens a side table through opentxtcsv.  A negative style opens nothing
// and returns false.  An open that fails queues a Warning naming the
// extension and returns false, so the writer writes nothing and the run
// goes on with the failure on record.
bool open_side_table(int channel, std::string_view base, std::string_view extension, int style, FixedText<4>& separator,
                     std::string_view position);

// The level number of effect i of a factor column: code word 1 -27 the
// nearest integer of stored value (word 2 + i); -33 0; -37 the position
// j = 1..word 4 whose stored value rounds to i (-1 when none); otherwise
// i.  `stored` is the real store, 1-based.
int64_t resetlevel(const ColumnCode& code, int64_t level, Span1<const double> stored);

// The low 32-bit word of entry i (1-based) of a table of 8-byte level
// entries.
int64_t levord(std::span<const int64_t> table, int64_t i);

// The heading of the solution file for the style of the separator.
void write_sln_heading(int channel, const FixedText<4>& separator, int32_t effect_outlier);

// One effect as csvsln writes it.  The effect and the weighted effect are
// changed in place (values below 1e-10 in magnitude become 0).
struct SlnEffect {
  double& effect;
  double standard_error;  // already scaled by the square root of the scale
  double& gi_effect;      // G-inverse-weighted effect (0 without the outlier columns)
  double aom_variance;    // its variance (-1 without the outlier columns)
};

// Writes one line of the solution file (and its XML record).  With the
// outlier columns, a statistic above 3 in magnitude copies the line to the
// residual-statistics file, the first one after a notice, and counts it.
void csvsln(std::string_view term_name, std::string_view label, SlnEffect value, const FixedText<4>& separator,
            int channel, bool outlier_columns, int32_t& outlier_counter);

// A block of the level-label directory as the label writer reads it.
struct LabelBlockView {
  bool numeric = false;                    // the block holds integer level codes
  int64_t count = 0;                       // N, the labelled levels
  int32_t reorder_flag = 0;                // 2 or more: levels map through the level table
  Span1<const std::string> texts{};        // text labels, 1-based
  Span1<const int64_t> codes{};            // numeric codes, 1-based
  std::span<const int64_t> level_table{};  // level entries read with levord, 1-based
};

// What aidsln reads for one term.
struct SolutionTerm {
  std::string_view name{};         // the term name (48)
  int64_t effects = 0;             // m
  int64_t offset = 0;              // offset of its first level
  int64_t prefix_code = 0;         // 0 a single factor, else an interaction
  std::string_view prefix_text{};  // the combined name the report writer built (blank: none)
  ColumnCode code{};               // column code of the term's factor
  Span1<const double> stored{};    // the real store (resetlevel)
  int32_t label_source = 0;        // K: 0 numbers, -1/-2 one level, other negative a text list, positive a block
  int32_t text_mapping = 0;        // 1: a negative K gives the integers of its list
  std::span<const int64_t> mapped_list{};             // those integers, 1-based
  std::function<std::string(int64_t)> packed_text{};  // text of a packed text list entry
  const LabelBlockView* block = nullptr;              // label block K when positive
};

// The solutions of the term and what lies behind them.
struct SolutionValues {
  Span1<double> solutions{};                  // the term's effects, 1-based
  std::span<double> gi_effects{};             // AOM weighted effects, 1-based (outlier setting 2 or more)
  std::span<const double> aom_variances{};    // their variances, 1-based
  std::span<const double> standard_errors{};  // 1-based
  double scale_root = 1.0;                    // square root of the residual scale s
  int32_t effect_outlier = 0;
};

// The 128-character label of effect i of the term (blank-padded).
std::string sln_label(const SolutionTerm& term, int64_t i);

// Appends the printable name of one level of a factor column to a
// combined label of 200 characters: after the name already in the text a
// "." and the level's name (the column name for a covariate, "NA" for an
// unmapped level, "Level_" and the number for a text "NA"; numbers
// without their leading blanks).  Column code -15 shifts the level by
// word 4 - 1.  Returns the column's label source (its label block when
// positive) for the caller.
int32_t classname(std::string& text, const SolutionTerm& column, std::string_view column_name, int64_t level);

// Writes the solution-file lines of one term.
void aidsln(int channel, const SolutionTerm& term, SolutionValues values, const FixedText<4>& separator,
            int32_t& outlier_counter);

}  // namespace ostrel
