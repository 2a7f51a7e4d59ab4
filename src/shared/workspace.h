// The one workspace of the process: `lenx` 8-byte words seen three ways.
//
//  - x(w):   real words, w = 1..lenx;
//  - ix(i):  4-byte integers over the same storage, i = 1..2*lenx, with
//            ix(2w-1) and ix(2w) lying in x(w);
//  - xu(w) / ixu(i): the upper half, x from word lenx/2 + 1 on, and its
//            integer view (the equation numbers of design entries sit at the
//            index of their values).
//
// Allocation never throws, so the caller can shrink the request and retry.
// Builds with OSTREL_CHECK_BOUNDS check every access.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "shared/workspace_map.h"

namespace ostrel {

class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Allocates n words (contents zero).  Returns false, leaving the
  // workspace empty, when the memory cannot be had.
  bool allocate(int64_t n) noexcept {
    release();
    if (n < 1 || static_cast<uint64_t>(n) > SIZE_MAX / sizeof(double)) return false;
    words_.reset(static_cast<double*>(std::calloc(static_cast<std::size_t>(n), sizeof(double))));
    if (!words_) return false;
    lenx_ = n;
    return true;
  }
  void release() noexcept {
    words_.reset();
    lenx_ = 0;
  }

  int64_t lenx() const { return lenx_; }
  bool allocated() const { return words_ != nullptr; }

  double& x(int64_t w) {
    check(w, lenx_);
    return words_[w - 1];
  }
  int32_t& ix(int64_t i) {
    check(i, 2 * lenx_);
    return ints()[i - 1];
  }
  double& xu(int64_t w) { return x(half() + w); }
  int32_t& ixu(int64_t i) { return ix(2 * half() + i); }

  // Base pointers for routines that take an array and an offset.
  double* xdata() { return words_.get(); }
  int32_t* idata() { return ints(); }
  int64_t half() const { return lenx_ / 2; }

  // Which stretch of the workspace holds what; phases take their areas
  // from it.
  WorkspaceMap& map() { return map_; }
  const WorkspaceMap& map() const { return map_; }

 private:
  int32_t* ints() { return reinterpret_cast<int32_t*>(words_.get()); }
  static void check([[maybe_unused]] int64_t i, [[maybe_unused]] int64_t n) {
#ifdef OSTREL_CHECK_BOUNDS
    if (i < 1 || i > n) {
      std::fprintf(stderr, "workspace access %lld outside 1..%lld\n", static_cast<long long>(i),
                   static_cast<long long>(n));
      std::abort();
    }
#endif
  }

  struct Free {
    void operator()(double* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<double[], Free> words_;
  int64_t lenx_ = 0;
  WorkspaceMap map_;
};

inline double& RealArea::at(Workspace& ws, int64_t k) const { return ws.x(first_ + k - 1); }
inline std::span<double> RealArea::view(Workspace& ws) const {
  if (words_ <= 0) return {};
  ws.x(first_ + words_ - 1);  // bounds check of the last word
  return {&ws.x(first_), static_cast<std::size_t>(words_)};
}
inline int32_t& IntArea::at(Workspace& ws, int64_t k) const { return ws.ix(first_ + k - 1); }
inline std::span<int32_t> IntArea::view(Workspace& ws) const {
  if (count_ <= 0) return {};
  ws.ix(first_ + count_ - 1);  // bounds check of the last integer
  return {&ws.ix(first_), static_cast<std::size_t>(count_)};
}

// Words per megabyte of 1,000,000 bytes.
constexpr int64_t kWordsPerMegabyte = 125000;

}  // namespace ostrel
