// The transformation interpreter and the date conversions.
//
// `aidtrn` applies the transformation program (facode, built by
// data/xformcomp.h) to one data record in place; the driver calls it for
// every record the reader completed, before the record is stored, and the
// status it leaves decides whether the record is kept.
//
// Day numbers: 1 January 1900 is day 1 and every fourth year from 1900 on
// counts as a leap year, so that from 1 March 1900 on a day number is the
// spreadsheet serial number of the date (25 December 2020 is 44190).
// Times are seconds since midnight.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "shared/state/facode.h"
#include "shared/state/q7kcrn.h"
#include "shared/workspace.h"

namespace ostrel {

// Status words left by aidtrn.
namespace xform_status {
constexpr int32_t kRunning = -1;  // also left when the program stops on an invalid date or an unknown code
constexpr int32_t kDropped = 0;
constexpr int32_t kKeep = 1;
}  // namespace xform_status

// What a run of the transformation program reads and writes besides the
// record: the program (its "!SEQ" entries keep their run state in their
// operand and run count), the random streams' selection word
// (normal_stream, which q7vnrv draws from) and the screen channel that
// date errors go to.
struct XformRunState {
  facode_t& program;
  q7kcrn_t& random;
  int screen_channel;
};

// Applies entries 1..st.program.transformation_count to `record` (field k at
// record[k - 1]; the span covers the record length).  `record_number` is
// the number of the current record (1 for the first).  `missing` is the
// missing value (kMissing).  `failures` grows by one for every division or
// power that yields the missing value.  Parameter blocks are read from
// `ws`.  On return `status` is kKeep, kDropped, or kRunning when the
// program stopped (an invalid date, an unknown code, a field or block that
// lies outside the record or the workspace); the reason of a stop is
// written to the report.
void aidtrn(XformRunState& st, std::span<double> record, int32_t record_number, int32_t& status, double missing,
            int32_t& failures, Workspace& ws);

// Converts the integer date held in `value` to its day number in place.
// Layout: below 1.5 day-month-year (ddmmccyy, ddmmyy or ddmm of 2000);
// 1.5 to 2.5 year-month-day (yymmdd or ccyymmdd); from 2.5 year and day of
// the year (yyddd or ccyyddd).  Two-digit years 00-32 are 2000-2032, 33-99
// 1933-1999.  Returns 0 when converted; 1 when the date does not exist
// (the value is left, "Date error: ddmmccyy ..." goes to `screen_channel`).
int32_t julian(double& value, double layout, int screen_channel);

// Day number of a calendar date, or kMissing when the date does not exist
// (year 1900..2199, month 1..12, day within the month; 29 February is a
// day of every fourth year from 1900 on).
double day_number(int32_t year, int32_t month, int32_t day);

// The value of a date or time field of a data record: `token` as read
// (up to its first blank), `label_code` the field's label code (-2 day
// first or year first, -3 month first).  "/", ":" or "-" separates three
// parts; ":" makes a time (seconds), otherwise a date (day number; month
// names "Jan" ... "Dec" are accepted in the middle).  Returns kMissing for
// a token that is no valid date and queues the deferred Warning
// "Invalid DATE string <token>"; the order used is queued as a Notice
// once ("Using DATE format DD/MM/CCYY", ...).  An impossible time is still
// converted and queues "Invalid TIME string <token>".
double decode_date_time(std::string_view token, int32_t label_code);

}  // namespace ostrel
