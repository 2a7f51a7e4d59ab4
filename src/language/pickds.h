// Term recogniser: one model term at a position of `jobline`, resolved to
// its column of the column table.
//
// A term is a data field, a reserved column (mu, mv, units, Trait, ma1), a
// column made by a model function (lin(x), at(site,2), pol(x,3) ...), a
// variance-structure model applied to a factor (ar1(row), us(Trait)) or, in
// the random part of a model, a number.  Columns for functions and combined
// names are appended to the column table on first use and named by the term
// text, so a later use of the same text finds them by name.  The column
// kinds and their code words are listed in shared/column_kinds.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "language/job_reader.h"

namespace ostrel {

// Modes of `pickds`.
namespace pickds_mode {
constexpr int32_t kModelLine = -1;      // the model-line parser: the column, created when needed
constexpr int32_t kExisting = 0;        // the column of a term that must exist already
constexpr int32_t kFieldNumber = 1;     // the input field of the column (its code word 3 plus 1)
constexpr int32_t kSize = 2;            // the column's size
constexpr int32_t kStructureModel = 3;  // a structure-model name with order digits and one
                                        // suffix letter (AR1V, corgh, GIV2): 10000 x suffix
                                        // number + 100 x order + model code; or a plain number
constexpr int32_t kQualifier = 4;       // a qualifier's name argument: as kModelLine, but a plain
                                        // name that is not a column gives slot 0 and result 0
}  // namespace pickds_mode

// Reads the term at `position` (1-based in alpha.jobline; advanced past the
// term) and puts in `slot`, with the sign of a leading "-", what the mode
// asks for (see pickds_mode).  Slot 0 with result 0: no term there (the end
// of the line, "~"), an unknown plain name in mode 4, or a number read in
// the random part, which is left in facode.term_initial_value.
// Returns 0 when the term was read, 1 when it cannot be read (the caller
// writes its own failure line; in mode 3 the Error "Unrecognised variance
// model " with the token is queued).  NRM and GRM read in mode 3 are the
// relationship-matrix models AINV (20) and GIV (21).
int32_t pickds(JobReader& reader, int32_t& slot, int32_t& position, int32_t mode);

// The column found under `name` (0 when none): a whole field name, an
// abbreviation of a plain field name (the first such column; a second one
// that the name also abbreviates gives the ambiguity warning), or names
// joined by "." matched part by part against combined names.  The names "units" and
// "Trait" create their reserved columns when no column has them.
int32_t whereis(JobReader& reader, std::string_view name);

// Appends one derived column of kind `code` (column_kinds.h) made from the
// argument column `a`, named `name` (cut to kColumnNameLength characters), and fills its
// size, field count and code words by the rules of its kind:
//   b       a second column (code 0: A by B; the model number for kStructure)
//           or the integer argument before the last (word 2 of spl(, pol(,
//           leg(, dev(, fac(, mbf(, bis(, fam( when positive; m of out();
//   second  the last integer argument (word 4: the order of pol(, the level
//           of at(, the record of out(, k of xfa( and uni(, the column of a
//           last name argument ...);
//   third   a third integer argument (the size of a structure model applied
//           to a number);
//   real    the real argument (the bound of gt(, the period of sin(, ...).
// The new column is facode.columns.count().  Returns 0, or 1 when the table is full (kMaxColumns columns; the
// report gets the limit message) or the argument cannot carry the
// function (see column_kinds.h: a field-less argument other than Trait for
// spl(, pol(, leg(, dev(, fac(, mbf(, bis(, fam(; vec( of an argument
// whose size is not a multiple of its fields).
int32_t nextfact(JobReader& reader, int32_t code, int32_t a, int32_t b, int32_t second, int32_t third, double real,
                 std::string_view name);

// The term recogniser on a term given as text rather than at a position of
// `jobline` (a factor inside a structure term, a name of another reader):
// the same slot, modes and result as `pickds`; numbers are not terms here
// (result 1).
int32_t pickds_term(JobReader& reader, std::string_view term, int32_t& slot, int32_t mode);

// Upper-case structure keywords for the variance-structure readers: the
// word (up to six characters, lower case converted) matched against one
// of three keyword lists.
enum class KeywordList {
  kLinearModel,  // IDEN AR MA ARMA CORU CORB CORG OWN SAR EUC EXP GAU IEXP IGAU IEUC SPH AEXP AGAU
                 // LIN LVR AINV GIV CIR MAT DIAG US FA CHOL ANTE FACV RRNK XFA NRM GRM
  kStructure,    // IDEN AR MA ARMA (blank) CORR DIGG OWN DIAG US FA CHOL ANTE FACV SAR iden ar ma arma
                 // (blank) corr POW OWN diag us fa GV GIV FACV RRNK XFA (blank)
  kGStructure,   // WT AINV GIV1 .. GIV8
};
struct StructureKeyword {
  int32_t index = 0;   // 1-based place of the keyword in its list; 0 when none matched
  int32_t order = 0;   // digits written after the name (AR1: 1); 0 when none
  std::string suffix;  // the suffix taken off: one of V H L Q C S, or "UC"; empty when none
};
StructureKeyword structure_keyword(std::string_view word, KeywordList list);

}  // namespace ostrel
