// The greedy phase of ordering code 3 by approximate minimum degree.
//
// Once the steps before the greedy phase have placed the empty and short
// rows, eliminated the nesting term, formed the groups and delayed the XFA
// factor heads, the rows left (the open range) are ordered by SuiteSparse's
// CAMD: approximate external degrees kept in degree lists, element
// absorption and mass elimination of indistinguishable rows, which follows
// the whole pivot sequence at the cost of about one pass over the
// elimination graph's quotient form.  What the earlier steps fixed is kept:
//  - the graph holds one variable per group (a head and its members share
//    it, with the union of their lists), and each group is placed as one
//    block, the head first and its members right below it in chain order;
//  - the equations absorbed last (below NEBOT) take part in the graph as
//    CAMD's last constraint set, so the order sees how the open rows couple
//    to them, and they keep their own positions;
//  - XFA factor heads still delayed form the constraint set before them:
//    they are eliminated after every other open row, so after the levels
//    they wait for;
//  - the dense equations 1..NDENSE are no part of the graph (they are
//    absorbed after every sparse equation).
// CAMD's first pivot is eliminated first, so it takes the top of the open
// range (absorption works from the highest position down).
//
// The graph and CAMD's work arrays are carved from the list space above
// the nodes in use (nothing is allocated); a list space too small for them
// fails the ordering with error word 7.  The library call itself cannot be
// interrupted: the interrupt flag is polled before and after it and in the
// loops that build the graph and place the order.
#include <camd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "mme/ordering_run.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace {

constexpr int32_t kOpenSet = 0;     // ordinary rows of the open range
constexpr int32_t kDelayedSet = 1;  // XFA factor heads still delayed
constexpr int32_t kLastSet = 2;     // the equations absorbed last

// The work areas, carved one after the other from the free list space.
// The graph is built first over one variable per group (group level),
// then expanded to one variable per open row (row level): CAMD counts
// degrees in rows, so a group of k rows must weigh k, not 1.
struct CamdAreas {
  std::span<int32_t> variable;  // [e] the group variable of equation e, -1 for none (neq + 1)
  // Group level (one variable per group or single row).
  std::span<int32_t> equation;             // [g] the equation (group head) of group variable g
  std::span<int32_t> group_set;            // [g] its constraint set
  std::span<int32_t> first_row;            // [g] its first row variable; [n_g] the row count
  std::span<int32_t> group_pe, group_len;  // the group graph: CAMD's nv and next until it runs
  // Row level (CAMD's input).
  std::span<int32_t> pe, len, nv, next, last, head, elen, degree, w, set, bucket;
  std::span<int32_t> iw;  // the group graph's lists, then the rows' lists and CAMD's elbow room
  int64_t words = 0;      // words carved before iw
};

// Calls fn(j) for every equation j in e's row (its own equation included),
// explicit or in complement form.  In complement form the row couples to
// every equation not marked whose position lies in NDENSE + 1 .. NETOP.
template <class Fn>
void for_each_in_row(const OrderRun& run, int32_t e, Fn fn) {
  const OrderLists& a = run.a;
  const ListSpace& s = run.lists();
  const int32_t h = a.head(e);
  if (s.value(h) > 0) {
    for (int32_t k = h; k > 0; k = s.next(k)) fn(s.value(k));
    return;
  }
  int32_t k = h;
  for (int32_t j = a.ndense + 1; j <= a.neq; ++j) {
    while (k > 0 && -s.value(k) < j) k = s.next(k);
    if (k > 0 && -s.value(k) == j) continue;
    const int32_t p = a.position(j);
    if (p > a.ndense && p <= run.range.netop) fn(j);
  }
}

