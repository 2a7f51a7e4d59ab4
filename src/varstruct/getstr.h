// The structure-line reader: one residual (R) or random-effect (G)
// variance structure written as a line of the line syntax,
//
//   dimension  second-field  model  [initial values]  [qualifiers]
//
// where the model is a structure-model name with order digits and a
// suffix letter (AR1V, CORGH, XFA2) or, in the older numeric form, a form
// class.  The reader fills the structure's record, appends its parameters
// (values, constraint and type codes, equate groups) and consumes the job
// line: every recognised qualifier is blanked and the model part is cut
// and padded with zeros.
//
// The line must be the run's job line (alpha.jobline), since the
// qualifier and field readers of the job language work on it; its used
// length (args.line_length) is updated when the line is padded.  Values continued on the following job
// lines are read through the job-line reader.  Messages go to the report
// (channel 7), the screen (6) and the diagnostic unit as each failure says.
#pragma once
#include <cstdint>
#include <span>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel {

struct StructureLineArgs {
  // The job channel of the line reader, passed on when initial values
  // continue on the following lines.
  int32_t* job_channel = nullptr;
  // The current job line (alpha.jobline); its first 2048 characters are read.
  FixedText<kJobLineLength>* line = nullptr;
  // Values, constraint codes, type codes and equate groups (1-based), the
  // parameter total (in/out) and the parameter limit.
  ParameterVectors params;
  // The structure's record (written).
  StructureRecord record;
  // Used when the line's dimension is 0; set to dimension / level divisor.
  int32_t* default_dimension = nullptr;
  // Multiplied by the absolute dimension.
  int32_t* dimension_product = nullptr;
  // Packed trait covariance matrix, 1-based, followed by the sentinel
  // kTraitCovarianceSentinel.  Its first element (the response variance)
  // scales several defaults; unstructured starting values are taken from
  // it and it is scaled in place.  A default matrix of order n needs
  // n(n+1)/2 + 1 cells.
  std::span<double> trait_covariance;
  // On an R line the parameter number of the residual variance (0 none);
  // on a G line 0.
  int32_t residual_variance_number = 0;
  // Work space of the positive-definiteness check, 1-based: at least
  // 2n^2 + 6n + 2 doubles for a structure of order n.
  std::span<double> scratch;
  // Receives the name given with "!USE" or "!NAM"; blank otherwise.
  FixedText<24>* name = nullptr;
  // Trace lines to the diagnostic unit.
  bool debug = false;
  int32_t diagnostic_unit = 6;
  // The used length of the job line (workin.line_length): set when the
  // model part is padded.
  int32_t* line_length = nullptr;
  JobReader reader;  // the job-line reader
};

// Reads the structure line.  Returns 0 when the structure was set up, 1
// when the line cannot be used (the record and the vectors beyond the
// parameter total may then be partly written; the total is unchanged).
int32_t getstr(StructureLineArgs& args);

}  // namespace ostrel
