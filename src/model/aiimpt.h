// Imputation rounds ("!IMPUTE", "!RBG"): the iterations run stage by stage
// over groups of model terms; in a stage each response is its partial
// residual (the kept response less the fit of every effect outside the
// stage).  After a burn-in of R iterations every iteration is one round:
// solutions, their prediction-error variances and the variance parameters
// are summed, and the results reported are their averages over the rounds,
// with standard errors that add the variance between rounds.
//
// The iteration driver owns the stage table and the state below and calls
// q7vimpy before the solve of each stage, q7vimpaccum after it (from
// iteration 2 on), q7vimps after the last stage of an iteration, and, after
// the last iteration when more than one round was summed, q7vimpt and
// q7vimplt.  The routines write the parameter-trace file (".aiv"), the
// solution-trace file (".bui", R odd), the summary and the convergence
// chart; no global block is read or written.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/design_rows.h"

namespace ostrel {

// Stage s covers equations first_before + 1 .. last.
struct ImputeStage {
  int64_t first_before = 0;
  int64_t last = 0;
};

// What the rounds keep between the calls (owned by the driver).
struct ImputeState {
  // By equation [1..neq]: the current value of every effect as the stages
  // last left it, and the sums over the rounds of the solutions, their
  // squares and sigma^2 times their prediction-error variances.
  std::vector<double> current, sum, sum_squares, pev_sum;
  // By parameter [1..NGAM]: the sums and sums of squares of the listed
  // values over the rounds, and the list of the iteration in hand
  // (`listed`, [1..listed_count]).
  std::vector<double> parameter_sum, parameter_sum_squares, listed;
  int32_t listed_count = 0;
  // The constraint codes of every stage when the stages began ([s][1..NGAM]).
  std::vector<std::vector<int32_t>> codes;
  int32_t rounds = 0;  // n

  // Sizes the areas for neq equations, NGAM parameters and S stages, all zero.
  void start(int64_t neq, int32_t ngam, int32_t stages);
};

// The files and channels of the rounds.
struct ImputeFiles {
  std::string base_name;       // the output base name (the trace files append ".aiv", ".bui")
  int parameter_channel = 22;  // ".aiv"
  int solution_channel = 8;    // ".bui"
  int report = 7;
  int statistics = 7;  // the residual-statistics file
};

// Before the solve of stage s (1-based) in iteration `iteration`: the
// stage's effects drop out of the current values, every response with a
// kept value becomes its partial residual, and `rgmstr` takes the stage's
// constraint codes (stored from `rgmstr` at stage 1 of iteration 1).
void q7vimpy(int32_t s, std::span<const ImputeStage> stages, DesignRows& design, std::span<const double> kept,
             ImputeState& st, std::span<int32_t> rgmstr, int32_t iteration);

// After the solve of a stage (iteration 2 on): the effects first..last take
// their new values P1 + P2, and, when summing, the rounds' sums grow;
// P1 of the stage is cleared.  d: prediction-error variances in units of sigma^2.
void q7vimpaccum(int64_t first, int64_t last, ImputeState& st, std::span<double> p1, std::span<const double> p2,
                 std::span<const double> d, double sigma2, bool summing);

struct ImputeIteration {
  int32_t iteration = 1;
  int32_t burn_in = 1;  // R
  int32_t pull = 50;    // "!IMR" percentage
  double sigma2 = 1.0;
  std::span<double> p1;  // [1..neq]
  std::span<const double> p2, d;
  std::span<double> gamma;           // [1..NGAM]
  std::span<const double> fallback;  // [1..NGAM]
};

// After the last stage of an iteration: the trace files, the parameter
// sums (and the pull of gamma towards the fall-back values), and the sums
// of the solutions outside every stage.  Returns false, with `error` set,
// when a trace file cannot be created or written (the run must stop).
bool q7vimps(const ImputeIteration& it, ImputeState& st, const ImputeFiles& files, std::string& error);

// After the last iteration (more than one round): the averages of the
// parameters (gamma and sigma^2 rewritten) and of the solutions (p1, with
// d the mean prediction-error variance plus the variance between rounds, in
// units of the new sigma^2), their report, and the trace file closed.
void q7vimpt(std::span<double> p1, std::span<double> d, ImputeState& st, double& sigma2, std::span<double> gamma,
             const ImputeFiles& files);

// Reads the parameter-trace file back (expected records: the iteration
// limit) and charts the convergence of each parameter in the
// residual-statistics file.
void q7vimplt(int32_t expected, const ImputeFiles& files);

}  // namespace ostrel
