#include "model/setup_terms.h"

#include <string>

#include "shared/blocks/alpha.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workin.h"
#include "shared/column_kinds.h"
#include "shared/fio/channels.h"

namespace ostrel {

bool awaits_data_setup(int32_t c) {
  if (c < 1 || c > facode.column_count) return false;
  const int32_t kind = facode.column_code[static_cast<std::size_t>(c)][1];
  switch (kind) {
    case column_kind::kSpline:
    case column_kind::kFactorOfVariate:
    case column_kind::kPolynomial:
    case column_kind::kLegendre:
    case column_kind::kMbf:
    case column_kind::kBisquare:
    case column_kind::kMdz:
      return facode.column_size[static_cast<std::size_t>(c)] == kind;
    default:
      return false;
  }
}

int32_t setup_data_terms(Workspace& /*x*/, int64_t /*lenx*/) {
  for (int32_t c = 1; c <= facode.column_count; ++c) {
    if (!awaits_data_setup(c)) continue;
    const auto cc = static_cast<std::size_t>(c);
    // A column without fields whose argument position is not negative is
    // not built on a field nor on the trait index: nothing to set up.
    if (facode.column_field_count[cc] == 0 && facode.column_code[cc][3] + 1 >= 0) continue;
    const std::string name(alpha.fieldname[cc].trimmed());
    fio::write_line(channel::kReport, " Notice: The set-up of data-dependent model terms is not available yet: " + name);
    workch.error_text = " Unable to form " + name;
    return 1;
  }
  return 0;
}

}  // namespace ostrel
