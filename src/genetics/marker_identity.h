// The data factor whose class names are the genotype identities of a
// marker file: the field named by the marker line's identity heading.
// When that factor holds text labels, every identity text of the file is
// entered in its label list as the genotypes are read, so that genotype i
// of the file is class i of the factor, whatever order the data records
// come in.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/state/facode.h"
#include "shared/state/reord.h"

namespace ostrel {

struct LevelLabelTable;

struct MarkerIdentityFactor {
  int32_t column = 0;        // the data field (0: no field has the heading's name)
  int32_t input_field = 0;   // its first input field
  bool text_labels = false;  // its labels are texts ("!A")
  int32_t label_entry = 0;   // its entry of the label directory (0: none)
  int32_t size = 0;          // its declared number of classes
  std::string name;
};

// The data field whose name equals `heading` (cut to 16 characters): the
// field names, the column count, label codes and label capacity of
// `facode` and the label blocks of `reord` are read.
MarkerIdentityFactor marker_identity_factor(const facode_t& facode, const reord_t& reord, std::string_view heading);

// Enters the identity of genotype `row` (1-based, in file order) in the
// factor's labels.  True when it became class `row`; otherwise the report
// says why (the label table is full, or the name is repeated or was
// declared in another place, which would put the genotype's row of the
// relationship matrix against another class).
bool enter_marker_identity(LevelLabelTable& labels, const MarkerIdentityFactor& f, std::string_view identity,
                           int64_t row);

}  // namespace ostrel
