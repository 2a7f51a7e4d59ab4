// Completion of the variance structures, after the last structure line of
// a run and before the final directives: default structures for random
// terms that no structure line covers, overlaid terms, the size of the
// structure table, the blocks of distance and OWN structures, the type
// and VC codes with the structure check, the set-up of every special
// structure, and the notices and parameter settings handed on to the
// iterations.
//
// Read from the run's state: workin (model terms, equation counts, section
// and trait counts, special-structure count, next free word, variance
// form, screen channel), facode (column table, trait count), smllcm (term
// sizes, equate groups), alpha (column names, job line), dataline
// (variance scale, step factor, "!HOLD" list), worklg (debug flags).
// Written: workin (model term list and count, equation count, next free
// word, special-structure count), smllcm.rlevel, workch (error text,
// model-name slots), the special-structure blocks at the start of the
// workspace's integer view, the report and the deferred message list.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "data/record_store.h"
#include "run/aidata.h"
#include "run/run_state.h"
#include "shared/state/workin.h"
#include "shared/workspace.h"
#include "varstruct/parameters.h"
#include "varstruct/setstr.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The structure areas of the run as the structure lines leave them.
struct StructureAreas {
  StructureTable table;                // records 1 .. count; capacity ends before the section table
  std::span<int32_t> sections;         // three words per section, 1-based
  std::span<int32_t> term_codes;       // term structure code per model term, 1-based
  std::span<int32_t> vc_codes;         // VC code per parameter, 1-based
  ParameterVectors parameters;         // values, constraint, type and equate codes
  std::span<double> trait_covariance;  // starting trait covariance, packed, 1-based
  SetstrState* setstr_state = nullptr;
  int64_t vc_code_start = 0;             // integer position of the VC list (entry 0)
  int32_t* job_channel = nullptr;        // the job-file channel (value lists of distances)
  const RecordStore* records = nullptr;  // the stored data records (points and nesting of special structures)
};

// The words of special-structure block k (5 integers at the start of the
// workspace's integer view, block k at 5(k - 1) + 1 .. 5k).
namespace special_word {
constexpr int kSize = 1;
constexpr int kCode = 2;
constexpr int kPoints = 3;  // real position of a distance structure's points
constexpr int kHeader = 4;  // integer position of a header or of nesting pairs
constexpr int kRuns = 5;
}  // namespace special_word
constexpr int32_t kMaxSpecialStructures = 100;
inline int32_t& special_block(Workspace& ws, int32_t k, int word) { return ws.ix(5 * (k - 1) + word); }

// Codes of special-structure blocks.
constexpr int32_t kNestingBlock = 10;
constexpr int32_t kDistanceBlock = 6000;
constexpr int32_t kOwnBlock = 7000;

// The run's areas as the workspace map places them (workin starts).
StructureAreas run_structure_areas(RunState& run, Workspace& ws, int32_t& job_channel, SetstrState& setstr_state,
                                   const RecordStore& stored);

// The whole completion.  kFailure with its text (or, without one,
// workch.error_text) saying why.
RunEnd aidata_complete_structures(RunState& run, Workspace& ws, StructureAreas& areas);

// The steps, in the order the completion runs them.
RunEnd default_structures(RunState& run, Workspace& ws, StructureAreas& areas);
void overlay_terms(RunState& run, StructureAreas& areas);
RunEnd spatial_blocks(RunState& run, Workspace& ws, StructureAreas& areas);
void vc_codes_and_check(RunState& run, Workspace& ws, StructureAreas& areas);
RunEnd special_structures(RunState& run, Workspace& ws, StructureAreas& areas);
void iteration_settings(RunState& run, Workspace& ws, StructureAreas& areas);

