// Ordering and absorption of one iteration (steps 19 to 27 of q7vitr):
// whether an order is due, the node space, the saved order in the
// equation-order file, the orderer, the order words of the equation
// table, and the absorption.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "mme/ordering.h"
#include "mme/absorb.h"
#include "reml/ddf_pass.h"
#include "reml/iteration_steps.h"
#include "shared/fio/write.h"
#include "shared/messages.h"

namespace ostrel::iteration_detail {

namespace io = iteration_option;

namespace {

constexpr int64_t kOrderRecordWords = 1000;  // order words per record of the file
constexpr int32_t kLargeModel = 5000;        // the file is used above this many equations

// One record of a sequential unformatted file: length, bytes, length.
void put_record(std::ofstream& out, const void* bytes, uint32_t length) {
  out.write(reinterpret_cast<const char*>(&length), 4);
  out.write(static_cast<const char*>(bytes), length);
  out.write(reinterpret_cast<const char*>(&length), 4);
}

// Reads one record of exactly `length` bytes; false on a short file or
// framing that does not say `length` before and after.
bool get_record(std::ifstream& in, void* bytes, uint32_t length) {
  uint32_t head = 0, tail = 0;
  if (!in.read(reinterpret_cast<char*>(&head), 4) || head != length) return false;
  if (!in.read(static_cast<char*>(bytes), length)) return false;
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&tail), 4)) && tail == length;
}

struct HeaderBytes {
  unsigned char b[28];
};
HeaderBytes pack(const OrderFileHeader& h) {
  HeaderBytes r{};
  std::memcpy(r.b, &h.ndense, 4);
  std::memcpy(r.b + 4, &h.neq, 4);
  std::memcpy(r.b + 8, &h.terms, 4);
  std::memcpy(r.b + 12, &h.node_start, 8);
  std::memcpy(r.b + 20, &h.free_space, 8);
  return r;
}
OrderFileHeader unpack(const HeaderBytes& r) {
  OrderFileHeader h;
  std::memcpy(&h.ndense, r.b, 4);
  std::memcpy(&h.neq, r.b + 4, 4);
  std::memcpy(&h.terms, r.b + 8, 4);
  std::memcpy(&h.node_start, r.b + 12, 8);
  std::memcpy(&h.free_space, r.b + 20, 8);
  return h;
}

// A saved order is usable only as a permutation of 1..NEQ that leaves the
// dense equations at their own positions.
bool valid_order(const std::vector<int32_t>& order, int32_t neq, int32_t ndense) {
  std::vector<char> seen_words(static_cast<std::size_t>(neq) + 1, 0);
  const Span1 seen(seen_words);
  const Span1 at(order);
  for (int32_t p = 1; p <= neq; ++p) {
    const int32_t e = at[p];
    if (e < 1 || e > neq || seen[e] || (p <= ndense && e != p) || (e <= ndense && e != p)) return false;
    seen[e] = 1;
  }
  return true;
}

}  // namespace

bool write_order_file(const std::string& name, const OrderFileHeader& h, const EquationTable& table) {
  // Written under a temporary name and renamed, so that a reader never
  // meets a half-written file.
  const std::string temp = name + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const HeaderBytes hb = pack(h);
    put_record(out, hb.b, sizeof hb.b);
    std::vector<int32_t> words;
    for (int64_t first = 1; first <= h.neq; first += kOrderRecordWords) {
      const int64_t last = std::min<int64_t>(h.neq, first + kOrderRecordWords - 1);
      words.clear();
      for (int64_t p = first; p <= last; ++p) words.push_back(table.order(p));
      put_record(out, words.data(), static_cast<uint32_t>(4 * words.size()));
    }
    if (!out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  return std::rename(temp.c_str(), name.c_str()) == 0;
}

OrderFileRead read_order_file(const std::string& name, const OrderFileHeader& h, std::vector<int32_t>& order) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return OrderFileRead::kMissing;
  HeaderBytes hb{};
  if (!get_record(in, hb.b, sizeof hb.b)) return OrderFileRead::kRejected;
  const OrderFileHeader f = unpack(hb);
  if (f.ndense != h.ndense || f.neq != h.neq || f.terms != h.terms || f.node_start > h.node_start ||
      f.free_space > h.free_space)
    return OrderFileRead::kRejected;
  order.assign(static_cast<std::size_t>(h.neq) + 1, 0);
  const Span1 words(order);
  for (int64_t first = 1; first <= h.neq; first += kOrderRecordWords) {
    const int64_t n = std::min<int64_t>(h.neq, first + kOrderRecordWords - 1) - first + 1;
    if (!get_record(in, &words[first], static_cast<uint32_t>(4 * n))) return OrderFileRead::kRejected;
  }
  return valid_order(order, h.neq, h.ndense) ? OrderFileRead::kAccepted : OrderFileRead::kRejected;
}

