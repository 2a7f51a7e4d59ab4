// K-fold cross-validation over the runs of a "!CYCLE": the set-up of the
// area that keeps each level's effects from run to run (`crossvala` with
// its level-to-fold map `kcvmap`), the storing of a run's effects
// (`crossvalb`) and the closing table with the correlation of the
// cross-validation effects with the effects from all the data
// (`crossvalc`).
//
// A job asks for it on the data-file line: "!KCV" names the factor whose
// levels are predicted, "!FILTER" the field holding each record's fold and
// "!EXCLUDE $I" with a "!CYCLE 1:F+1" leaves fold k out of run k; run F+1
// excludes no record and gives the effects from all the data.
//
// The area lives in the workspace between runs, from the first word `start`
// of workin.crossval_effects:
//   x(start - 1)            the sentinel 1501.1949 (proves the area is still there)
//   x(start + 2(i-1))       level i's cross-validation effect (missing until predicted)
//   x(start + 2(i-1) + 1)   level i's effect from all the data
//   ix(map + i - 1)         level i's fold: entry i of workin.crossval_folds, map = 2(start + 2L)
// and takes crossval_area_words(L) words from its start.
//
// What the routines read and write is in CrossvalState: dataline's kcv,
// filter_column and exclude_value (kcv written: 0 when cancelled or
// done), workin's run counter and total, stored record count, next free
// word and the area positions (the last two written), reord's record
// base and length, the column table's sizes and codes and the field
// names.  Channels: the report (7) for the warning, the notices and the
// mapping errors.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "shared/state/alpha.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/reord.h"
#include "shared/state/workin.h"
#include "shared/workspace.h"

namespace ostrel {

inline constexpr double kCrossvalSentinel = 1501.1949;

// The blocks the cross-validation reads and writes.
struct CrossvalState {
  dataline_t& dataline;     // kcv written; filter_column, exclude_value read
  workin_t& workin;         // area positions and next free word written
  const reord_t& reord;     // record base and length
  const facode_t& columns;  // column sizes, field counts and codes
  const alpha_t& names;     // field names
};

// Words the area of L levels takes from its start: the L pairs, then the
// L fold numbers as 4-byte integers from the second half of the word after
// the pairs.
int64_t crossval_area_words(int32_t levels);

// The cycle counter: the number of the run's "!CYCLE" value, 0 when the
// job has no cycle.
int32_t crossval_cycle(const workin_t& workin);

// Fetches stored record n (1-based) into record[1 .. record length]; false
// when it cannot be read (the caller's record store sets the reason).
using KcvRecordFetch = std::function<bool(int64_t n, std::span<double> record)>;

// Sets up (first run) or re-reserves (later runs) the area; `records_given`
// is the driver's record count.  Cancels the cross-validation
// (dataline.kcv := 0) with the documented texts when the filter, exclusion
// and cycle are not set, when the area is no longer where it was put, or
// when ten or more records contradict the level-to-fold map.
void crossvala(const CrossvalState& s, Workspace& ws, int64_t records_given, const KcvRecordFetch& fetch);

// Builds the level-to-fold map from the stored records; returns the count
// of records whose fold contradicts their level's earlier fold (the
// reading stops at the eleventh).  A record that cannot be fetched ends
// the reading and counts as eleven errors.
int32_t kcvmap(const CrossvalState& s, Workspace& ws, int32_t levels, const KcvRecordFetch& fetch);

// True for the model term whose effects the cross-validation keeps: the
// !KCV column `kcv` itself, or the copy of it that a structure model makes
// (nrm(, ainv(, grm(, giv( of the factor: same record field and size), so
// that a factor fitted with a relationship matrix is predicted too.
bool crossval_term(const facode_t& columns, int32_t kcv, int32_t column);

// Stores the effects of the cross-validation factor's levels (effects[1..L])
// left by this run: in the run with all the data (cycle counter above the
// number of folds) as every level's full effect, otherwise as the
// cross-validation effect of the levels of the fold left out.
void crossvalb(const CrossvalState& s, Workspace& ws, std::span<const double> effects);

// The closing table (heading, one line per predicted level) on `channel`,
// which the caller opened; closes it, writes the correlation notice to the
// report when more than ten levels have both effects, and clears
// dataline.kcv.  Returns the number of levels with both effects.
int32_t crossvalc(const CrossvalState& s, Workspace& ws, int channel);

}  // namespace ostrel
