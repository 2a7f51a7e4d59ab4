#include "reml/iteration_history.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Type letters of the history table, by type code (1-based).
constexpr std::string_view kHistoryTypeLetters = "VGRCPLUKNzzz";
constexpr double kSmall = 1e-7;  // below this a value is too small to divide by

std::string history_letter(int32_t code) {
  if (code < 1 || code > static_cast<int32_t>(kHistoryTypeLetters.size())) return " ";
  return std::string(1, kHistoryTypeLetters[static_cast<std::size_t>(code - 1)]);
}

// The change column: the difference d, relative to `base` when that is
// not tiny, as a percentage-like figure with one decimal,
// trunc(1000 d + 0.5 sign(d)) x 0.1 in single precision, held to
// -999.9 .. 9999.9 so that it fits its 7 columns.  The truncation is done
// in double so that a huge ratio cannot overflow an integer.
double change_column(double d, double base) {
  if (std::fabs(base) > kSmall) d /= base;
  const double t = std::trunc(1000.0 * d + std::copysign(0.5, d));
  float c = static_cast<float>(t) * 0.1f;
  if (c > 9999.0f) c = 9999.9f;
  if (c < -999.0f) c = -999.9f;
  return static_cast<double>(c);
}

// Decimals of the value columns: fewer for large values so that they fit.
int value_decimals(double magnitude_of, bool tiny) {
  const double m = std::fabs(magnitude_of);
  if (tiny) return 6;
  if (m >= 1000.0) return 2;
  if (m >= 10.0) return 4;
  return 6;
}

// The five heading rows of a table over the given slots.
void write_heading_rows(const IterationHistory& h, const std::vector<int32_t>& slots, int channel) {
  std::vector<int64_t> iterations, changes, adjusted;
  std::vector<double> logls, steps;
  for (int32_t s : slots) {
    iterations.push_back(h.iteration(s));
    logls.push_back(h.logl(s));
    changes.push_back(h.change_percent(s));
    adjusted.push_back(h.adjusted(s));
    steps.push_back(static_cast<double>(static_cast<float>(h.step_code(s)) * 0.001f));
  }
  fio::write_line(channel, "");
  fio::write(channel, "(' Iteration',I5,5I11)", iterations);
  fio::write(channel, "(' LogL ',F10.3,5F11.3)", logls);
  fio::write(channel, "(' Change % ',I5,5I11)", changes);
  fio::write(channel, "(' Adjusted ',I5,5I11)", adjusted);
  fio::write(channel, "(' StepSz',F10.3,5F11.3)", steps);
}

// One parameter line: number, letter, value columns and the change.
void write_parameter_line(int channel, int32_t k, int32_t type_code, const std::vector<double>& columns, int decimals,
                          double change) {
  const std::string fmt = "(I4,A2," + std::to_string(columns.size()) + "F11." + std::to_string(decimals) + ",F7.1)";
  fio::write(channel, fmt, k, history_letter(type_code), columns, change);
}

// A parameter is listed when it has moved from its first recorded value.
bool listed_in_ring_table(const IterationHistory& h, const KeepgmArgs& a, int32_t k) {
  const double first = h.value(k, 1);
  const double held = a.held[static_cast<std::size_t>(k)];
  return (first != 0.0 || held != 0.0) && held != first;
}

// The table of slots 1 to 6, printed when the ring is about to wrap.
void print_ring_table(const IterationHistory& h, const KeepgmArgs& a) {
  write_heading_rows(h, {1, 2, 3, 4, 5, 6}, a.table_channel);
  for (int32_t k = 1; k <= h.parameter_count; ++k) {
    if (!listed_in_ring_table(h, a, k)) continue;
    std::vector<double> columns;
    for (int32_t s = 1; s <= IterationHistory::kRingLast; ++s) columns.push_back(h.value(k, s));
    const double s5 = h.value(k, 5);
    const double change = change_column(h.value(k, 6) - s5, s5);
    const int decimals = value_decimals(a.updated[k], std::fabs(s5) < kSmall);
    write_parameter_line(a.table_channel, k, a.type_codes[k], columns, decimals, change);
  }
}

