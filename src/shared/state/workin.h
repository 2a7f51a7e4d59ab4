// Integer run state.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/iteration_options.h"
#include "shared/limits.h"
#include "shared/workspace_map.h"

namespace ostrel {

struct workin_t {
  // Channel of screen output: 6, or 19 when the screen goes to the log.
  int32_t screen_channel = 6;
  // The job-line reader's words.
  int32_t line_length = 1;    // position after the last non-blank character of jobline
  int32_t line_counter = 0;   // lines delivered by the reader in this run
  int32_t job_channel = 25;   // channel of the job file
  int32_t data_channel = 14;  // channel of the data file
  // The channel whose lines are being read; the number reader takes its
  // continuation lines from it.
  int32_t currentlu = 25;
  // Runs of a job.
  int32_t run_counter = 1;   // 1 for the first run of the job
  int32_t run_total = 1;     // the driver runs again while run_counter < run_total
  int32_t read_part = 0;     // part selected by !DOPART; 0 no selection
  int32_t current_part = 0;  // part whose lines are being read
  int32_t job_number = 0;    // !JOB section being run
  int32_t keep_data = 0;     // "!CYCLE !H": positive when later runs reuse the first run's data
  // Model term list: entry k (1..model_term_count) the column of term k; the
  // five entries after the last term are scratch of the term reader.
  static constexpr int kMaxModelTerms = ostrel::kMaxModelTerms;
  std::array<int32_t, kMaxModelTerms + 6> model_term_list{};
  int32_t model_term_count = 0;
  // "!FOWN" term lists: an integer area from the first integer of a real
  // word (not placed: none); entry 1 is the last entry in use, which is
  // the area's count.
  IntArea fown_lists;
  // Kind of the Wald tests: set by "!TYP", "!FA", "!FC"; 1 after a "!FOWN".
  int32_t wald_test_kind = 0;

