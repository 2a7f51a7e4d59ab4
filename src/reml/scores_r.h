// Scores of the R structures: the trace parts of the first derivatives of
// the residual log-likelihood with respect to the residual parameters (the
// scale of every residual section and the parameters of the structures
// whose direct product forms the section's R),
//   U = 0.5 tr(C^-1 W' R^-1 dR R^-1 W) - 0.5 tr(R^-1 dR),
// W the design of the section's data rows and C^-1 the sparse inverse.
// Called by the iteration step after q7vscg (scores_g.h).
//
// Two shapes of univariate section:
//  - blocked (I x S): two components, the first an identity without
//    parameters of larger order than the second; T = sum over the record
//    blocks of W_b C^-1 W_b' (order S) is contracted with the second
//    structure's inverse (q7vscm) and scored by q7vsce;
//  - general: M = W' (R^-1 dR R^-1) W is formed on the pattern of the
//    sparse inverse (a dense block, then one value per node of the sparse
//    rows, held in `node_scratch`) and the half trace 0.5 tr(M C^-1) read
//    off it, one scored parameter at a time.
// With missing-value patterns (multivariate data, records of NTRAIT data
// rows, trait fastest), the per-pattern blocks sum_r X_r C^-1 X_r' are
// contracted with each pattern's inverse and score the trait structure
// (the section's second, a US) and the scale; the trace vector then holds,
// for the trait parameters, the sum over the records of their pattern's
// traces (the iteration step forms it).
//
// The data rows name the equations of the full model.  When the forming
// dropped the equations of XFA traits with a zero specific variance (the
// inverse then holds the reduced model), an entry of such an equation is
// read as the trait's loadings times the factor equations of its level:
// W T, T expressing the trait through the factors.
//
// Data rows are numbered over the whole analysis; section j holds the
// rows after those of sections 1..j-1.  Every vector is 1-based ([0]
// unused).  Global blocks: none; the Warning goes to the deferred message
// list.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "mme/equation_table.h"
#include "mme/xfa_fold.h"
#include "mme/data_part.h"
#include "model/design_rows.h"
#include "reml/score_kernels.h"
#include "shared/numbers.h"
#include "varstruct/formation_host.h"
#include "shared/span1.h"

namespace ostrel {

// One residual section.
struct ScoreSection {
  int64_t rows = 0;             // data rows
  int32_t scale_parameter = 0;  // number of its scale parameter
  int32_t first_structure = 0;  // its first structure
  int32_t components = 1;       // structures of the direct product
};

// The data part X'R^-1 X (the data column first) as the forming left it
// in the linked row store: the dense block of the NDENSE leading
// equations, then the linked rows (sparse equation e from its head node
// e - NDENSE, columns ascending), formed with `base_weight` as the factor
// of every R^-1 element.
struct FormedDataPart {
  Span1<const double> values;  // [1..NT] the dense block, then the values of nodes 1..LX
  Span1<const int32_t> pairs;  // node pairs 1..LX: [2k - 1] column, [2k] next
  int32_t ndense = 1;
  int64_t nt = 1;
  double base_weight = 1.0;
};

struct RScoreArgs {
  ScoreContext context;                   // structures, sparse inverse, positions, scores, traces
  DesignRows* design = nullptr;           // the data rows
  EquationTable equations;                // an equation whose term code is negative is left out
  Span1<const ScoreSection> sections;     // 1..count
  Span1<const int32_t> constraint;        // rgmstr by parameter
  Span1<const double> weight_roots;       // square roots of the data-row weights; empty: unweighted
  int32_t pattern_count = 0;              // multivariate missing-value patterns (0: univariate)
  int32_t traits = 1;                     // NTRAIT: data rows per record (multivariate)
  Span1<const ResidualPattern> patterns;  // 1..pattern_count: key and the inverse of each pattern
  Span1<const int32_t> record_patterns;   // pattern number of each record
  double record_count = 0.0;              // records of the multivariate scale score
  double correction = 0.0;                // correction to its observation count (0: none)
  double missing = kMissing;              // the response of a missing data value
  int64_t extra_rows = 0;                 // extra row count of the scale and trace terms
  Span1<double> node_scratch;             // M on the sparse nodes: 1..capacity
  int64_t block_capacity = 0;             // words the packed block of the blocked treatment may take
  FoldedEquations folded;                 // dropped XFA trait equations (empty: none)
  // The data part of the single section, when the iteration kept it and
  // it holds every design entry the scores read (no equation marks, no
  // dropped XFA equations): the scale's half trace of an identity or
  // stored-variance residual is then read from it instead of from a walk
  // over the data rows.  Null: the walk.
  const FormedDataPart* data_part = nullptr;
};

// Adds the trace parts of the R-structure scores.  The error word is 0 on
// entry; on return 0, 9 (no room: the nodes of the general treatment
// exceed node_scratch, with the Warning "Rscore: Ostrel prefers  I x US R
// structures for MultiVariate data", or the packed block of the blocked
// treatment exceeds block_capacity), or the row reader's code.
void q7vscr(RScoreArgs& a, int32_t& error);

}  // namespace ostrel