// The variable of each equation in NDENSE + 1 .. NETOP: one per row that
// is no group member; a member shares its head's (a member whose head is
// no longer open stands for itself).  Returns the variable count.
int32_t number_variables(const OrderRun& run, const CamdAreas& c) {
  const OrderLists& a = run.a;
  std::fill(c.variable.begin(), c.variable.end(), -1);
  int32_t n = 0;
  const auto open = [&](int32_t e) {
    const int32_t p = a.position(e);
    return p > a.ndense && p <= run.range.netop;
  };
  for (int32_t p = a.ndense + 1; p <= run.range.netop; ++p) {
    const int32_t e = a.at(p);
    const int32_t h = a.is_member(e) ? -a.isz.second(e) : e;
    if (h == e || h < 1 || h > a.neq || !open(h)) c.variable[static_cast<std::size_t>(e)] = n++;
  }
  for (int32_t p = a.ndense + 1; p <= run.range.netop; ++p) {
    const int32_t e = a.at(p);
    if (c.variable[static_cast<std::size_t>(e)] >= 0) continue;
    c.variable[static_cast<std::size_t>(e)] = c.variable[static_cast<std::size_t>(-a.isz.second(e))];
  }
  return n;
}

// Takes `words` words from the front of `rest`.
std::span<int32_t> take(std::span<int32_t>& rest, int64_t words) {
  const std::span<int32_t> out = rest.first(static_cast<std::size_t>(words));
  rest = rest.subspan(static_cast<std::size_t>(words));
  return out;
}

// Carves the group-level areas for n_g group variables behind the
// variable map.  False when the space does not hold them.
bool carve_groups(std::span<int32_t> space, int32_t neq, int32_t ng, CamdAreas& c) {
  const int64_t need = static_cast<int64_t>(neq) + 1 + 3 * (static_cast<int64_t>(ng) + 1);
  if (static_cast<int64_t>(space.size()) < need + ng) return false;
  std::span<int32_t> rest = space;
  c.variable = take(rest, neq + 1);
  for (std::span<int32_t>* area : {&c.equation, &c.group_set, &c.first_row})
    *area = take(rest, static_cast<int64_t>(ng) + 1);
  return true;
}

// Carves the row-level areas for n rows behind the group-level ones; iw
// takes the rest.  False when the space does not hold them.
bool carve_rows(std::span<int32_t> space, int32_t neq, int32_t ng, int32_t n, CamdAreas& c) {
  const int64_t before = static_cast<int64_t>(neq) + 1 + 3 * (static_cast<int64_t>(ng) + 1);
  const int64_t need = before + 11 * (static_cast<int64_t>(n) + 1);
  if (static_cast<int64_t>(space.size()) < need + n) return false;
  std::span<int32_t> rest = space.subspan(static_cast<std::size_t>(before));
  for (std::span<int32_t>* area :
       {&c.pe, &c.len, &c.nv, &c.next, &c.last, &c.head, &c.elen, &c.degree, &c.w, &c.set, &c.bucket})
    *area = take(rest, static_cast<int64_t>(n) + 1);
  // The group graph's starts and lengths live in two of CAMD's arrays
  // until the row graph is built (n >= n_g).
  c.group_pe = c.nv;
  c.group_len = c.next;
  c.words = need;
  c.iw = rest;
  return true;
}

// Calls fn(u, v) for every pair of different variables that the open rows
// couple, in both directions.  The lists are symmetric (a member's entries
// left other rows' lists, but those rows stay in its head's list), so each
// pair is taken from the row of its lower variable only.
template <class Fn>
void for_each_pair(const OrderRun& run, const CamdAreas& c, Fn fn) {
  const OrderLists& a = run.a;
  for (int32_t p = a.ndense + 1; p <= run.range.netop; ++p) {
    check_interrupt();
    const int32_t e = a.at(p);
    const int32_t u = c.variable[static_cast<std::size_t>(e)];
    for_each_in_row(run, e, [&](int32_t j) {
      if (j <= a.ndense || j > a.neq) return;
      const int32_t v = c.variable[static_cast<std::size_t>(j)];
      if (v <= u) return;
      fn(u, v);
      fn(v, u);
    });
  }
}

