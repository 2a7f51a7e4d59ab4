// The parameter tables: plain-text lists of every variance parameter with
// its value, type, constraint letter and relationship, which a user may
// edit and feed back to a rerun of the job.
//
// The ".tsv" table holds the starting values of a job (written at set-up);
// the ".msv" table the values after the latest iteration (rewritten after
// every iteration).  A job continued from a table reads the values back
// before its iterations begin.
//
// Layout: eight header lines, one line per parameter (model terms, then
// residual variances, then the parameters of the variance structures),
// then ten trailer lines.  A parameter line reads
//   GN, "Term", Type, PSpace, Initial_value, RP_GN, RP_scale
// RP_GN is the relationship group (the VC code: 0 none, the leader's
// number when tied, negative when modelled by a VCM line) and RP_scale the
// size relative to the group's leader (the link ratio).
//
// The tables are read with a plain line reader: blank lines and "#"
// comments are passed over, the label sits in double quotes, other fields
// are separated by commas, blanks or tabs.  Nothing in a table is used as
// an index before it is checked against the parameter count.
//
// Vectors are 1-based ([0] unused).  Global blocks: none; messages go to
// the deferred message list, the report and the screen channel.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "varstruct/constraint_area.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The channel the tables are read on.
constexpr int kParameterTableChannel = 39;

// What `tsvio` does.
namespace tsv_mode {
constexpr int32_t kWriteInitial = 1;  // write the ".tsv" table
constexpr int32_t kReadInitial = 2;   // read the ".tsv" table
constexpr int32_t kWriteLatest = 3;   // write the ".msv" table
constexpr int32_t kReadLatest = 4;    // read the ".msv" table
}  // namespace tsv_mode

// Outcome of a read (a write always gives kOk: a table that cannot be
// written is reported as a warning and the run goes on).
namespace tsv_status {
constexpr int32_t kOk = 0;
constexpr int32_t kWrongLine = 1;   // GN, label or RP_GN not the expected ones
constexpr int32_t kUnreadable = 2;  // end of the table, or a line that does not parse
}  // namespace tsv_status

struct ParameterTableArgs {
  explicit ParameterTableArgs(StructureTable table) : structures(table) {}

  int32_t mode = tsv_mode::kWriteInitial;
  int32_t parameter_count = 0;          // NGAM
  std::span<double> gamma;              // values 1..NGAM
  std::span<int32_t> constraint_codes;  // rgmstr 1..NGAM
  std::span<int32_t> type_codes;        // tgamma 1..NGAM (raised to at least 1 when written)
  StructureTable structures;            // the structure table
  std::span<int32_t> section_records;   // three words per residual section (SectionRecord)
  int32_t section_count = 0;
  std::span<const int32_t> term_columns;  // per model term the field number of its name
  std::span<const int32_t> term_codes;    // per model term its structure code (a parameter when 1..NGAM)
  int32_t model_term_count = 0;
  std::span<const FixedText<kColumnNameLength>> field_names;  // by field number
  // RP_GN and RP_scale.  The link ratios may run on past NGAM into the
  // constraint model area (ConstraintModelArea, its header at NGAM + 1).
  ParameterTies ties;
  int32_t* relationship_flag = nullptr;  // 0 when no parameter relationships exist
  int screen_channel = 6;                // the screen, or the log (19)
  std::string base_name;                 // output base name: written tables are base + ".tsv"/".msv"
  std::string read_name;                 // the table to read (a trailing ".tsv"/".msv" is dropped)
  int channel = kParameterTableChannel;
};

// Writes (modes 1 and 3) or reads (modes 2 and 4) a parameter table.
// Reading replaces the values, constraint codes and relationships the
// table changes; on a failure the parameters after the failing line keep
// their values.  Returns a tsv_status code.
int32_t tsvio(ParameterTableArgs& args);

// The parameters the table lists, in its order, with their labels.
struct ListedParameter {
  int32_t number = 0;
  std::string label;
};
std::vector<ListedParameter> listed_parameters(ParameterTableArgs& args);

// One parameter line as written: the label is the parameter's name in the
// table; `relationship_flag` and `negative_row` choose the relationship
// fields (see the layout above).
std::string tsv_parameter_line(const ParameterTableArgs& args, int32_t p, std::string_view label);

// The fields of one table line, as the reader takes them.
struct TsvFields {
  int32_t gn = 0;
  std::string term;  // up to 96 characters
  std::string type;
  std::string pspace;  // empty when the field is empty
  double value = 0.0;
  int32_t rp_gn = 0;
  double rp_scale = 0.0;
};
// Splits a line into its seven fields; false when fewer than seven fields
// are present or a number field is not a number.
bool parse_tsv_line(std::string_view line, TsvFields& fields);

}  // namespace ostrel