// The last two ring entries were full steps and the LogL went down then
// up (or up then down).
bool logl_oscillates(const IterationHistory& h, const KeepgmArgs& a) {
  if (h.step_code(5) != 1000 || h.step_code(6) != 1000) return false;
  const double l5 = h.logl(5), l6 = h.logl(6);
  return (l6 < l5 && l6 < a.logl) || (l6 > l5 && l6 > a.logl);
}

// Whether parameter k oscillates over slots 2..6, the held and the
// updated value.  A correlation under "!OSC" (unless fixed) is judged by
// how much larger its one-step moves are than its two-step moves; every
// other parameter by a strict zig-zag, which also writes a note line.
bool parameter_oscillates(const IterationHistory& h, const KeepgmArgs& a, int32_t k) {
  const double held = a.held[static_cast<std::size_t>(k)];
  const double g = a.updated[k];
  // g / h > 0 and a move of more than 5%, or g / h < 0, without dividing
  // (a held value of 0 has no ratio and is never reset).
  if (held == 0.0) return false;
  const bool same_sign = (g > 0.0 && held > 0.0) || (g < 0.0 && held < 0.0);
  const bool opposite = (g > 0.0 && held < 0.0) || (g < 0.0 && held > 0.0);
  if (!(opposite || (same_sign && std::fabs(g - held) / std::fabs(g + held) > sp(0.05f)))) return false;
  const double s2 = h.value(k, 2), s3 = h.value(k, 3), s4 = h.value(k, 4), s5 = h.value(k, 5), s6 = h.value(k, 6);
  const int32_t constraint = a.constraint_codes[k];
  if (a.type_codes[k] == 3 && a.osc > 0 && (constraint / 4) * 4 != 4) {
    const double one_step = (s2 - s3) * (s2 - s3) + (s4 - s5) * (s4 - s5) + (s5 - s6) * (s5 - s6);
    const double two_step = (s2 - s4) * (s2 - s4) + (s3 - s5) * (s3 - s5) + (s4 - s6) * (s4 - s6);
    return sp(1e-6f) * one_step > two_step;
  }
  const bool zigzag = (s3 > s4 && s4 < s5 && s5 > s6 && s6 < held && held > g) ||
                      (s3 < s4 && s4 > s5 && s5 < s6 && s6 > held && held < g);
  if (zigzag)
    fio::write(a.table_channel, "(' Note: Given',F12.6,', resetting',F13.6,' to',F13.6)", held, g, (g + held) / 2.0);
  return zigzag;
}

// Resets oscillating parameters to the average of the held and updated
// values; true when any was reset.
bool reset_oscillations(const IterationHistory& h, KeepgmArgs& a) {
  if (!logl_oscillates(h, a)) return false;
  bool any = false;
  for (int32_t k = 1; k <= h.parameter_count; ++k) {
    if (!listed_in_ring_table(h, a, k) || !parameter_oscillates(h, a, k)) continue;
    double& g = a.updated[k];
    g = (g + a.held[static_cast<std::size_t>(k)]) / 2.0;
    q7vcormsg("Oscillating parameter reset at average", severity::kNote);
    any = true;
  }
  return any;
}

// Mode 0.
void record_iteration(IterationHistory& h, KeepgmArgs& a) {
  ++h.record_count;
  if (h.record_count == 1) {
    fio::write_line(a.table_channel, "");
    fio::write_line(a.table_channel, " Convergence sequence of variance parameters");
  }
  int32_t slot = h.current_slot + 1;
  bool any_reset = false;
  if (slot == IterationHistory::kRingLast + 1) {
    h.highest_slot = IterationHistory::kRingLast;
    slot = IterationHistory::kRingFirst;
    if (a.print) {
      print_ring_table(h, a);
      any_reset = reset_oscillations(h, a);
    }
  }
  h.iteration(slot) = a.iteration;
  h.logl(slot) = a.logl;
  h.change_percent(slot) = a.change_percent;
  h.adjusted(slot) = a.adjusted;
  h.step_code(slot) = a.step_code;
  for (int32_t k = 1; k <= h.parameter_count; ++k) h.value(k, slot) = a.held[static_cast<std::size_t>(k)];
  h.current_slot = slot;
  if (any_reset && a.step_factor != nullptr) resetstep(*a.step_factor, 0.4f);
}

