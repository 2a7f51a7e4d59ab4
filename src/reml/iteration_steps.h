// The step functions of one iteration (q7vitr), shared by its files: the
// carving of the work areas, the set-up, the order and the log-likelihood.
// Each returns false when it leaves the error word non-zero, so the
// caller goes straight to the common exit.
#pragma once
#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mme/ginverse_blocks.h"
#include "mme/data_part.h"
#include "reml/iteration.h"
#include "reml/wv_residual.h"
#include "shared/span1.h"

namespace ostrel::iteration_detail {

// A 1-based view of n real words first .. first + n - 1 of the workspace
// (first >= 2, so that the unused element [0] lies in the workspace too).
inline std::span<double> real_area(Workspace& ws, int64_t first, int64_t n) {
  return {ws.xdata() + (first - 2), static_cast<std::size_t>(n + 1)};
}
// A 1-based view of the 2m 32-bit integers that lie in real words
// first .. first + m - 1.
inline std::span<int32_t> integer_area(Workspace& ws, int64_t first, int64_t m) {
  return {ws.idata() + (2 * first - 3), static_cast<std::size_t>(2 * m + 1)};
}
// Real words that hold n 32-bit integers.
inline int64_t words_for_integers(int64_t n) { return (n + 1) / 2; }

// The work vectors of the forming, the absorption and the random-term
// working variates, carved from the top of the free workspace.
struct WorkVectors {
  DataPartWork data;
  BlockWork blocks;
  XfaWork xfa;
  WvRowWork wv_row;
  std::span<double> absorb_work;  // 1..NEQ
  std::span<double> imputed;      // 1..NEQ
  Span1<double> e, f;             // 1..NEQ
  std::span<double> mask;         // 1..traits
};

// Every step of the pass reads and writes these.
struct Step {
  IterationArgs& a;
  IterationPass& p;
  Iteration& kept;
  WorkVectors w;
  std::vector<double> ddf;           // the denominator-df matrix (heap, released after use)
  std::vector<double> pattern_sums;  // weight sums by pattern
  int32_t& opt(int k) { return Span1<int32_t>(kept.aiopt)[k]; }
  Workspace& ws() { return *a.space.ws; }
  double& x(int64_t w) { return a.space.ws->x(w); }
  // Takes n real words from the top of the free space; 0 (error word 6)
  // when they do not fit above the start of the free space.
  int64_t take(int64_t n);
  bool fail(int32_t code) {
    a.error = code;
    return false;
  }
};

// iteration_setup.cpp
bool carve_persistent_areas(Step& s);  // step 2 (table) and 5 (record patterns)
bool carve_work_vectors(Step& s);      // step 2 (general work vectors)
bool build_patterns(Step& s);          // step 6
bool known_variances(Step& s);         // step 7
bool denominator_df_matrix(Step& s);   // step 8
bool quadrature_block(Step& s);        // step 12

// iteration_data_part.cpp: the data part kept from one call to the next.
// True when X'R^-1 X can change between calls only by the factor of
// R^-1 (see the conditions in the definition).
bool data_part_fixed_across_calls(Step& s);
// A digest of everything the forming of section d reads besides that
// factor.
uint64_t data_part_fingerprint(const DataPartArgs& d);
// Puts the kept copy back into the store, scaled to d's factor, and adds
// the section's log|R| and skip count; false (nothing done) when there
// is no copy of these inputs or the store cannot take it.
bool restore_data_part(Step& s, DataPartArgs& d, uint64_t fingerprint);
// Keeps a copy of the store as the forming of section d left it, when it
// fits the word limit and can be allocated.
void keep_data_part(Step& s, const DataPartArgs& d, uint64_t fingerprint);

// iteration_order.cpp
bool order_equations(Step& s);  // steps 19 to 24
bool absorb(Step& s);           // steps 25 to 27
// The equation-order file: write, and read back with its checks.
struct OrderFileHeader {
  int32_t ndense = 0, neq = 0, terms = 0;
  int64_t node_start = 0, free_space = 0;
};
bool write_order_file(const std::string& name, const OrderFileHeader& h, const EquationTable& table);
// Reads a saved order into `order` (1..NEQ) when the file's header
// matches `h` (equal counts, sizes not larger) and its words are a
// permutation of 1..NEQ that keeps 1..NDENSE in place.
enum class OrderFileRead { kMissing, kAccepted, kRejected };
OrderFileRead read_order_file(const std::string& name, const OrderFileHeader& h, std::vector<int32_t>& order);

// iteration_solver.cpp: step 18.  The route is taken in iteration 1 when
// the solver option asks for it; the solution always ends the pass (false),
// with p.finished set unless the error word is.
bool iterative_route(Step& s);
bool iterative_solution(Step& s);

// iteration_loglik.cpp
bool after_absorption(Step& s);  // steps 28 to 30
void residual_df(Step& s);       // step 29
// The working-variate pool over the free nodes of the store after absorption.
ValueNodes working_variate_nodes(Step& s);
bool random_term_variates(Step& s);  // steps 31 and 32
void log_likelihood(Step& s);        // steps 33 to 35

// iteration_wv.cpp: steps 37 to 43 (the data pass, the two-block merge,
// the AI step); returns the error word.
int32_t iteration_working_variates(IterationArgs& a, IterationPass& p, Step& s);

// iteration_update.cpp: steps 46 and 47 (q7vscg, then q7vscr, into the
// cleared score vector) and step 51 (q7vupd with the update state kept in
// Iteration; `profiled` the parameter held as profiled, 0 none; `status`
// receives the change status and the held count).  Each returns the
// error word.
int32_t iteration_scores(Step& s);
int32_t iteration_update(Step& s, int32_t profiled, std::array<int32_t, 2>& status);

}  // namespace ostrel::iteration_detail
