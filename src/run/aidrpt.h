// The result sections of a finished run: `aidrpt`, called once per run by
// the end-of-run sequence of aiwork through its report hook.
//
// The frame gathers what the finished iteration left (the parameter
// vectors, the inverse of the AI matrix, sigma^2, the solutions and the
// diagonal of the inverse coefficient matrix by equation, the per-term
// reductions of the absorption, the residuals) together with the model
// terms, the structure table and the column table, and calls the report
// units in their order: the variance-component table with ".vvp", the
// standard errors of the solutions, the solution file ".sln", the
// fitted-value file ".yht", the Wald F table and the deferred messages.
//
// Global blocks read: workin, facode, smllcm, alpha, dataline, modelline,
// reord (the label directory).  Written: the status word of workin (the
// count of still-changing parameters), the parameter values and codes as
// the table documents; the deferred message list is printed and cleared.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/labels.h"
#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "report/solution_files.h"
#include "report/term_sections.h"
#include "report/vc_report.h"
#include "run/aidata_complete.h"
#include "run/aidata_q7vitr.h"

namespace ostrel {

// What the frame reads: the driver's state at the end of the run and the
// run's areas.  The iteration's result vectors are changed in place (the
// inverse diagonal becomes standard errors, the AI inverse is compacted).
struct AidrptRun {
  const AiworkState* state = nullptr;
  StructureAreas* areas = nullptr;
  RunIteration* iteration = nullptr;
  DesignRows* design = nullptr;
  const LevelLabelTable* labels = nullptr;  // null: levels are numbered
};

// Writes the result sections of the run.
void aidrpt(AidrptRun& run);

// --- The pieces of the frame, for the tests ---

// The model term t (1..T) as the report units read it.
struct RunTerm {
  int32_t column = 0;         // its column in the column table
  std::string name;           // the column name, trimmed
  int32_t structure_code = 0; // the term's structure code
  int64_t size = 0;           // equations of the term
  int64_t first_equation = 0; // equation of its first effect (2 for the first term)
};
std::vector<RunTerm> run_terms(std::span<const int32_t> term_codes);

// The variance-component table's input from the finished run; the vectors
// the input points at live in `store`.
struct VcInputStore {
  std::vector<double> previous, ai_inverse;
  std::vector<int32_t> vc_codes;
};
VcReportInput run_vc_input(const AidrptRun& run, VcInputStore& store);

// The incremental Wald F of each term: its reduction of y'Py divided by
// its non-singular equations and by sigma^2 (0 for a term without any).
double incremental_wald_f(double reduction, int32_t rank, double sigma2);

// The rows of the Wald F table of the run; `names` keeps the term names.
std::vector<WaldTerm> run_wald_terms(const std::vector<RunTerm>& terms, std::span<const double> term_ss,
                                     std::span<const int32_t> term_rank, double sigma2);

}  // namespace ostrel
