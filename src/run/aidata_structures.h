// The job driver's variance-structure phases between the design and the
// completion of the structures: the starting trait covariance and the
// workspace map of the structure areas, the residual (R) structures (a
// RESIDUAL statement, the spatial layout of "!ROW"/"!COL", or the R
// structure lines), and the random-effect (G) structure headers and
// lines.
//
// What the phases leave for the completion of the structures:
//  - the map (varstruct/structure_areas.h): the workin areas g_headers,
//    term_structure_codes, structure_table (record r word k at entry
//    16(r - 1) + k), section_records, type_codes, sort_area, record_map,
//    trait_covariance and structure_scratch;
//  - workin.structure_record_count: the records made (R records in
//    section order, then the G records header by header);
//  - the section records of every section, workin.section_count and
//    residual_dimension_count, residual_trait_count;
//  - the G header records, the term structure codes (0, 10000 n + s, or
//    -g for overlaid terms) and workin.first_g_equation;
//  - workin.parameter_total with parameters 1 .. model terms the terms'
//    own (set to kMissing where a G structure covers the term);
//  - the special-structure blocks of weighted and nested residuals and
//    workin.special_structure_count with their names in workch;
//  - the workspace map's free word behind the areas above.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "language/option.h"
#include "model/design_rows.h"
#include "data/record_store.h"
#include "run/aidata.h"
#include "run/run_state.h"
#include "shared/status.h"
#include "shared/workspace.h"
#include "varstruct/arars2.h"
#include "varstruct/structure_record.h"
#include "varstruct/parameters.h"
#include "varstruct/setstr.h"

namespace ostrel {

// The starting covariance of the traits (diagonal fraction 0.7,
// covariance fraction 0.5) over the stored data records into the packed
// triangle `covariance` ([1..t(t+1)/2], the sentinel behind it).
void starting_trait_covariance(RunState& run, const RecordStore& records, std::span<double> covariance);

// A number written where a header takes a count (the variance header's
// items, a G structure header's line count): succeeds when it is a whole
// number within 32 bits; otherwise the error names the word and `where`
// ("The variance header") and the failure says so.  A word such as "1e10"
// or "2.5" is thus not read as some other count.
Status check_count_word(RunState& run, const NumberInfo& info, double real, int32_t value, const std::string& where);

// The structure capacity: 3 x (model terms carrying a variance + 1) +
// sections x structures per section + 5.
int32_t structure_capacity(int32_t random_terms, int32_t sections, int32_t dimensions);

// The starting values and the map of the structure areas (workin words
// above); the parameter total becomes the number of model terms.  Fails
// with failure code 6 when the areas do not fit the workspace.
RunEnd aidata_structure_map(RunState& run, Workspace& x, int64_t lenx, const RecordStore& stored);

// The residual structures of the run, by the route the header chose; the
// structure builders keep their run state in `setstr_state` (the same
// object the random terms' default structures use later in the run).
// The section report lines name each section by the level label of the
// section factor when `labels` (the run's level-label table) has some.
RunEnd aidata_residual_structures(RunState& run, Workspace& x, const RecordStore& records, int32_t& job_channel,
                                  const DesignRows& rows, SetstrState& setstr_state,
                                  const LevelLabelTable* labels = nullptr);

// The labels of the section factor (dataline.section_field) in `table`:
// no table when the factor has no label block.
SectionLabels run_section_labels(RunState& run, const LevelLabelTable* table);

// The label of section s: its text, or its integer code; "" without labels.
std::string section_label(const SectionLabels& labels, int32_t s);

// The G structure headers and their structure lines.
RunEnd aidata_random_structures(RunState& run, Workspace& x, int32_t& job_channel);

// Drops the structures of a term structure code 10000 n + s: their
// parameters become missing and fixed, and each record loses its
// parameter count, form class and first parameter.
void nullstr(int32_t code, const StructureTable& table, ParameterVectors& params);

}  // namespace ostrel

namespace ostrel {

// The model name of a record as the structure lines print it (12
// characters at most): the form-class name, "Krige-" with the metric for
// a distance structure (a sub-kind outside 1..9 reads as the first,
// "EXP"), and for negative classes the special structure's name.
std::string structure_model_name(RunState& run, const StructureRecord& record);

// The report line of one structure: dimension, model name and, when
// `first_added` <= `last_added` (or `always_values`), the parameter
// numbers and starting values.
void report_structure(RunState& run, const StructureRecord& record, int32_t first_added, int32_t last_added,
                      std::span<const double> values, bool always_values);

// The real index of the next special structure block, or 0 when the
// hundred blocks are taken; the block gets its five words and its name.
int32_t add_special_structure(RunState& run, Workspace& x, std::array<int32_t, 5> words, std::string_view name);

}  // namespace ostrel