// The slot recorded just before slot n.
int32_t slot_before(const IterationHistory& h, int32_t n) {
  if (n > IterationHistory::kRingFirst) return n - 1;
  if (n == IterationHistory::kRingFirst && h.highest_slot == IterationHistory::kRingLast) return h.highest_slot;
  return 1;
}

// Mode -1.
void pull_back(const IterationHistory& h, KeepgmArgs& a) {
  const int32_t n = a.pull_back_slot;
  if (n < 1 || n > IterationHistory::kRingLast) return;  // no accepted iteration to go back to
  const float keep = 0.9f;
  const double towards = static_cast<double>(keep), stay = static_cast<double>(1.0f - keep);
  double sum = 0.0;
  int32_t count = 0;
  for (int32_t k = 1; k <= h.parameter_count; ++k) {
    const double held = a.held[static_cast<std::size_t>(k)];
    if (held == 0.0) continue;
    const double sn = h.value(k, n);
    a.updated[k] = stay * held + towards * sn;
    sum += std::fabs(held - sn) / (std::fabs(held) + std::fabs(sn));
    ++count;
  }
  for (int32_t k = 1; k <= h.parameter_count; ++k) {
    const double held = a.held[static_cast<std::size_t>(k)];
    const double sn = h.value(k, n);
    if (held == h.value(k, 1) || !(std::fabs(held) > 2.0 * std::fabs(sn))) continue;
    fio::write(a.screen_channel, "(I4,A2,5F11.6)", k, history_letter(a.type_codes[k]), h.value(k, 1),
               h.value(k, slot_before(h, n)), sn, held, a.updated[k]);
  }
  a.mean_change = count > 1 ? sum / count : sum;
}

// Mode 1.
void print_history(const IterationHistory& h, const KeepgmArgs& a) {
  const int32_t n = h.current_slot;
  if (n <= 0) return;
  std::vector<int32_t> order{1};
  for (int32_t s = n + 1; s <= h.highest_slot; ++s) order.push_back(s);
  for (int32_t s = IterationHistory::kRingFirst; s <= n; ++s) order.push_back(s);
  write_heading_rows(h, order, a.table_channel);
  for (int32_t k = 1; k <= h.parameter_count; ++k) {
    const double held = a.held[static_cast<std::size_t>(k)];
    if (held == kMissing || held == h.value(k, 1)) continue;
    const double g = a.updated[k];
    const double sn = h.value(k, n);
    std::vector<double> columns;
    for (int32_t s : order) columns.push_back(h.value(k, s));
    columns.push_back(g);
    const int decimals = value_decimals(g, std::fabs(g) < kSmall || std::fabs(sn) < kSmall);
    write_parameter_line(a.table_channel, k, a.type_codes[k], columns, decimals, change_column(g - sn, sn));
  }
  if (a.iteration != h.record_count) {
    fio::write_line(a.table_channel, " Each LogL value pertains to the parameter values listed below it.");
    fio::write_line(a.table_channel, " Where iteration numbers are repeated, the parameter values were obtained");
    fio::write_line(a.table_channel, " by regressing towards the previous iteration.");
  }
}

// ---------------------------------------------------------------------------
// Score files.

constexpr int kScoreChannel = 41;

// A listed parameter and its position in the score vector.
struct ListedScore {
  int32_t parameter;
  int64_t position;
};

// Walks the parameters with a type code and a value, each taking the next
// score position (the skip position is passed over); lists those that are
// free or lead their tie, and those modelled by a constraint model whose
// score is not 0.
std::vector<ListedScore> listed_scores(const ScoreFileArgs& a) {
  std::vector<ListedScore> listed;
  int64_t p = 0;
  for (int32_t k = 1; k <= a.parameter_count; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    if (a.type_codes[kk] == 0 || a.values[kk] == kMissing) continue;
    ++p;
    if (p == a.skip_position) ++p;
    if (p >= static_cast<int64_t>(a.scores.size())) break;  // no score for it
    const int32_t vc = a.vc_codes[kk];
    if ((vc > 0 && vc != k) || (vc < 0 && a.scores[p] == 0.0)) continue;
    listed.push_back({k, p});
  }
  return listed;
}

