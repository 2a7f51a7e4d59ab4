// The OWN structure exchange `aidown`: before every iteration the sizes
// and current parameter values of an OWN structure go to the user's
// program in a text file (<stem>.own), the program is run, and its answer
// (<stem>.gdg) is read back: possibly changed parameter values and control
// parameter, then the structure matrix and its derivatives with respect to
// each parameter, in one of four layouts chosen by the answer's fourth
// field S:
//   0        the packed lower triangle by rows, T = n(n + 1)/2 values;
//   2, -2    the n diagonal values of a diagonal matrix;
//   1, -1    sparse: list-directed records "i j value", rows in increasing
//            order, each matrix ending after its element (n, n);
//   n, -n    (n not 1 or 2) the first column of a symmetric Toeplitz matrix.
// A negative S means the program gives V^-1 and the derivatives of V^-1;
// those derivatives are negated on reading.  Numbers of the .own and .gdg
// files: the first record in 5-character integer fields, the values in
// 14-character fields, six a record (Fortran "(3I5)" / "(4I5)", "(6D14.7)").
//
// The program runs without a shell: its argument vector is {program,
// stem}, so a job name that holds shell characters runs nothing else.  The
// answer is removed before the run, and a program that cannot be started,
// ends with a non-zero status or a signal, or leaves no answer fails the
// exchange, so a stale answer is never read as new.
//
// Global blocks: none.  Files go through channel 21; messages to the
// report (channel 7) and, with message unit 19, progress lines there.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

constexpr int kOwnChannel = 21;            // the channel of both exchange files
constexpr int32_t kOwnExchangeFailed = 4;  // the error word of a failed exchange

// The arguments of aidown.  Vectors are 1-based ([0] unused).
struct OwnExchangeArgs {
  std::span<double> parameters;  // q values (replaced from the answer)
  int32_t q = 0;
  int32_t* control = nullptr;  // u, record word 6 (replaced from the answer)
  int32_t n = 0;
  std::span<double> area;     // the OWN real area: q + 1 matrices of T values
  int32_t* layout = nullptr;  // out: 8 diagonal, 9 packed
  int32_t* fourth = nullptr;  // out: S
  std::string_view job_name;  // the stem is made from it
  std::string_view program;   // the OWN program name (its first word is run)
  int message_unit = 6;       // 19: progress lines there
  int32_t* error = nullptr;   // out: 4 on failure
};

// One exchange for one OWN structure; 0 success, 1 failure (error word 4,
// the reason written to the report).
int32_t aidown(OwnExchangeArgs& args);

// The file stem: the job name up to its first blank, less a four-character
// extension (".abc") when the name is longer than four characters, then
// the letter 'A' + u.  Empty when the job name is empty or u gives no
// letter (u outside 0 .. 57).
std::string own_stem(std::string_view job_name, int32_t control);

// The parameter values in 14-character fields, six a record.
std::vector<std::string> own_value_records(const OwnExchangeArgs& args);

// The records of the .own file for the program name (up to its first
// blank) and the answer's name.
std::vector<std::string> own_file_records(const OwnExchangeArgs& args, std::string_view gdg_name);

// Reads the answer file `gdg_name` into the arguments' parameters, control
// parameter, area, layout and fourth field.  0 success; 1 failure, with
// the reason and the explanation of the expected layout written to the
// report.
int32_t read_own_answer(OwnExchangeArgs& args, const std::string& gdg_name);

}  // namespace ostrel
