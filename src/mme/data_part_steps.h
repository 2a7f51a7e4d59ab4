// Steps shared by the univariate and multivariate forms of the data part
// (q7vxxs): the weighted sum u of the design rows that one data value
// couples with, and the rows of the value's design entries that receive
// x_e u_f.
#pragma once
#include <cstdint>
#include <string_view>

#include "mme/data_part.h"
#include "mme/ssp_rows.h"

namespace ostrel::data_part {

// u over the equations: the dense work vector at the touched equations.
class Coupling {
 public:
  explicit Coupling(DataPartArgs& a) : a_(a), w_(*a.work), fingers_(a.store->neq) {}

  // u += c x (the row of data value v, equation 1 with the response
  // first); marked equations are left out.  False (error 130) for a
  // design equation above NEQ.
  bool add(int64_t v, double c);
  // u *= f.
  void scale(double f);
  // Sorts the touched equations ascending.
  void sort();
  // Adds x_e u_f, f <= e, to row e for every design entry (e, x_e) of
  // data value v.  After every entry, a store filled beyond a third of its
  // nodes ends the forming with the Error `full_text` and the error word
  // increased by 6.  False when the forming must stop.
  bool write_rows(int64_t v, std::string_view full_text);
  // Clears u and the touched list.
  void clear();

  int32_t count() const { return count_; }
  int32_t equation(int32_t k) const { return w_.touched[k]; }
  double value(int32_t e) const { return w_.dense[e]; }

 private:
  bool marked(int32_t e) const { return !a_.marks.empty() && a_.marks[e] >= 1; }
  void touch(int32_t e, double v);
  bool fail_full(std::string_view full_text);

  DataPartArgs& a_;
  DataPartWork& w_;
  int32_t count_ = 0;
  RowFingers fingers_;  // walk starts in the rows this pass writes
};

// The denominator-df row of data value v (1-based in the section):
// element (m, col) += value, m = NEQ + K + v.
void ddf_add(DataPartArgs& a, int64_t v, int64_t col, double value);
// The ddf row index of a section value and of an equation.
inline int64_t ddf_value_row(const DataPartArgs& a, int64_t v) { return a.store->neq + a.ddf->offset + v; }
// u at the equation columns of the ddf row of v.
void ddf_add_coupling(DataPartArgs& a, int64_t v, const Coupling& u);

void univariate(DataPartArgs& a);
void multivariate(DataPartArgs& a);

}  // namespace ostrel::data_part
