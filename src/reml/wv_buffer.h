// The working-variate buffer: one sparse row per equation (the cross-
// products W'R^-1 Q of the working variates with every equation), held
// as value node lists (reml/value_nodes.h) in a pool of fixed capacity
// with a free list, and spilled whole to a scratch file when the pool
// runs short.
//
// Row heads.  The row of equation e starts at node e and the head never
// moves.  Head column 0: an empty row; column >= 1: a row held wholly in
// memory; column < 0: a row spilled to the file, column = -(file position
// of its marker entry), value = entries + 0.01 (truncation gives the
// count), next = the chain of entries added in memory since the spill
// (0 = none); next = -1 marks a spilled row that has been consumed, whose
// file entries the next merge drops.
//
// Spill file.  A unique scratch file (deleted when closed), direct access,
// records of L doubles followed by L 32-bit codes.  Entry i of record k
// lies at file position (k - 1) L + i.  Code < 0 is a marker starting the
// row of equation -code and carrying its column-1 value; code > 1 a column
// of that row (ascending); code 0 ends the record's entries.  A row never
// continues into the next record.
//
// Global blocks: none.  Messages go to the log channel in free format;
// the consistency failures write their message and end in the fatal stop.
#pragma once
#include <cstdint>
#include <span>

#include "mme/equation_table.h"
#include "reml/value_nodes.h"
#include "shared/span1.h"

namespace ostrel {

// The pool and its counters.  Room = free_count + capacity - used.  A
// negative free count signals that the pool has no room; every routine
// returns at once when it sees one.
struct WvPool {
  ValueNodes nodes;
  int64_t used = 0;        // nodes 1..used have been handed out at least once
  int64_t free_head = 0;   // first node of the free list (its last node, next 0, is never handed out)
  int64_t free_count = 0;  // free-list nodes that can be handed out
  int64_t capacity = 0;    // nodes the pool may use

  // The start of a pass: rows 1..neq empty, node neq + 1 the free-list head.
  void start(int32_t neq);
};

// The spill state and its record buffers (each 1..L).
struct WvSpill {
  int32_t channel = 0;    // 0 spilling off; < 0 not yet opened (|channel| is used); > 0 open
  int64_t records = 0;    // records written so far
  int32_t length = 6800;  // L, entries per record
  Span1<double> values;   // record buffer
  Span1<int32_t> codes;
  Span1<double> read_values;  // read buffer
  Span1<int32_t> read_codes;
  Span1<int32_t> inverse_order;  // 1..hi: elimination position of each equation
  int32_t log_channel = 19;
};

// The rows that may be spilled (lo < r <= hi), the equation table, and the
// numbering of the heads: mode 0 by equation, mode 1 by elimination position.
struct WvWindow {
  int32_t lo = 0;
  int32_t hi = 0;
  EquationTable equations;
  int32_t mode = 0;
};

// Adds c v(j) into column j of the row headed by `head`, j = 1..n (the
// products of magnitude 1e-15 or less are not stored).  Applies the spill
// rule first; no room shows as a negative free count.
void q7vwvv(WvPool& pool, int64_t head, double c, Span1<const double> v, int32_t n, const WvWindow& window,
            WvSpill& spill);

// The spill rule every caller tests before adding n entries to a row:
// makes room when the pool runs short.  Returns false when there is no
// room (free count negative).
bool wv_make_room(WvPool& pool, int32_t n, const WvWindow& window, WvSpill& spill);

// Makes room for at least n new nodes by spilling rows (and merging the
// file when spilling frees too few); without room the free count becomes
// -capacity.
void q7vwvt(WvPool& pool, int32_t n, const WvWindow& window, WvSpill& spill);

// Writes the record buffer (fill entries, then a 0 code when not full) as
// record `record` + 1 and increments `record`; fill becomes 0.
void q7vwvw(WvSpill& spill, int64_t& record, int32_t& fill);

// Reads record k of the spill file into the read buffer.
void wv_read_record(WvSpill& spill, int64_t k);

// Closes the spill file, if it was opened, and deletes it.
void wv_close_spill(WvSpill& spill);

}  // namespace ostrel
