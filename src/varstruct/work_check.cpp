/*
 * Stops the run with a message naming the routine and array when an array has too few cells.
 */
#include "varstruct/work_check.h"

#include <string>

#include "shared/echo.h"
#include "shared/stop.h"

namespace ostrel {

void require_cells(std::string_view routine, std::string_view array, std::size_t have, int64_t need) {
  // A need of zero or less passes for any length.
  if (need <= 0 || static_cast<int64_t>(have) >= need) return;
  echo(" * FATAL * " + std::string(routine) + ": " + std::string(array) + ": " + std::to_string(have) +
       " cells given, " + std::to_string(need) + " needed");
  stopnow();
}

}  // namespace ostrel
