// The random-term inverse blocks: the term loop, the scaled identity, the
// general direct product (way c) and the identity components (ways d, f).
// The known-matrix components (ways e, g) are in ginverse_blocks_known.cpp.
#include "mme/ginverse_blocks.h"

#include "mme/ginverse_blocks_steps.h"
#include "mme/xfa_fold.h"
#include "mme/ssp_rows.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace blocks {

bool Term::put(RowAdd r) {
  if (r == RowAdd::kDone) return true;
  a.error = r == RowAdd::kEnded ? forming_error::kBlockRowEnded : forming_error::kWorkspace;
  return false;
}

bool Term::block_done() {
  if (a.store->maxlx >= static_cast<int64_t>(a.store->neq) + a.store->lx) return true;
  a.error = forming_error::kWorkspace;
  return false;
}

bool Term::start_rows() {
  for (int32_t e = first + 1; e <= first + size; ++e)
    if (!put(start_row(*a.store, e))) return false;
  return true;
}

int32_t Term::order(int32_t k) const { return a.formed->record(structure + k - 1).dimension(); }
int32_t Term::form_class(int32_t k) const { return a.formed->record(structure + k - 1).form_class(); }
const FormedObject& Term::inverse(int32_t k) const { return Span1(inverses)[k]; }

bool Term::product_row(int32_t from, int32_t to, int64_t row, ProductRow& out, int32_t cut) {
  if (from > to) {  // the empty product: the scalar 1
    out.columns[1] = 1;
    out.values[1] = 1.0;
    out.count = 1;
    return true;
  }
  const std::span<const FormedObject> objects(inverses);
  const ProductSpec spec{structure + from - 1,
                         objects.subspan(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 2)),
                         {}};
  if (q7vxxr(*a.formed, spec, row, 1.0, {}, 0, a.work->product, out, a.error) != 0) return false;
  sort_row(out);
  if (cut > 0) cut_row(out, cut);
  return true;
}

void sort_row(ProductRow& r) {
  for (int32_t k = 2; k <= r.count; ++k) {
    const int32_t c = r.columns[k];
    const double v = r.values[k];
    int32_t q = k - 1;
    if (r.columns[q] <= c) continue;
    while (q >= 1 && r.columns[q] > c) {
      r.columns[q + 1] = r.columns[q];
      r.values[q + 1] = r.values[q];
      --q;
    }
    r.columns[q + 1] = c;
    r.values[q + 1] = v;
  }
}

void cut_row(ProductRow& r, int32_t last) {
  int32_t n = 0;
  for (int32_t k = 1; k <= r.count; ++k)
    if (r.columns[k] <= last && r.values[k] != 0.0) {
      ++n;
      r.columns[n] = r.columns[k];
      r.values[n] = r.values[k];
    }
  r.count = n;
}

