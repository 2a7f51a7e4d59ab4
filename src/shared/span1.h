// A view of an array numbered as the program numbers its arrays: positions
// 1..n stored at [1..n] of n + 1 elements, position 0 present and unused
// unless a routine says otherwise.  Positions are signed (workspace
// positions and counts are int64_t), so callers index with the numbers
// they hold and no cast; builds with OSTREL_CHECK_BOUNDS stop at once on a
// position below 0 or past the end.
//
// Span1<T> is a std::span<T> in every other respect: it converts to and
// from std::span (and to Span1<const T>), is built from a vector or an
// array, and its subspan, data and size are the span's.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <vector>

namespace ostrel {

template <class T>
class Span1 : public std::span<T> {
 public:
  using std::span<T>::span;
  constexpr Span1() noexcept = default;
  template <class U>
  requires std::is_convertible_v<U (*)[], T (*)[]>
  constexpr Span1(const std::span<U>& s) noexcept : std::span<T>(s) {}

  constexpr T& operator[](int64_t i) const {
    check(i, static_cast<int64_t>(this->size()));
    return this->data()[i];
  }
  // The last position (n for n + 1 elements); -1 for an empty view.  The
  // span's last(count) and last<count>() stay visible beside it.
  constexpr int64_t last() const noexcept { return static_cast<int64_t>(this->size()) - 1; }
  using std::span<T>::last;

 private:
  static constexpr void check([[maybe_unused]] int64_t i, [[maybe_unused]] int64_t n) {
#ifdef OSTREL_CHECK_BOUNDS
    if (i < 0 || i >= n) {
      std::fprintf(stderr, "array position %lld outside 0..%lld\n", static_cast<long long>(i),
                   static_cast<long long>(n - 1));
      std::abort();
    }
#endif
  }
};

template <class T>
Span1(std::vector<T>&) -> Span1<T>;
template <class T>
Span1(const std::vector<T>&) -> Span1<const T>;

}  // namespace ostrel
