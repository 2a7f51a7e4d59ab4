#include "shared/variance_parameters.h"

#include <algorithm>

namespace ostrel {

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
  type_[at(k)] = code;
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
  if (i < last) std::rotate(value_.begin() + i, value_.begin() + i + 1, value_.begin() + last + 1);
  return true;
}

void VarianceParameters::start_structures(std::span<int32_t> type_area) {
  equate_.fill(0);
  type_ = type_area;
}

ParameterVectors VarianceParameters::view(int32_t* total, int32_t limit) {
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