namespace {

// Way c: every row b of the product of the component inverses, cut to the
// columns up to b.
bool general(Term& t) {
  ProductRow& r = t.a.work->row;
  for (int32_t b = 1; b <= t.size; ++b) {
    if ((b & 1023) == 0) check_interrupt();
    if (!t.product_row(1, t.components, b - 1, r, b)) return false;
    for (int32_t k = 1; k <= r.count; ++k) r.columns[k] += t.first;
    if (!t.put(add_to_row(*t.a.store, t.first + b, r.columns, r.count, [&](int32_t k) { return r.values[k]; })))
      return false;
    if (b % 100000 == 0) fio::write(t.a.channel, "(A,I12,A,I14)", " G-inverse row", b, "  LX", t.a.store->lx);
    if (!t.block_done()) return false;
  }
  return true;
}

// Way d: the last structure an identity c I of order n: the rows of the
// other components' product, times c, repeated for every level of the
// identity.
bool last_identity(Term& t) {
  const int32_t n = t.order(t.components);
  const double c = identity_multiple(*t.a.formed, t.inverse(t.components));
  ProductRow& o = t.a.work->other;
  ProductRow& r = t.a.work->row;
  for (int32_t b = 1; b <= t.size / n; ++b) {
    if ((b & 1023) == 0) check_interrupt();
    if (!t.product_row(1, t.components - 1, b - 1, o, b)) return false;
    for (int32_t l = 0; l < n; ++l) {
      for (int32_t k = 1; k <= o.count; ++k) {
        r.columns[k] = t.first + 1 + n * (o.columns[k] - 1) + l;
        r.values[k] = o.values[k] * c;
      }
      const int32_t e = t.first + 1 + n * (b - 1) + l;
      if (!t.put(add_to_row(*t.a.store, e, r.columns, o.count, [&](int32_t k) { return r.values[k]; }))) return false;
    }
    if (!t.block_done()) return false;
  }
  return true;
}

// Way f: the first of two structures an identity c I of order n1 larger
// than the order n2 of the last: the rows of the last structure's inverse,
// times c, repeated for every level of the identity.
bool first_identity(Term& t) {
  const int32_t n1 = t.order(1);
  const int32_t n2 = t.order(2);
  const double c = identity_multiple(*t.a.formed, t.inverse(1));
  ProductRow& o = t.a.work->other;
  ProductRow& r = t.a.work->row;
  for (int32_t row = 1; row <= n2; ++row) {
    if ((row & 1023) == 0) check_interrupt();
    if (!t.product_row(2, 2, row - 1, o, row)) return false;
    for (int32_t i = 0; i < n1; ++i) {
      for (int32_t k = 1; k <= o.count; ++k) {
        r.columns[k] = t.first + i * n2 + o.columns[k];
        r.values[k] = o.values[k] * c;
      }
      if (!t.put(add_to_row(*t.a.store, t.first + i * n2 + row, r.columns, o.count,
                            [&](int32_t k) { return r.values[k]; })))
        return false;
    }
    if (!t.block_done()) return false;
  }
  return true;
}

bool correlation(int32_t cls) { return cls >= form_class::kAr && cls <= form_class::kCorrelation; }

// Runs the XFA substitution when the term has an XFA structure first
// (used as XFA, with zero specific variances) or last.  False when it
// failed.
bool xfa_substitution(Term& t) {
  int32_t k = 0;
  int32_t mode = 0;
  const StructureRecord first = t.a.formed->record(t.structure);
  if (first.form_class() == form_class::kXfa && first.xfa_zero_variances() > 0) {
    k = 1;
    mode = 1;
  } else if (t.form_class(t.components) == form_class::kXfa) {
    k = t.components;
    mode = 2;
  } else {
    return true;
  }
  const StructureRecord rec = t.a.formed->record(t.structure + k - 1);
  XfaTerm x;
  x.first_equation = t.first;
  x.factors = rec.sub_kind();
  x.traits = rec.dimension() - x.factors;
  x.levels = t.size / rec.dimension();
  x.mode = mode;
  x.parameters = t.a.gamma.subspan(static_cast<std::size_t>(rec.first_parameter() - 1));
  return q7vxxf(*t.a.store, x, *t.a.xfa, t.a.lagrangian, t.a.error) == 0;
}

bool direct_product(Term& t) {
  int64_t d = 1;
  for (int32_t k = 1; k <= t.components; ++k) d *= t.order(k);
  if (d != t.size) {
    t.a.error = forming_error::kBlockRowEnded;
    return false;
  }
  if (!xfa_substitution(t)) return false;
  const int32_t last = t.form_class(t.components);
  if (t.components == 1 || (t.components == 2 && !correlation(t.form_class(1)) && !correlation(last))) {
    if (t.components == 2 && t.order(1) > t.order(2)) {
      if (t.form_class(1) == form_class::kIdentity) return first_identity(t);
      if (t.form_class(1) < 0) return first_known(t);
    }
    if (last == form_class::kIdentity) return last_identity(t);
    if (last < 0) return last_known(t);
  }
  return general(t);
}

// Step 1: a scaled identity adds 1/gamma to the diagonal of every equation.
bool scaled_identity(Term& t, int32_t parameter) {
  const double g = t.a.gamma[parameter];
  if (g == 0.0) return true;
  for (int32_t e = t.first + 1; e <= t.first + t.size; ++e)
    if (!t.put(add_element(*t.a.store, e, e, 1.0 / g))) return false;
  return t.block_done();
}

}  // namespace

}  // namespace blocks

void q7vxxg(RandomBlocksArgs& a) {
  if (a.xfa != nullptr) {
    a.xfa->links.clear();
    a.xfa->terms.clear();
  }
  const int32_t terms = static_cast<int32_t>(a.term_sizes.size()) - 1;
  int32_t first = 1;
  for (int32_t t = 1; t <= terms; ++t) first += a.term_sizes[t];
  for (int32_t t = terms; t >= 1; --t) {
    first -= a.term_sizes[t];
    const int32_t code = a.term_codes[t];
    const int32_t submodel = a.term_submodels.empty() ? 0 : a.term_submodels[t];
    if (code <= 0 || (submodel >= 1 && submodel != a.submodel)) continue;
    // A product's equations run on through the directly following terms
    // whose codes are negative (terms its structure overlays).
    int32_t size = a.term_sizes[t];
    for (int32_t c = t + 1; code > 10000 && c <= terms && a.term_codes[c] < 0; ++c) size += a.term_sizes[c];
    blocks::Term term{a, first, size, code % 10000, code / 10000, {}};
    if (code > 10000) {
      term.inverses.resize(static_cast<std::size_t>(term.components) + 1);
      const Span1 inverses(term.inverses);
      for (int32_t k = 1; k <= term.components; ++k) inverses[k] = a.formed->entry(term.structure + k - 1).second;
    }
    const bool ok = code <= 10000 ? blocks::scaled_identity(term, code) : blocks::direct_product(term);
    if (!ok) return;
  }
}

}  // namespace ostrel
