// Formatted output from Fortran-style format strings, interpreted at run
// time, so that every layout can be written as it stands:
//
//   fio::format("(I4,' LogL=',G12.6,' S2=',G12.5,I7,' df')", it, logl, s2, nedf)
//
// Descriptors: Iw[.m], I0, Fw.d, Ew.d[Ee], ESw.d[Ee], Dw.d, Gw.d[Ee], A[w],
// Lw, nX, Tn, TLn, TRn, quoted texts (' or "), "/", ":", repeat counts,
// nested groups and format reversion; kP scale factors, S/SP/SS and BN/BZ
// are accepted.  A value too wide for its field fills it with asterisks.
// The output is gfortran's, byte for byte (rounding of halves, "-0.00",
// the G switch points, Infinity/NaN); format.cpp lists the rules.
//
// An item of another kind than its descriptor expects is converted, never
// rejected: an integer under F, E, ES or D is written as a real, a real
// under I is rounded to the nearest integer (halves away from zero), G
// writes integers as Iw, logicals as Lw and texts as Aw, and any other
// mismatch writes the item's free-format text into the field.
//
// The result holds one text per record; records are separated by '\n' in
// the string form.  Arguments may be integers, reals, texts, bools
// (logicals) and contiguous ranges of them (std::vector, std::span,
// std::array), which contribute one item per element, as arrays do in a
// Fortran output list.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::fio {

// One item of an output list.
struct Item {
  enum class Kind { Integer, Real, Text, Logical };
  Kind kind = Kind::Integer;
  int64_t i = 0;
  double r = 0.0;
  std::string s;
  bool l = false;

  static Item integer(int64_t v) { return Item{Kind::Integer, v, 0.0, {}, false}; }
  static Item real(double v) { return Item{Kind::Real, 0, v, {}, false}; }
  static Item text(std::string_view v) { return Item{Kind::Text, 0, 0.0, std::string(v), false}; }
  static Item logical(bool v) { return Item{Kind::Logical, 0, 0.0, {}, v}; }
};

// Formats the items under the format (with or without its outer
// parentheses).  Returns the records (at least one).  A malformed format
// throws std::invalid_argument naming the fault and its column; so do a
// format that has no data descriptor for the items left and a scale
// factor that E cannot honour (as gfortran stops on both).
std::vector<std::string> format_records(std::string_view fmt, const std::vector<Item>& items);

// The records joined by '\n' (no trailing newline).
std::string format_items(std::string_view fmt, const std::vector<Item>& items);

namespace detail {
template <class T>
void add_item(std::vector<Item>& out, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out.push_back(Item::logical(v));
  } else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, char>) {
    out.push_back(Item::integer(static_cast<int64_t>(v)));
  } else if constexpr (std::is_floating_point_v<U>) {
    out.push_back(Item::real(static_cast<double>(v)));
  } else if constexpr (std::is_same_v<U, char>) {
    out.push_back(Item::text(std::string_view(&v, 1)));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    out.push_back(Item::text(std::string_view(v)));
  } else if constexpr (requires { v.view(); }) {  // FixedText
    out.push_back(Item::text(v.view()));
  } else if constexpr (std::is_same_v<U, Item>) {
    out.push_back(v);
  } else {  // a contiguous range: one item per element
    for (const auto& e : v) add_item(out, e);
  }
}
}  // namespace detail

template <class... A>
std::vector<Item> items(const A&... args) {
  std::vector<Item> out;
  (detail::add_item(out, args), ...);
  return out;
}

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return format_items(fmt, items(args...));
}

// Free-format (list-directed) writing: each value after one blank in its
// natural width (integers as I0, reals in the shortest form that gfortran's
// list-directed output gives, without its padding; texts as they stand).
template <class... A>
std::string free_format(const A&... args);
std::string free_format_items(const std::vector<Item>& items);
template <class... A>
std::string free_format(const A&... args) {
  return free_format_items(items(args...));
}

}  // namespace ostrel::fio
