// The default elimination orderer: the steps before the greedy phase
// (model-term scan, initial positions, equations absorbed last, the
// symmetric structure, short rows) and the call sequence of q7veorb.
#include "mme/ordering.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mme/ordering_run.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "varstruct/work_check.h"

namespace ostrel {

bool OrderRun::to_log() const { return args.channel == channel::kLog; }

void OrderRun::fail(int32_t kk) {
  args.error_word = kOrderingFailed;
  if (!trace()) return;
  const bool known = kk >= 1 && kk <= a.neq;
  fio::write(channel(), "(A,9I10)", "EQABORT,NEBOT,IN,INN,NEMID,KK, IW(1:2,KK),ISZ(1:2,KK)", range.nebot,
             lists().nodes_in_use(), lists().capacity(), range.nemid, kk, known ? a.iw.first(kk) : 0,
             known ? a.iw.second(kk) : 0, known ? a.isz.first(kk) : 0, known ? a.isz.second(kk) : 0);
}

namespace {

// The structures of a term code 10000 m + s: first and last structure
// numbers, or {0, 0} for a code without structures or out of the table.
struct TermStructures {
  int32_t first = 0;
  int32_t last = 0;
  int32_t count = 0;
};

TermStructures structures_of(int32_t code, int32_t table_count) {
  if (code <= 10000) return {};
  const int32_t m = (code - 1) / 10000;
  const int32_t s = code - 10000 * m;
  if (s < 1 || s + m - 1 > table_count) return {};
  return {s, s + m - 1, m};
}

// The entry of a term of two or more structures whose first or last
// structure is XFA; false when neither is.
bool xfa_entry(const StructureTable& table, const TermStructures& t, int32_t offset, NestedFactorEntry& out) {
  const StructureRecord first = table.record(t.first);
  const StructureRecord last = table.record(t.last);
  const bool first_xfa = first.form_class() == form_class::kXfa;
  if (!first_xfa && last.form_class() != form_class::kXfa) return false;
  const StructureRecord xfa = first_xfa ? first : last;
  int64_t n = static_cast<int64_t>(first.dimension()) * table.record(t.first + 1).dimension();
  if (t.count == 3) n *= table.record(t.first + 2).dimension();
  if (xfa.dimension() < 1) return false;
  out = {first_xfa, offset, xfa.dimension(), static_cast<int32_t>(n / xfa.dimension()), xfa.sub_kind()};
  return true;
}

}  // namespace

// Step 1: the nested-factor table from the model terms.
void scan_model_terms(OrderRun& run) {
  const OrderingArgs& args = run.args;
  int32_t offset = 1;  // the first term's equations follow the data column
  int32_t pedigree_terms = 0;
  for (int32_t t = 1; t <= args.term_count; ++t) {
    const TermStructures ts = structures_of(args.term_codes[t], args.structures.count());
    if (ts.count >= 2 && run.length_only()) {
      // The length-only orderer keeps the first entries its table holds.
      NestedFactorEntry e;
      if (xfa_entry(args.structures, ts, offset, e)) {
        if (run.nested.count < run.nested.limit) {
          run.nested.entry[static_cast<std::size_t>(run.nested.count++)] = e;
        } else {
          ++run.nested.left_out;
        }
      }
    } else if (ts.count >= 2) {
      if (run.nested.count >= NestedFactorTable::kCapacity || pedigree_terms >= NestedFactorTable::kCapacity) break;
      NestedFactorEntry e;
      if (xfa_entry(args.structures, ts, offset, e)) run.nested.entry[static_cast<std::size_t>(run.nested.count++)] = e;
    }
    if (ts.count >= 1 && (args.structures.record(ts.first).form_class() == form_class::kAinv ||
                          args.structures.record(ts.last).form_class() == form_class::kAinv)) {
      ++pedigree_terms;
    }
    offset += args.term_sizes[t];
  }
  if (run.to_log() && run.nested.count > 0) {
    std::vector<int32_t> words;
    for (int32_t i = 0; i < run.nested.count; ++i) {
      for (int32_t w : run.nested.entry[static_cast<std::size_t>(i)].words()) words.push_back(w);
    }
    fio::write(run.channel(), "('EOR ',10I8)", words);
  }
}

namespace {

// Step 2: dense equations in place, non-empty sparse rows from NDENSE + 1
// upwards, empty ones from NEQ downwards, both in equation order.
void initial_positions(OrderRun& run) {
  const OrderLists& a = run.a;
  const OrderingArgs& args = run.args;
  // Equations up to `covered` belong to the data column and terms 1..term.
  int32_t term = 0;
  int64_t covered = 1;
  int32_t low = a.ndense;
  int32_t high = a.neq + 1;
  for (int32_t e = 1; e <= a.neq; ++e) {
    while (e > covered && term < args.term_count) covered += args.term_sizes[++term];
    a.isz.first(e) = e > 1 && e <= covered ? args.term_sizes[term] : 1;
    a.isz.second(e) = 0;
    a.iw.first(e) = 0;
    a.iw.second(e) = e - a.ndense;
    int32_t p = e;
    if (e > a.ndense) {
      const int32_t h = a.head(e);
      const bool empty = args.store.column(h) < 1 || args.store.next(h) < 1;
      p = empty ? --high : ++low;
    }
    a.order.first(e) = p;
    a.order.second(p) = e;
  }
  run.range.netop = low;
  run.range.nebot = a.ndense + 1;
}

// Step 3: the equations absorbed last go to the bottom of the open range.
void absorb_last(OrderRun& run) {
  const OrderLists& a = run.a;
  const OrderingArgs& args = run.args;
  if (run.trace()) {
    fio::write(run.channel(), "(A,I0,A)", " Notice: ", args.absorb_last_count,
               " sparse equations explicitly absorbed LAST");
  }
  int32_t cursor = a.ndense + 1;
  for (int32_t i = 1; i <= args.absorb_last_count; ++i) {
    const int32_t e = args.absorb_last[i];
    // A dense or unknown equation has no place in the sparse order.
    if (e <= a.ndense || e > a.neq) continue;
    const int32_t p = a.position(e);
    if (p >= run.range.netop) continue;
    if (p > cursor) a.swap_positions(p, cursor);
    ++cursor;
  }
  run.range.nebot = cursor;
}

// Step 5: the empty rows at the top in reverse order.
void reverse_empty_rows(OrderRun& run) {
  for (int32_t p = run.range.netop + 1, q = run.a.neq; p < q; ++p, --q) run.a.swap_positions(p, q);
}

// Step 8: rows that couple to nothing but the data column are placed at
// once, at the top of the open range.
void place_short_rows(OrderRun& run) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  int32_t placed = 0;
  for (int32_t p = r.netop; p >= r.nebot; --p) {
    if (a.row_length(a.at(p)) > 2) continue;
    a.swap_positions(p, r.netop);
    --r.netop;
    ++placed;
  }
  if (run.trace()) fio::write(run.channel(), "(I0,A)", placed, " short rows absorbed");
}

void check_arrays(const OrderingArgs& args) {
  constexpr const char* kName = "q7veorb";
  const int64_t pair_words = 2 * static_cast<int64_t>(args.store.neq) + 1;
  require_cells(kName, "the row lengths", args.iw.words().size(), pair_words);
  require_cells(kName, "the group links", args.isz.words().size(), pair_words);
  require_cells(kName, "the order pairs", args.order.words().size(), pair_words);
  require_cells(kName, "the delay marks", args.delay.words().size(), pair_words);
  require_cells(kName, "the term sizes", args.term_sizes.size(), args.term_count + 1);
  require_cells(kName, "the term codes", args.term_codes.size(), args.term_count + 1);
  require_cells(kName, "the absorb-last list", args.absorb_last.size(), args.absorb_last_count + 1);
  require_cells(kName, "the nesting term", args.nesting_term.size(), 4);
  require_cells(kName, "the store's nodes", args.store.ipair.size(),
                2 * std::max(args.store.lx, args.store.head_count()) + 1);
}

void write_counters(OrderRun& run) {
  if (run.args.counters != nullptr) *run.args.counters = run.counters;
}

}  // namespace

