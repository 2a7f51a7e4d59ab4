// The elimination graph of the default orderer's greedy phase held as a
// quotient graph.
//
// Once the structure is built and the groups are formed, the symbolic
// elimination no longer writes the filled rows out.  An eliminated pivot
// becomes an element: the list of the variables it coupled to when it was
// eliminated (its neighbours then form a clique in the elimination graph
// without that clique being stored).  A variable's adjacency is the list of
// its elements followed by the variables it still couples to directly; its
// neighbours in the elimination graph are those variables and the
// variables of its elements.  Elements whose variables all lie in a newer
// element are absorbed into it, so the lists stay about as long as the
// original rows.
//
// Row lengths are kept as estimates from element and variable lengths
// (an upper bound of the exact length): a neighbour's external length is
// the weight of the variables it couples to directly, plus the new
// element's weight, plus for each older element the weight of its
// variables outside the new element.  Rows that have come to couple to
// exactly the same elements and variables are found by hashing their lists
// after each step and merged: the later one joins the other's group as an
// adjacent member, is parked above NEMID and is placed right below its head
// when the head is eliminated, as the groups of the grouping step are.
//
// Group heads carry their group size as weight; members are no part of the
// graph.  Dense equations are variables that are never eliminated and keep
// no lists of their own.
//
// The graph lives in the list space's node words above the nodes in use,
// which it does not count as used while it runs, so the lists' own room
// tests keep their meaning.  It allocates nothing.
#pragma once
#include <cstdint>
#include <span>

#include "mme/order_lists.h"
#include "shared/span1.h"

namespace ostrel {

class QuotientGraph {
 public:
  bool active() const { return active_; }
  // Whether a build was tried (it is tried once per ordering).
  bool tried() const { return tried_; }

  // Builds the graph from the lists of the rows at NEBOT..NETOP (members
  // stand for their heads), in the words of the list space above its nodes
  // in use.  `words` is the whole list space (1-based).  False when the
  // room does not hold it.
  bool build(const OrderLists& a, const OrderRange& r, std::span<int32_t> words);

  // One elimination step (the graph's counterpart of q7veabb): the pivot
  // at `pivot_position` moves to `target`; its dense and live neighbours
  // become its element and are gathered into iw word 2 (dense ones first,
  // ascending); their lengths, cached fill counts and groups are renewed and
  // the pivot hint is left as q7veabb leaves it.  `gathered` receives g.
  // Returns 0, or 1 when the room does not hold the element.
  int32_t eliminate(const OrderLists& a, OrderRange& r, int32_t target, int32_t pivot_position, int32_t& gathered);

  // The equation at position p leaves the graph without being eliminated
  // and goes to NEBOT (q7vedrb's counterpart): the lengths of its live
  // neighbours fall by `group_size`.
  void drop(const OrderLists& a, OrderRange& r, int32_t p, int32_t group_size);

  // Equation e was placed without a step (it couples to nothing): it
  // leaves the graph.
  void retire(const OrderLists& a, int32_t e);

  // Whether e has become dense (twice its length beyond the top of the
  // open range and the pending members after a step).
  bool dense_form(int32_t e) const { return (flags(e) & kDenseForm) != 0; }

  // (sparse entries) x row length for e; 0 for a row that has become dense.
  int32_t fill_count(const OrderLists& a, int32_t e) const;

  // e's length counted afresh: 1 for the data column, plus each other
  // neighbour that is dense or at positions NEBOT..m (itself included), at
  // most m; m for a row that has become dense.
  int32_t recount(const OrderLists& a, const OrderRange& r, int32_t e, int32_t m);

  // e's length counted exactly: its own weight plus the weight of every
  // equation it couples to.  Lengths are estimates from above; a row that
  // seems to reach the top of the open range is counted exactly before it
  // is dropped as full.
  int32_t exact_length(const OrderLists& a, int32_t e);
  // The weight of the equations e couples to (itself not included), and
  // the list words that count walks.
  int32_t exact_external(int32_t e);

  // At the end of the ordering: the rows not eliminated get their lists
  // written back into the list space (explicit or complement form,
  // whichever is shorter), the entries the elimination added are added to
  // `*a.added`, and the nodes in use are raised over the words the graph
  // used.  False when the list space cannot hold the lists.
  bool finish(const OrderLists& a, const OrderRange& r);

 private:
  enum Status : int32_t { kVariable = 0, kElement = 1, kGone = 2, kDense = 3 };

