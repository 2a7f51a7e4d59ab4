// The map of the workspace: which stretch of it holds what.
//
// Phases take their areas from the first free word upwards, in the order a
// run lays them out; the map keeps that word and hands out named areas.
// An area is a position and a length, not a pointer, because the
// workspace may be given back and allocated larger when a run starts over
// with more room.
//
// Numbering follows the workspace: real words 1..lenx, integers 1..2*lenx
// (integers 2w-1 and 2w share real word w).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel {

class Workspace;

// `words` real words from real word `first`; entry k (1-based) is real
// word first + k - 1.  An area that was not laid out has first 0.
class RealArea {
 public:
  RealArea() = default;
  RealArea(std::string_view name, int64_t first, int64_t words) : name_(name), first_(first), words_(words) {}

  std::string_view name() const { return name_; }
  bool placed() const { return first_ > 0; }
  int64_t first() const { return first_; }
  int64_t words() const { return words_; }
  // The real word before entry 1, for code that numbers entries from it.
  int64_t base() const { return first_ - 1; }
  // The first real word after the area.
  int64_t end() const { return first_ + words_; }

  inline double& at(Workspace& ws, int64_t k) const;
  inline std::span<double> view(Workspace& ws) const;

 private:
  std::string_view name_;
  int64_t first_ = 0;
  int64_t words_ = 0;
};

// `count` integers from integer position `first`; entry k (1-based) is
// integer first + k - 1.  An area that was not laid out has first 0.
class IntArea {
 public:
  IntArea() = default;
  IntArea(std::string_view name, int64_t first, int64_t count) : name_(name), first_(first), count_(count) {}

  std::string_view name() const { return name_; }
  bool placed() const { return first_ > 0; }
  int64_t first() const { return first_; }
  int64_t count() const { return count_; }
  // The integer position before entry 1, for code that numbers entries from it.
  int64_t base() const { return first_ - 1; }
  // The first integer position after the area.
  int64_t end() const { return first_ + count_; }

  inline int32_t& at(Workspace& ws, int64_t k) const;
  inline std::span<int32_t> view(Workspace& ws) const;

 private:
  std::string_view name_;
  int64_t first_ = 0;
  int64_t count_ = 0;
};

class WorkspaceMap {
 public:
  // The words below this one are kept for the run's small tables.
  static constexpr int64_t kFirstFreeWord = 250;

  WorkspaceMap() = default;
  // A map whose free words begin at `first_free`.
  explicit WorkspaceMap(int64_t first_free) : next_free_(first_free) {}

  // The first real word no area holds yet.
  int64_t next_free() const { return next_free_; }

  // An area of `words` real words at the first free word; the free word
  // moves past it.
  RealArea take_reals(std::string_view name, int64_t words) {
    RealArea area(name, next_free_, words);
    next_free_ += words;
    return area;
  }
  // An area of `count` integers from the first integer of the first free
  // word; the free word moves past the real words they fill.
  IntArea take_ints(std::string_view name, int64_t count) {
    IntArea area(name, 2 * next_free_ - 1, count);
    next_free_ += (count + 1) / 2;
    return area;
  }

  // Words a phase keeps without naming them (gaps a layout leaves).
  void skip(int64_t words) { next_free_ += words; }
  // A phase that lays out a stretch itself, or gives back what it took,
  // says where the free words now begin.
  void move_to(int64_t word) { next_free_ = word; }
  // A new run starts with every area free.
  void reset() { next_free_ = kFirstFreeWord; }

 private:
  int64_t next_free_ = kFirstFreeWord;
};

}  // namespace ostrel
