// The call of the inverse builders from the pedigree reader: the work
// areas laid out in the real area above the room the packed inverse may
// take, the build, and the packing at the real position.
#include "genetics/pedigree_builder.h"

#include <string>

#include "genetics/ainverse.h"
#include "genetics/inverse_rows.h"
#include "shared/fio/channels.h"

namespace ostrel {

namespace {

std::size_t u(int64_t k) { return static_cast<std::size_t>(k); }

BuiltInverse build(InverseRequest& r, int32_t channel) {
  const int64_t n = r.entries;
  if (r.groups > 0 || r.mgs > 0 || r.bee > 0.0 || r.selfing > 0.0 || r.method == 5) {
    fio::write_line(channel, " Error: no inverse builder for genetic groups, !MGS, !BE, !SELF or !DOM pedigrees");
    return BuiltInverse{static_cast<int32_t>(n), 0, 0.0};
  }
  const int64_t cap = ainverse_node_capacity(n);
  const int64_t p = r.real_position;
  // Real words: the packed values and index (at most cap values), then
  // the store (values; nodes of two integers each), 1 + F and the work
  // areas of the builder.
  const int64_t packed = cap + (n + cap + 1) / 2 + 1;
  const int64_t values_at = p + packed + 1;
  const int64_t nodes_at = values_at + cap + 1;
  const int64_t f_at = nodes_at + cap + 1;
  const int64_t work_at = f_at + n + 1;
  const int64_t work_ints_at = work_at + ainverse_real_words(n);
  const int64_t end = work_ints_at + (ainverse_int_words(n) + 1) / 2 + 1;
  if (end > r.real_limit || 2 * end >= static_cast<int64_t>(r.ints.size())) {
    fio::write_line(channel, " Insufficient workspace to form A-Inverse");
    return BuiltInverse{6, 0, 0.0};
  }
  InverseRowStore store;
  store.values = r.reals.subspan(u(values_at), u(cap + 1));
  store.nodes = r.ints.subspan(u(2 * nodes_at), u(2 * cap + 1));
  store.capacity = cap;
  AinverseArgs a;
  a.parents = r.parents;
  a.n = r.entries;
  a.method = r.method;
  a.channel = channel;
  a.store = &store;
  a.one_plus_f = r.reals.subspan(u(f_at), u(n + 1));
  a.reals = r.reals.subspan(u(work_at), u(ainverse_real_words(n)));
  a.ints = r.ints.subspan(u(2 * work_ints_at), u(ainverse_int_words(n)));
  const int32_t status = ainverse(a);
  if (status != 0) return BuiltInverse{status < 0 ? static_cast<int32_t>(n) : status, 0, 0.0};
  const int64_t nz = store.counter;
  PackArgs pack;
  pack.n = r.entries;
  pack.mode = 3;
  pack.packed_values = r.reals.subspan(u(p), u(nz + 1));
  pack.packed_index = r.ints.subspan(u(2 * (p + nz)), u(n + nz + 1));
  pack.x = a.one_plus_f;
  pack.f = r.pedval.subspan(0, u(n + 1));
  pack.c = 1.0;
  pack.screen = channel;
  if (q7vaip(store, pack) != 0) return BuiltInverse{6, 0, 0.0};
  return BuiltInverse{0, nz, a.logdet};
}

}  // namespace

InverseBuilder pedigree_inverse_builder(int32_t channel) {
  return [channel](InverseRequest& r) { return build(r, channel); };
}

}  // namespace ostrel
