// Covariable tables of mbf(x,k) model terms ("!MBF" lines): the table read
// from the file named on the line into the workspace, and the matching of
// every data record to a row of it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "data/record_store.h"
#include "language/job_reader.h"
#include "shared/column_view.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/workspace.h"

namespace ostrel {

// What a reader of a design file reports back.
struct DesignFileResult {
  int32_t level_count = 0;    // value count k (mbf, mdz), levels (mdf), largest family number (fam)
  int64_t stored_length = 0;  // rows n of the table (mbf, mdf, mdz); entries of a family vector
  int32_t further_count = 0;  // value count k (mbf, mdz) or skip count (fam)
};

// Channel on which the design files are read (open only inside the readers).
constexpr int kDesignFileChannel = 36;

// Reads the covariable file named on the "!MBF" line in `line` (which must
// be reader.alpha.jobline: the qualifiers are read from it with `option`) into the
// workspace from word `start` on, using at most `room` words, for the term
// `name` whose code words are `code`.  Its kind may change to the kind of
// table the file turns out to hold (kMdz sparse, kMdf factor) and its last
// argument receives the value count.  Returns 0 with `result` set, or 1 on
// failure (the caller reports its own text).
//
// Tables left at word `start` (W(1) = ws.x(start)):
//  - dense (kMbf, kMdf): W(1..n) the keys ascending, W(j n + i) value j of
//    row i;
//  - sparse (kMdz), L = 2n + 2m for m cells: W(1..n) the keys, W(n+1) =
//    L + 2, W(n+2 .. n+1+m) the cell values row by row; in the 4-byte view
//    I(1) = ws.ix(2 start - 1): I(L+2+r) the word before row r's first
//    cell (r = 1..n+1), I(L+2+p) the column of cell word p.
int32_t getmbf(JobReader& reader, Workspace& ws, int64_t start, int64_t room, const FixedText<kColumnNameLength>& name,
               ColumnCode& code, FixedText<kJobLineLength>& line, DesignFileResult& result, int32_t brief, bool debug);

// Row of the key v among the ascending keys (1-based), by a halving search
// with the tolerance 1e-7.  0 when no key matches; then `near` receives the
// row a sparse table takes instead (the closer of the two neighbours by
// their midpoint, row 1 below the first key, row n above the last) and
// `left`, `right` the rows of the keys around v (0 / n+1 beyond the ends).
int32_t find_key_row(std::span<const double> keys, double v, int32_t& near, int32_t& left, int32_t& right);

// Fetches data record r (1-based) into the buffer; 0 on success.
using RecordFetch = std::function<int32_t(std::span<double> record, int32_t r)>;

// Matching of the data records to the rows of a table: match[i-1] (i = 1..N)
// receives the row of data record N + 1 - i (0 for a missing field value
// and, in the dense form, for a value without its key).  `field` is the
// data field of x (1-based).  Unmatched values are counted in `unmatched`
// and reported (the first 49 for the dense form, all for the sparse form).
// Returns 0, or 1 when a record cannot be fetched.
int32_t match_records(const RecordFetch& fetch, std::span<double> record, int32_t field, std::span<int32_t> match,
                      int32_t record_count, std::span<const double> keys, bool sparse, int32_t& unmatched);

// The two matchers over the record store; they fail, with the reason, when
// a record cannot be fetched.
Status mbfzed(const RecordStore& records, std::span<double> record, int32_t field, std::span<int32_t> match,
              int32_t record_count, std::span<const double> keys, int32_t& unmatched);
Status sbfzed(const RecordStore& records, std::span<double> record, int32_t field, std::span<int32_t> match,
              int32_t record_count, std::span<const double> keys, int32_t& unmatched);

// Splits a covariable text line into its fields (blanks, tabs and commas
// separate; runs of them count once).
std::vector<std::string> split_mbf_fields(std::string_view text);

// The file name of a design-file line: the first non-blank text from
// column `first` to column `last`, up to the first run of three blanks, an
// enclosing pair of quotes removed.  Empty when none.
std::string design_file_name(const FixedText<kJobLineLength>& line, int first, int last);

}  // namespace ostrel