  // Job driver words of a run.
  int32_t job_status = -1;          // 0 while a run goes well; positive: failure code; -1 between runs
  int32_t prediction_channel = 27;  // prediction file
  // 28 once the run's tabulation file is open, else 0.
  int32_t tabulation_channel = 0;
  int32_t scratch_channel = 21;  // record scratch store (ascratch)
  int32_t y_value = 0;           // option letter Y: data column analysed as the response
  int32_t r_value = 0;           // option letter R: argument words in the output name, argument passes
  int32_t b_value = 0;           // option letter B: brief-output level
  int32_t data_reuse = 0;        // copy of keep_data taken at every run start
  // Keep-data group: what the first run of a cycle leaves for the later
  // runs that reuse its data (zeroed at every job start).
  int32_t first_run_columns = 0;
  int32_t first_run_label_entries = 0;
  int32_t first_run_pedigree_size = 0;
  int32_t first_run_pedigree_second = 0;
  int64_t first_run_next_free_word = 0;
  int32_t kfold_count = 0;  // k-fold cross-validation folds; 0 none
  // Cross-validation area: the level pairs of effects and, from the second
  // integer of the word after them, the levels' folds.
  RealArea crossval_effects;
  IntArea crossval_folds;
  // Selection index: the pair (term column, trait count n) followed by the
  // n index weights; not placed when no index is asked for.
  RealArea selection_index;
  int32_t special_structure_count = 2;
  // Pedigree identities: 1 numeric, 5 alphanumeric (!ALP), 2 wide labels.
  int32_t pedigree_identity_kind = 1;
  // The pedigree's identity block (its order list, then the closed
  // identity table; not placed: no pedigree was read): the identities,
  // the character words of an
  // alphanumeric table, the form they were packed under and whether they
  // were upper-cased.
  IntArea identity_block;
  int32_t pedigree_identities = 0;
  int32_t pedigree_identity_words = 0;
  int32_t pedigree_pack_form = 1;
  bool pedigree_upper_case = false;
  // Copy of the records on channel 15 (!SAV): -1 raw fields as doubles, 1
  // as singles, -2 whole records as doubles, 3 as singles, 0 none.
  int32_t binary_copy_mode = 0;
  // Records of the run: the records kept so far (they number the stored
  // records), the records handed to the record store, and the first run's
  // stored count that runs reusing its data take over; the line counter of
  // the data file before reading (given back after reading).
  int64_t record_count = 0;
  int64_t stored_record_count = 0;
  int64_t kept_record_count = 0;
  // Data records read in the run, retained or not (the cross-validation
  // set-up leaves room for the records a later fold keeps).
  int64_t read_record_count = 0;
  int32_t data_record_count = 0;
  // Missing responses: 0 drop the record, -1 drop when every trait is
  // missing, -2 keep all; positive: the column of the mv term.
  int32_t missing_value_handling = 0;
  int32_t smoothing_flag = 0;  // a model term carries a smoothing value
  IntArea smoothing_copy;      // the terms' smoothing values, entry t for term t
  int32_t hidden_equation_count = 0;
  // Per model term (1-based, [0] unused; empty when no term is hidden):
  // non-zero for a term whose equations the equation count shows apart as
  // "hidden".  The structure map adds their sizes to the hidden count; a
  // term taken out of the model takes its flag with it.
  std::vector<int32_t> hidden_term;
  // The variance header: residual sections, dimensions of each residual
  // structure, G structures to read; 1 when a RESIDUAL statement or a
  // "VC"/"VS"/"MO" line stood in the header's place, -1 for a numeric
  // header; the RESIDUAL statement's record (not placed: none; its length
  // is not known when it is placed).
  int32_t section_count = 0;
  int32_t residual_dimension_count = 0;
  int32_t g_structure_count = 0;
  // The header gave no sections: the residual is the default one.
  bool default_residual = false;
  int32_t variance_form = 0;
  RealArea residual_statement;
  // The design: the area mark (a copy of the next free word after each
  // area; after the design the length of the design entry list) and the
  // analysis records (record x trait rows) the design kept.
  int64_t area_mark = 0;
  int64_t design_record_count = 0;
  int32_t residual_trait_count = 0;
  int32_t continuation_setting = 0;  // the header's !CON value
  // The generalized-model record area: entry k the response of analysis
  // record k (not placed: none; a word before entry 1 is its first word).
  RealArea generalized_area;
  int32_t generalized_locator = 0;  // its first word + 1, as the locator gives it to the iterations
  int32_t nest_code = 0;            // !NEST: the nesting term's third code word (1 for a data field)
  int32_t nest_term = 0;            // !NEST: its place in the term list
  int32_t denominator_df = 0;       // denominator-df choice of the run
  // Grid fill-out of a spatial trial: -1 no grid is filled; 0 collecting
  // the grid codes of the records read; positive: the number of records
  // including the made-up ones (records up to this count are generated).
  int64_t grid_count = -1;
  // Field definitions: the leading input fields read from each data record
  // (fields made by an assignment at the end of the record are not read),
  // and per column the level bound: the data summary keeps a factor's
  // declared levels when the column's number is below its bound.
  int32_t read_field_count = 0;
  std::array<int32_t, 5001> column_level_bound{};
  // Qualifier lines: TABULATE statements held on the statement holder
  // (channel 8) for the final directives; the two header words of the
  // !ZERO block (not placed: none); the !MBF/!FAM declaration table, entries 1..250 (their count is
  // dataline.design_declaration_count): the word before the area (the
  // 0-based position of its first word; for !FAM in 4-byte units), end and
  // length.
  int32_t held_statement_count = 0;
  RealArea zero_block;
  struct DesignDeclaration {
    int64_t start = 0, end = 0, length = 0;
  };
  static constexpr int kMaxDesignDeclarations = 250;
  std::array<DesignDeclaration, kMaxDesignDeclarations + 1> design_declaration{};
  // Data-summary phase.  Trait lists: for trait k (1..trait count, index
  // 0 unused) the record position of its response value and the response
  // column it belongs to.
  std::vector<int32_t> trait_field_list, trait_column_list;
  // Response area of the workspace: its reals (from the next free word + 1,
  // + 2 for a threshold response), the response kind (1, or 2 for a
  // threshold response), its integer part (whose base() and last entry
  // close the area) and a further word (1).
  RealArea response_reals;
  int32_t response_kind = 1;
  IntArea response_integers;
  int32_t response_unit = 0;
  // Work areas of the fit by quadrature at [1..6] (the fifth is the block
  // the iterations take the within-row products from) and the triangle
  // size d(d+1)/2.
  std::array<RealArea, 7> quadrature_area{};
  int32_t quadrature_triangle = 0;
  // Dense block and term set-up: the dense limit word (dense block size +
  // 1 at the end of the phase), the dense count and its final value, the
  // equation counter (1 + the equations of the terms) and the position of
  // the first random term.
  int32_t dense_limit = 0;
  int32_t dense_count = 0;
  int32_t dense_size = 0;
  int64_t equation_count = 0;
  int32_t first_random_term = 0;
  // Covariable table directory of the data-dependent terms and of the
  // "!MBF"/"!FAM" declarations: design_declaration above, its entry count
  // in dataline.design_declaration_count.  The set-up of a term leaves its
  // unmatched-record count here.
  int64_t unmatched_record_count = 0;
  // Variance structures of the run.  The parameter total counts the
  // variance parameters defined so far (model terms' own first, then the
  // structures'); the limit bounds it.  The structure table lies in the
  // integer view of the workspace (16 words a record, its room the
  // structure capacity; structure_record_count records in use); the type
  // codes, VC codes, link ratios, section records and term structure codes
  // are further areas (entry k at area.at(ws, k); not placed until the
  // phase that lays them out).  The link ratios are reals, in the words of
  // the VC flag vector below, which the constraint lines turn into the
  // ratios.
  int32_t parameter_total = 0;
  int32_t parameter_limit = kMaxParameters;
  IntArea structure_table;
  int32_t structure_record_count = 0;
  int32_t structure_record_length = 16;
  IntArea type_codes;
  IntArea vc_codes;
  RealArea link_ratios;
  IntArea section_records;
  IntArea term_structure_codes;
  // The rest of the structure-area map that the residual and random
  // structure phases lay out: the G header records (three words a
  // header), the per-record sort area (reals; empty when the records are
  // not sorted), and the real areas of the starting trait covariance and
  // of the structure-line reader's scratch.
  IntArea g_headers;
  RealArea sort_area;
  RealArea trait_covariance;
  // The record map: entry k (1 .. design records) the design row that
  // comes k-th in the order of the residual structures (k itself while
  // the records are not sorted).
  IntArea record_map;
  RealArea structure_scratch;
  // The smallest first equation of the terms that head a G structure.
  int64_t first_g_equation = 0;
  int32_t vcm_lowest_parameter = 0;
  int32_t constraint_line_count = 0;
  // The constraint step: the VC flag vector (one word per parameter, 1.0
  // for a constrained parameter), the largest VC code, and the
  // iterations' area of 8 x parameters + 32 words.  The layout keys of the
  // design records lie in the integer view (record_keys); their order
  // vector follows them.
  RealArea vc_flags;
  int32_t largest_vc_code = 0;
  RealArea iteration_area;
  // The position the design step returned (its last design entry word),
  // from which the iterations' work areas are laid out downwards.
  int64_t design_end_position = 0;
  // The iterations' work areas, laid out downwards from the middle of the
  // workspace when the structures are complete: the starting-value work
  // area, an equation vector, a record x option area, a record/parameter
  // vector and an equation x option area.
  struct IterationAreas {
    RealArea starting_values;
    RealArea equation_vector;
    RealArea record_options;
    RealArea record_parameters;
    RealArea equation_options;
  };
  IterationAreas iteration_areas;
  // Threads the iterations may use: a positive request becomes the number
  // available (one: the program runs on one thread).
  int32_t thread_count = 0;
  IntArea record_keys;
  // The first parameter with a value (0 at the start of every job), and
  // whether the hand-off marked it for the iterations (which then read it
  // as place + 1000).
  int32_t first_valued_parameter = 0;
  bool first_valued_marked = false;
  // The equations of the "!HIGH" list (their count and first integer
  // position are iteration option words).
  IntArea high_terms;
  // Named structures ("!NAM", "!USE"): their count and, per name, the
  // structure record that carries it (names in workch).
  static constexpr int kMaxNamedStructures = 10;
  int32_t named_structure_count = 0;
  std::array<int32_t, kMaxNamedStructures + 1> named_structure_record{};

