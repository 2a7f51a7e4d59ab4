// "!ASSIGN" strings and the "$" substitutions of job lines.
//
// A job names a string with "!ASSIGN name value" (or a value spread over
// several lines between "!<" and "!>") and uses it by writing "$name".
// Other "$" forms take the cycle values ("$I", "$J", "$K", "$L"), the report's
// beta text ("$Beta", "$Tau"), the prediction code's TP values ("$TPa") and
// the words given after the job file name on the command line ("$1".."$9").
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "language/job_reader.h"
#include "shared/limits.h"

namespace ostrel {

// Stores the "!ASSIGN" string of the line in alpha.jobline.  The lines of an
// extended value ("!<" ... "!>") are read from `channel`.
void setastrg(JobReader& reader, int32_t channel);

// Marks the positions of alpha.jobline whose "$" has already been dealt
// with: text put in by a substitution is not searched again, so a "$" in a
// value never starts another substitution.
struct DollarScan {
  std::array<bool, kJobLineLength + 1> frozen{};  // positions 1..kJobLineLength
};

// Makes one "$" substitution in alpha.jobline (and adjusts the line length).
// Result false when the line holds no "$" left to substitute.
bool dollarstr(JobReader& reader, DollarScan& scan);

// Makes every "$" substitution of alpha.jobline: each "$" written in the
// line is substituted once.  Use this rather than a loop of your own.
void substitute_dollars(JobReader& reader);

// The value of the "!ASSIGN" string at place i of the table (1-based).
std::string_view assign_value(const JobReader& reader, int i);

}  // namespace ostrel
