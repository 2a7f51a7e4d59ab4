#include "shared/messages.h"

#include <algorithm>
#include <limits>
#include <string>

#include "shared/blocks/q7vxer.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"

namespace ostrel {
namespace {

constexpr int kSlots = q7vxer_t::kSlots;
constexpr std::size_t kTextLength = 72;

// The 7-character labels of severities 1..4, one after the other.
constexpr std::string_view kLabels = "   Note NoticeWarning  Error";

// Label of a held severity.  Severities above Error (the store action's
// code 5) print as errors: the label table has no entry for them.
std::string_view label_of(int32_t sev) {
  if (sev < severity::kNote || sev > severity::kError) sev = severity::kError;
  return kLabels.substr(static_cast<std::size_t>(sev - 1) * 7, 7);
}

void clear_list() { q7vxer.severity.fill(severity::kEmpty); }

// Oldest held slot of exactly this severity, 0 when there is none.
int oldest_of(int32_t sev) {
  for (int i = 1; i <= kSlots; ++i)
    if (q7vxer.severity[i] == sev) return i;
  return 0;
}

void store(std::string_view text, int32_t sev) {
  const std::string_view cut = text.substr(0, std::min(text.size(), kTextLength));
  if (sev >= severity::kError) {
    if (q7vxer.run_errors == 0) q7vxer.first_run_error.assign(cut);
    q7vxer.run_errors += 1;
  }

  // The first empty slot takes the message; a held copy of the same text
  // (blank-extended comparison) ends the scan, so a message is held once.
  // Cleared slots keep their old texts, so emptiness is tested first.
  for (int i = 1; i <= kSlots; ++i) {
    if (q7vxer.severity[i] == severity::kEmpty) {
      q7vxer.severity[i] = sev;
      q7vxer.text[i].assign(cut);
      return;
    }
    if (q7vxer.text[i] == cut) return;
  }

  // Full: give up the least severe message, oldest first, but never one
  // more severe than the new message (Errors and above give up slot 1).
  int give_up = oldest_of(severity::kNote);
  if (give_up == 0 && sev > severity::kNote) {
    give_up = oldest_of(severity::kNotice);
    if (give_up == 0 && sev >= severity::kWarning) {
      give_up = oldest_of(severity::kWarning);
      if (give_up == 0 && sev >= severity::kError) give_up = 1;
    }
  }

  if (give_up == 0) {
    q7vxer.severity[kSlots] = severity::kError;
    q7vxer.text[kSlots].assign("More messages not reported");
    return;
  }
  for (int j = give_up; j < kSlots; ++j) {
    q7vxer.severity[j] = q7vxer.severity[j + 1];
    q7vxer.text[j] = q7vxer.text[j + 1];
  }
  q7vxer.severity[kSlots] = sev;
  q7vxer.text[kSlots].assign(cut);
}

void print_list(int unit) {
  if (q7vxer.severity[1] > severity::kEmpty) fio::write_line(unit, "");
  for (int i = 1; i <= kSlots; ++i) {
    const int32_t sev = q7vxer.severity[i];
    if (sev <= severity::kEmpty) continue;
    const FixedText<72>& t = q7vxer.text[i];
    // A text starting with a lower-case letter (or any byte from 'a' on)
    // continues the message before it and carries no label.
    if (static_cast<unsigned char>(t.at(1)) < static_cast<unsigned char>('a')) {
      fio::write(unit, "(1X,A7,': ',A)", label_of(sev), t.trimmed());
    } else {
      fio::write(unit, "(8X,': ',A)", t.trimmed());
    }
  }
}

}  // namespace

void q7vcormsg(std::string_view text, int32_t code) {
  if (code >= 1 && code <= severity::kSevere) {
    store(text, code);
  } else if (code >= -5 && code <= 0) {
    clear_list();
  } else if (code >= 6) {
    print_list(code);
  } else {  // -6 and below; the most negative code has no channel to name
    if (code != std::numeric_limits<int32_t>::min()) print_list(-code);
    clear_list();
  }
}

void q7verror(std::string_view text, int32_t level) {
  if (level >= 1 && level <= 3) {
    q7vcormsg(text, level + 1);
  } else {
    q7vcormsg(text, level);
  }
}

int32_t errors_in_run(std::string& first) {
  first = std::string(q7vxer.first_run_error.trimmed());
  return q7vxer.run_errors;
}

int32_t q7verrlev(int32_t level) {
  int32_t n = 0;
  for (int i = 1; i <= kSlots; ++i)
    if (q7vxer.severity[i] >= level) ++n;
  return n;
}

}  // namespace ostrel