// The special structures, block k each (aidata_special.cpp); nf is the
// next free word when the block is reached, and each advances it past
// what it takes.  A failure carries its text or sets workch.error_text
// (and the job status 6 when the workspace is too small).
//  - nesting block (code 10: size, code, nesting field, records before the
//    structure, integer position of the structure's record): nestr lists
//    the (nesting value, run start) pairs of the structure's records from
//    integer 2nf - 1; the block's words 3 and 4 get the positions nestr
//    placed and the record's nesting word becomes -k.  `record` is the
//    record the block's fifth word locates.
//  - distance block (6000 + r): a four-word header at integer 2nf - 1
//    (sub-kind, coordinate count, nesting field, runs) and the points of
//    structure r from the real position in word 3: 1 .. d, a value line,
//    a fac or dev column's stored values, or the coordinate fields of the
//    records of r's section (with the nesting pairs from integer 2nf + 3),
//    repeated points reduced to the distinct ones by aidpow.
//  - OWN block (7000 + r): room for p + 1 packed triangles of order d.
RunEnd nesting_block(RunState& run, Workspace& ws, const RecordStore* records, int32_t k, StructureRecord record);
RunEnd distance_block(RunState& run, Workspace& ws, StructureAreas& areas, int32_t k);

// Sub-sections of distance structure r asked for after its points were
// laid out (a VS statement whose "!SUB" left the data field f in the
// record's sub-structure word): a new coordinate record at integer 2nf - 1
// (the old record's model code and coordinate count, f, the number of
// runs, then per point the pair (its value of f, the first point of its
// run of equal values) over the records of r's section, one point per
// record), and with two or more runs a block table of one real word per
// run behind it; the block's words 4 and 5 locate both, the record's
// sub-structure word becomes -k and nf moves past them.  A failure says
// why (its text, or workch.error_text): f no data field, points that are
// not one per record, no room (job status 6).
RunEnd distance_subsections(RunState& run, Workspace& ws, StructureAreas& areas, int32_t r);

// The points of distance structure r (its order `points`) as its special
// block holds them, point after point with 1 or 2 coordinates each; empty
// when the structure has no block or the points lie outside the workspace.
struct DistancePoints {
  std::span<const double> coords;
  int32_t per_point = 0;
};
DistancePoints distance_points(RunState& run, Workspace& ws, int32_t r, int32_t points);

// The scattered-point variogram of `values` (one per point of distance
// structure r) to the residual-statistics file: a residual section
// (section > 0) or the effects of a model term (section <= 0, headed by
// `name`).  Nothing without the structure's points.
void distance_variogram(RunState& run, Workspace& ws, int32_t r, std::span<const double> values, int32_t section,
                        const std::string& name);
RunEnd own_block(RunState& run, Workspace& ws, StructureAreas& areas, int32_t k);

// The debug listing of the structure areas: the term sizes ("LEVELS"), the
// section records ("SECTIONS"), the type codes ("TYPE") and the structure
// records ("STRUCT"), to the screen channel.
void list_structure_table(RunState& run, const StructureAreas& areas);

// The iterations' option area widths: 4 and 3 when the equation width word
// is positive, else 1 and 1; a positive thread request becomes 1.
void iteration_option_words(std::span<int32_t> aiopt, int32_t& thread_count);

// The iterations' work areas, laid out downwards from the middle of what
// the design left: the starting values at (design_end + lenx)/2 - P(P+3)/2
// for P parameters, N equation words below them, records x the record
// option width below those, max(records, P) + 1 below those, and
// N x the equation option width (N more with the extra equation vector
// word) below those.  Each area ends where the one above it begins.
workin_t::IterationAreas iteration_areas(int64_t design_end, int64_t lenx, int64_t parameters, int64_t records,
                                         int64_t equations, std::span<const int32_t> aiopt);

// "!HOLD" list: every parameter from `first` to `last` that is not fixed
// and that the ascending list names (a negative entry closes a range
// begun by the entry before it) gets constraint code 14; with one section
// a range never holds that section's variance parameter `section_variance`
// (0 none).
void hold_parameters(std::span<const int32_t> list, int32_t first, int32_t last, int32_t section_variance,
                     std::span<int32_t> constraint);

}  // namespace ostrel
