// The structure formation as the form-class routines see it: the
// arguments of the formation driver q7vvsf, and the host state that the
// driver shares with the class routines while it forms one structure.
//
// Every vector is 1-based ([0] unused): `work` is the real work area, its
// element k the real word k; `iwork` the integer view of the same area;
// parameter vectors and traces are indexed by parameter number, result
// entries and log-determinants by structure number.
//
// Work-area discipline: the free part of `work` is 1 .. free_mark.  What a
// routine keeps it takes below the mark (a block of k values from
// free_mark - k + 1 to free_mark, the mark lowered by k); the low
// positions from 1 on are scratch for the structure being formed and are
// overwritten by the next one.  A block or scratch that does not fit is
// the workspace failure 6, never a write past the mark.
//
// Nothing here reads or writes a global block.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "varstruct/result_entry.h"
#include "varstruct/special_matrix.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// Error words of the formation.
namespace formation_error {
constexpr int32_t kWorkspace = 6;      // the free space below the mark is exhausted
constexpr int32_t kCannotForm = 1000;  // + form class: the structure cannot be formed
}  // namespace formation_error

// One missing-value pattern of the multivariate residual records.
struct ResidualPattern {
  int32_t present = 0;              // bit j - 1 set when trait n - j + 1 is present
  int64_t structure_and_count = 0;  // structure x 10,000,000 + records with this pattern
  FormedObject inverse;             // written by the US formation: (9, none, position)
};
constexpr int64_t kPatternStructureFactor = 10'000'000;

// The multivariate residual with missing traits and its weighting.
struct ResidualPatternArgs {
  std::span<ResidualPattern> patterns;  // 1-based
  int32_t count = 0;                    // number of patterns
  int32_t weighting_mode = 0;
  double adjustment = 0.0;  // the "!ADJUST" value
  int64_t weighted_count = 0;
  std::span<const double> record_weights;  // 1-based
  int32_t trait_count = 0;                 // traits of the residual
  std::span<double> mask;                  // scratch of n cells, 1-based
};

// The arguments of q7vvsf.  Fields marked "out" are written by the call;
// the caller reads them back from the struct.
struct FormationArgs {
  explicit FormationArgs(StructureTable t) : table(t) {}

  StructureTable table;  // records 1 .. table.count()

  std::span<double> gamma;           // parameter values (the formation corrects some)
  std::span<const double> previous;  // values of the previous iteration
  int32_t parameter_count = 0;       // variance parameters of the job
  std::span<int32_t> constraint;     // rgmstr (read and written)
  std::span<int32_t> type;           // tgamma (written)
  std::span<int32_t> vc_codes;       // XFA: a specific variance that reaches 0 leaves its tie

  std::span<double> work;    // real work area
  std::span<int32_t> iwork;  // its integer view
  int64_t free_mark = 0;     // in/out: highest free position of `work`

  ResultEntries parameter_entries;  // out, by parameter
  ResultEntries structure_entries;  // out, by structure
  std::span<double> logdets;        // out, log det R by structure
  std::span<double> traces;         // out, tr(R^-1 dR/dtheta) by parameter

  SpecialMatrixTable specials{{}, 0};  // the special-matrix table
  std::span<double> special_logdets;   // in/out, by entry; kept across iterations
  std::span<double> special_reals;     // special real store
  std::span<int32_t> special_ints;     // special integer store

  ResidualPatternArgs residual;          // multivariate residual (US)
  std::span<double> distance_argument;   // out, by parameter: 1.01 x the smallest distance (SPH, CIR, LIN, LVR)
  int32_t residual_structure_count = 0;  // structures 1 .. this are R structures
  int32_t asuv_mode = 0;                 // above 1: the "!ASUV" parameterisation
  std::array<int32_t, 2> xfa_options{};  // release iteration, extension word
  int32_t rise_count = 0;                // in/out, XFA
  double ar_bound = 0.0;                 // bound on |AR parameter|
  double delta_loglik = 0.0;             // last change of the log-likelihood (XFA)
  int32_t factor_constraint_count = 0;   // out
  int32_t xfa_counter = 0;               // out
  int32_t iteration = 1;                 // 1 first; above 2000 the caller's extra evaluations
  double supplied_marker = 0.0;          // a special log-determinant equal to it is recomputed

