// The call of the inverse builders from the pedigree reader: the work
// areas laid out in the real area above the room the packed inverse may
// take, the build, and the packing at the real position.
#include "genetics/pedigree_builder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "genetics/ainverse.h"
#include "genetics/dominance.h"
#include "genetics/group_inverse.h"
#include "genetics/inverse_rows.h"
#include "genetics/sire_groups.h"
#include "shared/fio/channels.h"

namespace ostrel {

namespace {

// The `count` words of an area from its offset `first`, both as the
// layout computes them.
template <class T>
std::span<T> words_from(std::span<T> area, int64_t first, int64_t count) {
  return area.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
}

// Real words from the real position: the packed values and index (at most
// cap values), then the store (values; nodes of two integers each), 1 + F
// and the builder's work areas (real_words doubles, int_words integers).
struct Areas {
  InverseRowStore store;
  std::span<double> one_plus_f;
  std::span<double> reals;
  std::span<int32_t> ints;
};

bool lay_out(InverseRequest& r, int64_t cap, int64_t real_words, int64_t int_words, Areas& a) {
  const int64_t n = r.entries;
  const int64_t p = r.real_position;
  const int64_t packed = cap + (n + cap + 1) / 2 + 1;
  const int64_t values_at = p + packed + 1;
  const int64_t nodes_at = values_at + cap + 1;
  const int64_t f_at = nodes_at + cap + 1;
  const int64_t work_at = f_at + n + 1;
  const int64_t work_ints_at = work_at + real_words;
  const int64_t end = work_ints_at + (int_words + 1) / 2 + 1;
  if (end > r.real_limit || 2 * end >= static_cast<int64_t>(r.ints.size())) return false;
  a.store.values = words_from(r.reals, values_at, cap + 1);
  a.store.nodes = words_from(r.ints, 2 * nodes_at, 2 * cap + 1);
  a.store.capacity = cap;
  a.one_plus_f = words_from(r.reals, f_at, n + 1);
  a.reals = words_from(r.reals, work_at, real_words);
  a.ints = words_from(r.ints, 2 * work_ints_at, int_words);
  return true;
}

// The store packed at the real position; x - c is F (c = 1 for 1 + F).
BuiltInverse pack_store(InverseRequest& r, const InverseRowStore& store, std::span<const double> x, double c,
                        double logdet, int32_t channel) {
  const int64_t p = r.real_position;
  const int64_t nz = store.counter;
  PackArgs pack;
  pack.n = r.entries;
  pack.mode = 3;
  pack.packed_values = words_from(r.reals, p, nz + 1);
  pack.packed_index = words_from(r.ints, 2 * (p + nz), r.entries + nz + 1);
  pack.x = x;
  pack.f = words_from(r.pedval, 0, r.entries + 1);
  pack.c = c;
  pack.screen = channel;
  if (q7vaip(store, pack) != 0) return BuiltInverse{6, 0, 0.0};
  return BuiltInverse{0, nz, logdet};
}

BuiltInverse failed(int32_t status, int64_t n) {
  return BuiltInverse{status < 0 ? static_cast<int32_t>(n) : status, 0, 0.0};
}

BuiltInverse insufficient(int32_t channel) {
  fio::write_line(channel, " Insufficient workspace to form A-Inverse");
  BuiltInverse built{6, 0, 0.0};
  built.out_of_room = true;
  return built;
}

BuiltInverse by_tracing(InverseRequest& r, int32_t channel) {
  const int64_t n = r.entries;
  Areas areas;
  if (!lay_out(r, ainverse_node_capacity(n), ainverse_real_words(n), ainverse_int_words(n), areas))
    return insufficient(channel);
  AinverseArgs a;
  a.parents = r.parents;
  a.n = r.entries;
  a.method = r.method;
  a.channel = channel;
  a.store = &areas.store;
  a.one_plus_f = areas.one_plus_f;
  a.reals = areas.reals;
  a.ints = areas.ints;
  if (const int32_t status = ainverse(a); status != 0) return failed(status, n);
  return pack_store(r, areas.store, a.one_plus_f, 1.0, a.logdet, channel);
}

// q7vaig: reals F (0..n), D, L and the coancestry weights; integers the
// links and the two coancestry stacks.
BuiltInverse by_groups(InverseRequest& r, int32_t channel) {
  const int64_t n = r.entries;
  const int64_t m = n + 2;
  Areas areas;
  if (!lay_out(r, group_inverse_node_capacity(n, r.groups), 4 * m, 3 * m, areas)) return insufficient(channel);
  GroupInverseArgs a;
  a.store = &areas.store;
  a.n = r.entries;
  a.groups = r.groups;
  a.goffset = r.goffset;
  a.selfing = r.selfing;
  a.mgs = r.mgs;
  a.inbred = r.inbred;
  a.base_inbreeding = r.base_inbreeding;
  a.fgen = r.fgen ? 1 : 0;
  a.bee = r.bee;
  a.method = r.method;
  a.parents = r.parents;
  a.x = r.pedval;
  a.sex = r.sex;
  a.xlink = r.sex_linked ? std::max(r.xlink, 1) : 0;
  a.one_plus_f = areas.one_plus_f;
  a.f = words_from(areas.reals, 0, m);
  a.d = words_from(areas.reals, m, m);
  a.l = words_from(areas.reals, 2 * m, m);
  a.stack_weight = words_from(areas.reals, 3 * m, m);
  a.links = words_from(areas.ints, 0, m);
  a.stack_low = words_from(areas.ints, m, m);
  a.stack_high = words_from(areas.ints, 2 * m, m);
  if (const int32_t status = q7vaig(a); status != 0) return failed(status, n);
  BuiltInverse built = pack_store(r, areas.store, a.one_plus_f, 1.0, a.logdet, channel);
  built.groups = a.groups;
  return built;
}

// q7vaisic: reals F (0..n), D, the relationship row; integers the parent
// numbers, the order list, the largest mates and the parents' parents.
BuiltInverse by_sire_groups(InverseRequest& r, int32_t channel) {
  const int64_t n = r.entries;
  const int64_t m = n + 1;
  Areas areas;
  if (!lay_out(r, ainverse_node_capacity(n), 3 * m, 5 * m, areas)) return insufficient(channel);
  SireGroupArgs a;
  a.parents = r.parents;
  a.n = r.entries;
  a.mgs = r.mgs;
  a.base_inbreeding = r.base_inbreeding;
  a.screen = channel;
  a.store = &areas.store;
  a.f = words_from(areas.reals, 0, m);
  a.d = words_from(areas.reals, m, m);
  a.work = words_from(areas.reals, 2 * m, m);
  a.parent_number = words_from(areas.ints, 0, m);
  a.order = words_from(areas.ints, m, m);
  a.largest_mate = words_from(areas.ints, 2 * m, m);
  a.parent_parents = words_from(areas.ints, 3 * m, 2 * m);
  if (const int32_t status = q7vaisic(a); status != 0) return failed(status, n);
  return pack_store(r, areas.store, a.f, 0.0, a.logdet, channel);
}

// q7vzodped: the mode's matrices from the real position (their areas,
// then the family numbers in the integer view), the additive inverse
// packed behind them; the records of the matrices go to r.extra.
BuiltInverse by_dominance(InverseRequest& r, int32_t channel) {
  const int32_t n = r.entries;
  std::vector<int32_t> family(static_cast<std::size_t>(n) + 1, 0);
  const int32_t f = r.dom >= 2 ? dominance_families(r.parents, n, family) : 0;
  const int64_t p = r.real_position;
  const int64_t words = dominance_matrix_words(r.dom, n, f);
  const int64_t family_at = 2 * (p + words);  // family numbers at ints[family_at + k]
  InverseRequest after = r;
  after.real_position = p + words + (n + 2) / 2 + 1;
  int64_t indexed = n;  // rows of the dense additive matrix: the parents, or every entry
  if (r.dom < 5) {
    std::vector<bool> parent(static_cast<std::size_t>(n) + 1, false);
    for (int32_t k = 1; k <= n; ++k)
      for (const int32_t q : {r.parents[2 * k - 1], r.parents[2 * k]})
        if (q > 0 && q <= n) parent[static_cast<std::size_t>(q)] = true;
    indexed = std::count(parent.begin(), parent.end(), true);
  }
  Areas areas;
  if (after.real_position >= r.real_limit ||
      !lay_out(after, ainverse_node_capacity(n) + 1, dominance_work_words(r.dom, n, indexed, f), dominance_int_words(n),
               areas))
    return insufficient(channel);
  DominanceArgs a;
  a.n = n;
  a.mode = r.dom;
  a.mgs = r.mgs;
  a.save = r.save;
  a.base_name = r.base_name;
  a.parents = r.parents;
  a.x = words_from(r.pedval, 0, n + 1);
  a.store = &areas.store;
  a.matrices = words_from(r.reals, p, words + 1);
  a.family = words_from(r.ints, family_at, n + 1);
  a.work = areas.reals;
  a.iwork = areas.ints;
  if (const int32_t status = q7vzodped(a); status != 0) return BuiltInverse{status, 0, 0.0};
  BuiltInverse built = pack_store(after, areas.store, r.pedval, 0.0, a.logdet, channel);
  if (built.status != 0) return built;
  built.offset = after.real_position - p;
  if (r.extra == nullptr) return built;
  for (const DominanceMatrix& m : a.registered) {
    ExtraInverse e;
    e.record = {0,
                m.order,
                m.kind,
                static_cast<int32_t>(r.real_base + p + m.area + 1),
                m.family_numbers ? static_cast<int32_t>(2 * (r.real_base + p + words) + 1) : 0,
                m.fifth};
    e.name = m.name;
    r.extra->push_back(e);
  }
  return built;
}

BuiltInverse build(InverseRequest& r, int32_t channel) {
  if (r.method == 5 && r.dom >= 1 && !r.sex_linked) return by_dominance(r, channel);
  if (r.sex_linked) return by_groups(r, channel);
  const bool variant = r.groups > 0 || r.mgs > 0 || r.bee > 0.0 || r.selfing > 0.0 || r.fgen || r.inbred == 1;
  if (variant) return by_groups(r, channel);
  if (r.method == 4) return by_sire_groups(r, channel);
  return by_tracing(r, channel);
}

}  // namespace

InverseBuilder pedigree_inverse_builder(int32_t channel) {
  return [channel](InverseRequest& r) { return build(r, channel); };
}

}  // namespace ostrel
