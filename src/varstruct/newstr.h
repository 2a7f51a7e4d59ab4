// One record of the structure table made from a column of the column
// table: its form class, sub-kind, parameter count and model parameter
// count, and the starting values, type codes and constraint codes of its
// parameters.
//
// Reads from `run`: the trait count, the residual trait count, the
// section count, the distribution, the sigma mode and the ASUV mode, and
// the column names; and the column table run.facode.  Writes
// run.dataline's variance_scale (set to 2 when a residual structure
// carries its own variances), the model word of an "xfa" column in
// run.facode, the deferred message list and the report (channel 7).
#pragma once
#include <cstdint>
#include <span>

#include "shared/status.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_run.h"

namespace ostrel {

// Builds `record` for the levels of `structure_column` (a structure
// function, a pedigree or G-inverse factor, an "xfa" column or a plain
// factor) as part of the model term in `term_column`, and appends its
// parameters to `params` from params.total + 1 on.
//
//  trait_covariance   the packed trait covariance matrix at [1..t(t+1)/2],
//                     t the trait count ([0] unused); US and ANTE
//                     structures of the residual trait dimension quarter
//                     it in place.
//  term_index         the model term whose value and constraint code
//                     (params.value / params.constraint at that index)
//                     seed the structure; 0 for none.
//  correlation_count  written by CORU (1), CORB (n - 1), CORG (n(n-1)/2).
//  unit_start         set for residual structures: base variance 1.0
//                     instead of 0.1, and the sigma mode may change.
//
// Fails with "Maximum number of variance parameters exceeded" when the
// new parameters would pass params.limit; nothing is written to the
// vectors then.
Status newstr(StructureRecord record, int32_t structure_column, std::span<double> trait_covariance, int32_t term_index,
              int32_t& correlation_count, int32_t term_column, ParameterVectors& params, bool unit_start,
              const StructureRunState& run);

// Starting values of an unstructured or antedependence structure of
// order n into values[1..n(n+1)/2] (packed lower triangle): a quarter of
// the trait covariance matrix, which is quartered in place, when n is the
// residual trait count and the matrix holds n(n+1)/2 values; otherwise
// 0.2 s off the diagonal and s on it.  The matrix is of trait_count
// traits.
void usante(std::span<double> values, int32_t n, double s, std::span<double> trait_covariance, int32_t trait_count,
            int32_t residual_trait_count);

}  // namespace ostrel
