#include "run/aidata.h"

#include <string>

#include "shared/blocks/alpha.h"
#include "shared/blocks/workin.h"
#include "shared/fio/write.h"

namespace ostrel {

// Stub until the job driver is built: it runs no job.  It writes only the
// driver's trace line of the start of a job, under the debug-print letter
// E of the option word, from the option word as the driver sees it (the
// leading "-" made "!", the first word upper-cased).  The global texts are
// left as they are.
void aidata(Workspace& /*x*/, int64_t& /*lenx*/) {
  std::string option_word(alpha.optstring.view());
  if (!option_word.empty()) option_word[0] = '!';
  for (char& c : option_word) {
    if (c == ' ') break;
    c = ascii_upper(c);
  }
  if (option_word.find('E') == std::string::npos) return;
  const FixedText<20> optfirst20(option_word);
  fio::write_free(channel::kScreen, optfirst20.trimmed(), alpha.jobname.trimmed(), alpha.argstring.trimmed());
  fio::write_line(channel::kScreen, "AIDATA calling AIDTIN: " + std::string(alpha.jobname.trimmed()));
}

}  // namespace ostrel
