// The variance-component table of a finished run: the values, standard
// errors, "Sigma/SE" ratios, percent changes and constraint letters of the
// variance parameters, written to the report, the screen and ".vvp", with
// one XML record per line; then the variance matrix of the components in
// ".vvp" and the legend of the constraint letters.
//
// Everything the table reads comes in through VcReportInput (spans 1-based,
// [0] unused); it writes the channels named there and the XML report
// (xmlwriter.h, which does nothing while the XML report is off).  Deferred
// warnings go through q7verror.  No global block is read or written.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

// Report letters of the constraint codes 0-7 (code + 1 picks the letter).
constexpr std::string_view kReportConstraintLetters = ".P?UFCSB";
// Report letters of the type codes 1-12 (type t gives letter t).
constexpr std::string_view kReportTypeLetters = "VVRCPLURpnda";
// XML names of the type codes 1-12.
constexpr std::string_view kReportTypeNames[] = {"Variance", "Gamma", "Correln", "CoVarnce", "Pcorreln", "Loading",
                                                 "Unknown",  "Range", "Phi",     "Nu",       "Delta",    "Alpha"};

// A model term as the table sees it.
struct VcTerm {
  std::string name;            // the term's column name (48 characters at most)
  int32_t structure_code = 0;  // <1 none; 1..10000 own component; 10000 a + b structures b..b+a-1
  int32_t effects = 0;         // number of effects of the term
  int32_t fitted_levels = 0;   // fitted level count (XML "Levels")
  int32_t column_code1 = 0;    // first code word of the term's column (-1 NRM, -2 GRM)
  int32_t column_code4 = 0;    // fourth code word of the term's column
};

// One residual section: its three-word residual record.
struct VcResidualSection {
  int32_t units = 0;            // number of data rows (units) of the section
  int32_t scale_parameter = 0;  // number of the section's scale parameter
  int32_t third = 0;
};

struct VcReportInput {
  // Variance parameters 1..ngam.  value and constraint are changed as the
  // table documents (unset values before r become 0; zero variances get code 2).
  int32_t ngam = 0;
  Span1<double> value;               // gamma
  Span1<int32_t> constraint;         // rgmstr
  Span1<const int32_t> type;         // tgamma
  std::span<const double> previous;  // values of the previous iteration
  Span1<const int32_t> vc_code;      // VC code of each parameter
  // Inverse of the AI matrix, packed lower triangle of order nv, element
  // (i, j) at [i(i-1)/2 + j].  Re-expressed on the sigma scale in gamma form
  // and compacted to the listed parameters.
  Span1<double> ai_inverse;
  int32_t nv = 0;
  double sigma2 = 1.0;                         // the profiled residual variance
  int32_t residual_parameter = 0;              // r: word 2 of the first residual record
  int32_t residual_traits = 0;                 // residual trait count (1 for one response)
  std::vector<VcTerm> terms;                   // model terms 1..T in list order ([0] unused)
  const StructureTable* structures = nullptr;  // records 1..structure_count
  int32_t structure_count = 0;
  int32_t sections = 1;                     // R
  int32_t section_dimensions = 1;           // D
  std::vector<VcResidualSection> residual;  // sections 1..R ([0] unused)
  std::vector<std::string> column_names;    // names by column ([0] unused)
  std::vector<int32_t> column_sizes;        // sizes by column ([0] unused)
  bool weighted = false;                    // the model has a weight column
  int32_t data_records = 0;                 // number of data records
  int32_t singular_pivots = 0;              // m singular pivots of the AI matrix in the last iteration
  // Channels: report, screen (19 when the screen goes to the log), ".vvp" (0: none).
  int report_channel = channel::kReport;
  int screen_channel = channel::kScreen;
  int vvp_channel = channel::kVvp;
  int32_t run_part_counter = 0;  // 2 or more: the table is also written to ".vvp"
};

// What the table leaves for the later sections and for the driver.
struct VcReportResult {
  std::vector<double> prevgam;  // PREVGAM: listed values in matrix order ([0] unused)
  std::vector<double> trc;      // TRC: sigma-scale values in matrix order ([0] unused)
  bool gamma_form = false;
  double scale = 1.0;        // s after the table (1.0 outside gamma form)
  int32_t changing = 0;      // parameters whose percent change is not zero
  int32_t matrix_order = 0;  // order of the matrix written to ".vvp"
  bool legend_due = false;
  std::string confounded_term;  // term named by the note on the first singularity
};