namespace {

// Step 19.
bool ordering_due(Step& s) {
  const IterationModel& m = s.a.model;
  if (s.p.reorder_request) return true;
  if (s.a.iteration > 1 && s.kept.ordered) return false;
  if (m.neq <= m.ndense + 2) return false;
  if (s.opt(io::kOrderingCode) < 0) return s.p.lagrangian != 0;
  const int32_t distance = static_cast<int32_t>(s.a.space.free_top - s.kept.table_position);
  return s.a.iteration == 1 || s.opt(io::kTableDistance) != distance || s.p.lagrangian != 0;
}

// Option 28 on: words 29 and 30 from the named term's structures.
void refresh_nesting(Step& s) {
  if (s.opt(io::kNestingSwitch) <= 0) return;
  const IterationModel& m = s.a.model;
  const int32_t t = s.opt(io::kNestingSecond);
  if (t < 1 || t > m.term_count) return;
  const int32_t code = m.term_codes[t];
  StructureTable table = s.a.model.structures();
  if (code / 10000 == 2 && code % 10000 >= 1 && code % 10000 + 1 <= table.count()) {
    s.opt(io::kNestingFirst) = table.record(code % 10000).dimension();
    s.opt(io::kNestingSecond) = table.record(code % 10000 + 1).dimension();
  } else if (s.opt(io::kNestingFirst) != 0) {
    s.opt(io::kNestingSecond) = m.term_sizes[t] / s.opt(io::kNestingFirst);
  }
}

bool order_file_in_use(Step& s) {
  return s.opt(io::kProgressLetters) != 0 && s.p.trace && s.a.model.neq > kLargeModel &&
         s.opt(io::kOrderFileChannel) > 7;
}

OrderFileHeader file_header(Step& s) {
  return {s.a.model.ndense, s.a.model.neq, s.a.model.term_count, s.p.node_area_start, s.p.below_work};
}

// Step 21: the saved order, when one is there and fits.
bool saved_order(Step& s) {
  if (!order_file_in_use(s) || s.p.lagrangian != 0) return false;
  std::vector<int32_t> order;
  const OrderFileRead r = read_order_file(s.kept.order_file, file_header(s), order);
  if (r == OrderFileRead::kMissing) return false;
  if (r == OrderFileRead::kRejected) {
    std::error_code ec;
    std::filesystem::remove(s.kept.order_file, ec);
    fio::write(s.p.channel, "(A,L2)", "Closed:", true);
    return false;
  }
  for (int32_t p = 1; p <= s.a.model.neq; ++p) s.p.table.order(p) = Span1(order)[p];
  return true;
}

// Step 22: the orderer the code names: 0 to 3 the default orderer, 4 to 6
// the exact-fill orderer (called with the code less 2), 11 and up the
// length-only orderer (called with the code mod 10).  Codes 7 to 10 name no
// ordering method; they take the default rule, code 3, so that the
// equations are always ordered.
bool run_orderer(Step& s, int64_t capacity) {
  RowStore& st = s.p.store;
  const IterationModel& m = s.a.model;
  const int64_t lx = st.lx;
  const std::size_t pair_words = 2 * static_cast<std::size_t>(m.neq) + 1;
  auto pairs_at = [&](int64_t node) {
    return WordPairs(st.ipair.subspan(static_cast<std::size_t>(2 * node), pair_words));
  };
  const int32_t given = s.opt(io::kOrderingCode);
  void (*orderer)(OrderingArgs&) = q7veorb;
  int32_t code = given;
  if (given >= 4 && given <= 6) {
    orderer = q7veora;
    code = given - 2;
  } else if (given >= 11) {
    orderer = q7veor;
    code = given % 10;
  } else if (given > 3) {
    code = 3;
  }
  std::span<const int32_t> last;
  const int32_t last_count = s.opt(io::kAbsorbLastCount);
  if (last_count > 0 && s.opt(io::kAbsorbLastPosition) > 0)
    last = std::span<const int32_t>(s.ws().idata() + s.opt(io::kAbsorbLastPosition) - 2,
                                    static_cast<std::size_t>(last_count) + 1);
  else last = std::span<const int32_t>(s.kept.aiopt.data(), 1);
  int32_t nodes = static_cast<int32_t>(lx);
  if (s.opt(io::kDebug) != 0) s.p.trace = true;
  OrderingArgs o{.store = st,
                 .list_space = WordPairs(st.ipair.subspan(static_cast<std::size_t>(2 * (lx + 4 * int64_t{m.neq})),
                                                          static_cast<std::size_t>(2 * capacity + 1))),
                 .nodes_in_use = nodes,
                 .node_capacity = capacity,
                 .iw = pairs_at(lx),
                 .isz = pairs_at(lx + m.neq),
                 .order = pairs_at(lx + 2 * int64_t{m.neq}),
                 .delay = pairs_at(lx + 3 * int64_t{m.neq}),
                 .term_sizes = m.term_sizes,
                 .term_codes = m.term_codes,
                 .term_count = m.term_count,
                 .structures = s.a.model.structures(),
                 .absorb_last = last,
                 .absorb_last_count = std::max(0, last_count),
                 .ordering_code = code,
                 .nesting_term = std::span<const int32_t>(s.kept.aiopt).subspan(io::kNestingSwitch - 1, 4),
                 .trace = s.p.trace,
                 .channel = s.p.channel,
                 .error_word = s.a.error};
  orderer(o);
  if (s.a.error != 0) return false;
  if (nodes > capacity) return s.fail(iteration_error::kWorkspace);
  for (int32_t p = 1; p <= m.neq; ++p) s.p.table.order(p) = o.order.second(p);
  return true;
}

// Option 13: the order words of the sparse equations, 18 to a line.
void list_order(Step& s) {
  const IterationModel& m = s.a.model;
  if (s.opt(io::kImputation) == 0 || m.neq >= 250 || s.a.iteration > 2) return;
  std::string line;
  int32_t n = 0;
  for (int32_t p = m.ndense + 1; p <= m.neq; ++p) {
    if (n == 0) line = " EQ";
    line += fio::format("(I4)", s.p.table.order(p));
    if (++n == 18 || p == m.neq) {
      fio::write_line(s.p.channel, line);
      n = 0;
    }
  }
}

}  // namespace

