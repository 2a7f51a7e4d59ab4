// Genotype identities of a marker file entered as the class names of a
// text-labelled data factor.
#include "genetics/marker_identity.h"

#include "data/labels.h"
#include "shared/column_view.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;

}  // namespace

MarkerIdentityFactor marker_identity_factor(const facode_t& facode, const reord_t& reord, std::string_view heading) {
  MarkerIdentityFactor f;
  const std::string_view wanted = heading.substr(0, 16);
  // An empty heading must not match a field with a blank name; the result keeps column 0, which
  // makes MarkerFile::rows skip the entering of identities.
  if (wanted.empty()) return f;
  for (int32_t c = 1; c <= facode.columns.count() && c <= facode_t::kMaxColumns; ++c) {
    const ConstColumnWords col = words_or_blank(facode, c);
    // A column without fields is passed over even if its name fits, and the first match wins.
    if (field_count_or_zero(facode, c) <= 0 || facode.columns.name(c).trimmed() != wanted) continue;
    f.column = c;
    f.input_field = col.first_input_field();
    f.size = size_or_zero(facode, c);
    f.name = std::string(wanted);
    const int32_t e = f.input_field >= 1 && f.input_field <= facode_t::kMaxFields
                          ? facode.field_label_code[static_cast<std::size_t>(f.input_field)]
                          : 0;
    f.label_entry = e > 0 && e <= reord_t::kMaxBlocks ? e : 0;
    // The range test on e is repeated because it guards the index into label_block; an entry
    // outside 1..kMaxBlocks counts as no text labels.
    f.text_labels = e > 0 && e <= reord_t::kMaxBlocks &&
                    reord.label_block[static_cast<std::size_t>(e)].block_start <= facode.label_capacity;
    return f;
  }
  return f;
}

bool enter_marker_identity(LevelLabelTable& labels, const MarkerIdentityFactor& f, std::string_view identity,
                           int64_t row) {
  const int32_t level = find_alpha_level(labels, f.input_field, identity);
  if (level == 0) {
    fio::write_line(kReport, " Failed adding class name " + std::string(identity) + " to factor " + f.name);
    return false;
  }
  // Row and class must agree, so identities have to be entered in file order from row 1. If row 3
  // repeats the name of row 1, the level found is 1, not 3, and the entry is refused.
  if (level != row) {
    fio::write(kReport, "(A,A,A,I0,A,I0,A,A)", " Genotype ", std::string(identity), " in row ", row,
               " of the marker file is already class ", level, " of factor ", f.name);
    fio::write_line(kReport, " Each genotype must be named once, and the factor's classes must start with them.");
    return false;
  }
  return true;
}

}  // namespace ostrel
