// The message for a word of a structure line that cannot be used: the job
// line, the word as written and the form that the word's place expects.
#include <string>

#include "language/gtline.h"
#include "varstruct/getstr_steps.h"
#include "varstruct/invals.h"

namespace ostrel::getstr_detail {
namespace {

// The word of `text` that holds 1-based position `from`, or the first one
// after it when a blank stands there.
std::string word_at(const std::string& text, int32_t from) {
  std::size_t first = text.find_first_not_of(' ', static_cast<std::size_t>(std::max(from, 1) - 1));
  if (first == std::string::npos) return {};
  while (first > 0 && text[first - 1] != ' ') --first;
  const std::size_t end = text.find(' ', first);
  return text.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

struct WordForm {
  const char* name;     // what the word is
  const char* problem;  // what is wrong with it
  const char* form;     // what the place expects
};

WordForm form_of(LineWord which) {
  switch (which) {
    case LineWord::kDimension:
      return {"dimension", "is not a number",
              "the dimension is the number of levels the structure spans or a factor of that size (0: the rest of "
              "the term's levels)"};
    case LineWord::kSortField:
      return {"sort field", "is not a field of the job",
              "the sort field is 0 or the field whose levels order the records (as \"row\")"};
    case LineWord::kModel:
      return {"model", "is not a variance model",
              "the model is a name such as IDEN, AR1, US, DIAG, CORUH, CORGH, FA1 or XFA2 (or a form-class number)"};
    case LineWord::kValue:
      return {"initial value", "is not a number",
              "the initial values are numbers (a 2 x 2 US takes 3: \"2 0 US 0.9 0.01 0.05\"), or none for the "
              "defaults"};
  }
  return {"word", "cannot be read", ""};
}

}  // namespace

void explain_word(const StructureLineArgs& a, const LineState& s, LineWord which, int32_t from) {
  const WordForm f = form_of(which);
  const std::string trimmed = s.original.substr(0, s.original.find_last_not_of(' ') + 1);
  write_screen_then_report(" Error at " + job_line_place(a.reader) + ", structure line \"" + trimmed + "\": the " +
                           f.name + " \"" + word_at(s.original, from) + "\" " + f.problem + ".");
  write_screen_then_report(std::string("        A structure line reads: dimension  sort field  model  initial "
                                       "values  qualifiers; ") +
                           f.form + ".");
}

bool line_values(StructureLineArgs& a, LineState& s, std::span<double> values, int32_t& last, int32_t count) {
  if (invals(a.reader, std::span<char>(a.line->data(), kWorkLength), s.field, values, last, count)) return true;
  explain_word(a, s, LineWord::kValue, s.field);
  return false;
}

}  // namespace ostrel::getstr_detail
