// The RESIDUAL statement: the residual structure written as model terms on
// one line ("RESIDUAL ar1(row).ar1(col)"; terms joined by "+" are the
// sections of the residual).
#pragma once
#include <cstdint>

#include "language/job_reader.h"
#include "shared/state/alpha.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/workin.h"
#include "shared/state/worklg.h"
#include "shared/status.h"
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
// Fails when the model-line parser rejects the line, the line names no
// term or the list has no room in the workspace: then job_status is 1 (6
// for the room) and the failure says why.  Reads the column table
// `columns` and the column names in alpha; blanks the "=" and "~" of an
// assignment form in alpha.jobline.
Status getrcov(JobReader& reader, Workspace& ws, int64_t start, ResidualStatementWords& words, const facode_t& columns,
               alpha_t& alpha);

// The run state of the job driver's form.
struct ResidualStatementState {
  // Read and written: next free word, section count, residual dimension
  // count and job status; read: data records, screen channel, current
  // reader channel.
  workin_t& workin;
  // Read and written: variance_scale (the sigma mode).
  dataline_t& dataline;
  const facode_t& facode;  // the trait count and the columns of the terms
  const worklg_t& worklg;  // the debug flags
  alpha_t& alpha;          // the job line and the column names
  JobReader reader;        // the job-line reader
};

// The job driver's form: the run words come from and go back to `state`.
Status getrcov(Workspace& ws, int64_t start, const ResidualStatementState& state);

}  // namespace ostrel