// The adjacency lists of the group variables (both triangles, no
// diagonal, no repeats): group_pe, group_len and iw (w holds the
// cursors), with the lists
// packed from iw[0].  Returns the words they take, or -1 when
// iw cannot hold the pairs before their repeats are removed.
int64_t build_group_graph(const OrderRun& run, const CamdAreas& c, int32_t ng) {
  std::fill(c.group_len.begin(), c.group_len.end(), 0);
  int64_t pairs = 0;
  for_each_pair(run, c, [&](int32_t u, int32_t) {
    ++c.group_len[static_cast<std::size_t>(u)];
    ++pairs;
  });
  if (pairs > static_cast<int64_t>(c.iw.size()) || pairs > INT32_MAX) return -1;
  int32_t start = 0;
  for (int32_t v = 0; v < ng; ++v) {
    c.group_pe[static_cast<std::size_t>(v)] = start;
    c.w[v] = start;
    start += c.group_len[static_cast<std::size_t>(v)];
  }
  for_each_pair(run, c, [&](int32_t u, int32_t v) { c.iw[static_cast<std::size_t>(c.w[u]++)] = v; });
  // Each list sorted and its repeats removed, packed towards iw[0].
  int32_t packed = 0;
  for (int32_t v = 0; v < ng; ++v) {
    const auto first = c.iw.begin() + c.group_pe[static_cast<std::size_t>(v)];
    const auto end = first + c.group_len[static_cast<std::size_t>(v)];
    std::sort(first, end);
    const auto unique_end = std::unique(first, end);
    const int32_t length = static_cast<int32_t>(unique_end - first);
    std::copy(first, unique_end, c.iw.begin() + packed);
    c.group_pe[static_cast<std::size_t>(v)] = packed;
    c.group_len[static_cast<std::size_t>(v)] = length;
    packed += length;
  }
  return packed;
}

// Row counts of the groups: first_row[g] .. first_row[g + 1] - 1 are the
// row variables of group g (the head and its members).  Returns the rows.
int32_t count_rows(const OrderRun& run, const CamdAreas& c, int32_t ng) {
  const OrderLists& a = run.a;
  std::fill(c.first_row.begin(), c.first_row.end(), 0);
  for (int32_t p = a.ndense + 1; p <= run.range.netop; ++p)
    ++c.first_row[static_cast<std::size_t>(c.variable[static_cast<std::size_t>(a.at(p))])];
  int32_t rows = 0;
  for (int32_t g = 0; g <= ng; ++g) {
    const int32_t k = g < ng ? c.first_row[static_cast<std::size_t>(g)] : 0;
    c.first_row[static_cast<std::size_t>(g)] = rows;
    rows += k;
  }
  return rows;
}

// A group whose members are neighbours of each other (an adjacent group:
// identical rows that couple to each other) is a clique at row level.
bool adjacent_group(const OrderLists& a, int32_t head) { return a.isz.second(head) > 0 && a.isz.first(head) > 0; }

