// The variance parameters of a run, numbered 1 .. n: their values, the
// constraint code and type code of each, and the equate groups.  One object
// owns them and is the only writer; the job reader, the structure phases
// and the constraint lines change them through its methods.  The routines
// that form and update the structures get a span view of the same places
// (ParameterVectors).
//
// Places:
//   values and equate groups  1 .. kMaxParameters.  Before the structures
//       are read places 1 .. model term count hold the terms' initial
//       values (0 a fixed term); a term list longer than that reads its
//       later terms as fixed and their writes are refused.
//   constraint codes  1 .. kMaxColumns, since the terms' codes are set for
//       every term of the list (codes: varstruct/structure_tables.h).
//   type codes  1 .. kMaxParameters, in an area of the workspace that the
//       structure phase lays out and attaches (0 while not set).
// Every writer returns false and changes nothing for a place outside these.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "shared/limits.h"
#include "shared/span1.h"

namespace ostrel {

// The span view of the parameters for the routines that form the
// structures and update the values: four vectors indexed by parameter
// number 1 .. limit ([0] unused), and the number defined so far.
//
//  value       the parameter value; kMissing means "not set";
//  constraint  the constraint code;
//  type        the type code, 0 while not set;
//  equate      the equate group: 0 not equated; parameters sharing a
//              positive group are equated.
//
// Tests give their own vectors.
struct ParameterVectors {
  Span1<double> value;
  Span1<int32_t> constraint;
  Span1<int32_t> type;
  Span1<int32_t> equate;
  int32_t* total = nullptr;  // the parameter total (grows as structures are made)
  int32_t limit = 0;         // parameters 1 .. limit may be written

  // Room for `count` more parameters after the total.
  bool room_for(int64_t count) const { return *total + count <= limit; }

  // Writers of parameter k; false, and nothing written, outside 1 .. limit
  // or past the vector.
  bool set_value(int32_t k, double v) { return put(value, k, v); }
  bool set_constraint(int32_t k, int32_t code) { return put(constraint, k, code); }
  bool set_type(int32_t k, int32_t code) { return put(type, k, code); }
  bool equate_in(int32_t k, int32_t group) { return group >= 0 && put(equate, k, group); }

  // A new parameter after the total, in no equate group: its number, or 0
  // (nothing written) when there is no room.
  int32_t append(double v, int32_t constraint_code, int32_t type_code);
  // Parameter `from`'s value, constraint and type (and equate group when
  // `with_group`) go to place `to`.
  bool copy(int32_t from, int32_t to, bool with_group);
  // Parameter k leaves: the later ones move down one place and the total
  // drops by one.
  bool remove(int32_t k);

 private:
  template <class T>
  bool put(Span1<T> v, int32_t k, T x) const {
    if (k < 1 || k > limit || static_cast<std::size_t>(k) >= v.size()) return false;
    v[k] = x;
    return true;
  }
  bool places(int32_t k) const;
};

class VarianceParameters {
 public:
  static constexpr int32_t kValuePlaces = kMaxParameters;
  static constexpr int32_t kConstraintPlaces = kMaxColumns;

  // Reading: a place outside the tables reads 0 (a fixed term's value, no
  // code, no group).
  double value(int32_t k) const { return holds_value(k) ? value_[at(k)] : 0.0; }
  int32_t constraint(int32_t k) const { return holds_constraint(k) ? constraint_[at(k)] : 0; }
  int32_t type(int32_t k) const { return holds_type(k) ? type_[k] : 0; }
  int32_t equate_group(int32_t k) const { return holds_value(k) ? equate_[at(k)] : 0; }
  // The values of places 0 .. kValuePlaces, for reading in bulk.
  std::span<const double> values() const { return value_; }

  static bool holds_value(int32_t k) { return k >= 1 && k <= kValuePlaces; }
  static bool holds_constraint(int32_t k) { return k >= 1 && k <= kConstraintPlaces; }
  bool holds_type(int32_t k) const { return k >= 1 && at(k) < type_.size(); }

  // A start value, or a value taken over from elsewhere (kMissing: unset).
  bool set_value(int32_t k, double v);
  // The constraint code of parameter k (of term k before the structures).
  bool set_constraint(int32_t k, int32_t code);
  bool set_type(int32_t k, int32_t code);
  // Puts parameter k in equate group `group` (0 takes it out).
  bool equate(int32_t k, int32_t group);

  // The term list is reordered or compacted: term `from`'s initial value
  // goes to place `to`; the value at i goes to n and i+1 .. n move down one
  // (places past kValuePlaces do not move).
  bool copy_value(int32_t from, int32_t to);
  bool move_value_last(int32_t i, int32_t n);

  // The structure phase starts: every equate group is cleared, and the
  // type codes are read from and written to `type_area` (entries 1 .. its
  // size - 1; the caller has cleared it).
  void start_structures(std::span<int32_t> type_area);
  // The type area again, where the workspace may have moved since.
  void attach_types(std::span<int32_t> type_area) { type_ = type_area; }

  // The span view of parameters 1 .. limit (at most kValuePlaces); its
  // type vector is the attached area, which must hold them.  `total` is the parameter total
  // the view's writers grow.
  ParameterVectors view(int32_t* total, int32_t limit);

  // Everything back to the start of a job: values 0, codes 0, no groups,
  // no type area.
  void clear() { *this = VarianceParameters{}; }

 private:
  static std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

  std::array<double, kValuePlaces + 1> value_{};
  std::array<int32_t, kConstraintPlaces + 1> constraint_{};
  std::array<int32_t, kValuePlaces + 1> equate_{};
  Span1<int32_t> type_;
};

}  // namespace ostrel
