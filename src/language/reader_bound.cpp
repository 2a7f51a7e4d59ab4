// The reader core's forms without a reader: each binds the run's own state
// and calls the form that takes the reader.  They serve the callers not yet
// given a reader and go when the last caller passes one.  Of the reader
// core, only this file names the run's global state.
#include "language/gtline.h"
#include "language/option.h"
#include "language/sections.h"
#include "language/substitute.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/calcarray.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/reader_state.h"
#include "shared/blocks/token.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"

namespace ostrel {
namespace {

// The reader over the run's own state (references only: one serves every call).
JobReader& run_reader() {
  static JobReader reader{.alpha = alpha,
                          .workin = workin,
                          .worklg = worklg,
                          .facode = facode,
                          .state = reader_state,
                          .dataline = dataline,
                          .calc = calcarray,
                          .token = TOKEN};
  return reader;
}

}  // namespace

int gtline(int32_t& channel) { return gtline(run_reader(), channel); }
int nextline(int32_t channel) { return nextline(run_reader(), channel); }
bool record_continues(int32_t channel) { return record_continues(run_reader(), channel); }
std::string job_line_place() { return job_line_place(run_reader()); }
const std::string& last_job_line() { return last_job_line(run_reader()); }
bool line_cut_by_comment() { return line_cut_by_comment(run_reader()); }
int defpinfile(int32_t channel) { return defpinfile(run_reader(), channel); }
void gtline_reset_run() { gtline_reset_run(run_reader()); }
void gtline_reset_job() { gtline_reset_job(run_reader()); }

int32_t option(std::string_view names, int32_t n, int32_t default_value) {
  return option(run_reader(), names, n, default_value);
}
int32_t option(std::string_view names, int32_t n, int32_t default_value, const OptionExtras& extras) {
  return option(run_reader(), names, n, default_value, extras);
}
double dpoptn(std::string_view names, int32_t n, double default_value) {
  return dpoptn(run_reader(), names, n, default_value);
}
int32_t option2a(std::string_view names, int32_t n, int32_t default_value, int32_t& second) {
  return option2a(run_reader(), names, n, default_value, second);
}
void inintr(std::span<char> text, int32_t& position, int32_t& ivalue, double& value, int32_t text_length) {
  inintr(run_reader(), text, position, ivalue, value, text_length);
}
NumberInfo read_number(std::span<char> text, int32_t& position, int32_t& ivalue, double& value, int32_t text_length,
                       bool allow_continuation) {
  return read_number(run_reader(), text, position, ivalue, value, text_length, allow_continuation);
}
int32_t indpv(std::span<double> values, int32_t count, int32_t& channel) {
  return indpv(run_reader(), values, count, channel);
}

void cycle_line(int32_t channel) { cycle_line(run_reader(), channel); }
void part_line() { part_line(run_reader()); }
bool skipping_part() { return skipping_part(run_reader()); }
bool start_for_loop() { return start_for_loop(run_reader()); }
bool next_for_line() { return next_for_line(run_reader()); }
bool find_job_section(int32_t channel) { return find_job_section(run_reader(), channel); }

void setastrg(int32_t channel) { setastrg(run_reader(), channel); }
bool dollarstr(DollarScan& scan) { return dollarstr(run_reader(), scan); }
void substitute_dollars() { substitute_dollars(run_reader()); }
std::string_view assign_value(int i) { return assign_value(run_reader(), i); }

}  // namespace ostrel