bool order_equations(Step& s) {
  RowStore& st = s.p.store;
  const IterationModel& m = s.a.model;
  if (ordering_due(s)) {
    const int64_t capacity = st.maxlx - st.lx - 4 * int64_t{m.neq};
    if (capacity < std::max(2 * st.lx, 3 * s.p.lenwk)) {
      q7verror("MME too large for workspace allocated", 3);
      return s.fail(iteration_error::kWorkspace);
    }
    s.kept.llp.fill(s.p.node_area_start + m.neq + st.lx + 1);
    refresh_nesting(s);
    if (!saved_order(s)) {
      if (!run_orderer(s, capacity)) return false;
      if (order_file_in_use(s) && write_order_file(s.kept.order_file, file_header(s), s.p.table)) {
        const OrderFileHeader h = file_header(s);
        fio::write(s.p.channel, "(A,3I8,2I12)", "EQNORD.BIN written", h.ndense, h.neq, h.terms, h.node_start,
                   h.free_space);
      }
    }
    s.kept.ordered = true;
  }
  // Step 24.
  const int32_t distance = static_cast<int32_t>(s.a.space.free_top - s.kept.table_position);
  s.opt(io::kTableDistance) = distance;
  s.a.options[io::kTableDistance] = distance;
  list_order(s);
  IterationResults& r = s.a.results;
  if (m.traits == 1 && m.section_count() == 1) {
    const int32_t v = m.section(1).variance_parameter;
    if (v > 0 && s.a.parameters.constraint[v] == 4) r.sigma2 = s.a.parameters.gamma[v];
  } else {
    r.sigma2 = 1.0;
  }
  return true;
}

