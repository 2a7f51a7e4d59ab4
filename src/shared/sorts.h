// Index sorts: the permutation that puts a list of keys into ascending
// order, without moving the keys.
//
// Array convention: every array argument points at its first entry, so the
// 1-based entry X(i) is x[i - 1].  After a call with n >= 1,
// index[0..n-1] holds entry numbers 1..n such that
//   key(INDEX(1)) <= key(INDEX(2)) <= ... <= key(INDEX(n)).
// INDEX is output only; with n < 1 it is left untouched.
//
// All members run one scheme (a median-of-three quicksort that leaves parts
// of at most 9 entries to a final straight-insertion pass).  Every member is
// stable: entries with equal keys keep their input order, for every n, so
// the result is one well-defined permutation.  Floating-point keys that are
// not a number order after every number and equal to each other.
#pragma once
#include <cstdint>

namespace ostrel {

// Integer keys: ikey[i-1] is the key of entry i.
void sortix(int32_t n, const int32_t* ikey, int32_t* index);

// Single-precision keys.
void sortrx(int32_t n, const float* rkey, int32_t* index);

// Double-precision keys.
void sortd1(int32_t n, const double* dkey, int32_t* index);

// Pairs of doubles PAIR(2, n): entry i's values are pair[2(i-1)] (first)
// and pair[2(i-1)+1] (second).  Ordered by the second value, then by the
// first.
void sortd2(int32_t n, const double* pair, int32_t* index);

// A table of n records of ld doubles stored one after another; the key of
// entry i is its k-th value, table[(i-1) ld + k - 1].
void sortd3(int32_t n, int32_t k, int32_t ld, const double* table, int32_t* index);

// n texts of len characters stored one after another (text i at
// text[(i-1) len]).  Compared by unsigned character codes over their whole
// length (all texts share one length, so texts that differ only in
// trailing blanks are equal).
void sortax(int32_t n, const char* text, int32_t len, int32_t* index);

// Keys starting at given 8-character words of an area: word w occupies
// words[8(w-1)] .. words[8(w-1)+7], w = 1..nwords; the key of entry i is
// the words from pos[i-1] onward, compared by agtb.  nwords bounds the
// area: words past its end take no part in a comparison, so two keys that
// agree up to the end of the area compare equal.
void sortav(int32_t n, const char* words, const int32_t* pos, int32_t* index, int64_t nwords);

// Whether the key starting at word pa is greater than the key starting at
// word pb: false when pa == pb; otherwise words pa+t and pb+t are compared
// for t = 0, 1, ... until they differ, byte by byte as unsigned character
// codes (the order of unsigned 64-bit big-endian numbers).  Words outside
// 1..nwords end the comparison (answer false).
bool agtb(const char* words, int64_t pa, int64_t pb, int64_t nwords);

}  // namespace ostrel
