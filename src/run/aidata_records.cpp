// The record loop of the job driver and the end of data input.
#include "run/aidata_records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "data/fielddef.h"
#include "data/identity.h"
#include "data/labels.h"
#include "data/rddata.h"
#include "data/record_store.h"
#include "data/xformrun.h"
#include "language/grid.h"
#include "run/aidata_lines.h"
#include "run/run_states.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/limits.h"
#include "shared/numbers.h"
#include "shared/progress.h"
#include "shared/shown_value.h"

namespace ostrel {
namespace {

// More records with too few fields than this stop the run: beyond a few
// slips, the fields were most likely declared in another order or number
// than the file holds, and every record would be read into the wrong
// columns.
constexpr int32_t kShortRecordLimit = 5;

constexpr double kStatStart = 1.0000000138484279e24;  // 1e24 as a 4-byte real, widened
constexpr float kSingleMissingSmall = -1e-37F;
constexpr float kSingleMissingLarge = -1e37F;

std::string right(int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

bool missing(double v) { return v == kMissing; }

// The integer part of a value, when it has one that fits 32 bits (NaN,
// infinities and values beyond the 32-bit range have none).
bool integer_part(double v, int32_t& part) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  part = static_cast<int32_t>(v);
  return true;
}

void start_statistics(RecordLoop& loop) {
  const auto n = static_cast<std::size_t>(std::min(loop.record_length, kMaxRecordLength));
  loop.stat_min.assign(n, kStatStart);
  loop.stat_max.assign(n, -kStatStart);
  loop.stat_sum.assign(n, 0.0);
  loop.stat_sumsq.assign(n, 0.0);
  loop.stat_missing.assign(n, 0);
  loop.stat_zero.assign(n, 0);
  loop.first_missing_record.assign(n, 0);
  loop.first_missing_line.assign(n, 0);
}

void add_statistics(RecordLoop& loop) {
  for (std::size_t i = 0; i < loop.stat_min.size(); ++i) {
    const double v = loop.record[i];
    if (v == 0.0) {
      ++loop.stat_zero[i];
    } else if (missing(v)) {
      ++loop.stat_missing[i];
    } else {
      loop.stat_min[i] = std::min(loop.stat_min[i], v);
      loop.stat_max[i] = std::max(loop.stat_max[i], v);
      loop.stat_sum[i] += v;
      loop.stat_sumsq[i] += v * v;
    }
  }
}

// The kept record (just counted) is the first with a missing value at a
// position not met missing before: its number and data line are kept, so
// that a missing value the model cannot take can be pointed at.
void note_missing_values(RecordLoop& loop) {
  for (std::size_t i = 0; i < loop.first_missing_record.size(); ++i) {
    if (loop.first_missing_record[i] != 0 || !missing(loop.record[i])) continue;
    loop.first_missing_record[i] = loop.record_count;
    loop.first_missing_line[i] = loop.input_kind == 0 && loop.text_state != nullptr ? loop.text_state->file_line : 0;
  }
}

double at(const RecordLoop& loop, int32_t position) { return loop.record[static_cast<std::size_t>(position - 1)]; }

// The name of the column whose first field is record position `position`.
std::string field_name(RunState& run, int32_t position) {
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c)
    if (table_column(run.facode, c).first_input_field() == position)
      return std::string(run.facode.columns.name(c).trimmed());
  return {};
}

// A record whose weight cannot weigh anything (negative, infinite, NaN or
// so large that the product of two weights overflows) stops the run here,
// with the record, the field and the value: taken on, it would move the
// fit silently or end it with a meaningless likelihood.  A missing weight
// and a zero weight keep their meaning (the record counts for nothing).
bool weights_usable(RunState& run, RecordLoop& loop) {
  for (const int32_t position : {loop.weight_position, loop.second_weight_position}) {
    if (position < 1 || position > static_cast<int32_t>(loop.record.size())) continue;
    const double w = at(loop, position);
    if (missing(w) || usable_weight(w)) continue;
    const std::string name = field_name(run, position);
    const std::string what = " Error: Record " + std::to_string(loop.records_read) + ", field " +
                             std::to_string(position) + (name.empty() ? "" : " (" + name + ")") + ": the weight " +
                             value_text(w) + " is not usable.";
    for (const int unit : {run.workin.screen_channel, static_cast<int32_t>(channel::kReport)}) {
      fio::write_line(unit, what);
      fio::write_line(unit, "        Expected a weight of zero or more and at most " + value_text(kLargestWeight) +
                                "; a zero or missing weight leaves the record out.");
    }
    run.workch.error_text = "Unusable weight in record " + std::to_string(loop.records_read);
    return false;
  }
  return true;
}

// One unformatted record of the binary data file into the record buffer.
// Returns 1 for a record, 0 at the end of the file, -1 for a read error.
int read_binary(RecordLoop& loop) {
  std::vector<std::byte> payload;
  const int rc = fio::read_record(loop.data_channel, payload);
  if (rc == fio::kIoEnd) return 0;
  if (rc != fio::kIoOk) return -1;
  const auto n = static_cast<std::size_t>(loop.input_fields);
  if (loop.input_kind > 0) {
    if (payload.size() < n * sizeof(float)) return -1;
    for (std::size_t i = 0; i < n; ++i) {
      float f;
      std::memcpy(&f, payload.data() + i * sizeof(float), sizeof(float));
      loop.record[i] = (f == kSingleMissingSmall || f == kSingleMissingLarge) ? kMissing : static_cast<double>(f);
    }
  } else {
    if (payload.size() < n * sizeof(double)) return -1;
    std::memcpy(loop.record.data(), payload.data(), n * sizeof(double));
  }
  return 1;
}

// The filter of a record: true when the record is kept.
bool passes_filter(RecordLoop& loop) {
  if (loop.filter_position <= 0) return true;
  const int32_t s = loop.select_value;
  if (s == kFilterPassed) return true;
  if (loop.select_label_length > 0) return false;
  const double v = at(loop, loop.filter_position);
  // A value beyond the 32-bit range filters as the nearest 32-bit value.
  if (!missing(v) && !integer_part(v, loop.filter_value)) loop.filter_value = v > 0.0 ? INT32_MAX : INT32_MIN;
  const int32_t x = loop.exclude_value;
  if (x != 0) return !(loop.filter_value == 0 || loop.filter_value == x);
  if (s == 0) return !missing(v) && loop.filter_value != 0;
  if (s > 0) return loop.filter_value == s;
  return true;
}

// The missing-response policy: true when the record is kept.
bool passes_response(RecordLoop& loop) {
  if (!missing(at(loop, loop.response_position))) return true;
  ++loop.missing_first_response;
  if (loop.mv_handling == mv_policy::kDropMissing) return false;
  if (loop.mv_handling == mv_policy::kDropAllMissing) {
    for (std::size_t k = 1; k < loop.trait_positions.size(); ++k)
      if (!missing(at(loop, loop.trait_positions[k]))) return true;
    ++loop.all_traits_missing;
    return false;
  }
  return true;
}

// The notice of a filter on a labelled factor whose levels are sorted.
void write_filter_notice(RunState& run, const RecordLoop& loop) {
  const int32_t f = loop.filter_position;
  if (run.reord.label_block_count <= 0 || f <= 0 || f > facode_t::kMaxFields) return;
  const int32_t k = run.facode.field_label_code[static_cast<std::size_t>(f)];
  if (k <= 0) return;
  const int64_t offset = run.reord.label_block[static_cast<std::size_t>(k)].level_map_offset;
  if (offset == 0) return;
  const std::string head = " Notice: !FILTER " + loop.filter_name;
  const std::string label(
      run.dataline.select_label.sub(1, static_cast<std::size_t>(std::max(loop.select_label_length, 0))));
  if (loop.select_label_length > 0) {
    fio::write_line(channel::kReport, head + (loop.exclude_value == 0 ? " !SELECT " : " !EXCLUDE ") + label +
                                          " is applied as the data is READ.");
  } else if (loop.exclude_value != 0) {
    fio::write_line(channel::kReport, head + " !EXCLUDE " + std::to_string(loop.exclude_value) +
                                          " is applied after any data transformation");
  } else {
    fio::write_line(channel::kReport, head + " !SELECT " + std::to_string(loop.select_value) +
                                          " is applied after any data transformation");
    if (offset > 1) fio::write_line(channel::kReport, std::string(9, ' ') + "BEFORE the factor levels are SORTED.");
  }
}

}  // namespace

