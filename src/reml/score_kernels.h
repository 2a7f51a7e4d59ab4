// The arithmetic of the variance-parameter scores: contractions of a random
// term's block Cz of the sparse inverse over the factors of its direct-
// product G structure, the trace sum of a one-parameter factor, the scores
// of one structure's parameters from a prepared packed matrix, and the
// sandwich V P V of a packed matrix with a structure's matrix.
//
// The trace part of the score of a parameter theta_k of G is
//   U_k = 0.5 tr(G^-1 dG_k G^-1 Cz) - 0.5 tr(G^-1 dG_k);
// for a product, Cz is first contracted over every factor but the scored
// one (each with its own inverse) into the reduced matrix M of the kept
// factor, and then U_k = 0.5 tr(G_f^-1 dG_k G_f^-1 M) - 0.5 r t_k with r the
// replicate count and t_k = tr(G_f^-1 dG_k) the trace vector.
//
// Product layout: a term with factors of orders n_1 .. n_k has n_1 ... n_k
// equations; levels (l_1, .., l_k) lie at equation offset + 1 +
// sum (l_j - 1) n_(j+1) ... n_k (the last factor fastest).
//
// Every vector is 1-based ([0] unused).  Packed matrices hold element
// (i, j), j <= i, at packed_index(i, j).  Kernels return 0, or 1 with the
// error word set (only when it is still 0, unless stated otherwise).
// Global blocks: none; the Errors go to the deferred message list.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "mme/formed_structures.h"
#include "mme/row_store.h"
#include "varstruct/result_entry.h"
#include "shared/span1.h"

