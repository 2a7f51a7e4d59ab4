#include "diagnostics/osmenu.h"

namespace ostrel {

// No menu is offered in this program: the hook returns at once.  The
// start-up therefore runs a menu-mode job once.
void osmenu(int32_t& /*selection*/, int32_t& /*second*/) {}

}  // namespace ostrel