std::string value_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

int64_t record_count_limit(int64_t lenx, int32_t record_length, int32_t workspace_status) {
  if (workspace_status != -1 || lenx >= 128000000) return -1;
  return lenx / std::max<int64_t>(10, record_length) / 16;
}

namespace {

// The copy of the records on channel 15: raw fields (modes -1 and 1) right
// after reading, whole records (modes -2 and 3) after the transformations.
void copy_record(const RecordLoop& loop, bool whole) {
  const int32_t mode = loop.copy_mode;
  if (whole ? (mode != -2 && mode != 3) : (mode != -1 && mode != 1)) return;
  const int32_t n = whole ? loop.record_length : loop.input_fields;
  const std::vector<double> values(loop.record.begin(), loop.record.begin() + n);
  write_binary_record(kRecordCopyChannel, values, mode > 0);
}

// A pedigree field of binary data: its value is an identity of the
// pedigree, replaced by that identity's code.  An identity that the
// pedigree lacks (or a value that cannot be one) is named on the report
// and fails the record: fitted with the number it holds, it would be taken
// for another animal.  Returns false on failure.
bool code_pedigree_identity(RunState& run, const RecordLoop& loop, int32_t position, double& value) {
  int32_t notid = 0, not_found = 0, code = 0;
  const RddataPedigree* p = loop.text_state != nullptr ? loop.text_state->pedigree : nullptr;
  if (p != nullptr) code = pdcode(value, p->idtable, p->idform, p->idorder, p->nident, notid, not_found);
  if (p != nullptr && notid == 0 && not_found == 0) {
    value = code;
    return true;
  }
  const std::string line = fio::free_format(" Invalid pedigree identifier ", value, " in data field ", position,
                                            ", data record ", loop.records_read + 1);
  for (const int unit : {run.workin.screen_channel, static_cast<int32_t>(channel::kReport)})
    fio::write_line(unit, line);
  return false;
}

// Binary data with !RECODE: the values of a labelled factor are coded as
// levels in the order first met (integer blocks only; an alphanumeric
// block cannot code a number), and those of a pedigree field as the codes
// of their identities.  Missing values stay missing.  Returns the failing
// position of a level (negated for a pedigree identity), or 0.
int32_t recode_binary(RunState& run, RecordLoop& loop) {
  if (loop.table == nullptr) return 0;
  const int32_t last = std::min(loop.record_length, facode_t::kMaxFields);
  for (int32_t i = 1; i <= last; ++i) {
    const int32_t k = run.facode.field_label_code[static_cast<std::size_t>(i)];
    double& value = loop.record[static_cast<std::size_t>(i - 1)];
    if (k == label_code::kPedigree && i <= loop.input_fields && !missing(value)) {
      if (!code_pedigree_identity(run, loop, i, value)) return -i;
      continue;
    }
    if (k <= 0 || k > run.reord.label_block_count) continue;  // plain or uncoded
    if (missing(value)) continue;
    if (run.reord.label_block[static_cast<std::size_t>(k)].block_start <= loop.table->capacity) return i;
    // A value without a 32-bit integer part (1e30, NaN) is no code: it
    // fails the record rather than being coded as whatever it converts to.
    int32_t code = 0;
    if (!integer_part(value, code)) return i;
    const int32_t level = find_integer_level(*loop.table, i, code);
    if (level <= 0) return i;
    value = level;
  }
  return 0;
}

// Grid codes: the area grows with the records read (entry r for record r).
std::span<int32_t> grid_area(RecordLoop& loop, int64_t entries) {
  if (static_cast<int64_t>(loop.grid_codes.size()) < entries)
    loop.grid_codes.resize(
        static_cast<std::size_t>(std::max<int64_t>(entries, 2 * static_cast<int64_t>(loop.grid_codes.size()))));
  return loop.grid_codes;
}

// The room the check of the grid needs after n records: the made-up
// records' codes, the range table and one count per cell of a section.
int64_t grid_check_entries(int64_t n) {
  return 3 * n + 100 + 4 * (kGridMaxSection + 1) + (kGridMaxRow + 1) * static_cast<int64_t>(kGridMaxColumn + 1);
}

}  // namespace

