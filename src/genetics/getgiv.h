// G-inverse and relationship-matrix files (getgiv).
//
// A job names known covariance structures as files on lines of their own
// between the pedigree line and the data-file line: a G-inverse, used as
// it stands, or a relationship matrix (a name holding "grm" before its
// blank: ".grm", ".bgrm", ".dgrm"), which is checked and inverted.  The
// matrix is read in one of its text or binary forms (giv_read.h), checked,
// inverted where needed, optionally saved as a G-inverse file, reported on
// the report channel and left in the workspace with its five-word record,
// which the job driver registers as the next relationship structure.
//
// Workspace layout from the running position p (a real word): word p + 1
// is a slot (the log-determinant of an inverted relationship matrix, else
// the missing value), the values follow; a sparse G-inverse is followed by
// its row list (n 4-byte integers, the values stored before each row) and
// the column of each value.  Record words: order; storage kind (7 sparse,
// 9 packed lower triangle); position of the first value; position of the
// row list in the integer view (kind 7) or of the slot (kind 9); genetic
// group rows.
//
// Reads alpha.jobline (the qualifiers, blanked as they are read); writes
// the report channel (7) and the screen channel given.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "language/job_reader.h"
#include "shared/workspace.h"

namespace ostrel {

// The qualifiers of a file line.
struct GivQualifiers {
  int32_t skip = 0;          // "!SKI": header lines of a text file
  int32_t dense = 0;         // "!DEN": form code (bare -1)
  int32_t definiteness = 0;  // 1 "!ND", 2 "!PSD", 3 "!NSD"
  int32_t groups = 0;        // "!GRO"
  int32_t save = 0;          // "!SAV"/"!GIV": 1 triples, 3 single, 4 double binary, others dense text
  int32_t null_rows = 0;     // "!NUL"
  double tolerance = 1e-7;   // "!PRE"/"!ETA"
};

// Reads the qualifiers of the current job line.
GivQualifiers giv_qualifiers(JobReader& reader);

// The tolerance that a "!PRECISION" value gives.
double giv_tolerance(int32_t precision);

// The text of a matrix that does not fit in the free workspace.
inline constexpr const char* kMatrixShortageText = " Error: Increase Workspace for this matrix.";

struct GetgivArgs {
  std::string name;  // the file as opened (folder included)
  GivQualifiers q;
  int channel = 14;  // matrix channel
  int screen = 6;
  int64_t position = 0;    // p: in, the last used real word; out, past the matrix
  int64_t free_words = 0;  // real words free after p
  std::array<int32_t, 5> record{};
  // In: the caller writes the shortage text itself (it may run the job
  // again in a larger workspace instead).  Out: the matrix did not fit in
  // the free words, and the words it was found to need when that is known
  // (0 otherwise).
  bool caller_tells_shortage = false;
  bool short_of_room = false;
  int64_t words_needed = 0;
};

// Reads one matrix file into `ws`.  Returns 0, or 1 when the file cannot
// be used (its messages written).
int32_t getgiv(Workspace& ws, GetgivArgs& a);

}  // namespace ostrel