// The row-level graph in CAMD's input form: every row of group g couples to
// every row of each group next to g, and to the other rows of g when g is
// an adjacent group.  The lists replace the group graph's in iw: each
// group's row lists start at or after its own group list, so the groups
// are expanded from the last one down, each list read before it can be
// overwritten.  Returns the words the lists take, or -1 when iw cannot
// hold them with the least elbow room CAMD needs (one word a row).
int64_t build_row_graph(const OrderRun& run, const CamdAreas& c, int32_t ng, int32_t n) {
  const auto rows_of = [&](int32_t g) {
    return c.first_row[static_cast<std::size_t>(g) + 1] - c.first_row[static_cast<std::size_t>(g)];
  };
  const auto clique = [&](int32_t g) { return adjacent_group(run.a, c.equation[static_cast<std::size_t>(g)]); };
  const auto row_length = [&](int32_t g) {
    int64_t length = clique(g) ? rows_of(g) - 1 : 0;
    const int32_t gp = c.group_pe[static_cast<std::size_t>(g)];
    for (int32_t q = gp; q < gp + c.group_len[static_cast<std::size_t>(g)]; ++q)
      length += rows_of(c.iw[static_cast<std::size_t>(q)]);
    return length;
  };
  int64_t packed = 0;
  for (int32_t g = 0; g < ng; ++g) packed += row_length(g) * rows_of(g);
  if (packed + n > static_cast<int64_t>(c.iw.size()) || packed > INT32_MAX) return -1;
  std::vector<int32_t> neighbours;
  int64_t end = packed;
  for (int32_t g = ng - 1; g >= 0; --g) {
    if ((g & 1023) == 0) check_interrupt();
    const int32_t first = c.first_row[static_cast<std::size_t>(g)];
    const int32_t last = c.first_row[static_cast<std::size_t>(g) + 1];
    const int64_t length = row_length(g);
    const int32_t gp = c.group_pe[static_cast<std::size_t>(g)];
    neighbours.assign(c.iw.begin() + gp, c.iw.begin() + gp + c.group_len[static_cast<std::size_t>(g)]);
    int64_t at = end - length * (last - first);
    end = at;
    for (int32_t x = first; x < last; ++x) {
      c.set[static_cast<std::size_t>(x)] = c.group_set[static_cast<std::size_t>(g)];
      c.pe[static_cast<std::size_t>(x)] = static_cast<int32_t>(at);
      c.len[static_cast<std::size_t>(x)] = static_cast<int32_t>(length);
      for (const int32_t h : neighbours)
        for (int32_t y = c.first_row[static_cast<std::size_t>(h)]; y < c.first_row[static_cast<std::size_t>(h) + 1];
             ++y)
          c.iw[static_cast<std::size_t>(at++)] = y;
      if (clique(g))
        for (int32_t y = first; y < last; ++y)
          if (y != x) c.iw[static_cast<std::size_t>(at++)] = y;
    }
  }
  return packed;
}

// The head equation and constraint set of each group variable.
void set_constraints(const OrderRun& run, const CamdAreas& c) {
  const OrderLists& a = run.a;
  for (int32_t p = a.ndense + 1; p <= run.range.netop; ++p) {
    const int32_t e = a.at(p);
    const int32_t v = c.variable[static_cast<std::size_t>(e)];
    const int32_t h = a.is_member(e) ? -a.isz.second(e) : e;
    if (h != e && h >= 1 && h <= a.neq && c.variable[static_cast<std::size_t>(h)] == v) continue;
    c.equation[static_cast<std::size_t>(v)] = e;
    c.group_set[static_cast<std::size_t>(v)] = p < run.range.nebot     ? kLastSet
                                               : a.delay.second(e) > 0 ? kDelayedSet
                                                                       : kOpenSet;
  }
}

// Places equation e at the top of the open range and marks it eliminated.
void place(OrderRun& run, int32_t e) {
  OrderRange& r = run.range;
  run.a.swap_positions(run.a.position(e), r.netop--);
  run.a.delay.first(e) = -1;
}

// Places CAMD's order from the top of the open range down: at the first
// row of a group in that order, the group's head, then its members in
// chain order.  The equations absorbed last keep their positions below
// NEBOT.
void place_order(OrderRun& run, const CamdAreas& c, int32_t ng, int32_t n) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  for (int32_t k = 0; k < n; ++k) {
    if ((k & 4095) == 0) check_interrupt();
    const int32_t x = c.last[static_cast<std::size_t>(k)];
    const int32_t g = static_cast<int32_t>(std::upper_bound(c.first_row.begin(), c.first_row.begin() + ng + 1, x) -
                                           c.first_row.begin() - 1);
    const int32_t e = c.equation[static_cast<std::size_t>(g)];
    if (c.group_set[static_cast<std::size_t>(g)] == kLastSet) continue;
    if (c.group_set[static_cast<std::size_t>(g)] < 0) continue;  // placed at an earlier row of the group
    c.group_set[static_cast<std::size_t>(g)] = -1;
    place(run, e);
    if (a.isz.second(e) <= 0) continue;
    int32_t m = e;
    for (int32_t u = a.isz.second(e); u > 0; --u) {
      m = std::abs(a.isz.first(m));
      if (m < 1 || m > a.neq || m == e) break;
      const int32_t pm = a.position(m);
      if (pm >= r.nebot && pm <= r.netop) place(run, m);
      --r.pending;
      --a.isz.second(e);
    }
  }
  r.nemid = r.netop;
}

}  // namespace

