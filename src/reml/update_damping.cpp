// The oscillation damping of the update: with full steps in this update
// and the one before, parameters whose value swings around the previous
// one with a growing amplitude are centred; when two or more diverge the
// update is repeated with half the step, or the next step is cut.
#include <cmath>

#include "reml/update_steps.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"

namespace ostrel::update_detail {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

// Unstructured matrices have their own safeguards (their positive
// definiteness is checked), and centring single elements could break it.
bool has_unstructured(const UpdateRun& r) {
  const StructureTable* table = r.a.structures;
  if (table == nullptr) return false;
  for (int32_t s = 1; s <= table->count(); ++s)
    if (table->record(s).form_class() == form_class::kUs) return true;
  return false;
}

struct Swing {
  int32_t oscillating = 0;
  int32_t centred = 0;
};

void write_centring(UpdateRun& r, const Swing& w, int32_t p, double prev, double cur, double next) {
  if (!log_lines_on(r)) return;
  if (w.centred == 1) {
    fio::write_free(channel::kLog, "Oscillating and diverging variance parameters centred");
    fio::write_free(channel::kLog, "Previous Current Next  ");
  }
  fio::write_free(channel::kLog, p, r.type(p), prev, cur, next);
}

}  // namespace

bool damp_oscillation(UpdateRun& r) {
  UpdateArgs& a = r.a;
  if (a.step_factor != 1.0 || r.memory.previous_step != 1.0 || a.iteration % 2 != 0 || has_unstructured(r))
    return false;
  Swing w;
  for (int32_t k = 1; k <= a.na; ++k) {
    const int32_t p = r.parameter(k);
    const double cur = r.restore[cell(p)];
    const double prev = r.ref(p);
    const double next = r.gamma(p);
    if (cur <= 0.0) continue;
    if (r.vc(p) != 0) break;
    const bool swings = (prev > cur && next > sp(1.01f) * cur) || (prev < cur && next < sp(0.99f) * cur);
    if (!swings) continue;
    ++w.oscillating;
    if (std::fabs(next - cur) <= std::fabs(prev - cur)) continue;
    r.gamma(p) = (cur + next) / 2.0;
    ++w.centred;
    write_centring(r, w, p, prev, cur, next);
  }
  if (w.centred < 2) return false;
  if (log_lines_on(r))
    fio::write(channel::kLog, "(A,3I5)", " Reset StepSz in AISCOR/q7vupd ", w.centred, w.oscillating, a.na);
  if (r.pass_counter == 0) {
    a.step_factor = 0.5;
    return true;
  }
  if (w.oscillating > w.centred) a.step_factor = 0.25;
  return false;
}

}  // namespace ostrel::update_detail