RecordLoopEnd read_data_records(RunState& run, RecordLoop& loop, Workspace& ws) {
  loop.slots.assign(static_cast<std::size_t>(kMaxRecordLength) + 1, 0.0);
  loop.slots[0] = 1.0;
  loop.record = std::span<double>(loop.slots).subspan(1);
  const auto template_end = static_cast<std::size_t>(std::max(loop.record_length, loop.input_fields));
  std::fill(loop.record.begin(), loop.record.begin() + template_end, kMissing);
  start_statistics(loop);
  loop.records_read = loop.record_count = loop.stored = 0;
  run.workch.error_text = " ERROR Reading the data";
  const int64_t limit = record_count_limit(loop.lenx, loop.record_length, loop.workspace_status);
  const std::span<double> data = loop.record.subspan(0, static_cast<std::size_t>(loop.record_length));
  bool generated = false;  // the buffer holds a made-up record of the grid
  ProgressLine progress("Reading the data", "records read", 0);
  GridState grid{run.dataline,          run.facode,       run.reord.record_length,
                 run.workin.grid_count, run.worklg.debug, run.workin.screen_channel};

  for (;;) {
    check_interrupt();
    if (loop.record_limit > 0 && loop.records_read == loop.record_limit) return RecordLoopEnd::kDataEnd;
    generated = false;
    if (run.workin.grid_count > loop.records_read) {
      if (fillgrid(grid, loop.slots, grid_area(loop, loop.records_read + 1), loop.records_read, grid_mode::kDeliver) !=
          1)
        return RecordLoopEnd::kDataEnd;
      generated = true;
    } else if (run.workin.grid_count > 0) {
      return RecordLoopEnd::kDataEnd;
    }
    bool at_end = false;
    if (generated) {
      // nothing to read
    } else if (loop.input_kind == 0) {
      // Positions after the input fields start missing in every record.
      std::fill(loop.record.begin() + loop.input_fields, loop.record.begin() + template_end, kMissing);
      const int32_t lines_before = loop.text_state->lines_read;
      int32_t status = 0;
      if (run.worklg.debug_print && loop.records_read < 9)
        fio::write_free(run.workin.screen_channel, "AIDATA calling RDDATA the data file", loop.records_read + 1,
                        loop.input_fields);
      rddata(run_job_reader(run), run.facode, run.reord, *loop.reader, loop.record.subspan(0, template_end),
             loop.input_fields, static_cast<int32_t>(loop.records_read + 1), *loop.table, *loop.text_state, status);
      if (run.worklg.debug_print && loop.records_read < 3) fio::write_line(run.workin.screen_channel, "RDDATA done");
      if (status == kRddataFailed) {
        loop.failure = loop.text_state->failure;
        if (loop.record_limit >= 0) return RecordLoopEnd::kReadError;
        at_end = true;  // a bare !RR: a bad record ends the data quietly
      } else if (status != loop.input_fields) {
        at_end = true;
      } else {
        const int32_t lines = loop.text_state->lines_read - lines_before;
        if (lines > 1) {
          ++loop.multi_line_records;
          if (loop.multi_line_records < 10 && loop.records_read > loop.multi_line_records)
            fio::write_line(run.workin.screen_channel, " Warning: Record " + right(loop.records_read + 1, 8) +
                                                           " was read from" + right(lines, 4) + " data lines");
        }
        if (loop.select_label_length > 0)
          loop.select_value = loop.text_state->filter_word == kFilterPassed ? kFilterPassed : -90999;
      }
    } else {
      std::fill(loop.record.begin() + loop.input_fields, loop.record.begin() + template_end, kMissing);
      const int rc = read_binary(loop);
      if (rc < 0) return RecordLoopEnd::kFailure;
      at_end = rc == 0;
    }
    if (at_end) {
      // The end of the file: a grid being collected may now be filled out.
      if (run.workin.grid_count != 0) return RecordLoopEnd::kDataEnd;
      std::fill(data.begin(), data.end(), kMissing);
      const int64_t n = loop.records_read;
      if (fillgrid(grid, loop.slots, grid_area(loop, grid_check_entries(n)), n, grid_mode::kCheck) != 1)
        return RecordLoopEnd::kDataEnd;
      generated = true;
    }
    if (!generated) copy_record(loop, false);
    if (!generated && loop.input_kind != 0 && loop.recode) {
      const int32_t field = recode_binary(run, loop);
      if (field < 0) return RecordLoopEnd::kFailure;  // named on the report; the run ends with the reading's text
      if (field > 0) {
        loop.failure = RddataFailure{};
        loop.failure.field = field;
        loop.failure.column = 1;
        loop.failure.reason = "a binary value that the factor's labels cannot code";
        return RecordLoopEnd::kReadError;
      }
    }
    ++loop.records_read;
    progress.at(loop.records_read);

    if (!generated) {
      if (loop.transformations) {
        int32_t status = xform_status::kKeep;
        XformRunState program{run.facode, q7kcrn, run.workin.screen_channel};
        aidtrn(program, data, static_cast<int32_t>(loop.records_read), status, kMissing, loop.power_failures, ws);
        if (status < 0) return RecordLoopEnd::kFailure;
        if (status == xform_status::kDropped) {
          copy_record(loop, true);
          continue;
        }
      }
      if (run.workin.grid_count == 0 &&
          fillgrid(grid, loop.slots, grid_area(loop, loop.records_read), loop.records_read, grid_mode::kPack) == 1)
        run.workin.grid_count = -1;  // fill-out abandoned
    }
    copy_record(loop, true);
    if (!passes_filter(loop)) continue;
    if (loop.filter_position > 0 && loop.stored == 0 && loop.input_kind == 0)
      fio::write_line(run.workin.screen_channel, " First record: " + std::string(run.alpha.jobline.sub(1, 60)));
    if (!passes_response(loop)) continue;
    if (!weights_usable(run, loop)) return RecordLoopEnd::kFailure;
    add_statistics(loop);
    const double weight = loop.weight_position > 0 ? at(loop, loop.weight_position) : 1.0;
    if (loop.mv_handling == mv_policy::kDropMissing && weight == 0.0) continue;

    ++loop.record_count;
    note_missing_values(loop);
    // The count is 64-bit, so "no limit" (-1) is never reached by a count
    // that wrapped around.
    if (limit > 0 && loop.record_count == limit && loop.workspace_status == -1) {
      loop.workspace_status = static_cast<int32_t>(loop.lenx / 32000);
      return RecordLoopEnd::kRerun;
    }
    // A record of no fields cannot be kept; reading it back says so.
    (void)loop.records->store(loop.record_count, data);
    ++loop.stored;
    if (loop.print && loop.table != nullptr)
      aidprt(kPrintChannel, 1, loop.record_length, data, *loop.table, kMissing, RecordPrintIdentities{});
  }
}

