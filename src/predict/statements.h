// PREDICT, prediction-qualifier and TABULATE statements met before the
// variance structures.  The prediction and tabulation code that stores and
// evaluates them does not exist yet: these entry points recognise the
// statements and leave them unstored.
#pragma once
#include <cstdint>

namespace ostrel {

// One PREDICT statement on alpha.jobline.  Returns 1 when the line is not
// a PREDICT statement (it must begin "PRED", "PRed", "Pred" or "pred"; the
// report then gets " Skipping: " with the first 60 characters of the line
// and "Expected a PREDICT statement"); else 0, with the first 80
// characters of the line in workch.error_text.  The statement is not
// stored yet.
int32_t q7vprs(int32_t mode);

// The "!ONL"/"!USE" and "!AV" qualifiers of a prediction: not stored yet.
void q7vpri();

// One TABULATE statement: not formed yet.
void aitabl();

}  // namespace ostrel