namespace ostrel {

// Error words of the score routines.
namespace score_error {
constexpr int32_t kWorkspace = 9;       // no room for the scores ("Increase workspace or restructure the model")
constexpr int32_t kTermBase = 3000;     // + term number: the scored structure cannot be scored
constexpr int32_t kFactorBase = 3100;   // + order of the scored factor: contraction over the other factors
                                        // failed
constexpr int32_t kXfaFlag = 3015;      // XFA correction of another layout than factor first or second
constexpr int32_t kKnownOrder = 3123;   // a known inverse of another order than its factor
constexpr int32_t kKnownKind = 3124;    // a known inverse of a storage kind other than 7, 8 or 9
constexpr int32_t kReducedArea = 3125;  // reduced-matrix area too small, or a structure row not formed
}  // namespace score_error

// The most factors a product term may have on the general route.
constexpr int32_t kMaxScoreFactors = 5;

// What the score kernels read, and the score vector they add to.
// The rows of a symmetric matrix of order n, each with every non-zero
// column (ascending): row i's entries at start[i] .. start[i + 1] - 1.
struct SymmetricRows {
  int32_t n = 0;
  std::vector<int64_t> start;
  std::vector<int32_t> column;
  std::vector<double> value;
  int64_t begin(int32_t i) const { return start[static_cast<std::size_t>(i)]; }
  int64_t end(int32_t i) const { return start[static_cast<std::size_t>(i) + 1]; }
};

// The rows of the known matrices (inverse relationship matrices and the
// like) as the scores lay them out, unscaled, kept from one iteration to
// the next: a known matrix does not change within a run, and laying out
// its rows (both triangles, sorted) costs more than reading them.  Each
// is checked against a fingerprint of the stored matrix before reuse.
struct KnownRowsCache {
  struct Kept {
    int32_t entry = 0;
    int32_t order = 0;
    uint64_t fingerprint = 0;
    SymmetricRows rows;
  };
  std::vector<Kept> kept;
};

struct ScoreContext {
  const FormedStructures* formed = nullptr;  // structure table, structure result entries, values, specials
  ResultEntries parameter_entries;           // by parameter: dG/dtheta, then G^-1 (dG/dtheta) G^-1
  const RowStore* inverse = nullptr;         // the sparse inverse: dense block, rows by equation
  Span1<const int32_t> position_of;          // score position by parameter (0: not scored)
  Span1<double> scores;                      // by position; added to
  Span1<const double> traces;                // t_p by parameter
  Span1<const double> gamma;                 // parameter values
  Span1<double> row_values;                  // 1..largest order, zero between uses
  Span1<int32_t> row_columns;                // 1..largest order
  std::span<int32_t> row_pointers;           // 1..largest order (the row reader's pointers)
  bool trace = false;                        // trace lines to `channel`
  int32_t channel = 6;
  KnownRowsCache* known = nullptr;  // kept known rows (null: laid out each call)
};

// Element (e1, e2) of the sparse inverse: from the dense block when both
// equations are dense, else from the row of the larger one (0 when not
// stored).
double inverse_element(const RowStore& c, int32_t e1, int32_t e2);

// The rows of an object of structure s (order = its dimension) through the
// row reader with variance selector h.  Returns 0, or 1 with the error word
// set to 3125.
int32_t object_rows(const ScoreContext& c, int32_t s, const FormedObject& object, int32_t h, SymmetricRows& out,
                    int32_t& error);

// The rows of the known inverse of special entry e (unscaled), checked
// against the factor order v: the cache's when it holds them for the same
// stored matrix, else laid out into the cache (or into `own` without one).
// Null, with the error word set to 3123 (another order) or 3124 (a storage
// kind other than 7, 8, 9), whatever it held.
const SymmetricRows* known_rows(const FormedStructures& f, int32_t e, int32_t v, KnownRowsCache* cache,
                                SymmetricRows& own, int32_t& error);

// q7vscf: contraction of the term block over one factor of the layout
// outer a x contracted v x inner b: M[(x, z), (x', z')] = sum_(i, j)
// w_ij Cz[(x, i, z), (x', j, z')], w the contracted factor's inverse.
struct Contraction {
  int32_t contracted_class = 0;  // < 0 known inverse, 0 identity x scale, > 0 the structure's inverse
  int32_t structure = 0;         // the contracted factor (its record, its inverse)
  int64_t a = 1;
  int32_t v = 1;
  int64_t b = 1;
  int64_t offset = 0;  // equations before the term
  double scale = 1.0;
  Span1<double> reduced;  // M, 1..capacity
};
int32_t q7vscf(const ScoreContext& c, const Contraction& k, int32_t& error);

// The factors of a product term: structures first .. first + count - 1.
struct ProductTerm {
  int32_t first = 0;
  int32_t count = 1;
  int64_t offset = 0;  // equations before the term
};

// q7vscb: contraction of the term block over every factor but the one at
// position j (1-based) into the reduced matrix of order n_f; when f is
// not US only the elements within the pattern of f's inverse are formed.
// The term must lie in the sparse rows and have at most five factors, and
// the area must hold n_f(n_f + 1)/2 values.  Returns 0, or 1 with the error
// word 3100 + n_f.
int32_t q7vscb(const ScoreContext& c, const ProductTerm& t, int32_t j, Span1<double> reduced, int32_t& error);

// q7vsca: Q = 0.5 tr(H Cz), H the product of the factors' inverses with
// factor j's replaced by the stored G_j^-1 dG G_j^-1 of `parameter`
// (variance selector h).  Same expectations as q7vscb; returns 0, or 1 with
// the error word 3125.
int32_t q7vsca(const ScoreContext& c, const ProductTerm& t, int32_t j, int32_t parameter, int32_t h, double& q,
               int32_t& error);

// q7vsce: adds the scores of structure f's parameters from the prepared
// packed matrix P (order n, diagonal already halved, so that
// sum_(j <= i) A_ij P_ij = 0.5 tr(A P) for symmetric A).
struct PreparedScores {
  int32_t kept_class = 0;
  int64_t replicates = 0;           // r
  int32_t n = 0;                    // order of P
  int32_t structure = 0;            // f, whose parameters are scored
  int32_t kept_structure = 0;       // the structure whose class is kept_class
  double scale = 1.0;               // s
  bool derivative_inverse = false;  // read G^-1 dG G^-1 (else dG)
  Span1<double> prepared;           // P, 1..n(n + 1)/2
};
int32_t q7vsce(const ScoreContext& c, const PreparedScores& p, int32_t& error);

// q7vscm: trace += tr(P V) and out += V P V (packed), V the object of
// structure s read row by row with selector 0; then a row of out whose
// diagonal is exactly 0 takes the elements of P below it (where the other
// row's diagonal is not 0).  Returns 0, or 1 when a row cannot be formed
// (the row reader's error word).
struct Sandwich {
  Span1<const double> p;  // packed, order n
  int32_t n = 0;
  int32_t structure = 0;
  FormedObject object;  // V (for the score routines an inverse)
  Span1<double> out;    // packed, added to
};
int32_t q7vscm(const ScoreContext& c, const Sandwich& s, double& trace, int32_t& error);

// True when the object is formed and holds values (a derivative inverse
// that the formation stored).
bool object_stored(const FormedObject& o);

}  // namespace ostrel
