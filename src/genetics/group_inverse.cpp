#include "genetics/group_inverse.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/write.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

struct Coefs {
  double first = 0.5;
  double second = 0.5;
};

// Mendelian-sampling variance and inbreeding of one individual, and
// whether its inbreeding still has to be traced.
struct Sampling {
  double d = 1.0;
  double f = 0.0;
  bool trace = false;
};

class GroupBuild {
 public:
  explicit GroupBuild(GroupInverseArgs& a) : a_(a) {
    if (a.mgs == 1) second_ = std::max(0.25, a.bee);
  }
  bool spans_fit() const;
  void start();
  int32_t individual(int32_t i);

 private:
  int32_t sire(int32_t k) const { return a_.parents[2 * static_cast<size_t>(k) - 1]; }
  int32_t dam(int32_t k) const { return a_.parents[2 * static_cast<size_t>(k)]; }
  int32_t sex(int32_t k) const { return a_.sex[static_cast<size_t>(k)]; }
  double f(int32_t k) const { return a_.f[static_cast<size_t>(k)]; }
  Coefs coefs_of(int32_t k) const;
  int32_t sampling(int32_t i, int32_t s, int32_t d, Sampling& m);
  int32_t inbred_line(int32_t i, int32_t s, int32_t d, Sampling& m);
  int32_t sex_linked(int32_t i, int32_t s, int32_t d, Sampling& m) const;
  void plain(int32_t s, int32_t d, Sampling& m) const;
  int32_t coancestry(int32_t s, int32_t d, double& r);
  void add_to_list(int32_t from, int32_t p, double v);
  double trace(int32_t i);
  void selfing_generations(int32_t i, Sampling& m) const;

  GroupInverseArgs& a_;
  double second_ = 0.5;  // second-parent coefficient outside sex-linkage
};

bool GroupBuild::spans_fit() const {
  const auto need = static_cast<size_t>(a_.n) + 1;
  return a_.n >= 0 && a_.groups >= 0 && a_.groups <= a_.n && a_.store != nullptr && a_.parents.size() >= 2 * need - 1 &&
         a_.x.size() >= need && (a_.xlink <= 0 || a_.sex.size() >= need) && a_.one_plus_f.size() >= need &&
         a_.f.size() >= need && a_.d.size() >= need && a_.l.size() >= need && a_.links.size() >= need &&
         a_.store->room() >= a_.n;
}

// Parent coefficients of entry k: the sex row under sex-linkage (a male
// takes his X from the dam only), else one half, (s0 + 1)/2 for a first
// parent whose offspring has no known second parent under open
// pollination, and the maternal-grandsire or bee coefficient second.
Coefs GroupBuild::coefs_of(int32_t k) const {
  if (a_.xlink > 0) return sex(k) == 1 ? Coefs{0.0, 0.5} : Coefs{1.0, 0.5};
  Coefs c{0.5, second_};
  if (dam(k) <= 0 && a_.selfing > 0.0) c.first = (a_.selfing + 1.0) / 2.0;
  return c;
}

// Groups: no parents, F = -1 (so they enter as unknown parents) and D = 0;
// random groups carry their precision on the diagonal.
void GroupBuild::start() {
  InverseRowStore& store = *a_.store;
  a_.f[0] = -1.0;
  for (int32_t k = 1; k <= a_.n; ++k) {
    a_.f[k] = 0.0;
    a_.one_plus_f[k] = 0.0;
    a_.l[k] = 0.0;
    a_.links[k] = 0;
  }
  store.counter = a_.n;
  const bool random = a_.goffset > 0.0;
  for (int32_t k = 1; k <= a_.groups; ++k) {
    a_.f[k] = -1.0;
    a_.d[k] = 0.0;
    start_row(store, k, random ? a_.goffset : 0.0);
  }
  a_.logdet = random ? -a_.groups * std::log(a_.goffset) : 0.0;
  if (a_.trace_channel > 0)
    fio::write_free(a_.trace_channel, "Q7VAIG", store.capacity, "#IDs=", a_.n, " Pself=", a_.selfing, " MGS BeeP",
                    a_.mgs, a_.bee, " IBL,DIB,METH", a_.inbred, a_.base_inbreeding, a_.method, "Group=", a_.groups,
                    " Xlink=", a_.xlink);
}

