// The sparse equations of a generated pattern as a CHOLMOD matrix (the
// lower triangle by columns, pattern only), for the bench tools that set
// CHOLMOD's orderings beside the program's.  The dense equations, absorbed
// last by the program, take no part.
#pragma once
#include <cholmod.h>

#include <vector>

#include "support/mme_patterns.h"

namespace bench {

// The matrix of equations ndense+1..neq (renumbered from 0); `offdiag`
// receives its entries below the diagonal.  The caller frees it.
inline cholmod_sparse* sparse_part(const ostrel::mme_patterns::Pattern& p, cholmod_common* cc, long& offdiag) {
  const int n = p.neq - p.ndense;
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(n));
  offdiag = 0;
  for (const auto& [i, j] : p.entries) {
    if (j <= p.ndense) continue;
    rows[static_cast<std::size_t>(j - p.ndense - 1)].push_back(i - p.ndense - 1);
    if (i != j) ++offdiag;
  }
  cholmod_sparse* a = cholmod_allocate_sparse(n, n, offdiag + n, 1, 1, -1, CHOLMOD_PATTERN, cc);
  int* colp = static_cast<int*>(a->p);
  int* rowi = static_cast<int*>(a->i);
  int k = 0;
  for (int c = 0; c < n; ++c) {
    colp[c] = k;
    for (int r : rows[static_cast<std::size_t>(c)]) rowi[k++] = r;
  }
  colp[n] = k;
  return a;
}

// CHOLMOD set up to analyse with AMD alone.
inline void start_amd(cholmod_common* cc) {
  cholmod_start(cc);
  cc->nmethods = 1;
  cc->method[0].ordering = CHOLMOD_AMD;
}

}  // namespace bench
