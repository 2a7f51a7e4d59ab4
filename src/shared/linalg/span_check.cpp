/*
 * Compares an array's element count with the highest 1-based cell a caller will touch, and reports
 * a shortfall before stopping.
 */
#include "shared/linalg/span_check.h"

#include <string>

#include "shared/echo.h"
#include "shared/stop.h"

namespace ostrel {

void require_span_cells(std::string_view routine, std::string_view array, std::size_t size, int64_t need) {
  // A need of zero or less touches no cell, so even an empty span passes; need 3 passes with size
  // 4.
  if (need <= 0 || static_cast<int64_t>(size) > need) return;
  echo(" * FATAL * " + std::string(routine) + ": " + std::string(array) + ": " + std::to_string(size) +
       " cells given, " + std::to_string(need + 1) + " needed");
  stopnow();
}

}  // namespace ostrel