  bool debug = false;           // debug listings
  bool repair_listing = false;  // list US repairs
  int32_t repair_count = 0;     // out
  int32_t error = 0;            // out: 0 success (not cleared by the call)
  int32_t unit = 6;             // output channel of the listings
};

// What a class routine tells the driver.
enum class ClassOutcome {
  kFinish,      // formed: the driver applies its common finish
  kSkipFinish,  // formed, and the common finish must not be applied
  kStop,        // the error word is set: the driver returns at once
};

// The host state shared by the driver and the class routines while
// structure `structure` is formed.
//
// A class routine has the form
//   ClassOutcome form_<class>(FormationHost& host, StructureRecord record);
// It finds the record as the driver left it (order n in host.order, word 5
// the model parameter count, the scales of step "scale and variances" in
// first_scale and second_scale), takes its storage through take(), writes
// the structure entry, the parameter entries of its model parameters, their
// traces and type codes, and log det R into logdet().
struct FormationHost {
  FormationArgs& args;

  // The structure being formed.
  int32_t structure = 0;      // s
  int32_t order = 0;          // n
  ScaleRef first_scale;       // s1: scale of R and of dR/dtheta
  ScaleRef second_scale;      // s2: scale of R^-1 and of the inverse derivatives
  int32_t variance_type = 0;  // the type code of variances in this call (V, or G)

  // Words of the Toeplitz sandwich q7vvsa.
  int64_t expanded_count = 0;   // written: values of the packed expansion
  int64_t sandwich_offset = 0;  // read: the sandwich goes from sandwich_offset + 1

  explicit FormationHost(FormationArgs& a) : args(a) {}

  double& logdet() const { return args.logdets[static_cast<std::size_t>(structure)]; }
  ResultEntry& entry() const { return args.structure_entries[static_cast<std::size_t>(structure)]; }
  ResultEntry& parameter_entry(int32_t k) const { return args.parameter_entries[static_cast<std::size_t>(k)]; }
  double& trace(int32_t k) const { return args.traces[static_cast<std::size_t>(k)]; }
  double& gamma(int32_t k) const { return args.gamma[static_cast<std::size_t>(k)]; }
  int32_t& constraint(int32_t k) const { return args.constraint[static_cast<std::size_t>(k)]; }
  int32_t& type(int32_t k) const { return args.type[static_cast<std::size_t>(k)]; }
  double& x(int64_t p) const { return args.work[static_cast<std::size_t>(p)]; }

  // Takes a block of k values below the free-space mark and returns its
  // first position (the block is first .. first + k - 1 and ends at the old
  // mark).  When the lowered mark would be 0 or less, or the work area is
  // shorter than the mark says, nothing is taken, the error word becomes 6
  // and 0 is returned.
  int64_t take(int64_t k) {
    const int64_t mark = args.free_mark;
    if (k < 0 || mark - k <= 0 || mark >= static_cast<int64_t>(args.work.size())) return fail_workspace();
    args.free_mark = mark - k;
    return mark - k + 1;
  }

  // True when scratch positions 1 .. k lie below the free-space mark;
  // otherwise the error word becomes 6.
  bool scratch_fits(int64_t k) {
    if (k <= args.free_mark && args.free_mark < static_cast<int64_t>(args.work.size())) return true;
    fail_workspace();
    return false;
  }

  // Sets the error word to 1000 + the form class.
  ClassOutcome cannot_form(int32_t form_class) {
    args.error = formation_error::kCannotForm + form_class;
    return ClassOutcome::kStop;
  }

 private:
  int64_t fail_workspace() {
    args.error = formation_error::kWorkspace;
    return 0;
  }
};

// Stores the parameter result entry of parameter k.
inline void stlbri(FormationHost& host, int32_t k, const FormedObject& first, const FormedObject& second) {
  host.parameter_entry(k) = ResultEntry{first, second};
}

}  // namespace ostrel