Status end_of_data(RunState& run, const RecordLoop& loop, bool csv, const std::function<void()>& between) {
  const std::string ten(10, ' ');
  echo(" Summary of " + std::to_string(loop.record_count) + " records retained of " +
       std::to_string(loop.records_read) + " read");
  if (loop.multi_line_records > 0) {
    echo(" Warning: " + std::to_string(loop.multi_line_records) + " records were read from multiple lines.");
    echo(ten + "Check fields per line and line length (max4096)");
    if (!csv) fio::write_line(channel::kReport, ten + "Use !CSV to imply missing values in empty fields.");
  }
  if (loop.input_kind == 0 && loop.text_state != nullptr) {
    const int32_t short_count = loop.text_state->short_lines;
    if (short_count > 0) {
      echo(" Warning: " + std::to_string(short_count) + " of " + std::to_string(loop.records_read) +
           " records had insufficient fields.");
      echo(ten + "Missing fields were treated as Missing values.");
      echo(ten + "The first was data line " + std::to_string(loop.text_state->first_short_line) + ".");
    }
    if (const int32_t long_count = loop.text_state->long_lines; long_count > 0) {
      fio::write_line(channel::kReport, " Warning: " + std::to_string(long_count) + " of " +
                                            std::to_string(loop.records_read) +
                                            " records had more fields than defined.");
      fio::write_line(channel::kReport, ten + "The extra fields were ignored; the first was in data line " +
                                            std::to_string(loop.text_state->first_long_line) + ".");
      fio::write_line(channel::kReport, ten + "That line holds record " +
                                            std::to_string(loop.text_state->first_long_record) + " of " +
                                            loop.data_file + ".");
    }
    if (const int32_t nul_count = loop.text_state->nul_lines; nul_count > 0) {
      echo(" Warning: " + std::to_string(nul_count) + (nul_count == 1 ? " line of " : " lines of ") + loop.data_file +
           (nul_count == 1 ? " holds" : " hold") + " NUL bytes (character code 0); the first is data line " +
           std::to_string(loop.text_state->first_nul_line) + " (record " +
           std::to_string(loop.text_state->first_nul_record) + ").");
      echo(ten + "They were kept as read: a label holding one is a level of its own.");
    }
    if (short_count == loop.records_read)
      fio::write_line(channel::kReport, ten + "Check the list of variables: it seems too many were declared.");
    if (short_count > kShortRecordLimit) {
      const std::string first = std::to_string(loop.text_state->first_short_line);
      echo(" Error: " + std::to_string(short_count) + " records of " + loop.data_file + " have fewer fields than the " +
           std::to_string(loop.input_fields) + " defined; the first is data line " + first + ".");
      echo(ten +
           "Each field needs a value (\"*\" or \"NA\" where it is missing), or define the fields the file holds.");
      return Status::failure(std::to_string(short_count) + " records have too few fields (first: data line " + first +
                             ")");
    }
  }
  if (loop.input_kind != 0 && loop.transformations)
    fio::write_line(channel::kReport, " Notice: Transformations have been applied to the BINARY data.");
  write_filter_notice(run, loop);
  if (loop.mv_handling == mv_policy::kKeepAll && loop.missing_first_response > 0) {
    fio::write_line(channel::kReport, "");
    fio::write_line(channel::kReport, " Warning: " + std::to_string(loop.missing_first_response) +
                                          " missing observations in response variables.");
    for (const char* text :
         {"The default action with missing values in multivariate data",
          "treated as univariate is to drop the missing values.",
          "You should instead include the  mv  model term if different", "residual variances are fitted."})
      fio::write_line(channel::kReport, ten + text);
  }
  if (loop.all_traits_missing > 0 && loop.mv_handling < 0)
    fio::write_line(channel::kReport, " Notice: " + std::to_string(loop.all_traits_missing) +
                                          " records dropped because all traits are missing.");
  if (between) between();
  if (loop.power_failures > 0) {
    echo(" Warning: " + right(loop.power_failures, 6) + " Missing values generated by !^ transformation(s) of");
    echo(std::string(16, ' ') + " negative (and zero for !^0 and !/0) data values");
  }
  if (loop.stored == 0) return Status::failure("No data records retained; analysis aborted.");
  if (loop.stored == 1) return Status::failure("Only one data record retained; analysis aborted.");
  return Status::success();
}