// Copies the lines of an existing file onto the unit (the appending mode
// of later cycles keeps what earlier cycles wrote).
int copy_existing(const std::string& name, int unit) {
  std::ifstream in(name, std::ios::binary);
  int rc = fio::kIoOk;
  for (std::string line; rc == fio::kIoOk && std::getline(in, line);) rc = fio::write_line(unit, line);
  return rc;
}

int write_score_lines(const ScoreFileArgs& a, const std::string& name) {
  if (a.append) {
    const int rc = copy_existing(name, kScoreChannel);
    if (rc != fio::kIoOk) return rc;
  }
  int rc = fio::write_line(kScoreChannel, "       Gamma   TypeC   ConC   Score  VCcode");
  int32_t negative_count = 0;
  for (const ListedScore& l : listed_scores(a)) {
    if (rc != fio::kIoOk) break;
    const auto kk = static_cast<std::size_t>(l.parameter);
    const int32_t vc = a.vc_codes[kk];
    const int32_t shown = vc < 0 ? ++negative_count : vc;
    rc = fio::write(kScoreChannel, "(I4,G14.6,2I4,G16.8,I6)", l.parameter, a.values[kk], a.type_codes[kk],
                    a.constraint_codes[kk], a.scores[l.position], shown);
  }
  return rc;
}

int write_ai_rows(const ScoreFileArgs& a, const std::string& name) {
  if (a.append) {
    const int rc = copy_existing(name, kScoreChannel);
    if (rc != fio::kIoOk) return rc;
  }
  const std::vector<ListedScore> listed = listed_scores(a);
  int rc = fio::kIoOk;
  for (std::size_t i = 0; i < listed.size() && rc == fio::kIoOk; ++i) {
    std::vector<double> row;
    for (std::size_t j = 0; j <= i; ++j) {
      const int64_t at = packed_index(listed[i].position, listed[j].position);
      row.push_back(at < static_cast<int64_t>(a.ai.size()) ? a.ai[at] : 0.0);
    }
    rc = fio::write(kScoreChannel, "(5G16.8)", row);
  }
  return rc;
}

// Writes one score file; a file that cannot be written is named in a
// warning on the report.
bool write_score_file(const std::string& name, const std::function<int()>& body) {
  if (fio::write_replacing(name, kScoreChannel, fio::Form::Formatted, body) == fio::kIoOk) return true;
  fio::write_line(channel::kReport, " Warning: the score file " + name + " could not be written.");
  return false;
}

}  // namespace

int32_t prscore(const ScoreFileArgs& args) {
  const std::string sco = args.base_name + ".sco";
  const std::string aim = args.base_name + ".aim";
  const bool sco_ok = write_score_file(sco, [&] { return write_score_lines(args, sco); });
  const bool aim_ok = write_score_file(aim, [&] { return write_ai_rows(args, aim); });
  return sco_ok && aim_ok ? 0 : kScoreFileFailed;
}

void IterationHistory::clear() {
  std::fill(values.begin(), values.end(), 0.0);
  std::fill(logl_area.begin(), logl_area.end(), 0.0);
  std::fill(integers.begin(), integers.end(), 0);
  current_slot = 0;
  highest_slot = 0;
  record_count = 0;
}

void resetstep(double& step_factor, float factor) { step_factor *= static_cast<double>(factor); }

void keepgm(IterationHistory& history, KeepgmArgs& args) {
  args.mean_change = 0.0;
  switch (args.mode) {
    case keepgm_mode::kRecord: record_iteration(history, args); break;
    case keepgm_mode::kPullBack: pull_back(history, args); break;
    case keepgm_mode::kPrint: print_history(history, args); break;
    default: break;
  }
}

}  // namespace ostrel
