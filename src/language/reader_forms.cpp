// The reader's entry points that take the reader's state as an argument.
// For now they forward to the forms that use the run's own state.
#include "language/gtline.h"
#include "language/option.h"
#include "language/sections.h"
#include "language/substitute.h"

namespace ostrel {

// Gives the line reader, option lookup, number reading, section control and substitution calls a
// form whose first argument is a JobReader. Each body drops that argument, which is why it is
// unnamed, and calls the overload of the same name without it; the differing argument list keeps
// the call from recursing. Passing another JobReader therefore does not select other state, and a
// caller that reads its line from the reader after gtline, as the model-line parser does, relies
// on both being the same state.
int gtline(JobReader&, int32_t& channel) { return gtline(channel); }
// The channel goes by value here, so the caller's variable cannot change, whereas gtline takes it
// by reference.
int nextline(JobReader&, int32_t channel) { return nextline(channel); }
bool record_continues(const JobReader&, int32_t channel) { return record_continues(channel); }
std::string job_line_place(const JobReader&) { return job_line_place(); }
// Hands on the inner form's reference without a copy, so the text lives only as long as the object
// behind it.
const std::string& last_job_line(const JobReader&) { return last_job_line(); }
bool line_cut_by_comment(const JobReader&) { return line_cut_by_comment(); }
int defpinfile(JobReader&, int32_t channel) { return defpinfile(channel); }
void gtline_reset_run(JobReader&) { gtline_reset_run(); }
void gtline_reset_job(JobReader&) { gtline_reset_job(); }

int32_t option(JobReader&, std::string_view names, int32_t n, int32_t default_value) {
  return option(names, n, default_value);
}
int32_t option(JobReader&, std::string_view names, int32_t n, int32_t default_value, const OptionExtras& extras) {
  return option(names, n, default_value, extras);
}
double dpoptn(JobReader&, std::string_view names, int32_t n, double default_value) {
  return dpoptn(names, n, default_value);
}
// The caller's own variable is passed on as second, so a value stored there reaches the caller
// directly.
int32_t option2a(JobReader&, std::string_view names, int32_t n, int32_t default_value, int32_t& second) {
  return option2a(names, n, default_value, second);
}
void inintr(JobReader&, std::span<char> text, int32_t& position, int32_t& ivalue, double& value,
            int32_t text_length) {
  inintr(text, position, ivalue, value, text_length);
}
// The span and the three references name the caller's storage, so changes to the text, position or
// values need no copying back.
NumberInfo read_number(JobReader&, std::span<char> text, int32_t& position, int32_t& ivalue, double& value,
                       int32_t text_length, bool allow_continuation) {
  return read_number(text, position, ivalue, value, text_length, allow_continuation);
}
int32_t indpv(JobReader&, std::span<double> values, int32_t count, int32_t& channel) {
  return indpv(values, count, channel);
}

void cycle_line(JobReader&, int32_t channel) { cycle_line(channel); }
void part_line(JobReader&) { part_line(); }
bool skipping_part(const JobReader&) { return skipping_part(); }
bool start_for_loop(JobReader&) { return start_for_loop(); }
bool next_for_line(JobReader&) { return next_for_line(); }
bool find_job_section(JobReader&, int32_t channel) { return find_job_section(channel); }

void setastrg(JobReader&, int32_t channel) { setastrg(channel); }
bool dollarstr(JobReader&, DollarScan& scan) { return dollarstr(scan); }
void substitute_dollars(JobReader&) { substitute_dollars(); }
// The view owns no characters; copy it if it must outlast the storage it points to.
std::string_view assign_value(const JobReader&, int i) { return assign_value(i); }

}  // namespace ostrel
