// Term labels of the restart file matched against the job's model terms.
//
// A term is found again by its name even when one of the two runs wrote
// it with a variance-function wrapper (us(Trait).Variety against
// Trait.Variety): the label is split at its dots outside parentheses into
// up to three parts, each stripped of its wrapper, and a term matches when
// the parts occur in its name in order.  An exact name always wins: a
// label that a later term claims is never given to an earlier one that
// matches it only loosely.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// A part of a label without its variance-function wrapper: the text
// between the first "(" and the first ")" followed by two blanks (blank
// when there is none), then cut at a comma that no ")" comes before.
// `code` gives the wrapper: 9 us, 8 diag, 50 coru, 51 coruv, 52 coruh,
// 15 xfa, 10 fa1, 0 otherwise.  Parts are 48-character blank-padded texts.
std::string strpstrg(std::string_view part, int& code);

// The three parts of a label (A before the first dot outside parentheses,
// B up to the second, C the rest), each stripped.
struct LabelParts {
  std::string a, b, c;
};
LabelParts parsestrg(std::string_view label);

// True when term `r` (0-based index into `names`, the 48-character names
// of the candidate terms in search order) takes `label`.
bool term_takes_label(std::string_view label, std::span<const std::string> names, std::size_t r);

}  // namespace ostrel
