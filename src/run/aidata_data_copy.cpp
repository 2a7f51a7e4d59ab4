/*
 * Turns the residuals of the design rows into a copy of the data records with residuals attached.
 * The rows are first put back in data order if the records were sorted, then matched to record and
 * trait by counting, since no row carries its record number here. Only when the counts agree is
 * the copy written; otherwise a notice goes out and the caller gets 1.
 */
#include "run/aidata_data_copy.h"

#include <algorithm>
#include <string>

#include "data/record_store.h"
#include "run/record_fetch.h"
#include "reml/data_copy.h"
#include "run/aidata_record_order.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

constexpr int32_t kNoticeLevel = 1;

// The design pass drops a record's trait whose response is missing unless
// an mv term takes it (a positive column) or the missing-value word keeps
// such records in (-1).
bool design_drops_missing(int32_t missing_value_handling) {
  return missing_value_handling == 0 || missing_value_handling < -1;
}

}  // namespace

std::vector<double> record_residuals(std::span<const double> row_residuals, int64_t rows, int64_t records,
                                     int32_t traits, const std::function<double(int64_t, int32_t)>& response,
                                     bool dropped_when_missing) {
  // Starting from the missing value means a skipped trait needs no store of its own.
  std::vector<double> out(at(records * traits) + 1, kMissing);
  out[0] = 0.0;  // unused
  int64_t row = 0;
  for (int64_t r = 1; r <= records; ++r) {
    for (int32_t t = 1; t <= traits; ++t) {
      // The flag is tested first, so records are fetched only when missing responses can cost a
      // row.
      if (dropped_when_missing && response(r, t) == kMissing) continue;
      if (++row > rows || at(row) >= row_residuals.size()) return {};
      // With 2 traits, record 3 trait 1 lands in slot (3 - 1) * 2 + 1 = 5.
      out[at((r - 1) * traits + t)] = row_residuals[at(row)];
    }
  }
  // Leftover rows mean some residuals were paired with the wrong record: 3 records of 2 traits
  // with one response dropped must use exactly 5 rows.
  if (row != rows) return {};
  return out;
}

int32_t aidata_data_copy(RunState& run, Workspace& ws, const RecordStore& stored, int64_t rows,
                         std::span<const double> row_residuals) {
  if (run.dataline.res == 0) return 0;
  // Sorted rows carry their residuals in sorted order: back to data order.
  std::vector<double> unsorted;
  if (records_sorted(run, ws)) {
    unsorted = in_data_order(row_residuals.first(std::min(row_residuals.size(), at(rows) + 1)),
                             run_record_order(run, ws, rows));
    // The span now views `unsorted`, which is declared outside this block so that it outlives it.
    row_residuals = unsorted;
  }
  const int32_t length = run.reord.record_length;
  const int32_t traits = std::max(run.facode.trait_count, 1);
  const int64_t records = run.workin.data_record_count;
  std::vector<double> buffer(at(std::max(length, 1)), 0.0);
  const auto read = [&](int64_t r, std::span<double> fields) {
    if (!fetch_run_record(run, stored, r, buffer)) return false;
    // Fields are 1-based for the caller, so `fields` needs room for length + 1 values.
    std::copy(buffer.begin(), buffer.begin() + length, fields.begin() + 1);
    return true;
  };
  const auto response = [&](int64_t r, int32_t t) {
    const int32_t field = at(t) < run.workin.trait_field_list.size() ? run.workin.trait_field_list[at(t)] : 0;
    // An unusable field number or a failed fetch counts as a missing response.
    if (field < 1 || field > length || !fetch_run_record(run, stored, r, buffer)) return kMissing;
    return buffer[at(field - 1)];
  };
  const std::vector<double> residuals = record_residuals(row_residuals, rows, records, traits, response,
                                                         design_drops_missing(run.workin.missing_value_handling));
  if (residuals.empty()) {
    q7verror("The residual copy (!RES) is not written: the analysis records do not match the data records.",
             kNoticeLevel);
    return 1;
  }

  DataCopyArgs a;
  a.res = run.dataline.res;
  a.base_name = std::string(run.alpha.outname.trimmed());
  a.stored_length = length;
  a.traits = traits;
  a.records = records;
  a.response_field = run.workin.trait_field_list.size() > 1 ? run.workin.trait_field_list[1] : 1;
  // Records whose every response is missing stay in the copy only when the
  // run keeps all such records in the analysis.
  a.keep_missing = run.workin.missing_value_handling == -2;
  // The reader holds `buffer` by reference, so it is valid only during this call.
  a.read_record = read;
  a.residuals = residuals;
  const int32_t status = write_data_copy(a);
  if (status != 0) q7verror("The residual copy (!RES) could not be written.", kNoticeLevel);
  return status;
}

}  // namespace ostrel
