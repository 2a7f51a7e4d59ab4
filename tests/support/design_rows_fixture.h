// Design rows of analysis records in a small workspace, laid out as the
// design pass leaves them (model/design_rows.h).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "model/design_rows.h"
#include "shared/workspace.h"

namespace ostrel::testing_support {

struct DesignRowsOwner {
  Workspace ws;
  DesignRows rows;

  explicit DesignRowsOwner(int32_t neq) {
    ws.allocate(16384);
    rows.ws = &ws;
    rows.base = 0;
    rows.count = 0;
    rows.capacity = 4000;
    rows.equation_origin = 2 * ws.half();
    rows.row_start_list = 5000;
    rows.weight_base = 6000;
    rows.weight_stride = 1;
    rows.equation_count = neq;
  }

  // One analysis record: the response and its (equation, coefficient) entries.
  void add(double response, const std::vector<std::pair<int32_t, double>>& entries) {
    const int64_t n = ++rows.row_count;
    rows.set_row_start(n, rows.count - rows.base);
    rows.weight(n) = 1.0;
    rows.append(1, response);
    for (const auto& [e, x] : entries) rows.append(e, x);
  }
};

}  // namespace ostrel::testing_support
