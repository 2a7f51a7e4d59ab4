// The workspace a job asks for before its first run, estimated from the
// files its lines name: the pedigree (its lines), the data file (records
// and fields) and the levels the field definitions declare.  Only a job
// that leaves the size to the program is sized so: an option word with a
// size letter or a data-file line with its own request keeps its size.
#pragma once
#include <cstdint>
#include <string>

namespace ostrel {

// The workspace without a size letter: 32 Mbytes.
constexpr int64_t kDefaultWorkspaceMegabytes = 32;

// The workspace that a relationship matrix stored in it asks for, as a
// multiple of the words stored up to its end: the records are read above
// it only while it stays below a quarter of the workspace (and the factor
// of its equations takes about twice its words).
constexpr int64_t kStoredMatrixShare = 4;

// What a look over the job file finds (0 for what it could not find).
struct JobCounts {
  int64_t fields = 0;                 // field definition lines
  int64_t declared_levels = 0;        // the levels the field lines declare ("!I n", "!A n", "!L n")
  int64_t pedigree_lines = 0;         // lines of the pedigree file (when a field is a pedigree factor)
  int64_t records = 0;                // lines of the data file less its heading lines
  int64_t traits = 1;                 // responses left of "~"
  bool own_request = false;           // the data-file line asks for its own workspace or memory size
  bool records_in_workspace = false;  // "!NOSCRATCH": the records are held in the workspace
  // The fixed terms' levels (the mean 1, a factor its declared levels, an
  // interaction the product of its factors', anything else 1): the dense
  // equations, which every equation of a random term joined to the others
  // through the residual comes to hold in the factor.
  int64_t fixed_levels = 0;
  // The words the G-inverse and relationship-matrix files (".giv",
  // ".grm", ".dgrm", ...) take when read into the workspace.
  int64_t relationship_words = 0;
  // A random "units" term under a residual that correlates the records
  // ("residual ar1(row).ar1(col)"): one equation per record, all joined.
  bool units_joined_by_residual = false;
};

// Reads the job file `job_file` (plain lines, names relative to the job's
// folder or the working folder).  The counts are partial when lines are
// made by includes, substitutions or run sections: the run's own checks
// then ask for more as before.
JobCounts count_job_needs(const std::string& job_file);

// Megabytes for the counts: room for the records the reading takes in a
// workspace of that size, the pedigree's areas, the relationship
// matrices (kStoredMatrixShare times their words), the stored records and
// the factor rows of units equations joined by the residual (each holds
// the dense equations: two words a node), with a quarter to spare, and at least the size the run itself asks for
// once its records and equations are counted (more than 100,000 records
// or equations: 2048; more than 50,000: 512; more than 25,000: 128).
int64_t job_megabytes(const JobCounts& counts);

// The megabytes the program may take without asking: half the physical
// memory and half the address-space limit, at most 32000.
int64_t workspace_ceiling_megabytes();

}  // namespace ostrel
