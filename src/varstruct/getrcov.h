// The RESIDUAL statement: the residual structure written as model terms on
// one line ("RESIDUAL ar1(row).ar1(col)"; terms joined by "+" are the
// sections of the residual).
#pragma once
#include <cstdint>

#include "shared/workspace.h"

namespace ostrel {

// The run words the statement reads and settles.
struct ResidualStatementWords {
  // Settled here.
  int64_t next_free_word = 0;   // moved past the term list
  int32_t section_count = 0;    // one section per term
  int32_t dimension_count = 0;  // R dimension count: 1 one-dimensional, else 2
  int32_t sigma_mode = 0;       // -1 gamma scale, 0 default, 1 sigma parameterisation
  int32_t job_status = 0;       // 1 when the line cannot be read
  // Read.
  int32_t trait_count = 1;
  int32_t data_record_count = 0;
  int32_t channel = 25;  // job-line channel for continuation lines
  bool debug = false;    // one line per term to debug_channel
  bool trace = false;    // the parser's traces of its rewriting
  int32_t debug_channel = 6;
};

// Reads the RESIDUAL statement in alpha.jobline (whose first two
// characters are "Re") into the residual term list at real word `start`
// (residual_terms.h).  The qualifiers "!FIX"/"!SIG" and "!S2="/"!VAR" ask
// for the sigma parameterisation, "!GAM" for the gamma scale; the terms
// are read by the model-line parser in its residual form.  Section terms
// at(f,n).<...> are put into ascending order of n.  A term that cannot
// form a residual structure, or that mixes one- and two-dimensional
// sections, is an Error in the deferred message list; reading goes on.
//
// A list that holds terms already, or behind which something has been
// stored, means the R structure is defined: the statement is reported as
// ignored and nothing changes.
//
// Returns 0, or 1 when the model-line parser rejects the line or the list
// has no room in the workspace: then job_status is 1 (6 for the room) and
// workch.error_text says why.  Reads the column table and its names.
int32_t getrcov(Workspace& ws, int64_t start, ResidualStatementWords& words);

// The job driver's form: the words of workin (next free word, section
// count, residual dimension count, job status, data records, screen
// channel, current reader channel), dataline.variance_scale, the trait
// count of facode and the debug flags of worklg.
int32_t getrcov(Workspace& ws, int64_t start);

}  // namespace ostrel
