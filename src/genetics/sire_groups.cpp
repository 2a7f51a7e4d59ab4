#include "genetics/sire_groups.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

class SireGroups {
 public:
  explicit SireGroups(SireGroupArgs& a) : a_(a) {}
  bool spans_fit() const;
  bool number_parents();
  void sire_runs();
  int32_t contributions();

 private:
  int32_t sire(int32_t k) const { return a_.parents[2 * static_cast<size_t>(k) - 1]; }
  int32_t dam(int32_t k) const { return a_.parents[2 * static_cast<size_t>(k)]; }
  int32_t& number(int32_t k) { return a_.parent_number[static_cast<size_t>(k)]; }
  int32_t& up_first(int32_t p) { return a_.parent_parents[2 * static_cast<size_t>(p) - 1]; }
  int32_t& up_second(int32_t p) { return a_.parent_parents[2 * static_cast<size_t>(p)]; }
  void parent_sampling(int32_t from, int32_t to);
  void relationship_row(int32_t ps);
  void list_ancestors(int32_t i);

  SireGroupArgs& a_;
  int32_t parent_count_ = 0;
};

bool SireGroups::spans_fit() const {
  const auto need = static_cast<size_t>(a_.n) + 1;
  return a_.n >= 0 && a_.store != nullptr && a_.parents.size() >= 2 * need - 1 && a_.f.size() >= need &&
         a_.parent_number.size() >= need && a_.d.size() >= need && a_.work.size() >= need && a_.order.size() >= need &&
         a_.largest_mate.size() >= need && a_.parent_parents.size() >= 2 * need - 1 && a_.store->room() >= a_.n;
}

// Parents numbered 1..P in the order they are first met as parents; each
// one's parents (already numbered) and the largest number of a second
// parent it was mated with as first parent.  False for a pedigree out of
// order.
bool SireGroups::number_parents() {
  for (int32_t k = 0; k <= a_.n; ++k) number(k) = 0;
  parent_count_ = 0;
  for (int32_t k = 1; k <= a_.n; ++k) {
    const int32_t s = sire(k);
    const int32_t d = dam(k);
    if (s < 0 || d < 0 || s >= k || d >= k) return false;
    for (int32_t p : {s, d}) {
      if (p == 0 || number(p) != 0) continue;
      const int32_t q = number(p) = ++parent_count_;
      up_first(q) = number(sire(p));
      up_second(q) = number(dam(p));
      a_.largest_mate[static_cast<size_t>(q)] = q;
      a_.work[static_cast<size_t>(q)] = 0.0;
    }
    if (s > 0) {
      int32_t& mate = a_.largest_mate[static_cast<size_t>(number(s))];
      mate = std::max(mate, number(d));
    }
  }
  a_.work[0] = 0.0;
  return true;
}

// D of the parents among entries from..to, from their parents' F.
void SireGroups::parent_sampling(int32_t from, int32_t to) {
  for (int32_t e = from; e <= to; ++e)
    if (const int32_t q = number(e); q > 0)
      a_.d[static_cast<size_t>(q)] =
          0.5 - (a_.f[static_cast<size_t>(sire(e))] + a_.f[static_cast<size_t>(dam(e))]) / 4.0;
}

// The relationships of the parent numbered ps with parents 1..its largest
// mate: T' e by the backward pass, scaled by D, then T by the forward pass.
void SireGroups::relationship_row(int32_t ps) {
  std::span<double> w = a_.work;
  w[static_cast<size_t>(ps)] = 1.0;
  for (int32_t k = ps; k >= 1; --k) {
    const double v = w[static_cast<size_t>(k)];
    if (v <= 0.0) continue;
    if (up_first(k) > 0) w[static_cast<size_t>(up_first(k))] += v / 2.0;
    if (up_second(k) > 0) w[static_cast<size_t>(up_second(k))] += v / 2.0;
    w[static_cast<size_t>(k)] = v * a_.d[static_cast<size_t>(k)];
  }
  const int32_t last = a_.largest_mate[static_cast<size_t>(ps)];
  for (int32_t k = 1; k <= last; ++k)
    w[static_cast<size_t>(k)] += (w[static_cast<size_t>(up_first(k))] + w[static_cast<size_t>(up_second(k))]) / 2.0;
}