bool order_by_minimum_degree(OrderRun& run) {
  check_interrupt();
  OrderRange& r = run.range;
  ListSpace& s = run.lists();
  // As at the start of a pass: without room for a pass the order reached
  // so far stands.
  if (static_cast<int64_t>(s.capacity()) - s.nodes_in_use() < r.netop) return true;
  release_delayed_heads(run);
  if (run.grouping_due) {
    group_equal_rows(run);
    run.grouping_due = false;
  }
  r.nemid = r.netop;
  if (r.netop < r.nebot) return true;

  const int32_t free_nodes = s.capacity() - s.nodes_in_use();
  const std::span<int32_t> space = s.lend_top(free_nodes);
  CamdAreas c;
  // The variable map is carved first, sized for the variable count it gives.
  int32_t ng = 0;
  int32_t n = 0;
  int64_t packed = -1;
  if (static_cast<int64_t>(space.size()) > run.a.neq) {
    c.variable = space.first(static_cast<std::size_t>(run.a.neq) + 1);
    ng = number_variables(run, c);
    if (carve_groups(space, run.a.neq, ng, c)) {
      set_constraints(run, c);
      n = count_rows(run, c, ng);
      if (carve_rows(space, run.a.neq, ng, n, c) && build_group_graph(run, c, ng) >= 0)
        packed = build_row_graph(run, c, ng, n);
    }
  }
  if (packed < 0) {
    // Without room for the minimum-degree graph the selection by passes
    // and sweeps orders the open range, as the other codes do.
    s.give_back(free_nodes);
    return choose_pivots(run);
  }
  double control[CAMD_CONTROL];
  double info[CAMD_INFO];
  camd_defaults(control);
  // Room for the lists twice over where the space has it: CAMD compacts
  // its lists when the room runs out, so more room saves time, not fill.
  const int64_t room = 2 * packed + n;
  const int32_t iwlen = static_cast<int32_t>(std::min<int64_t>({static_cast<int64_t>(c.iw.size()), room, INT32_MAX}));
  camd_2(n, c.pe.data(), c.iw.data(), c.len.data(), iwlen, static_cast<int32_t>(packed), c.nv.data(), c.next.data(),
         c.last.data(), c.head.data(), c.elen.data(), c.degree.data(), c.w.data(), control, info, c.set.data(),
         c.bucket.data());
  check_interrupt();
  place_order(run, c, ng, n);
  list_final_order(run);
  s.give_back(free_nodes);
  // The highest node the work areas reached counts as used.
  const int64_t used = s.nodes_in_use() + (c.words + iwlen + 1) / 2;
  s.nodes_in_use() = static_cast<int32_t>(std::min<int64_t>(used, s.capacity()));
  // Each entry of the factor beyond the graph's own joins two lists.
  const int64_t fill = static_cast<int64_t>(info[CAMD_LNZ]) - packed / 2;
  if (fill > 0) run.counters[OrderingCounters::kFillEntries] += 2 * fill;
  if (run.trace()) {
    fio::write(run.channel(), "(I0,A,I0,A)", n, " rows ordered by minimum degree, ",
               static_cast<int64_t>(info[CAMD_NDENSE]), " of them dense");
  }
  return true;
}

}  // namespace ostrel
