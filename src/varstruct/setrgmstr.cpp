/*
 * Turns a run of counted letters into integer codes, reading each group ahead from the job line
 * and blanking it only once its letter is known.
 */
#include "varstruct/setrgmstr.h"

#include <cctype>

#include "shared/blocks/alpha.h"
#include "shared/limits.h"

namespace ostrel {
namespace {

int32_t letter_code(char c) {
  switch (c) {
    case 'P': case 'p': return 1;
    case 'Z': case 'z': return 2;
    case 'U': case 'u': return 3;
    case 'F': case 'f': return 4;
    default: return 0;
  }
}

}  // namespace

int32_t setrgmstr(std::span<int32_t> codes, int32_t& position, int32_t parameter, int32_t parameter_count) {
  constexpr int32_t kLine = kJobLineLength;
  auto at = [](int32_t p) -> char& { return alpha.jobline.at(static_cast<std::size_t>(p)); };
  int32_t p = position;
  while (p <= kLine && at(p) == ' ') ++p;
  int32_t written = 0;
  int32_t k = parameter;
  while (p <= kLine) {
    int32_t repeat = 0;
    int32_t q = p;
    // Stopping once the count reaches 100000 keeps it from overflowing; a further digit then fails
    // as a letter and ends the run.
    while (q <= kLine && std::isdigit(static_cast<unsigned char>(at(q))) && repeat < 100000) {
      repeat = repeat * 10 + (at(q) - '0');
      ++q;
    }
    if (q > kLine) break;
    const int32_t code = letter_code(at(q));
    if (code == 0) break;  // the run ends at anything but a letter (with its count)
    // From parameter 5, "2PZ" gives 1, 1, 2 for parameters 5 to 7; k also advances past places
    // that cannot be stored.
    for (int32_t r = 0; r < (repeat > 0 ? repeat : 1); ++r, ++k) {
      if (k >= 1 && k <= parameter_count && static_cast<std::size_t>(k) < codes.size()) {
        codes[static_cast<std::size_t>(k)] = code;
        ++written;
      }
    }
    for (int32_t i = p; i <= q; ++i) at(i) = ' ';
    p = q + 1;
    while (p <= kLine && at(p) == ' ') ++p;  // groups may stand apart
  }
  // A count without a valid letter stays unblanked, and the position is its first digit.
  position = p;
  return written;
}

}  // namespace ostrel
