// Index sorts.  One scheme serves every key type: a quicksort with a median
// of three that leaves parts of at most 9 entries to a final insertion pass.
//
// Equal keys are ordered by their entry numbers inside the comparison, so
// the comparison is a strict total order on the entries: the scans of the
// quicksort can no longer leave equal keys in an order that depends on the
// partitioning, and the one ascending permutation is the stable one.
#include "shared/sorts.h"

#include <cmath>
#include <cstring>

namespace ostrel {

namespace {

// Parts of at most this many entries are left to the insertion pass.
constexpr int32_t kSmallPart = 9;

// Three-way comparison of two floating-point keys; a key that is not a
// number orders after every number and equal to another such key, so the
// comparison stays a total order whatever the data.
template <class T>
int compare_real(T x, T y) {
  const bool xnan = std::isnan(x);
  const bool ynan = std::isnan(y);
  if (xnan || ynan) return static_cast<int>(xnan) - static_cast<int>(ynan);
  return (x > y) - (x < y);
}

// The sort proper.  key_cmp(a, b) compares the keys of entries a and b
// (1-based) three-way; ties are broken by the entry number.
template <class KeyCompare>
void index_sort(int32_t n, int32_t* index, KeyCompare key_cmp) {
  if (n < 1) return;
  int32_t* const ix = index - 1;  // ix[k] is INDEX(k)
  for (int32_t i = 1; i <= n; ++i) ix[i] = i;

  // key(a) > key(b), equal keys ordered by entry number.
  auto gt = [&key_cmp](int32_t a, int32_t b) {
    const int c = key_cmp(a, b);
    return c > 0 || (c == 0 && a > b);
  };

  if (n > kSmallPart) {
    // The larger part is pushed and the smaller one worked on, so the stack
    // never holds more than log2(n) < 31 pairs.
    int32_t lstk[31];
    int32_t rstk[31];
    int32_t depth = 0;
    int32_t l = 1;
    int32_t r = n;
    for (;;) {
      // Median of three: afterwards key(INDEX(L)) <= pivot <= key(INDEX(R)),
      // and those two entries stop the scans.
      const int32_t p = l + (r - l) / 2;
      int32_t piv = ix[p];
      if (gt(ix[l], piv)) {
        ix[p] = ix[l];
        ix[l] = piv;
        piv = ix[p];
      }
      if (gt(piv, ix[r])) {
        if (gt(ix[l], ix[r])) {
          ix[p] = ix[l];
          ix[l] = ix[r];
        } else {
          ix[p] = ix[r];
        }
        ix[r] = piv;
        piv = ix[p];
      }

      int32_t i = l;
      int32_t j = r;
      for (;;) {
        do ++i;
        while (gt(piv, ix[i]));
        do --j;
        while (gt(ix[j], piv));
        if (i >= j) break;
        const int32_t t = ix[i];
        ix[i] = ix[j];
        ix[j] = t;
      }

      if (r - j >= i - l && i - l > kSmallPart) {
        lstk[depth] = j + 1;
        rstk[depth] = r;
        ++depth;
        r = i - 1;
      } else if (i - l > r - j && r - j > kSmallPart) {
        lstk[depth] = l;
        rstk[depth] = i - 1;
        ++depth;
        l = j + 1;
      } else if (r - j > kSmallPart) {
        l = j + 1;
      } else if (i - l > kSmallPart) {
        r = i - 1;
      } else {
        if (depth == 0) break;
        --depth;
        l = lstk[depth];
        r = rstk[depth];
      }
    }
  }

  // Straight insertion: every entry is now at most 9 places from home.
  for (int32_t i = 2; i <= n; ++i) {
    if (!gt(ix[i - 1], ix[i])) continue;
    const int32_t t = ix[i];
    int32_t j = i - 1;
    do {
      ix[j + 1] = ix[j];
      --j;
    } while (j >= 1 && gt(ix[j], t));
    ix[j + 1] = t;
  }
}

// Three-way comparison of the keys starting at words pa and pb.
int compare_words(const char* words, int64_t pa, int64_t pb, int64_t nwords) {
  if (pa == pb) return 0;
  for (int64_t t = 0;; ++t) {
    const int64_t wa = pa + t;
    const int64_t wb = pb + t;
    if (wa < 1 || wb < 1 || wa > nwords || wb > nwords) return 0;
    // memcmp compares as unsigned characters, first byte first.
    const int c = std::memcmp(words + 8 * (wa - 1), words + 8 * (wb - 1), 8);
    if (c != 0) return c > 0 ? 1 : -1;
  }
}

}  // namespace

void sortix(int32_t n, const int32_t* ikey, int32_t* index) {
  index_sort(n, index, [ikey](int32_t a, int32_t b) {
    const int32_t x = ikey[a - 1];
    const int32_t y = ikey[b - 1];
    return (x > y) - (x < y);
  });
}

void sortrx(int32_t n, const float* rkey, int32_t* index) {
  index_sort(n, index, [rkey](int32_t a, int32_t b) { return compare_real(rkey[a - 1], rkey[b - 1]); });
}

void sortd1(int32_t n, const double* dkey, int32_t* index) {
  index_sort(n, index, [dkey](int32_t a, int32_t b) { return compare_real(dkey[a - 1], dkey[b - 1]); });
}

void sortd2(int32_t n, const double* pair, int32_t* index) {
  index_sort(n, index, [pair](int32_t a, int32_t b) {
    const double* pa = pair + 2 * static_cast<int64_t>(a - 1);
    const double* pb = pair + 2 * static_cast<int64_t>(b - 1);
    const int c = compare_real(pa[1], pb[1]);
    return c != 0 ? c : compare_real(pa[0], pb[0]);
  });
}

void sortd3(int32_t n, int32_t k, int32_t ld, const double* table, int32_t* index) {
  const double* col = table + (k - 1);
  const int64_t stride = ld;
  index_sort(n, index, [col, stride](int32_t a, int32_t b) {
    return compare_real(col[(a - 1) * stride], col[(b - 1) * stride]);
  });
}

void sortax(int32_t n, const char* text, int32_t len, int32_t* index) {
  const std::size_t size = len > 0 ? static_cast<std::size_t>(len) : 0;
  index_sort(n, index, [text, size](int32_t a, int32_t b) {
    if (size == 0) return 0;
    const int c = std::memcmp(text + (a - 1) * size, text + (b - 1) * size, size);
    return (c > 0) - (c < 0);
  });
}

bool agtb(const char* words, int64_t pa, int64_t pb, int64_t nwords) {
  return compare_words(words, pa, pb, nwords) > 0;
}

void sortav(int32_t n, const char* words, const int32_t* pos, int32_t* index, int64_t nwords) {
  index_sort(n, index, [words, pos, nwords](int32_t a, int32_t b) {
    return compare_words(words, pos[a - 1], pos[b - 1], nwords);
  });
}

}  // namespace ostrel