namespace {

// Exact-fill orderer: the passes end below this position, fixed once after
// the nesting term from the last position holding a non-empty row.
int32_t final_threshold(const OrderRun& run) {
  const OrderLists& a = run.a;
  int32_t last = run.range.netop;
  while (last > run.range.nebot && a.row_length(a.at(last)) <= 1) --last;
  const int32_t span = std::min(500, std::max(100, (last - run.range.nebot) / 10));
  return run.range.nebot + span;
}

bool grouping_due(const OrderRun& run, int32_t nest_offset) {
  if (nest_offset != 0) return false;
  switch (run.variant) {
    case OrderVariant::kDefault: return run.digit == 3;
    case OrderVariant::kExactFill: return run.digit == 3 || run.digit == 4;
    case OrderVariant::kLengthOnly: return run.digit >= 3;
  }
  return false;
}

void run_ordering(OrderingArgs& args, OrderVariant variant) {
  check_arrays(args);
  // Node numbers are 32-bit; a store beyond them cannot be copied.
  args.nodes_in_use = static_cast<int32_t>(std::min<int64_t>(args.store.lx, INT32_MAX));
  ListSpace lists(args.list_space, args.nodes_in_use, args.node_capacity);
  OrderRun run(args, lists);
  run.variant = variant;
  if (run.length_only()) run.nested.limit = 4;
  run.a.added = &run.counters.word[OrderingCounters::kFillEntries];
  run.digit = std::abs(args.ordering_code) % 10;
  run.zero_counts = run.length_only() && run.digit == 4;

  scan_model_terms(run);
  if (run.nested.left_out > 0 && run.trace()) {
    fio::write(run.channel(), "(A,I0,A)", " Notice: ", run.nested.left_out,
               " XFA terms beyond the first four are ordered as other terms");
  }
  initial_positions(run);
  absorb_last(run);
  if (run.digit == 0) return write_counters(run);
  reverse_empty_rows(run);
  if (!build_symmetric_structure(run)) return write_counters(run);
  if (run.length_only() && run.digit == 5) prune_dense_columns(run);

  const int32_t nest_offset = args.nesting_term[1];
  if (args.store.ndense <= nest_offset && args.nesting_term[2] != args.nesting_term[3] && !setnest(run)) {
    run.fail(0);
    return write_counters(run);
  }
  run.grouping_due = grouping_due(run, nest_offset);
  if (run.exact_fill()) run.final_threshold = final_threshold(run);
  if (!run.length_only()) place_short_rows(run);
  run.range.nemid = run.range.netop;
  if (run.length_only()) {
    mark_xfa_levels(run);
  } else {
    make_xfa_groups(run);
  }
  // Code 3, the default, orders the open range by approximate minimum
  // degree; codes 1 and 2 keep the selection by passes and sweeps.
  if (run.is_default() && run.digit == 3) {
    order_by_minimum_degree(run);
  } else {
    choose_pivots(run);
  }
  write_counters(run);
}

}  // namespace

void q7veorb(OrderingArgs& args) { run_ordering(args, OrderVariant::kDefault); }
void q7veora(OrderingArgs& args) { run_ordering(args, OrderVariant::kExactFill); }
void q7veor(OrderingArgs& args) { run_ordering(args, OrderVariant::kLengthOnly); }

}  // namespace ostrel
