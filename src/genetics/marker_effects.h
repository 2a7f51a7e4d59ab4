// Marker effects, their standard errors and their report.
//
// Once the mixed-model equations are solved with the genomic relationship
// matrix G = Z W Z' of a marker file in a random term, the genotype
// solutions g-hat become one effect per marker, a = W Z' G^-1 g-hat
// (gblupeffects); the standard error of each effect comes from the block
// of the inverse coefficient matrix for the term (gbluppev); gblupreport
// writes the marker-effects file and lists the larger effects.
//
// G^-1 is the inverse that gblupgiv left behind the matrix slot (the
// leading n rows of an augmented inverse).  Reads and writes the arrays and
// settings of the marker state `mc`; writes the report (7) and the
// residual-statistics channel (11).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "shared/state/markercommon.h"
#include "shared/workspace.h"

namespace ostrel {

// The effects a_j = w_j r_j, r_j = sum_i z_ij v_i with v = G^-1 g-hat
// (r_j below 1e-8 in magnitude counts as 0; a marker of weight 0 or less
// has effect 0).  `ghat` holds the n solutions of the term.  With a
// reweighting method (3 or more) the weights then follow the effects
// (marker_reweight.h), with `genetic_variance` s2g.
void gblupeffects(Workspace& ws, markercommon_t& mc, std::span<const double> ghat, double genetic_variance);

// The standard errors se_j = w_j sqrt(z_j' R z_j + (1/w_j - z_j' G^-1 z_j) s2g)
// with R = G^-1 (s2 C^gg) G^-1: `pev` is the packed lower triangle of
// s2 C^gg (order n), `genetic_variance` s2g.  With the switch "!NOP" every
// standard error is 0, as is that of a marker of weight 0 (its variance
// is 0 by construction) or one whose variance comes out negative by
// rounding.
void gbluppev(Workspace& ws, markercommon_t& mc, std::span<const double> pev, double genetic_variance);

// The marker-effects file (marker_effects_name of the job's base name),
// the report lines of a reweighting method and the listing of the larger
// effects.  Nothing when no model term used the matrix (method -1) or
// every effect is 0.  The report's " where S^2=" shows
// `genetic_variance`, the s2g that the new weights divide a_j^2 by.
void gblupreport(Workspace& ws, const markercommon_t& mc, const std::string& job_base, double genetic_variance);

// A value of the marker-effects file: 16 columns, 7 significant digits;
// 0 and 0.1 <= |v| < 10^7 in fixed point in the first 12 columns and 4
// blanks, any other value as 0.dddddddE+xx.  `width` 14 and 6 digits give
// the form of the listing.
std::string mef_value(double v, int width = 16, int digits = 7);

}  // namespace ostrel