int32_t values_in_line(std::string_view line) {
  int32_t commas = 0, words = 0;
  bool quoted = false, in_word = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) ++commas;
    const bool blank = c == ' ' || c == '\t' || c == '\r';
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return commas > 0 ? commas + 1 : words;
}

std::string read_error_report(const RecordLoop& loop, const ReadErrorContext& ctx) {
  const int32_t f = loop.failure.field;
  const int32_t p = std::max(loop.failure.column, 1);
  const std::string_view line = ctx.line;
  // The field text runs from p to the last character before the next blank.
  std::size_t e = line.size();
  if (static_cast<std::size_t>(p) <= line.size()) {
    const std::size_t blank = line.find(' ', static_cast<std::size_t>(p - 1));
    if (blank != std::string_view::npos) e = blank;
  }
  const std::string text = static_cast<std::size_t>(p) <= line.size()
                               ? std::string(line.substr(static_cast<std::size_t>(p - 1), e - (p - 1)))
                               : std::string();
  const std::string tail = " [" + shown_value(text) + "] of record" + right(loop.records_read + 1, 8) + " [line" +
                           right(ctx.line_number, 8) + "]";
  std::string failure;
  // A field that starts past the end of a full line was cut by the line length.
  if (static_cast<std::size_t>(p) > line.size() || (e == line.size() && line.size() >= kDataLineLength)) {
    echo(" Error at Field" + right(f, 3) + tail);
    echo(" Maximum record length [" + std::to_string(kDataLineLength) + "] exceeded when reading " + ctx.field_name);
    failure = " ERROR Reading the data";
  } else if (const int32_t values = values_in_line(line);
             loop.records_read == 0 && values > ctx.fields_defined && ctx.fields_defined > 0 && ctx.line_number > 0) {
    // The line holds more values than fields are defined: the fields read
    // slipped against the file's columns, and neither !SKIP nor !A would
    // mend that, so the screen gets the counts instead of that advice.
    echo(" Error at field" + right(f, 3) + tail);
    fio::write_line(channel::kReport, " Since this is the first data record, you may need to skip some header lines");
    fio::write_line(channel::kReport,
                    " (see !SKIP) or append the !A qualifier to the definition of factor " + ctx.field_name);
    echo(" Error: " + std::to_string(ctx.fields_defined) + " fields are defined, but the first data line (line " +
         std::to_string(ctx.line_number) + " of " + ctx.file_name + ") holds " + std::to_string(values) +
         " values: define one field for each column of the file, in its order.");
    failure = std::to_string(ctx.fields_defined) + " fields defined, " + std::to_string(values) + " values in line " +
              std::to_string(ctx.line_number) + " of " + ctx.file_name;
  } else if (loop.records_read == 0) {
    echo(" Error at field" + right(f, 3) + tail);
    echo(" Since this is the first data record, you may need to skip some header lines");
    echo(" (see !SKIP) or append the !A qualifier to the definition of factor " + ctx.field_name);
    failure = "Missing/faulty !SKIP or !A needed for " + ctx.field_name;
  } else if (ctx.pedigree_field) {
    echo(" Error at field" + right(f, 3) + tail);
    echo(std::string(7, ' ') + " This identifier label for " + ctx.field_name +
         " does not appear in the Pedigree file");
    failure = "Identifier missing from pedigree file used for coding " + ctx.field_name;
  } else if (loop.failure.reason != kLabelTableFull) {
    // A value the field cannot hold (text in a variate, a code that is no
    // integer): more levels would not help, so the value itself is named.
    echo(" Error at field " + std::to_string(f) + tail);
    echo(" Line " + std::to_string(ctx.line_number) + " of " + ctx.file_name + ", field " + ctx.field_name + ": " +
         loop.failure.reason);
    failure = "Line " + std::to_string(ctx.line_number) + ", field " + ctx.field_name + ": " + loop.failure.reason;
  } else {
    echo(" Error at field " + std::to_string(f) + tail);
    echo(std::string(9, ' ') + " Increase the number of levels DECLARED for factor " + ctx.field_name);
    echo("and any other large factors (see below).");
    failure = "Increase declared levels for factor " + ctx.field_name;
  }
  // The ten values decoded before the failing field (positions f - 10 to
  // f - 1), so that a field list that slipped against the file shows; a
  // record of 500 values or more is not dumped.
  if (loop.record_length < 500 && f > 10 && loop.record.size() >= static_cast<std::size_t>(f - 1)) {
    const std::span<const double> before = loop.record.subspan(static_cast<std::size_t>(f - 11), 10);
    fio::write(channel::kReport, "(' Values read before read error:',4F9.2/9F9.2)", static_cast<double>(f - 10),
               static_cast<double>(f - 1), before);
  }
  if (p > 1) {
    const std::size_t from = static_cast<std::size_t>(std::max(1, p - 40)) - 1;
    const std::size_t to = std::min(line.size(), static_cast<std::size_t>(p + 30));
    fio::write_line(channel::kReport,
                    " Context of read error: " + std::string(line.substr(from, to > from ? to - from : 0)));
  }
  return failure;
}

int write_binary_record(int unit, const std::vector<double>& values, bool single) {
  std::vector<std::byte> payload;
  if (single) {
    payload.resize(values.size() * sizeof(float));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto f = static_cast<float>(values[i]);
      std::memcpy(payload.data() + i * sizeof(float), &f, sizeof(float));
    }
  } else {
    payload.resize(values.size() * sizeof(double));
    std::memcpy(payload.data(), values.data(), payload.size());
  }
  return fio::write_record(unit, payload);
}

}  // namespace ostrel