// Each run of individuals with one sire takes half the sire's relationship
// with each one's dam.
void SireGroups::sire_runs() {
  a_.f[0] = -1.0;
  int32_t done = 0;  // parents' D known up to this entry
  for (int32_t at = 1; at <= a_.n;) {
    const int32_t s = sire(a_.order[static_cast<size_t>(at)]);
    int32_t end = at;
    while (end < a_.n && sire(a_.order[static_cast<size_t>(end + 1)]) == s) ++end;
    if (s == 0) {
      for (int32_t k = at; k <= end; ++k)
        a_.f[static_cast<size_t>(a_.order[static_cast<size_t>(k)])] = a_.base_inbreeding;
      at = end + 1;
      continue;
    }
    if (s > done) {
      parent_sampling(done + 1, s);
      done = s;
    }
    const int32_t ps = number(s);
    relationship_row(ps);
    for (int32_t k = at; k <= end; ++k) {
      const int32_t i = a_.order[static_cast<size_t>(k)];
      a_.f[static_cast<size_t>(i)] = 0.5 * a_.work[static_cast<size_t>(number(dam(i)))];
    }
    const int32_t last = a_.largest_mate[static_cast<size_t>(ps)];
    for (int32_t k = 1; k <= last; ++k) a_.work[static_cast<size_t>(k)] = 0.0;
    at = end + 1;
  }
}

// The lines of entry i and of each of its ancestors once, highest first.
void SireGroups::list_ancestors(int32_t i) {
  std::vector<char> seen(static_cast<size_t>(i) + 1, 0);
  seen[static_cast<size_t>(i)] = 1;
  for (int32_t k = i; k >= 1; --k) {
    if (seen[static_cast<size_t>(k)] == 0) continue;
    fio::write_free(a_.screen, k, sire(k), dam(k), a_.f[static_cast<size_t>(k)]);
    seen[static_cast<size_t>(sire(k))] = 1;
    seen[static_cast<size_t>(dam(k))] = 1;
  }
}

int32_t SireGroups::contributions() {
  InverseRowStore& store = *a_.store;
  a_.f[0] = 0.0;
  store.counter = a_.n;
  a_.logdet = 0.0;
  const double pr[2] = {0.5, a_.mgs == 1 ? 0.25 : 0.5};
  for (int32_t i = 1; i <= a_.n; ++i) {
    const int32_t s = sire(i);
    const int32_t d = dam(i);
    const double fi = a_.f[static_cast<size_t>(i)];
    if (fi < 0.0 || fi > 1.0) {
      list_ancestors(i);
      q7vcormsg("Inbreeding outside 0..1: inconsistent pedigree", severity::kError);
      return i;
    }
    double alpha = 1.0;
    if (s > 0 && d > 0) alpha = 4.0 / (2.0 - a_.f[static_cast<size_t>(s)] - a_.f[static_cast<size_t>(d)]);
    else if (s > 0 || d > 0) alpha = 4.0 / (3.0 - a_.f[static_cast<size_t>(std::max(s, d))]);
    a_.logdet -= std::log(alpha);
    if (alpha < sp(0.001f)) fio::write_free(a_.screen, i, s, d, static_cast<float>(alpha), a_.logdet);
    if (int32_t status = q7vllin(store, i, s, d, pr, alpha, a_.mgs); status != 0) return status;
  }
  return 0;
}

}  // namespace

int32_t q7vaisic(SireGroupArgs& a) {
  SireGroups build(a);
  if (!build.spans_fit()) return kAinvWorkspace;
  if (!build.number_parents()) return kAinvOrderError;
  for (int32_t k = 1; k <= a.n; ++k) a.order[static_cast<size_t>(k)] = k;
  myquicksort(a.parents, a.order, a.n, a.screen);
  build.sire_runs();
  return build.contributions();
}

}  // namespace ostrel
