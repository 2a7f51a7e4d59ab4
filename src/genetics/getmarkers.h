// Marker files (getmarkers).
//
// A job names a file of marker (regressor) values for a set of genotypes
// on a line of its own among the relationship-file lines (".grr", ".mat",
// ".mkr").  getmarkers reads the line's qualifiers and the file, codes and
// packs every value into the workspace, replaces missing values by the
// marker's mean, fixes the centre of every marker, sets the starting
// marker weights, and reserves the room of the genomic relationship
// matrix (gblupgiv.h forms and inverts it) with its five-word G-inverse
// record, which the job driver registers as the next relationship
// structure.
//
// Workspace layout from the first free real word p: the packed store
// (n rows of W 4-byte words, integer view), the n identity codes, then on
// an 8-byte boundary the five per-marker arrays of M reals (weights,
// centres, 2p(1-p), effects, standard errors), then the slot of the matrix
// (its log-determinant) and room for four packed triangles of order
// n + "!NSD" (the matrix and its augmented inverse).  The marker labels and
// the identity texts are kept in the marker state.
//
// Reads the marker line of the state's `alpha` (its qualifiers are blanked
// as they are read); fills the state's `markers`; writes the report (7)
// and the residual-statistics channel (11).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "language/job_reader.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"
#include "shared/state/markercommon.h"
#include "shared/state/reord.h"
#include "shared/workspace.h"

namespace ostrel {

struct LevelLabelTable;

struct GetmarkersArgs {
  std::string name;                   // the file as opened (folder included)
  std::string job_base;               // output base name: the marker-effects file of a previous run
  int channel = 14;                   // marker channel
  int64_t position = 0;               // in: first free real word; out: the next free word after the matrix room
  int64_t free_words = 0;             // real words free from position on
  std::array<int32_t, 5> record{};    // the G-inverse record of the matrix (out)
  LevelLabelTable* labels = nullptr;  // the run's level labels: text identities become class names
};

// The marker-effects file of a job: base name + ".mef", whatever the
// table style (its layout does not change with the style), so that the
// writer at the end of a run and the reader of the next run's marker line,
// which comes before the data-file line sets the style, name one file.
std::string marker_effects_name(const std::string& job_base);

// The run's state that the marker reader reads and writes.
struct GetmarkersState {
  alpha_t& alpha;           // jobline: the marker line, its qualifiers blanked as they are read
  markercommon_t& markers;  // filled from the line and the file
  const facode_t& facode;   // the field table: columns and their names, label codes and label capacity
  reord_t& reord;           // the label blocks: a text identity factor's block is kept from sorting
  JobReader reader;         // the job-line reader
};

// Reads the marker line (s.alpha.jobline) and its file.  Returns 0, or 1
// when the job must stop (its messages written).
int32_t getmarkers(Workspace& ws, GetmarkersState& s, GetmarkersArgs& a);

// The words of the marker line after the file name, up to the first
// qualifier: `heading_error` is set when the first character is neither
// "!" nor a letter.  Exposed for the tests.
struct MarkerLineWords {
  std::string identity_heading, marker_heading;
  int32_t count = 0;  // expected number of markers; 0 when none given
  bool error = false;
  std::size_t error_at = 0;
};
MarkerLineWords marker_line_words(std::string_view rest);

// The class (1..200) of a marker mean m in 0..2 for the "Marker Means"
// histogram: int(1 + 100 m), a mean of 2 in the last class.
int32_t marker_mean_class(double m);

}  // namespace ostrel
