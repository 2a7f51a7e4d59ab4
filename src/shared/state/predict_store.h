// PREDICT statements as the parser leaves them for the prediction design:
// one record per statement, the predict factor table (block 0 from the
// model, block k the rows of statement k), the level value area and the
// integer list area.  Positions in the two areas are 1-based.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "shared/fixed_text.h"
#include "shared/numbers.h"

namespace ostrel {

constexpr int32_t kMaxPredictStatements = 100;
constexpr int32_t kMaxPredictFactorRows = 1000;
constexpr int32_t kLevelValueCapacity = 50000;
constexpr int32_t kLevelValueFull = 49950;  // level value next beyond this: "OUT OF SPACE"
constexpr int32_t kIntegerListCapacity = 5000;
// Words of the "!ASSOCIATE" list: a count word and at most 8 factor rows.
constexpr int32_t kAssociateWords = 9;
// Words of the TP line's list: a count, a column and at most 20 levels.
constexpr int32_t kTpListWords = 22;

// The record of one statement.
struct PredictStatement {
  int32_t decimals = -1;                 // -1 the default number format, else "!DEC"
  int32_t estimability = 0;              // "!EST" value; -2 "!AL"/"!PRI"; -1 "!NO"
  int32_t interpolation = 0;             // "!TUR"
  int32_t parallel_row = 0;              // statement row of the first "!PA" name; -1 a name with no column
  int32_t margin_code = 0;               // "!MAR", "!FIT"
  int32_t sed_code = 0;                  // 1 "!VP", 2 "!SED", 4 "!QUI"/"!TWO", 8 "!TD"
  int32_t plot_switch = 0;               // -1 with "!PL"
  int32_t present_weights_position = 0;  // level value position of the first "!PRWTS" weight
  int32_t associate_position = 0;        // integer list position of the "!ASSOCIATE" list (statement 1 only)
  int32_t averaging_word = 0;            // reserved: cleared by the parser
  int32_t transformation_code = 0;       // back-transformation link; 11 a power transformation
  int32_t cell_count = 0;                // predicted cells
  int32_t interaction_rule = 1;          // "!INR", "!FIX", "!EXR"
  int32_t ignore_list_position = 0;      // integer list position of the per-term ignore list
  int32_t debug_switch = 0;              // "!DEB"; later the last prediction number
  int32_t skip_mark = 0;                 // -1 skipped by the parser
};

// A row of block 0: one factor of the model.
struct PredictModelFactor {
  int32_t column = 0;          // the factor's column; for the trait factor the first of that kind
  int32_t key = 0;             // data-record position + 1, modulo 1000
  int32_t covariate_term = 0;  // model-term column in which it enters as a covariate
  int32_t fixed_term = 0;      // ... as a fixed factor (minus the field count for multi-field terms)
  int32_t random_term = 0;     // ... as a random factor
  int32_t function_term = 0;   // a spline or other covariate function of it
};

// A row of block k: the same factor in statement k.
struct PredictFactorRow {
  int32_t column = 0;          // the classified column, 0 when not classified
  int32_t level_position = 0;  // level value position of the first prediction level
  int32_t level_count = 0;
  int32_t averaging_code = 0;  // > 0 "!AVERAGE" values; -j, -(100 + j) "!PRESENT" lists
  int32_t averaging_count = 0;
  int32_t current_level = 0;  // used while predictions are formed
  int32_t parallel_code = 0;  // 1 the first "!PA" factor, -1 the others
  int32_t sort_number = 0;    // the factor's place in the table
};

struct predict_store_t {
  int32_t statement_count = 0;  // statements numbered so far in the job
  int32_t factor_count = 0;     // rows per block (block 0 built at the first statement)
  int32_t file_style = 0;       // table style of the prediction file
  FixedText<4> separator{"    "};
  int32_t level_value_next = 1;
  int32_t integer_list_next = 1;
  int32_t prediction_space = 0;  // "!PS"
  // The response's power transformation; power kMissing when there is none.
  double power = kMissing;
  double power_offset = 0.0;

  std::array<PredictStatement, kMaxPredictStatements + 1> statement{};  // 1..100
  // The plot record of each statement ("!PLOT" sub-options, words 1..41)
  // and its SAVEPLOT name (at most 15 characters).
  std::array<std::array<int32_t, 42>, kMaxPredictStatements + 1> plot_options{};
  std::array<std::string, kMaxPredictStatements + 1> plot_save_name{};
  std::array<PredictModelFactor, kMaxPredictFactorRows + 1> model_factor{};  // block 0, rows 1..factor_count
  // Rows of the statement blocks: row r of statement k at (k - 1) x factor_count + r.
  std::array<PredictFactorRow, kMaxPredictFactorRows + 1> row{};
  std::array<double, kLevelValueCapacity + 1> level_value{};
  std::array<int32_t, kIntegerListCapacity + 1> integer_list{};
  // The last TP line's list (words 1..22): the count of levels read, the
  // column of its "!ONLY"/"!USE" interaction (0: none) and the levels.
  std::array<double, kTpListWords + 1> tp_list{};

  PredictFactorRow& statement_row(int32_t k, int32_t r) {
    return row[static_cast<std::size_t>((k - 1) * factor_count + r)];
  }
  const PredictFactorRow& statement_row(int32_t k, int32_t r) const {
    return row[static_cast<std::size_t>((k - 1) * factor_count + r)];
  }

  void reset() { *this = predict_store_t{}; }
  // A job starts with no statement, no factor table and no power
  // transformation.
  void reset_job() {
    statement_count = 0;
    factor_count = 0;
    power = kMissing;
    power_offset = 0.0;
    tp_list.fill(0.0);
  }
  void reset_run() {}
};

}  // namespace ostrel
