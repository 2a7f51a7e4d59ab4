/*
 * Keeps the run's parameter tables and hands out a span view over them. The view shares their
 * storage, so a write through either is seen by the other. Writers check the place first and
 * refuse one outside the tables. Type codes lie in an outside area, which has to be attached
 * before a view is taken.
 */
#include "shared/variance_parameters.h"

#include <algorithm>

namespace ostrel {

bool ParameterVectors::places(int32_t k) const {
  const auto at = static_cast<std::size_t>(k);
  return k >= 1 && k <= limit && at < value.size() && at < constraint.size() && at < type.size() && at < equate.size();
}

int32_t ParameterVectors::append(double v, int32_t constraint_code, int32_t type_code) {
  const int32_t k = *total + 1;
  // All four vectors are checked before the total grows, so no write below can be refused and
  // leave a half-made parameter.
  if (!room_for(1) || !places(k)) return 0;
  *total = k;
  set_value(k, v);
  set_constraint(k, constraint_code);
  set_type(k, type_code);
  equate_in(k, 0);
  return k;
}

bool ParameterVectors::copy(int32_t from, int32_t to, bool with_group) {
  if (!places(from) || !places(to)) return false;
  const auto f = static_cast<std::size_t>(from), t = static_cast<std::size_t>(to);
  value[t] = value[f];
  constraint[t] = constraint[f];
  type[t] = type[f];
  if (with_group) equate[t] = equate[f];
  return true;
}

bool ParameterVectors::remove(int32_t k) {
  if (!places(k) || k > *total) return false;
  // Runs upwards so that each place is read before it is overwritten: with a total of 5, removing
  // 3 copies 4 to 3, then 5 to 4.
  for (int32_t q = k; q < *total; ++q) copy(q + 1, q, true);
  --*total;
  return true;
}

bool VarianceParameters::set_value(int32_t k, double v) {
  if (!holds_value(k)) return false;
  value_[at(k)] = v;
  return true;
}

bool VarianceParameters::set_constraint(int32_t k, int32_t code) {
  if (!holds_constraint(k)) return false;
  constraint_[at(k)] = code;
  return true;
}

bool VarianceParameters::set_type(int32_t k, int32_t code) {
  if (!holds_type(k)) return false;
  type_[k] = code;
  return true;
}

bool VarianceParameters::equate(int32_t k, int32_t group) {
  if (!holds_value(k) || group < 0) return false;
  equate_[at(k)] = group;
  return true;
}

bool VarianceParameters::copy_value(int32_t from, int32_t to) {
  if (!holds_value(to)) return false;
  value_[at(to)] = value(from);
  return true;
}

bool VarianceParameters::move_value_last(int32_t i, int32_t n) {
  if (!holds_value(i)) return false;
  const int32_t last = std::min(n, kValuePlaces);
  // With i = 2 and n = 4, values a b c d at places 1 to 4 become a c d b.
  if (i < last) std::rotate(value_.begin() + i, value_.begin() + i + 1, value_.begin() + last + 1);
  return true;
}

void VarianceParameters::start_structures(std::span<int32_t> type_area) {
  equate_.fill(0);
  type_ = type_area;
}

ParameterVectors VarianceParameters::view(int32_t* total, int32_t limit) {
  // One more than the limit, because place 0 is unused: a limit of 10 gives spans of 11.
  const auto places = at(std::clamp(limit, 0, kValuePlaces)) + 1;
  ParameterVectors p;
  p.value = std::span<double>(value_).first(places);
  p.constraint = std::span<int32_t>(constraint_).first(places);
  p.type = type_.first(std::min(places, type_.size()));
  p.equate = std::span<int32_t>(equate_).first(places);
  p.total = total;
  p.limit = static_cast<int32_t>(places) - 1;
  return p;
}

}  // namespace ostrel
