// The structure records of one model term written with structure
// functions (site.ar1(row), ar1(row).ar1(col), us(Trait).id(units), or a
// plain term such as Trait.animal): one record per structure component,
// identity records for runs of plain factors, a trait US record where a
// G term needs one, a variance inserted where a G term has none, and for
// residual terms the section, row and column fields.
//
// Reads the run state in `run` (trait count, residual trait count and,
// through newstr, the section count, the sigma mode, the distribution and
// the column names) and the column table; writes through newstr (see
// newstr.h), the deferred message list and the report (channel 7).
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "shared/status.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_run.h"

namespace ostrel {

// What setstr keeps from one call to the next; the caller owns it (one per
// run is the natural lifetime).
struct SetstrState {
  SetstrState();

  // Templates of the records setstr makes without newstr: a record built
  // from one inherits the words its construction does not set.
  std::array<int32_t, StructureRecord::kLength> us_template{};        // class 9, sub-kind 1, level divisor 1
  std::array<int32_t, StructureRecord::kLength> identity_template{};  // all 0, level divisor 1
  // Section, row and column fields last found for a residual term: a
  // three-component term whose structure function has no argument keeps
  // the field found before for that place.
  std::array<int32_t, 3> fields{};
};

// Arguments of one call.
struct SetstrArgs {
  // The table the records go in, from record number `first_record` on.
  // setstr does not change the table's count; the caller adds the record
  // count it returns.
  StructureTable table;
  int32_t first_record;
  // The term: its column, its model-term number (0 for residual terms)
  // and whether it is a residual (R) term, which newstr builds with unit
  // start.
  int32_t term;
  int32_t term_index;
  bool residual;
  // The packed trait covariance matrix at [1..t(t+1)/2] ([0] unused).
  std::span<double> trait_covariance;
  // The parameter vectors; the total grows with the new parameters.
  ParameterVectors& params;
  // RLEVEL: per model term its size, by term number ([0] unused).  A G
  // term whose structure function applies to a number gets minus its size.
  std::span<int32_t> rlevel;
  // Residual terms: the section, row and column fields found from the
  // term's components (0 none); left alone for G terms and for residual
  // terms whose first component is no data field.
  std::array<int32_t, 3>& section_triple;
};

// The lacking count once a record of the term carries its own variance.
inline constexpr int32_t kOwnVarianceMark = 99;

struct SetstrResult {
  int32_t record_count = 0;  // records built, from first_record on
  // Records built by newstr for a G term that have no variance of their
  // own; 99 once one has (and for residual terms).
  int32_t lacking_count = 0;
};

// Builds the records of args.term.  Fails with "Maximum number of
// variance parameters exceeded" or "Overflow structure table" when the
// parameter limit or the table's end would be passed; the records built
// so far stay (and are counted in `result`).  A term of more than 10
// components is the Error "Cannot PARSE " + its name; nothing is built
// and the call succeeds.
Status setstr(const SetstrArgs& args, SetstrState& state, SetstrResult& result, const StructureRunState& run);

// True when a component of `term` (a leaf of its interaction tree) is a
// structure function such as us(Trait) or ar1(row): the term's variance
// structure is written on the model line and setstr builds it.
bool has_structure_function(const facode_t& columns, int32_t term);

}  // namespace ostrel
