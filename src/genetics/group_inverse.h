// q7vaig: the inverse relationship matrix of a pedigree with genetic groups
// in place of unknown parents, or one that follows another inheritance
// model: sex-linked (X chromosome), maternal grandsire in place of the dam
// (and the honey bee's mother queen of the drone), open-pollinated progeny
// with a selfing proportion, generations of selfing, and inbred lines and
// their crosses.  Inbreeding by tracing each individual's ancestors through
// a list kept in decreasing entry order (Meuwissen & Luo).
//
// Entries 1..g are the groups, g+1..n the individuals in pedigree order.
// Each individual's contributions go to the inverse row store through
// q7vllin; the caller packs the store with q7vaip.
//
// Global blocks: none.  Messages: "Invalid Sex code" (Error) and the
// empty-group notes go to the deferred message list; the lines of groups
// that parent together go to the report channel given.
#pragma once
#include <cstdint>
#include <span>

#include "genetics/inverse_rows.h"

namespace ostrel {

// Nodes the store may need: a head and three elements per entry, and the
// constraint rows that empty fixed groups may add.
constexpr int64_t group_inverse_node_capacity(int64_t n, int64_t g) { return 4 * n + g * g + 1; }

struct GroupInverseArgs {
  InverseRowStore* store = nullptr;  // in/out: rows 1..n; store.counter = nodes in use
  int32_t n = 0;                     // entries, groups included
  int32_t groups = 0;                // in: g; out: reduced for empty groups
  // Group precision: above 0 random groups with this diagonal; 0 fixed
  // groups; below 0 fixed groups whose empty ones are dropped silently.
  double goffset = 0.0;
  double selfing = 0.0;          // !SELF proportion s0 (0: none)
  int32_t mgs = 0;               // 1: the second parent is the maternal grandsire
  int32_t inbred = 0;            // 1: entries are inbred lines and their crosses
  double base_inbreeding = 0.0;  // F of inbred lines and of entries with one unknown parent
  int32_t xlink = 0;             // above 0: sex-linked inheritance
  int32_t fgen = 0;              // above 0: x gives generations of selfing
  double bee = 0.0;              // second-parent path coefficient p (0: none)
  int32_t method = 3;            // printed in the trace line only
  int32_t trace_channel = 0;     // channel of the trace line (0: none)
  int32_t report_channel = 7;    // channel of the two-group progeny lines (0: none)
  // In, 1-based: first parent of k at [2k-1], second at [2k]; 0 unknown.
  std::span<const int32_t> parents;
  std::span<const double> x;     // [k]: selfing generations or a given inbreeding
  std::span<const int32_t> sex;  // [k]: 1 male, 2 female (read with xlink only)
  // Out: [k] 1 + F(k); F indexed 0..n (F(0) = -1); D(k).
  std::span<double> one_plus_f;
  std::span<double> f;
  std::span<double> d;
  // Work, n + 1 elements each: tracing values and ancestor links.
  std::span<double> l;
  std::span<int32_t> links;
  // Work of the inbred-line coancestry: pair and weight stacks, [1..depth].
  std::span<int32_t> stack_low;
  std::span<int32_t> stack_high;
  std::span<double> stack_weight;
  double logdet = 0.0;  // out: log |A|
};

// Returns 0 after a complete build; the entry number of an individual
// without a first parent among groups, of a selfed inbred line or of a
// sex-linked individual whose or whose parent's sex code is wrong;
// kAinvWorkspace when the store, a span or the coancestry stacks are too
// small (never written past).
int32_t q7vaig(GroupInverseArgs& args);

// The last step of q7vaig with fixed groups: groups that parent together
// are reported; an empty group is dropped (args.groups reduced) or, after
// two or more groups since the last constraint, its row becomes the
// constraint that those groups sum to zero.  Returns 0, or kAinvWorkspace
// when the store has no room for a constraint row.
int32_t check_genetic_groups(GroupInverseArgs& args);

}  // namespace ostrel