// Coancestry of two inbred lines (a line's coancestry with itself is 1):
// pairs (lower, higher) wait on the stacks with their path weights; the
// higher entry of the top pair is replaced by its parents until the two
// meet.  Returns kAinvWorkspace when the stacks cannot hold the expansion.
int32_t GroupBuild::coancestry(int32_t s, int32_t d, double& r) {
  const size_t depth = std::min({a_.stack_low.size(), a_.stack_high.size(), a_.stack_weight.size()});
  if (depth < 2) return kAinvWorkspace;
  size_t top = 1;
  a_.stack_low[1] = std::min(s, d);
  a_.stack_high[1] = std::max(s, d);
  a_.stack_weight[1] = 1.0;
  r = 0.0;
  while (top > 0) {
    const int32_t lo_entry = a_.stack_low[top];
    const int32_t hi_entry = a_.stack_high[top];
    if (lo_entry == hi_entry) {
      r += a_.stack_weight[top--];
      continue;
    }
    const double w = a_.stack_weight[top] / 2.0;
    const int32_t lo = std::min(sire(hi_entry), dam(hi_entry));
    const int32_t hi = std::max(sire(hi_entry), dam(hi_entry));
    if (hi == 0) {
      --top;
      continue;
    }
    a_.stack_low[top] = std::min(hi, lo_entry);
    a_.stack_high[top] = std::max(hi, lo_entry);
    a_.stack_weight[top] = w;
    if (lo > 0) {
      if (++top >= depth) return kAinvWorkspace;
      a_.stack_low[top] = std::min(lo, lo_entry);
      a_.stack_high[top] = std::max(lo, lo_entry);
      a_.stack_weight[top] = w;
    }
  }
  return 0;
}

int32_t GroupBuild::inbred_line(int32_t i, int32_t s, int32_t d, Sampling& m) {
  if (s == d) {
    if (s > 0) return i;  // a line cannot be selfed
    m.d = 2.0;
  } else if (s == 0 || d == 0) {
    m.d = 1.5;
  } else {
    double r = 0.0;
    if (int32_t status = coancestry(s, d, r); status != 0) return status;
    m.d = 1.0 - r;
  }
  m.f = a_.base_inbreeding;
  return 0;
}

int32_t GroupBuild::sex_linked(int32_t i, int32_t s, int32_t d, Sampling& m) const {
  const int32_t own = sex(i);
  if (own != 1 && own != 2) {
    q7vcormsg("Invalid Sex code", severity::kError);
    return i;
  }
  m.f = 0.0;
  if (s > 0 && sex(s) != 1) return i;
  if (d == 0) {
    m.d = s == 0 && own == 2 ? 1.0 : 0.5;
    return 0;
  }
  if (sex(d) != 2) return i;
  m.d = own == 2 && s == 0 ? (3.0 - f(d)) / 4.0 : (1.0 - f(d)) / 4.0;
  m.trace = s > 0;
  return 0;
}

// The autosomal cases with at least one known parent and no selfing
// generations, plain or with the maternal grandsire as second parent.
void GroupBuild::plain(int32_t s, int32_t d, Sampling& m) const {
  const double p = a_.bee;
  if (a_.mgs == 0) m.d = 0.5 - (f(s) + f(d)) / 4.0;
  else if (p > 0.0) m.d = s == 0 || d == 0 ? 1.0 : 1.0 - (1.0 + f(s)) / 4.0 - p * p * (1.0 + f(d));
  else m.d = (11.0 - f(d) - 4.0 * f(s)) / 16.0;
  if (s == 0 || d == 0) m.f = a_.base_inbreeding;
  else m.trace = true;
}

// 1 - 2^-t, the inbreeding after t generations of selfing.
double selfed(int32_t t) { return 1.0 - std::ldexp(1.0, -t); }

int32_t GroupBuild::sampling(int32_t i, int32_t s, int32_t d, Sampling& m) {
  const double x = a_.x[static_cast<size_t>(i)];
  const bool fgen = a_.fgen > 0;
  if (a_.inbred == 1) return inbred_line(i, s, d, m);
  if (a_.xlink > 0) return sex_linked(i, s, d, m);
  if (s == 0 && d == 0) {
    m.f = 0.0;
    if (fgen && x > 0.0) m.f = x <= 1.0 ? x : (x > 10.0 ? selfed(10) : selfed(static_cast<int32_t>(x)));
    m.d = 1.0 + m.f;
  } else if (d == 0 && a_.selfing > 0.0) {
    const double s0 = a_.selfing;
    m.d = 1.0 - (s0 * s0 + 1.0) / 4.0 * (1.0 + f(s));
    m.f = s0 * (1.0 + f(s)) / 2.0;
  } else if (fgen && (s == 0 || d == 0)) {
    m.f = x >= 1.0 ? selfed(static_cast<int32_t>(x)) : x;
    m.d = 0.5 - (f(s) + f(d)) / 4.0 + m.f;
  } else if (fgen) {
    m.d = 0.5 - (f(s) + f(d)) / 4.0;
    m.trace = true;
  } else {
    plain(s, d, m);
  }
  return 0;
}

