// The genomic relationship matrix of a marker file, formed from the
// packed marker store with the current marker weights and inverted in
// place (gblupgiv).
//
// The matrix is the packed lower triangle of order n behind the slot that
// the marker reader reserved (matrix_slot of the marker state); the inverse (an
// augmented inverse when the matrix is singular and "!NSD" allows it)
// replaces it and the slot receives the log-determinant.  With "!SA" the
// inverse is saved as a text (".giv", "!SA 1") or binary (".dgiv") file
// named after the job and the marker file, written under a temporary name
// and renamed, so that marker files of one job and concurrent jobs never
// share a file.
//
// Reads the marker state `mc`; writes its singular-row count and, when the
// inverse has extra rows, the order word of the matrix's G-inverse record
// (integer view words 5r + 1 .. 5r + 5, r the G-inverse number).  Writes
// the report (7) and the residual-statistics channel (11); records its
// Error and Notice in the deferred message list.
#pragma once
#include <cstdint>
#include <string>

#include "shared/state/markercommon.h"
#include "shared/workspace.h"

namespace ostrel {

struct GblupgivArgs {
  int64_t lenx = 0;       // workspace length (8-byte words)
  int32_t iteration = 0;  // iteration number: below 2 at the first forming
  std::string job_base;   // output base name of the job: names the saved inverse
  int channel = 14;       // channel for the saved inverse
};

// Returns 0, or 1 when the job must stop (too little workspace, or more
// singular rows than "!NSD" allows).
int32_t gblupgiv(Workspace& ws, markercommon_t& mc, const GblupgivArgs& a);

// The name of the saved inverse: the job's base name, "_", the marker
// file's name without folder and extension, and ".giv" (save code 1) or
// ".dgiv".
std::string grm_inverse_name(const std::string& job_base, const std::string& marker_file, int32_t save_code);

}  // namespace ostrel
