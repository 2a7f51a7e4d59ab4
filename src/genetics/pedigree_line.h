// The pedigree line (aipeda): its qualifiers choose how identities are
// read, which inverse builder is used and which files are written; the
// file named first is (optionally sorted,) read and coded by aipedm, the
// inverse registered as G-inverse record 1, and the result reported.
//
// The run's state comes in a PedigreeState: the pedigree line (its
// qualifiers blanked as they are read), the output base name, the entry
// count and the version; the report (7), the screen channel and the
// deferred message list receive the messages.  The pedigree file is read on channel 27, the
// output files are written on channels 13, 124, 114, 115 and 116.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "genetics/inverse_cache.h"
#include "genetics/pedigree_builder.h"
#include "genetics/pedigree_read.h"
#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

constexpr int32_t kPedigreeFailure = 300;
constexpr int32_t kPedigreeChannel = 27;

// The run's state that the pedigree routes read and write.
struct PedigreeState {
  FixedText<kJobLineLength>& jobline;  // the pedigree line: its qualifiers are blanked as they are read
  const FixedText<200>& outname;       // the output base name: output, dominance and cache files
  int32_t& entries;                    // the pedigree's entries, set when one is read or restored
  int32_t version_number = 0;          // the program's version, which heads the inverse cache
  JobReader reader;                    // the job-line reader

  std::string base_name() const { return std::string(outname.trimmed()); }
  InverseCacheFile cache_file() const { return {inverse_cache_name(outname.trimmed()), version_number}; }
};

// Steps 1 to 5: the qualifiers of `jobline` into `settings` (each is
// blanked); an unknown qualifier is reported and the line cut there.
// Returns 0, or kPedigreeFailure when the !SELF value cannot be read.
int32_t read_pedigree_qualifiers(JobReader& reader, FixedText<kJobLineLength>& jobline, PedigreeSettings& settings);

// Step 6: the file name at the start of `jobline` (up to the first run
// of three blanks; a quoted name runs to the matching quote).  False for
// an unmatched quote or no name.
bool pedigree_file_name(const FixedText<kJobLineLength>& jobline, std::string& name);

struct PedigreeLineArgs {
  PedigreeAreas areas;        // integer area, reals, ints, real base, pedval
  int64_t real_position = 0;  // in/out: the next free word of areas.reals
  std::span<int32_t> record;  // G-inverse record 1: five words, 1-based
  std::string folder_prefix;  // tried in front of a name not found
  bool test_mode = false;     // run option T
  int32_t screen_channel = 6;
  InverseBuilder builder;
  // Out.
  PedigreeSettings settings;
  PedigreeOutcome outcome;
  std::string file_name;
};

// The inverse cache (genetics/inverse_cache.h) for a
// pedigree line: restore_pedigree_cache fills the areas, G-inverse record
// 1, the reader's counts and the real position from a cache whose key and
// method match (the division made by `divide`), and says whether it did;
// keep_pedigree_cache writes the pedigree just built, its inverse at
// `inverse_position` of the real area.
// The cache is the state's cache file; a restored pedigree sets the
// state's entry count.
bool restore_pedigree_cache(PedigreeState& state, PedigreeLineArgs& a, const std::string& key, int32_t method,
                            PedigreeDivision (*divide)(int64_t, int32_t));
void keep_pedigree_cache(const PedigreeState& state, PedigreeLineArgs& a, const std::string& key, int32_t method,
                         int64_t inverse_position);

// The whole pedigree line.  Returns 0 or kPedigreeFailure.
// Sorts the pedigree file of the line ("!SORT") and replaces its name by
// that of the sorted file; false when the sort fails.
bool sort_pedigree_file(PedigreeLineArgs& a);

// A pedigree read in error (a.outcome.status > 0): the lines that say so,
// then the first fault the reader noted (what, line, file, text and
// advice), on the screen channel and the report.
void report_pedigree_in_error(const PedigreeLineArgs& a);

int32_t aipeda(PedigreeState& state, PedigreeLineArgs& a);

// Step 14 and 15: the output files of the output code.  `idtable` is the
// closed identity table, `idform` the form word aipstr reads.  The files
// are named after `base_name`, the output base name.
void write_pedigree_files(PedigreeLineArgs& a, const std::string& base_name);

}  // namespace ostrel
