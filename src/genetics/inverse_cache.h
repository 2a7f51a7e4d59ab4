// The inverse cache: a pedigree's identities, parents, inbreeding and
// inverse relationship matrix kept beside the job's other output files
// (the output base name and "_ainverse.bin") so that a later run of the
// job on the same pedigree need not build them again.
//
// The cache is reused only when its key matches: the program's version,
// the method code, the pedigree file's whole name, its size and a checksum
// of its bytes (a sorted copy is written again by every run, so its time
// says nothing), and every qualifier that changes the
// inverse or the identity coding.  Any other file (an edited pedigree,
// other qualifiers, another job's pedigree, a damaged or foreign file) is
// not reused and is rewritten after the build.
//
// Records (binary record file, channel 13): (version, method); the key
// text; the counts (entries, identities, values of the inverse, groups,
// division form, identity form, identity words); then in records of at most 2040 integers
// the identity block (order list, identity table), the parent pairs, the
// inbreeding values and the inverse block (log-determinant, values, row
// pointers and columns).
//
// The file's name and the version that heads it come with each call.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "genetics/pedigree_read.h"

namespace ostrel {

constexpr int32_t kInverseCacheChannel = 13;

// The cache's file name: the run's output base name (without trailing
// blanks) and "_ainverse.bin".
std::string inverse_cache_name(std::string_view base_name);

// The cache file of a run: its name and the program's version, the first
// word of the file (a cache of another version is not reused).
struct InverseCacheFile {
  std::string name;
  int32_t version = 0;
};

// The key of a pedigree file read under `settings`; empty when the file
// cannot be read.
std::string inverse_cache_key(const std::string& file_name, const PedigreeSettings& settings);

// What a cache holds, as positions in the pedigree areas: the identity
// block at the division's order list and table, the parent pairs in the
// division, the inbreeding values at areas.pedval[1..n] and the inverse
// block from areas.reals[real_position] (log-determinant first), its row
// pointers and columns at areas.ints[2 (real_position + nonzero) + 1 ..].
struct CachedPedigree {
  int32_t entries = 0;
  int32_t nident = 0;
  int64_t nonzero = 0;
  int32_t groups = 0;
  int32_t division_form = 1;  // the form the pedigree area was divided for
  int32_t idform = 1;         // the form word the identity texts are read with
  int32_t idwords = 0;
  int64_t real_position = 0;
};

// Writes the cache from the areas.  Returns 0, or 1 when it cannot be
// written (the file is then removed).
int32_t write_inverse_cache(const InverseCacheFile& file, const std::string& key, int32_t method, PedigreeAreas& areas,
                            const CachedPedigree& c);

// Reads a cache whose key and method match into the areas: the division
// is made for the stored form from areas.free_words, the inverse placed at
// c.real_position (set by the caller).  Returns true when the cache was
// restored whole; false (areas partly overwritten, nothing registered)
// when there is no matching, complete cache that fits.
bool read_inverse_cache(const InverseCacheFile& file, const std::string& key, int32_t method, PedigreeAreas& areas,
                        CachedPedigree& c, PedigreeDivision (*divide)(int64_t, int32_t));

}  // namespace ostrel