  // The 66 iteration option words at [1..66]; named indexes in
  // shared/iteration_options.h (iteration_option), the iteration's own.
  std::array<int32_t, 67> aiopt{};

  void reset() { *this = workin_t{}; }

  // Room of the structure table in records, and of the section records
  // in sections (three words each).
  int32_t structure_capacity() const { return static_cast<int32_t>(structure_table.count() / structure_record_length); }
  int32_t section_record_capacity() const { return static_cast<int32_t>(section_records.count() / 3); }
  // The records are not sorted: the sort area is given up.
  void drop_sort_area() { sort_area = RealArea(sort_area.name(), sort_area.first(), 0); }

  // A job starts with an empty keep-data group.  A run starts with no line
  // read, no part selected, no statement held and no Y or B letter, and
  // takes its copy of keep_data.  The run counters and the channels are
  // the job driver's (set when it is entered and between runs); the other
  // words are set by the phases that use them.
  void reset_job() {
    first_valued_parameter = 0;
    first_valued_marked = false;
    first_run_columns = 0;
    first_run_label_entries = 0;
    first_run_pedigree_size = 0;
    first_run_pedigree_second = 0;
    first_run_next_free_word = 0;
  }
  void reset_run() {
    selection_index = {};
    tabulation_channel = 0;
    parameter_total = 0;
    structure_record_count = 0;
    named_structure_count = 0;
    y_value = 0;
    b_value = 0;
    line_counter = 0;
    held_statement_count = 0;
    read_part = 0;
    current_part = 0;
    data_reuse = keep_data;
  }
};

}  // namespace ostrel