bool absorb(Step& s) {
  const IterationModel& m = s.a.model;
  IterationPass& p = s.p;
  p.pivots.assign(static_cast<std::size_t>(m.neq) + 1, 0.0);
  p.term_ss.assign(static_cast<std::size_t>(m.term_count) + 1, 0.0);
  p.term_rank.assign(static_cast<std::size_t>(m.term_count) + 1, 0);
  AbsorbArgs ab;
  ab.store = &p.store;
  ab.table = p.table;
  ab.term_sizes = m.term_sizes;
  ab.solutions = s.a.results.solutions;
  // The imputation range of the call: the equations above word 1 and up
  // to word 2 get their companion draws.
  if (s.kept.impute[1] > 0 && !s.a.results.companion.empty()) {
    ab.imputed = s.a.results.companion;
    ab.impute_lower = s.kept.impute[1];
    ab.impute_upper = s.kept.impute[2];
    ab.random_stream = s.a.draw_stream;
  }
  ab.work = s.w.absorb_work;
  ab.pivots = p.pivots;
  ab.term_ss = p.term_ss;
  ab.term_rank = p.term_rank;
  ab.iteration = s.a.iteration;
  ab.tolerance_power = s.opt(io::kToleranceFirst);
  ab.later_tolerance_power = s.opt(io::kToleranceLater);
  ab.dense_group = std::max(1, s.opt(io::kAbsorptionControl));
  ab.trace = p.trace;
  ab.message_channel = p.channel;
  ab.ddf = s.a.numdf_hook;
  ab.static_memo = &s.kept.static_factor;
  ProgressLine progress("Absorbing the equations", "equations absorbed", m.neq - 1);
  ab.progress = &progress;
  int32_t ierr = 0;
  q7vxxa(ab, ierr);
  // A factor that outgrows the node area is a workspace shortage: the
  // driver asks for a larger workspace in iteration 1 and names the
  // shortage later, rather than a fault of the structures.
  if (absorption_out_of_room(ierr)) {
    q7verror("MME too large for workspace allocated", 3);
    return s.fail(iteration_error::kWorkspace);
  }
  if (ierr != 0) return s.fail(ierr);
  s.a.results.logdet_sum = ab.logdet;
  p.swap_count = ab.swap_count;
  if (s.a.hooks.after_absorption) {
    const int32_t status = s.a.hooks.after_absorption(ab, s.w.xfa.terms);
    if (status != 0) return s.fail(status);
  }
  if (s.a.hooks.after_factor) s.a.hooks.after_factor(s.a, p, ab);
  IterationResults& res = s.a.results;
  const Span1 term_ss(p.term_ss);
  const Span1 term_rank(p.term_rank);
  for (int32_t t = 1; t <= m.term_count; ++t) {
    if (t <= res.term_ss.last()) res.term_ss[t] = term_ss[t];
    if (t <= res.term_rank.last()) res.term_rank[t] = term_rank[t];
  }
  if (p.store.dense(1, 1) < 1e-10) q7verror("There is no Residual variance: Job may fail.", 1);
  // Step 26: the derivative matrices are formed from the saved data
  // matrix, which is then released; they are taken at a unit residual
  // variance here, as the profiled variance is known only later.
  if (!s.ddf.empty() && s.a.results.derivatives != nullptr) {
    DdfPassInputs in;
    in.gamma = s.a.parameters.gamma;
    in.constraint = s.a.parameters.constraint;
    in.live_position = s.p.live.position_of;
    in.formed = s.p.formed ? &*s.p.formed : nullptr;
    in.parameter_entries = s.p.parameter_entries;
    in.generalized = m.reweighted;
    in.skipped = s.p.skipped_values;
    in.weight_roots = s.p.known_roots;
    in.ties = s.a.formation.ties;
    in.vcm_area = s.a.formation.vcm_area;
    ddf_pass(s.ddf, m, in, 1.0, *s.a.results.derivatives);
  }
  s.ddf.clear();
  s.ddf.shrink_to_fit();
  // Step 27: the absorbed dense block, when asked for.
  const int32_t at = s.opt(io::kSavedDenseBlock);
  if (at > 0)
    for (int64_t k = 1; k <= p.store.nt; ++k) s.x(at + k - 1) = p.store.val[k];
  return true;
}

}  // namespace ostrel::iteration_detail