  int32_t& pe(int32_t i) const { return at(pe_, i); }
  int32_t& len(int32_t i) const { return at(len_, i); }
  int32_t& elen(int32_t i) const { return at(elen_, i); }
  int32_t& nv(int32_t i) const { return at(nv_, i); }
  int32_t& status(int32_t i) const { return at(status_, i); }
  int32_t& degree(int32_t i) const { return at(degree_, i); }
  int32_t& dense_count(int32_t i) const { return at(dense_count_, i); }
  // Flags of a row: kDenseForm once it has become dense (its fill count is
  // then 0), kExact while its row length is an exact count.
  static constexpr int32_t kDenseForm = 1;
  static constexpr int32_t kExact = 2;
  int32_t& flags(int32_t i) const { return at(dense_form_, i); }
  int32_t& mark(int32_t i) const { return at(mark_, i); }
  int32_t& wstamp(int32_t i) const { return at(wstamp_, i); }
  int32_t& wvalue(int32_t i) const { return at(wvalue_, i); }
  int32_t& bucket(int32_t i) const { return at(bucket_, i); }
  int32_t& chain(int32_t i) const { return at(chain_, i); }
  int32_t& pool(int64_t k) const { return words_[pool_base_ + k]; }
  int32_t& at(int64_t base, int32_t i) const { return words_[base + i]; }

  // Calls on_variable(j) for every entry j that e reaches: its variables
  // and the variables of its elements, each element given first to
  // on_element(x).  Entries may repeat and may have left the graph.
  template <class OnVariable, class OnElement>
  void for_each_reached(int32_t e, OnVariable on_variable, OnElement on_element) {
    for (int32_t k = 0; k < len(e); ++k) {
      const int32_t x = pool(pe(e) + k);
      if (k >= elen(e)) {
        on_variable(x);
      } else if (status(x) == kElement) {
        on_element(x);
        for (int32_t u = 0; u < len(x); ++u) on_variable(pool(pe(x) + u));
      }
    }
  }
  template <class OnVariable>
  void for_each_reached(int32_t e, OnVariable on_variable) {
    for_each_reached(e, on_variable, [](int32_t) {});
  }

  int32_t next_stamp();
  bool gatherable(const OrderLists& a, const OrderRange& r, int32_t j) const;
  int32_t self_weight(const OrderLists& a, int32_t i) const;
  bool room(int64_t n);
  void collect_garbage();
  bool move_to_top(int32_t owner, int32_t length);
  int64_t form_element(const OrderLists& a, const OrderRange& r, int32_t e);
  void write_gathered(const OrderLists& a, int32_t e);
  bool update_neighbours(const OrderLists& a, const OrderRange& r, int32_t e, int32_t target);
  bool renew_list(const OrderLists& a, int32_t i, int32_t e);
  void merge_equal_rows(const OrderLists& a, OrderRange& r, int32_t e);
  bool may_join(const OrderLists& a, const OrderRange& r, int32_t i) const;
  void join(const OrderLists& a, OrderRange& r, int32_t head, int32_t j);
  int32_t neighbours(const OrderLists& a, int32_t e, int32_t stamp);
  bool write_row(const OrderLists& a, const OrderRange& r, int32_t e, std::span<const int32_t> open_rows,
                 int64_t& kept);

  bool active_ = false;
  bool tried_ = false;
  Span1<int32_t> words_;
  int32_t neq_ = 0;
  int64_t pe_ = 0, len_ = 0, elen_ = 0, nv_ = 0, status_ = 0, degree_ = 0, dense_count_ = 0, dense_form_ = 0, mark_ = 0,
          wstamp_ = 0, wvalue_ = 0, bucket_ = 0, chain_ = 0;
  int64_t pool_base_ = 0;  // pool(k), k = 1..pool_size_, is words_[pool_base_ + k]
  int64_t pool_size_ = 0;
  int64_t pool_top_ = 0;  // highest pool word in use
  int64_t pool_peak_ = 0;
  int32_t stamp_ = 0;
  int32_t netop_at_build_ = 0;  // rows above it were placed before the graph was built
  int32_t live_weight_ = 0;     // weight of the variables still in the graph
  // List entries the elimination consumed (pivot to neighbour), and those
  // the graph held when it was built: the entries added are the entries
  // consumed plus those left at the end less those at the start.
  int64_t consumed_ = 0;
  int64_t initial_ = 0;
};

}  // namespace ostrel