// Writes the variance-parameter sections (singularity warning, table,
// ".vvp" matrix, legend and note) and closes ".vvp".
VcReportResult aidrpt_variance_components(VcReportInput& in);

// --- The steps, for the tests and for the later sections ---

// Replaces each positive variance of a solution (entries 1..n) by its
// square root, the standard error that the later sections read; zero and
// negative entries stay as they are.
void vc_standard_errors(Span1<double> variance, int64_t n);

// Re-expresses row n of the packed matrix v (order nv) as e x_n + f x_b.
void gconvert(Span1<double> v, int32_t nv, int32_t n, int32_t b, double e, double f);

// The line's inverse standard error: 1/sqrt(v) when the code is not 6 or 7
// and v (|v| for structure parameters) exceeds 1e-21, else 0.
double vc_inverse_se(int32_t code, double variance, bool structure_parameter);

// Position 1..8 in kReportConstraintLetters of a parameter's letter.
int32_t vc_letter_index(int32_t code, double inverse_se);

// The trimmed constraint code: the letter, then |VC code| in I3 when it is not 0.
std::string vc_constraint_text(char letter, int32_t vc_code);

// The "% C" column: 100 d truncated, or 999 when |d| >= 10.
struct VcChange {
  double value, previous, inverse_se, scale;  // scale: s, or 1 where the change is not scaled
};
int32_t vc_percent_change(const VcChange& c);

// The label name of a column name: at(...) rewriting, and in the second
// pass the removal of variance-model wrappers.
std::string stripfun(std::string_view column_name, bool second_pass);

// The 36-character SourceModel label (y < 0: the one-number form).
std::string makelab(std::string_view label_name, std::string_view short_name, std::string_view vc_structure,
                    bool single_label, int32_t x, int32_t y);

}  // namespace ostrel

namespace ostrel {

// The current line: one record shared by the printed line and its XML record.
struct VcLine {
  int32_t parameter = 0;     // k
  int32_t second_index = 0;  // term or parameter index (XML "ParameterIndex")
  std::string source;        // XML "Source"
  std::string label_name;
  std::string short_name;
  std::string source_model;  // the printed label, 36 characters
  std::string vc_structure;  // "IDV_V", "Residual", "US_C", ...
  int32_t row = 0;           // XML "Levels"
  int32_t column = -1;       // XML "StructureRow"; -1 none
  int32_t section = 0;       // XML "RSection"; 0 none
  double gamma = 0.0;
  double component = 0.0;
  double scale = 1.0;
  double inverse_se = 0.0;
  int32_t percent_change = 0;
  std::string constraint;  // trimmed constraint code
  int32_t type = 0;        // the parameter's type code
  bool single_label = false;
};

// XML modes of the line kinds.
namespace vc_xml_mode {
constexpr int32_t kTerm = 182, kStructure = 183, kSingleSectionScale = 1821, kScaleSigma = 1823;
constexpr int32_t kScale = 1822, kScaleOther = 1824, kRemaining = 1825;
}  // namespace vc_xml_mode

// The text cut or padded on the right to w characters: an A field of
// the layouts holds a text of that length.
std::string padded(std::string_view text, std::size_t w);

// Writes one "VParameter" record of the line (nothing while XML is off).
void xmlvcout(int32_t mode, const VcLine& line);

// Removes the rows and columns whose diagonal is exactly -1.0 from the
// packed triangle v of order n, the last first; returns the order left.
int32_t vc_compact_matrix(Span1<double> v, int32_t n);

// " Variance of Variance components ", n (I5), then the rows in 6G14.6.
void vc_write_vvp_matrix(int channel, std::span<const double> v, int32_t n);

// The file with extension "vrb": the packed triangle of order m = 1 +
// dense: (1,1) sigma2, (r,1) the solution of dense equation r-1, (r,j) the
// dense inverse element (r-1, j-1) times scale; single precision, 5E15.6.
struct VrbInput {
  int channel = channel::kSideTable;
  std::string_view base;               // output base name
  std::string_view position = "ASIS";  // position mode of side tables
  double sigma2 = 1.0;
  double scale = 1.0;
  int32_t dense = 0;                  // number of dense equations
  Span1<const double> solutions;      // dense solutions 1..dense
  Span1<const double> dense_inverse;  // packed, order dense, 1-based
};
// Returns the open's result (0 when written).
int vc_write_vrb(const VrbInput& in);

}  // namespace ostrel
