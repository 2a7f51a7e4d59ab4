// The fitting schedule of XFA structures: the start of the fit with
// rotation or with the lower loadings held, the scheduled and the early
// releases, the moving held column, drift averaging, and the specific
// variances that reach or leave the zero boundary.
#include <algorithm>
#include <cmath>

#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/formation_xfa.h"
#include "varstruct/formation_xfa_steps.h"
#include "varstruct/structure_tables.h"

namespace ostrel::xfa_detail {
namespace {

constexpr int32_t kLogUnit = 19;
constexpr const char* kRotationNote = "XFA model fitted with rotation.";

int32_t& release_word(FormationHost& h) { return h.args.xfa_options[0]; }
int32_t& extension_word(FormationHost& h) { return h.args.xfa_options[1]; }

void extend(FormationHost& h, int32_t by) {
  if (extension_word(h) > 0) extension_word(h) += by;
}

// pcafix: loadings (1..j, j) of the columns j = 1..k - 1 get code F; that
// takes k(k - 1)/2 loadings out of the update, the rotational freedom.
void pcafix(FormationHost& h, const XfaLayout& u) {
  for (int32_t j = 1; j < u.k; ++j)
    for (int32_t i = 1; i <= j && i <= u.p; ++i) h.constraint(u.loading(i, j)) = constraint_code::kFixed;
}

bool held(const FormationHost& h, const XfaLayout& u, int32_t i, int32_t f) {
  return f >= 1 && f <= u.k && h.constraint(u.loading(i, f)) == kHeld;
}

void set_column(FormationHost& h, const XfaLayout& u, int32_t f, int32_t code) {
  for (int32_t i = 1; i <= u.p; ++i) h.constraint(u.loading(i, f)) = code;
}

// Step 4: specific variances that are zero or negligible start at 0, fixed.
void starting_variances(FormationHost& h, const XfaLayout& u) {
  double largest = 1.0;
  for (int32_t i = 1; i <= u.p; ++i) largest = std::max(largest, std::fabs(h.gamma(u.psi(i))));
  for (int32_t i = 1; i <= u.p; ++i) {
    double& psi = h.gamma(u.psi(i));
    int32_t& code = h.constraint(u.psi(i));
    if (code == constraint_code::kZero || (std::fabs(psi) < 1e-6 * largest && code < constraint_code::kFixed))
      psi = 0.0;
    if (psi == 0.0) code = constraint_code::kFixed;
  }
}

// Step 14: relative change of the loadings that are not held.
struct LoadingChange {
  int32_t held = 0;
  int32_t counted = 0;
  double mean = 0.0;
};

LoadingChange loading_change(const FormationHost& h, const XfaLayout& u) {
  LoadingChange c;
  double sum = 0.0;
  for (int32_t f = 1; f <= u.k; ++f)
    for (int32_t i = 1; i <= u.p; ++i) {
      const int32_t q = u.loading(i, f);
      if (h.constraint(q) == kHeld) {
        ++c.held;
        continue;
      }
      const double l = h.gamma(q), prev = h.args.previous[static_cast<std::size_t>(q)];
      if (l * l <= 1e-6) continue;
      ++c.counted;
      sum += (l - prev) * (l - prev) / (l * l + prev * prev);
    }
  if (c.counted > 0) c.mean = sum / c.counted;
  return c;
}

// Steps 12 to 14, from the third iteration on.
void drift_and_boundary(FormationHost& h, const XfaLayout& u) {
  const int32_t it = h.args.iteration;
  const double dll = h.args.delta_loglik;
  int32_t& R = release_word(h);
  if (R == it && R > 5 && dll > 1.0) ++R;
  if (it > R && dll >= 0.01) return;
  for (int32_t i = 1; i <= u.p; ++i) {
    if (h.constraint(u.psi(i)) != constraint_code::kZero) continue;
    h.gamma(u.psi(i)) = 0.0;
    h.constraint(u.psi(i)) = constraint_code::kBoundary;
    h.args.xfa_counter = -1;
  }
  // Without the previous iteration's values there is no change to measure.
  if (h.args.previous.size() <= static_cast<std::size_t>(u.first + u.count() - 1)) return;
  const LoadingChange c = loading_change(h, u);
  if (c.counted == 0) return;
  if (c.held > 0) {
    if (c.mean < 0.001 && it > R / 3) {
      for (int32_t f = 1; f <= u.k; ++f)
        for (int32_t i = 1; i <= u.p; ++i) {
          const int32_t q = u.loading(i, f);
          if (h.constraint(q) == kHeld && h.type(q) == type_code::kLoading)
            h.constraint(q) = constraint_code::kPositive;
        }
      q7vcormsg(kRotationNote, 1);
      R = 1;
      extend(h, 5);
    }
    return;
  }
  if (dll < 0.001 && c.mean < 0.01) {
    for (int32_t q = u.first; q < u.first + u.count(); ++q)
      h.gamma(q) = 0.5 * (h.gamma(q) + h.args.previous[static_cast<std::size_t>(q)]);
    if (h.args.unit == kLogUnit)
      fio::write(kLogUnit, "(A,2F10.5)", " Average XFA parameters to reduce drift: DeltaLL,AVE", dll, c.mean);
  }
}

// Steps 8 to 11 while the schedule runs (record word 12 above 0); steps
// 12 to 14 follow in every case.
void scheduled_steps(FormationHost& h, const XfaLayout& u) {
  const int32_t it = h.args.iteration;
  const double dll = h.args.delta_loglik;
  int32_t& R = release_word(h);
  const int32_t top = u.p / 30 + 2 * u.k + 4;
  const auto last_held = [&] { return std::min(std::max(R - 2 * u.k, 5), top); };
  int32_t L = last_held();
  if (std::fabs(dll) < 1.0 && R > 5) {  // step 8: release everything
    R = 0;
    extend(h, 10);
    q7vcormsg(kRotationNote, 1);
    for (int32_t f = 1; f < u.k; ++f) set_column(h, u, f, constraint_code::kPositive);
    pcafix(h, u);
    return;
  }
  if (R > 5 && it == L) {  // step 9: the scheduled release
    while (dll > 1.0 && L != top) {
      ++R;
      L = last_held();
    }
    if (it == L) {
      extend(h, 10);
      q7vcormsg(kRotationNote, 1);
      if (u.k > 2) {
        q7vcormsg("XFA model: updating 2 loading vectors each iteration.", 1);
        pcafix(h, u);
      } else if (u.k == 2) {
        set_column(h, u, 1, constraint_code::kPositive);
        h.constraint(u.loading(1, 1)) = constraint_code::kFixed;
      }
      return;
    }
  }
  if (it <= L) {  // step 10
    if (!held(h, u, u.p, 1)) pcafix(h, u);
    return;
  }
  // Step 11: the held column moves on, so that two columns (one of them
  // always the last) are updated in each iteration.
  if (u.k > 2 && (held(h, u, u.p, 1) || held(h, u, u.p, 2))) {
    const int32_t c1 = it % (u.k - 1) + 1;
    const int32_t c2 = c1 + 1 == u.k ? 1 : c1 + 1;
    for (int32_t i = 1; i <= u.p; ++i) {
      int32_t& a = h.constraint(u.loading(i, c1));
      if (a != constraint_code::kFixed) a = kHeld;
      int32_t& b = h.constraint(u.loading(i, c2));
      if (b != constraint_code::kFixed) b = constraint_code::kPositive;
    }
  }
}

}  // namespace

ClassOutcome fail_1015(FormationHost& h) {
  if (h.args.error == 0) h.args.error = formation_error::kCannotForm + form_class::kXfa;
  return ClassOutcome::kStop;
}

bool first_formation(FormationHost& h, StructureRecord r, const XfaLayout& u, bool& rotation_applies) {
  if (u.n < 2 || u.p < 1 || r.parameter_count() != u.count()) return false;
  starting_variances(h, u);
  int32_t zero_codes = 0, largest = 0;
  for (int32_t f = 1; f <= u.k; ++f)
    for (int32_t i = 1; i <= u.p; ++i) {
      const int32_t code = h.constraint(u.loading(i, f));
      zero_codes += code == constraint_code::kZero ? 1 : 0;
      largest = std::max(largest, code);
    }
  rotation_applies = u.k >= 2 && largest != constraint_code::kFixed && zero_codes == 0;
  bool holding = false;
  if (rotation_applies) {
    extend(h, 5);
    xfa_schedule_word(r) = 1;
    if (2 * u.k + 5 >= release_word(h)) {
      pcafix(h, u);
      q7vcormsg(kRotationNote, 1);
    } else {
      holding = true;
      q7vcormsg(" XFA model: lower loadings initially held fixed.", 1);
    }
  } else {
    for (int32_t f = 1; f <= u.k; ++f)
      for (int32_t i = 1; i <= u.p; ++i) {
        const int32_t q = u.loading(i, f);
        if (h.constraint(q) == constraint_code::kZero) h.gamma(q) = 0.0;
        if (h.gamma(q) == 0.0) h.constraint(q) = constraint_code::kFixed;
      }
  }
  for (int32_t i = 1; i <= u.p; ++i) h.type(u.psi(i)) = type_code::kVariance;
  for (int32_t f = 1; f <= u.k; ++f)
    for (int32_t i = 1; i <= u.p; ++i) h.type(u.loading(i, f)) = type_code::kLoading;
  if (holding) {
    for (int32_t f = 1; f < u.k; ++f) set_column(h, u, f, kHeld);
  } else if (!rotation_applies) {
    for (int32_t q = u.first; q < u.first + u.count(); ++q)
      if (h.gamma(q) == 0.0) h.constraint(q) = constraint_code::kFixed;
  }
  return true;
}

void later_formation(FormationHost& h, StructureRecord r, const XfaLayout& u) {
  // The schedule belongs to the iteration sequence: an evaluation outside
  // it forms G at the values it is given (averaging them with the last
  // iteration's would halve a perturbation).
  if (h.args.iteration > 2000) return;
  if (xfa_schedule_word(r) > 0) scheduled_steps(h, u);
  if (h.args.iteration >= 3) drift_and_boundary(h, u);
}

void near_zero_variances(FormationHost& h, const XfaLayout& u) {
  if (release_word(h) == 0 && (held(h, u, 1, 1) || held(h, u, u.p, u.k - 1))) {
    for (int32_t q = u.first; q < u.first + u.count(); ++q)
      if (h.constraint(q) == kHeld) h.constraint(q) = constraint_code::kPositive;
  }
  for (int32_t i = 1; i <= u.p; ++i) {
    const int32_t q = u.psi(i);
    double& psi = h.gamma(q);
    int32_t& code = h.constraint(q);
    if (h.args.rise_count >= 2) {
      // The likelihood keeps rising: a variance put on the boundary comes back.
      if (psi == 0.0 && code > 6) {
        fio::write_free(kLogUnit, "Check PSI", i, code);
        psi = sp(2e-5f);
        code = constraint_code::kPositive;
        h.args.xfa_counter = -1;
      }
      continue;
    }
    double t = psi + h.gamma(u.loading(i, 1)) * h.gamma(u.loading(i, 1));
    if (u.k >= 2) t += h.gamma(u.loading(i, 2)) * h.gamma(u.loading(i, 2));
    int32_t* tie =
        static_cast<std::size_t>(q) < h.args.vc_codes.size() ? &h.args.vc_codes[static_cast<std::size_t>(q)] : nullptr;
    if (tie != nullptr && *tie > 0 && h.type(q) == type_code::kVariance) {
      // A variance tied to others leaves the tie when it reaches zero.
      if (std::fabs(psi) < 1e-4 * t) {
        psi = 0.0;
        code = constraint_code::kBoundary;
        *tie = 0;
        h.args.xfa_counter = -1;
      }
    } else if (code == constraint_code::kBoundary) {
      if (psi != 0.0 && std::fabs(psi) < 1e-5 * t) {
        psi = 0.0;
        h.args.xfa_counter = -1;
      }
    } else if (code < constraint_code::kFixed && std::fabs(psi) < 1e-5 * t) {
      psi = 0.0;
      code = kMovedToZero;
      h.args.xfa_counter = -1;
    }
  }
}

bool rotated(const FormationHost& h, StructureRecord r, const XfaLayout& u, bool rotation_applies) {
  const bool with_rotation = h.args.iteration <= 1 ? rotation_applies : xfa_schedule_word(r) > 0;
  return with_rotation && h.args.iteration != 2000 && u.k >= 2 && !held(h, u, 1, 1);
}

}  // namespace ostrel::xfa_detail
