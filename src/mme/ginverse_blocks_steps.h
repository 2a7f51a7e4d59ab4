// Steps of q7vxxg shared by its files: one random term being added and the
// ways of adding its G-inverse block.
#pragma once
#include <cstdint>
#include <vector>

#include "mme/ginverse_blocks.h"
#include "mme/ssp_rows.h"

namespace ostrel::blocks {

struct Term {
  RandomBlocksArgs& a;
  int32_t first = 0;  // equations first + 1 .. first + size
  int32_t size = 0;
  int32_t structure = 0;               // the first structure of the product
  int32_t components = 0;              // L
  std::vector<FormedObject> inverses;  // 1..L: the components' inverse objects ([0] unused)

  // Order, form class and inverse object of component k (1..L).
  int32_t order(int32_t k) const;
  int32_t form_class(int32_t k) const;
  const FormedObject& inverse(int32_t k) const;

  // Row `row` (from 0) of the product of the inverses of components
  // from..to (the scalar 1 when from > to), sorted by column and, with
  // cut > 0, cut to the non-zero entries of columns up to cut.
  bool product_row(int32_t from, int32_t to, int64_t row, ProductRow& out, int32_t cut);
  // Starts every sparse row of the term.
  bool start_rows();
  // Maps a row addition to the error word: 333 for a row that ended, 6 for
  // a full store.
  bool put(RowAdd r);
  // The check after each level or row block: the store must keep NEQ
  // nodes above LX, else error 6.
  bool block_done();
};

// Sorts a compact row by column; drops columns above `last` and zeros.
void sort_row(ProductRow& r);
void cut_row(ProductRow& r, int32_t last);

// Way e: the last structure a known matrix; way g: the first of two
// structures a known matrix of larger order than the last.
bool last_known(Term& t);
bool first_known(Term& t);

}  // namespace ostrel::blocks