// Adds share v of ancestor p to the list that runs from `from` down in
// decreasing entry numbers; p is linked in once, however many paths lead
// to it.
void GroupBuild::add_to_list(int32_t from, int32_t p, double v) {
  int32_t at = from;
  while (a_.links[at] > 0 && p < a_.links[at]) at = a_.links[at];
  a_.l[p] += v;
  if (a_.links[at] != p) {
    a_.links[p] = a_.links[at];
    a_.links[at] = p;
  }
}

// The diagonal of A for i less its base: L(i, j)^2 D(j) summed over i and
// its ancestors j, each visited once from the highest number down.
double GroupBuild::trace(int32_t i) {
  double sum = -1.0;
  if (a_.xlink > 0 && sex(i) == 1) sum = -0.5;
  if (a_.bee > 0.0) sum = -0.5 - a_.bee;
  a_.l[i] = 1.0;
  a_.links[i] = 0;
  for (int32_t j = i; j > 0;) {
    const int32_t sj = sire(j);
    const int32_t dj = dam(j);
    const double lj = a_.l[j];
    const Coefs c = coefs_of(j);
    if (sj > 0 && sj == dj && a_.mgs != 1) {
      add_to_list(j, sj, lj);
    } else {
      if (sj > 0) add_to_list(j, sj, c.first * lj);
      if (dj > 0) add_to_list(j, dj, c.second * lj);
    }
    sum += lj * lj * a_.d[j];
    a_.l[j] = 0.0;
    const int32_t next = a_.links[j];
    a_.links[j] = 0;
    j = next;
  }
  return sum;
}

// After tracing: t generations of selfing halve the outbreeding t times
// (a value below one generation is a lower bound on F); D follows F.
void GroupBuild::selfing_generations(int32_t i, Sampling& m) const {
  const double x = a_.x[static_cast<size_t>(i)];
  const double traced = m.f;
  const auto t = static_cast<int32_t>(x);
  if (t > 0)
    for (int32_t k = 0; k < t; ++k) m.f = (m.f + 1.0) / 2.0;
  else m.f = std::max(m.f, x);
  m.d = m.d - traced + (1.0 - 2.0 * a_.bee) * m.f;
}

int32_t GroupBuild::individual(int32_t i) {
  const int32_t s = sire(i);
  const int32_t d = dam(i);
  if (s < 0 || d < 0 || s >= i || d >= i) return kAinvOrderError;
  if (a_.groups > 0 && s == 0) return i;  // with groups every individual needs a first parent
  Sampling m;
  if (int32_t status = sampling(i, s, d, m); status != 0) return status;
  if (m.trace) {
    const bool siblings = a_.xlink <= 0 && a_.fgen <= 0 && i - 1 > a_.groups && s == sire(i - 1) && d == dam(i - 1);
    if (siblings) {
      m.f = f(i - 1);
    } else {
      a_.d[i] = m.d;
      m.f = trace(i);
      if (a_.fgen > 0) selfing_generations(i, m);
    }
  }
  m.d = std::max(m.d, 5e-6);
  m.f = std::min(m.f, 0.99999);
  a_.f[i] = m.f;
  a_.one_plus_f[i] = 1.0 + m.f;
  a_.d[i] = m.d;
  a_.logdet += std::log(m.d);
  const Coefs c = coefs_of(i);
  const double coef[2] = {c.first, c.second};
  return q7vllin(*a_.store, i, s, d, coef, 1.0 / m.d, a_.mgs);
}

}  // namespace

int32_t q7vaig(GroupInverseArgs& a) {
  GroupBuild build(a);
  if (!build.spans_fit()) return kAinvWorkspace;
  build.start();
  for (int32_t i = a.groups + 1; i <= a.n; ++i)
    if (int32_t status = build.individual(i); status != 0) return status;
  if (a.goffset <= 0.0) return check_genetic_groups(a);
  return 0;
}

}  // namespace ostrel
