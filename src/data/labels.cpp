// The level-label table (see labels.h).
#include "data/labels.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "data/fielddef.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fixed_text.h"
#include "shared/sorts.h"
#include "shared/state/facode.h"

namespace ostrel {

namespace {

// The form a label is stored and compared in: cut at its last non-blank
// character, and without the quotes of a quoted label ("ABC" or 'ABC').
std::string_view stored_form(std::string_view label) {
  // Trailing blanks go first, or a closing quote followed by blanks would not be seen as the last
  // character. A bare pair of quotes with nothing between has size 2 and stays as it is.
  label = label.substr(0, len_trim(label));
  if (label.size() >= 3 && is_quote(label.front()) && label.back() == label.front())
    label = label.substr(1, label.size() - 2);
  return label;
}

// The label code of input field `field` in the table's field label codes,
// 0 for a field outside them.
int32_t label_code_of(const LevelLabelTable& table, int32_t field) {
  // The codes are indexed by the field number itself, so element 0 is not read.
  if (field < 1 || field > facode_t::kMaxFields || static_cast<std::size_t>(field) >= table.field_label_codes.size())
    return 0;
  return table.field_label_codes[static_cast<std::size_t>(field)];
}

// Entries in use in the table's directory; a table without a directory
// (not laid out) has no blocks.
int32_t block_count(const LevelLabelTable& table) {
  return table.directory != nullptr ? table.directory->label_block_count : 0;
}

// Directory entry of an input field's labelled factor, 0 when it has none.
int32_t entry_of(const LevelLabelTable& table, int32_t field) {
  const int32_t code = label_code_of(table, field);
  // A positive code is the entry number itself. A code below kListedBase carries the entry in its
  // last three digits, as in (-code) % 1000 = 3 for a code ending in 003. Other codes give 0.
  const int32_t e = code > 0 ? code : (code < label_code::kListedBase ? (-code) % 1000 : 0);
  return (e >= 1 && e <= block_count(table) && e <= kMaxLabelBlocks) ? e : 0;
}

// Gives a writable entry even from a const table, since the directory is held by pointer. The
// entry number must already be checked, by entry_of or by a loop bounded by the block count.
reord_t::LabelBlock& block_of(const LevelLabelTable& table, int32_t e) {
  return table.directory->label_block[static_cast<std::size_t>(e)];
}

// Unsigned comparison of two labels of the table's width (the key blank-
// padded): negative, 0 or positive.
int compare(std::string_view a, std::string_view b, int32_t width) {
  // Characters beyond width are ignored, so a key longer than a slot compares equal to its cut
  // form.
  for (int32_t i = 0; i < width; ++i) {
    const auto ca =
        static_cast<unsigned char>(static_cast<std::size_t>(i) < a.size() ? a[static_cast<std::size_t>(i)] : ' ');
    const auto cb =
        static_cast<unsigned char>(static_cast<std::size_t>(i) < b.size() ? b[static_cast<std::size_t>(i)] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// Rounds down to whole steps: with a step of 17, a block of 40 labels has 34 indexed levels and a
// tail of 6.
int64_t indexed_count(int64_t count) { return kIndexStep * (count / kIndexStep); }

// The level-number lookups of one block, over its labels or its codes.
struct BlockView {
  LevelLabelTable& table;
  // The position just before level 1, so that level j sits at start + j. It is copied from the
  // directory, so a view made before an append can be out of date after it.
  int64_t start;
  bool text;  // alphanumeric labels (else integer codes)

  // Index entry j of the block (level of the j-th smallest label).
  int32_t& index(int64_t j) { return text ? table.code(start + j) : table.int_index(start + j); }
  // For text this is taken as given; find_alpha_level first checks that codes reaches up to the
  // capacity.
  bool has_index() const { return text || !table.code_index.empty(); }
  // Order of level a's value against the key.
  int order(int64_t level, std::string_view key, int32_t code) {
    if (text) return compare(table.slot(start + level), key, table.width);
    const int32_t v = table.code(start + level);
    // Compared rather than subtracted, because the difference of two 32-bit codes can overflow.
    return v < code ? -1 : (v > code ? 1 : 0);
  }
  int order_levels(int64_t a, int64_t b) {
    if (text) return compare(table.slot(start + a), table.slot(start + b), table.width);
    const int32_t va = table.code(start + a), vb = table.code(start + b);
    return va < vb ? -1 : (va > vb ? 1 : 0);
  }

  // Level of the key among levels 1..count, 0 when absent: the unsorted
  // tail one by one, then a bisection of the index.
  int64_t find(int64_t count, std::string_view key, int32_t code) {
    // Without an index n is 0 and the loop below goes through the entire block.
    const int64_t n = has_index() ? indexed_count(count) : 0;
    for (int64_t j = n + 1; j <= count; ++j)
      if (order(j, key, code) == 0) return j;
    int64_t lo = 1, hi = n;
    while (lo <= hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      // Bisection runs over ranks, and the index turns each rank into the level whose value is
      // compared.
      const int32_t level = index(mid);
      const int c = order(level, key, code);
      if (c == 0) return level;
      if (c < 0) lo = mid + 1;
      else hi = mid - 1;
    }
    return 0;
  }

  // After an append that made the tail 17 long: its levels are inserted
  // into the index, which then covers all `count` levels.  The 17 are
  // ordered among themselves, then placed from the largest down, each at
  // the end of the run of entries not above it (found by bisection) with
  // the entries after it moved up at once: a block of n labels costs
  // n/17 merges of O(n) moves and O(17 log n) comparisons, where inserting
  // one level at a time compared 17 x n/2 labels per merge (minutes for
  // some tens of thousands of labels).  Entries that compare equal keep
  // the order of their levels, as insertion one at a time would.
  void merge_tail(int64_t count) {
    if (!has_index()) return;
    // The new levels are n_old + 1 to count. Their values are already stored, but the index places
    // after n_old hold nothing usable until this merge fills them.
    const int64_t n_old = count - kIndexStep;
    std::vector<int32_t> fresh(static_cast<std::size_t>(kIndexStep));
    for (int64_t k = 0; k < kIndexStep; ++k) fresh[static_cast<std::size_t>(k)] = static_cast<int32_t>(n_old + 1 + k);
    std::stable_sort(fresh.begin(), fresh.end(), [this](int32_t a, int32_t b) { return order_levels(a, b) < 0; });
    int64_t end = n_old;  // entries 1..end are old ones not yet moved
    for (int64_t k = kIndexStep - 1; k >= 0; --k) {
      const int32_t level = fresh[static_cast<std::size_t>(k)];
      int64_t lo = 1, hi = end;  // first entry above the level
      while (lo <= hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        // Strictly above: old entries equal to the new level stay in front of it, which keeps
        // equal values in level order.
        if (order_levels(index(mid), level) > 0) hi = mid - 1;
        else lo = mid + 1;
      }
      // Exactly k + 1 new levels go in front of these entries, so they move by k + 1 at once. With
      // 17 old entries and the largest new level (k = 16) above them all, lo is 18, nothing moves
      // and the level lands at 34. Going from the end down keeps unread entries from being
      // overwritten.
      for (int64_t j = end; j >= lo; --j) index(j + k + 1) = index(j);
      index(lo + k) = level;
      // The remaining new levels are not above this one, so their places lie within the entries
      // before lo.
      end = lo - 1;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------

std::string_view LevelLabelTable::slot(int64_t k) const {
  // Slots count from 1 and callers must check the range, since the assert vanishes when NDEBUG is
  // defined. The view has the full width, with padding, and points into the table's own text.
  assert(k >= 1 && k <= capacity);
  return std::string_view(text.data() + (k - 1) * width, static_cast<std::size_t>(width));
}

void LevelLabelTable::set_slot(int64_t k, std::string_view label) {
  assert(k >= 1 && k <= capacity);
  char* s = text.data() + (k - 1) * width;
  const std::size_t n = std::min(label.size(), static_cast<std::size_t>(width));
  std::memcpy(s, label.data(), n);
  // Padding the rest of the slot removes what a longer earlier label left there.
  std::memset(s + n, ' ', static_cast<std::size_t>(width) - n);
}

int32_t& LevelLabelTable::code(int64_t i) {
  assert(i >= 1 && i <= static_cast<int64_t>(codes.size()));
  return codes[static_cast<std::size_t>(i - 1)];
}

int32_t& LevelLabelTable::int_index(int64_t i) {
  assert(i >= 1 && i <= static_cast<int64_t>(code_index.size()));
  return code_index[static_cast<std::size_t>(i - 1)];
}

void initfll(LevelLabelTable& table, int32_t blocks, int unit) {
  // The capacity is cut to what the text storage can hold, and a width below 1 is read as 1 to
  // avoid dividing by zero. This must come first, as the later steps use the capacity to bound
  // slots and to tell text blocks from integer ones.
  table.capacity =
      std::min<int32_t>(table.capacity, static_cast<int32_t>(table.text.size() / std::max(table.width, 1)));
  for (int64_t k = 1; k <= table.capacity; ++k) table.set_slot(k, kFreeLabel);
  // A table without a directory has no blocks.
  blocks = table.directory != nullptr ? std::clamp(blocks, 0, kMaxLabelBlocks) : 0;
  if (table.directory != nullptr)
    table.directory->label_block[static_cast<std::size_t>(blocks + 1)].block_start = table.capacity;

  // The labels named in the job: an 8-digit slot number and the label.
  if (fio::is_open(unit)) {
    fio::rewind(unit);
    std::string record;
    while (fio::read_line(unit, record) == fio::kIoOk) {
      // A record of six blanks, "12" and "ABC" puts ABC in slot 12. Records that are too short,
      // have a blank or malformed number, or name a slot outside the table are passed over.
      if (record.size() < 8) continue;
      const std::string_view number = std::string_view(record).substr(0, 8);
      const auto first = number.find_first_not_of(' ');
      if (first == std::string_view::npos) continue;
      int64_t slot = 0;
      const auto [end, ec] = std::from_chars(number.data() + first, number.data() + number.size(), slot);
      // The number must run to the eighth character, so one followed by blanks inside the field is
      // rejected.
      if (ec != std::errc() || end != number.data() + number.size()) continue;
      if (slot < 1 || slot > table.capacity) continue;
      table.set_slot(slot, std::string_view(record).substr(8));
    }
    fio::close(unit);
  }

  for (int32_t e = 1; e <= blocks; ++e) {
    const auto& block = block_of(table, e);
    // A start above the capacity marks a block of integer codes, which has no text slots and so no
    // end marker.
    if (block.block_start > table.capacity) continue;
    const int64_t marker = block.block_start + block.label_count + 1;
    // Written after the job's labels, so the marker wins if a record named the same slot. Its
    // place is the one right after the block's last label.
    if (marker >= 1 && marker <= table.capacity) table.set_slot(marker, kEndMarker);
  }

  const int64_t top = table.code_top > 0 ? std::min<int64_t>(table.code_top, static_cast<int64_t>(table.codes.size()))
                                         : static_cast<int64_t>(table.codes.size());
  // Words above low_water become free so that newintegr can fill them; a low_water of 0 leaves the
  // codes untouched.
  for (int64_t i = std::max<int64_t>(table.low_water + 1, 1); i <= top && table.low_water > 0; ++i)
    table.code(i) = kFreeCode;
  // Slots were rewritten, so the index must be built again at the next text lookup.
  table.indexed = false;
}

void lay_out_label_table(LevelLabelTable& table, LabelTableStorage& storage, reord_t& directory,
                         std::span<const int16_t> field_label_codes, int32_t capacity, int32_t width,
                         int64_t integer_top, int unit) {
  const int32_t blocks = std::clamp(directory.label_block_count, 0, kMaxLabelBlocks);
  // Integer blocks sit at the top of a numbering that may be very large; only their own span and
  // some room to grow are kept. For capacity 1000, integer_top 100000 and lowest start 99900, 101
  // words are used, the lowest start becomes 2001 and the top 2101, leaving 1000 free words
  // between.
  int64_t lowest = integer_top + 1;
  for (int32_t e = 1; e <= blocks; ++e) {
    const int64_t start = directory.label_block[static_cast<std::size_t>(e)].block_start;
    if (start > capacity) lowest = std::min(lowest, start);
  }
  const int64_t used = std::max<int64_t>(integer_top - lowest + 1, 0);
  const int64_t room = used > 0 ? std::max<int64_t>(1000, used) : 0;
  const int64_t new_lowest = static_cast<int64_t>(capacity) + room + 1;
  const int64_t shift = lowest - new_lowest;
  for (int32_t e = 1; e <= blocks; ++e) {
    auto& block = directory.label_block[static_cast<std::size_t>(e)];
    // Starts move by one common shift, so the distances between integer blocks are kept. Text
    // blocks stay, because their starts are slot numbers.
    if (block.block_start > capacity) block.block_start -= shift;
  }
  const int64_t top = used > 0 ? integer_top - shift : static_cast<int64_t>(capacity) + 1;

  storage.text.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(width), ' ');
  storage.codes.assign(static_cast<std::size_t>(top), 0);
  storage.index.assign(storage.codes.size(), 0);
  // The table keeps views of storage and a pointer to directory. Both must outlive it, and
  // resizing the vectors afterwards would leave the views dangling.
  table = LevelLabelTable{};
  table.directory = &directory;
  table.field_label_codes = field_label_codes;
  table.text = storage.text;
  table.codes = storage.codes;
  table.code_index = storage.index;
  table.width = width;
  table.capacity = capacity;
  table.lower_limit = capacity;
  // Words between lower_limit and low_water are the room into which integer blocks grow downwards.
  // Without integer blocks it equals the top, so initfll has no codes to free.
  table.low_water = used > 0 ? new_lowest - 1 : top;
  initfll(table, blocks, unit);
  if (used == 0) return;
  for (int32_t e = 1; e <= blocks; ++e) {
    const int64_t start = block_of(table, e).block_start;
    // Has to follow initfll, which would set these words back to kFreeCode. A block's start word
    // is not one of its levels, since they begin at the next word.
    if (start > capacity && start <= top) table.code(start) = -1;
  }
  table.code(top) = -1;
}

namespace {

// newalpha for a label already in its stored form.
int append_label(LevelLabelTable& table, std::string_view label, int32_t field, bool move_index) {
  // Each refusal below returns before anything is written, so on a result of 1 the table and the
  // block are as they were.
  const int32_t e = entry_of(table, field);
  if (e == 0) return 1;
  reord_t::LabelBlock& block = block_of(table, e);
  const int64_t c0 = block.label_count;
  const int64_t t = block.block_start + c0 + 1;
  int64_t used = table.slots_in_use;
  const int64_t capacity = table.capacity;
  // The text index can move with the slots only when codes has a word for each slot.
  const bool can_move_index = move_index && static_cast<int64_t>(table.codes.size()) >= capacity;
  if (t < 1) return 1;

  if (t > used) {
    // The last block runs into free space.
    if (used >= capacity || t > capacity) return 1;
    // Besides the new slot, about half the block's size is claimed ahead: with 20 labels, 100
    // slots in use and t = 101, used becomes 110. Later labels of this block then find free slots.
    used = std::min(std::max(used + (c0 + 1) / 2, t), capacity);
  } else if (blank_equal(table.slot(t), kFreeLabel) ||
             (c0 == 0 && blank_equal(table.slot(t), kEndMarker.substr(0, static_cast<std::size_t>(table.width))))) {
    // A free slot of the block (an empty block's first label takes its
    // end marker's slot).
  } else {
    // The block must grow: the slots above it move up by g.
    if (used >= capacity) return 1;
    // A block of 20 labels gains 21 / 2 + 10 = 20 slots, or fewer when less room is left. Growing
    // in proportion keeps the costly moves rare.
    const int64_t g = std::min((c0 + 1) / 2 + 10, capacity - used);
    // From the top down, because the slots move upwards and a target may be a slot that has yet to
    // be read.
    for (int64_t k = used; k >= t; --k) {
      table.set_slot(k + g, table.slot(k));
      if (can_move_index) table.code(k + g) = table.code(k);
    }
    // Slot t is left out, as it receives the new label below.
    for (int64_t k = t + 1; k <= t + g - 1; ++k) table.set_slot(k, kFreeLabel);
    used += g;
    for (int32_t j = 1; j <= table.directory->label_block_count; ++j) {
      if (j == e) continue;
      auto& other = block_of(table, j);
      // Starts at or above the capacity are left alone: they belong to integer blocks, which did
      // not move.
      if (other.block_start > block.block_start && other.block_start < capacity) other.block_start += g;
    }
    // The sentinel after the last entry keeps the capacity.
  }
  table.set_slot(t, label);
  block.label_count = c0 + 1;
  table.slots_in_use = static_cast<int32_t>(used);
  return 0;
}

}  // namespace

// Adds without looking for an equal label and without extending the index; find_alpha_level does
// both around append_label.
int newalpha(LevelLabelTable& table, std::string_view label, int32_t field, bool move_index) {
  return append_label(table, stored_form(label), field, move_index);
}

int newintegr(LevelLabelTable& table, int32_t code, int32_t field) {
  const int32_t e = entry_of(table, field);
  if (e == 0) return 1;
  reord_t::LabelBlock& block = block_of(table, e);
  const int64_t c0 = block.label_count;
  const int64_t t = block.block_start + c0 + 1;
  const int64_t size = static_cast<int64_t>(table.codes.size());
  const int64_t top = table.code_top > 0 ? std::min(table.code_top, size) : size;
  const bool has_index = static_cast<int64_t>(table.code_index.size()) >= size;

  int64_t target = t;
  // Integer blocks grow downwards, the opposite of text blocks. With low_water 2000, lower_limit
  // 1000, start 2001 and 3 codes, word 2005 is taken, so g = 4 / 2 + 10 = 12. Words 2001 to 2004
  // move to 1989 to 1992, the new code goes to 1993, words 1994 to 2004 become free and low_water
  // drops to 1988.
  if (!(t >= 1 && t <= top && table.code(t) == kFreeCode)) {
    // The block must grow: the blocks below it move down by g.
    if (table.low_water <= table.lower_limit || table.lower_limit < 0 || t - 1 > size) return 1;
    const int64_t g = std::min((c0 + 1) / 2 + 10, table.low_water - table.lower_limit);
    // Ascending order, because the words move down and a target may otherwise be overwritten
    // before it is read.
    for (int64_t i = table.low_water + 1; i <= t - 1; ++i) {
      table.code(i - g) = table.code(i);
      // The index of an integer block lies at the same positions as its codes and has to move with
      // them.
      if (has_index) table.int_index(i - g) = table.int_index(i);
    }
    // Copied because the loop also lowers this block's own start; comparing with the changed value
    // would leave out blocks visited later.
    const int64_t start = block.block_start;
    for (int32_t j = 1; j <= table.directory->label_block_count; ++j) {
      auto& other = block_of(table, j);
      // Blocks with higher starts lie above the gap and keep their places.
      if (other.block_start > table.capacity && other.block_start <= start) other.block_start -= g;
    }
    target = t - g;
    for (int64_t i = target + 1; i <= t - 1; ++i) table.code(i) = kFreeCode;
    table.low_water -= g;
  }
  table.code(target) = code;
  block.label_count = c0 + 1;
  return 0;
}

void index_named_labels(LevelLabelTable& table) {
  if (table.indexed) return;
  // Runs once after each initfll. From then on merge_tail keeps the index up to date as labels are
  // added.
  table.indexed = true;
  if (static_cast<int64_t>(table.codes.size()) < table.capacity) return;
  std::vector<int32_t> perm;
  for (int32_t e = 1; e <= block_count(table); ++e) {
    const auto& block = block_of(table, e);
    // Blocks shorter than one step have no indexed part; their labels are found by the tail scan.
    if (block.block_start > table.capacity || block.label_count < kIndexStep) continue;
    const int64_t n = indexed_count(block.label_count);
    if (block.block_start + n > table.capacity) continue;
    perm.assign(static_cast<std::size_t>(n), 0);
    // The byte offset block_start x width is the beginning of slot block_start + 1, the block's
    // first label.
    sortax(static_cast<int32_t>(n), table.text.data() + block.block_start * table.width, table.width, perm.data());
    for (int64_t j = 1; j <= n; ++j) table.code(block.block_start + j) = perm[static_cast<std::size_t>(j - 1)];
  }
}

int32_t find_alpha_level(LevelLabelTable& table, int32_t field, std::string_view value) {
  const int32_t e = entry_of(table, field);
  // A block of integer codes gives 0 here, the same result as a field without an entry and a label
  // that cannot be added.
  if (e == 0 || block_of(table, e).block_start > table.capacity) return 0;
  index_named_labels(table);
  const std::string_view label = stored_form(value);
  const bool truncated = label.size() > static_cast<std::size_t>(table.width);
  // The key is cut to the slot width before the search, so an overlong label finds the cut form
  // stored for it earlier.
  const std::string_view key = label.substr(0, std::min(label.size(), static_cast<std::size_t>(table.width)));
  const bool indexable = static_cast<int64_t>(table.codes.size()) >= table.capacity;
  {
    BlockView view{table, block_of(table, e).block_start, true};
    const int64_t count = block_of(table, e).label_count;
    if (!indexable) {
      // Without room for an index the labels are compared one by one, and merge_tail is skipped
      // below for the same reason.
      for (int64_t j = 1; j <= count; ++j)
        if (view.order(j, key, 0) == 0) return static_cast<int32_t>(j);
    } else if (const int64_t level = view.find(count, key, 0); level > 0) {
      return static_cast<int32_t>(level);
    }
  }
  // Taken before the append, which changes the count: a tail of 16 becomes 17 and is due for
  // merging.
  const int64_t tail_before = block_of(table, e).label_count - indexed_count(block_of(table, e).label_count);
  if (append_label(table, key, field, true) != 0) return 0;
  // Reached only when a label was added, so repeats of the same long label find the stored one and
  // give no further warning.
  if (truncated) {
    echo(" Warning: Truncating label \"" + std::string(value.substr(0, len_trim(value))) +
         "\". Reset label length with !LL");
  }
  const int64_t count = block_of(table, e).label_count;
  if (indexable && tail_before == kIndexStep - 1)
    BlockView{table, block_of(table, e).block_start, true}.merge_tail(count);
  return static_cast<int32_t>(count);
}

int32_t find_integer_level(LevelLabelTable& table, int32_t field, int32_t code) {
  const int32_t e = entry_of(table, field);
  // The reverse of the test for text: the block must start above the capacity.
  if (e == 0 || block_of(table, e).block_start <= table.capacity) return 0;
  {
    BlockView view{table, block_of(table, e).block_start, false};
    if (const int64_t level = view.find(block_of(table, e).label_count, {}, code); level > 0)
      return static_cast<int32_t>(level);
  }
  const int64_t tail_before = block_of(table, e).label_count - indexed_count(block_of(table, e).label_count);
  if (newintegr(table, code, field) != 0) return 0;
  const int64_t count = block_of(table, e).label_count;
  // A new view is made because newintegr may have moved the block, which would leave the earlier
  // view's start wrong.
  if (tail_before == kIndexStep - 1) BlockView{table, block_of(table, e).block_start, false}.merge_tail(count);
  return static_cast<int32_t>(count);
}

double integer_level_value(const LevelLabelTable& table, int32_t field, double value) {
  const int32_t e = entry_of(table, field);
  // The negated comparison also sends a NaN back unchanged. With codes 101 and 205 in the block,
  // value 2 gives 205, while 2.5 or 3 comes back as it is.
  if (e == 0 || !(value >= 1.0) || value != std::trunc(value)) return value;
  const auto& block = block_of(table, e);
  if (block.block_start <= table.capacity || block.level_map_offset > 0 ||
      value > static_cast<double>(block.label_count))
    return value;
  const int64_t position = block.block_start + static_cast<int64_t>(value);
  if (position < 1 || position > static_cast<int64_t>(table.codes.size())) return value;
  return table.codes[static_cast<std::size_t>(position - 1)];
}

int64_t reordd(std::span<int32_t> map_area, int64_t free_length, LevelLabelTable& table) {
  // Counts pairs of words, not words, and falls as blocks take their maps from the upper end of
  // the area.
  int64_t state = std::min<int64_t>(free_length, static_cast<int64_t>(map_area.size()) / 2);
  std::vector<int32_t> perm;
  auto map = [&](int64_t i) -> int32_t& { return map_area[static_cast<std::size_t>(i - 1)]; };
  for (int32_t e = 1; e <= block_count(table); ++e) {
    auto& block = block_of(table, e);
    block.met_order.clear();
    // A negative offset marks a block that is not to be sorted; it is left without a met_order.
    if (block.level_map_offset < 0) continue;
    const int64_t count = block.label_count;
    const int64_t offset = state - count;
    // At least as many pairs as the block has levels must stay free below its map; otherwise the
    // work stops with -1, and maps made for earlier blocks remain.
    if (offset < count) {
      state = -1;
      break;
    }
    state = offset;
    block.level_map_offset = offset;
    perm.assign(static_cast<std::size_t>(count), 0);
    if (count > 0) {
      if (block.block_start <= table.capacity)
        sortax(static_cast<int32_t>(count), table.text.data() + block.block_start * table.width, table.width,
               perm.data());
      else sortix(static_cast<int32_t>(count), &table.code(block.block_start + 1), perm.data());
    }
    for (int64_t m = 1; m <= count; ++m) {
      const int32_t level = perm[static_cast<std::size_t>(m - 1)];
      // Each pair serves both directions: the odd word gives the level at a rank, the even word
      // the rank of a level. With offset 7 and sorted levels 2, 3, 1, rank 1 writes 2 to word 15
      // and 1 to word 18.
      map(2 * (offset + m) - 1) = level;
      map(2 * (offset + level)) = static_cast<int32_t>(m);
    }
    // A copy that does not depend on map_area; sorted_level_maps builds its ranks from it.
    block.met_order = perm;
  }
  if (table.directory != nullptr) table.directory->label_map_state = state;
  return state;
}

std::vector<LevelMap> sorted_level_maps(const reord_t& directory) {
  std::vector<LevelMap> maps;
  const int32_t blocks = std::min<int32_t>(directory.label_block_count, reord_t::kMaxBlocks);
  for (int32_t b = 1; b <= blocks; ++b) {
    if (!directory.sorted(b)) continue;
    const auto& block = directory.label_block[static_cast<std::size_t>(b)];
    LevelMap map{b, std::vector<int32_t>(block.met_order.size(), 0), block.record_word};
    for (std::size_t m = 0; m < block.met_order.size(); ++m) {
      const int32_t met = block.met_order[m];
      if (met >= 1 && static_cast<std::size_t>(met) <= map.rank.size())
        map.rank[static_cast<std::size_t>(met - 1)] = static_cast<int32_t>(m + 1);
    }
    maps.push_back(std::move(map));
  }
  return maps;
}

bool restore_level_maps(reord_t& directory) {
  const int32_t blocks = std::min<int32_t>(directory.label_block_count, reord_t::kMaxBlocks);
  for (int32_t b = 1; b <= blocks; ++b) {
    const auto& block = directory.label_block[static_cast<std::size_t>(b)];
    if (block.level_map_offset > 0 && !block.met_order.empty()) {
      // A larger state is kept; a smaller one is raised to 2 as soon as one block has both an
      // offset and a met_order.
      directory.label_map_state = std::max<int64_t>(directory.label_map_state, 2);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Printing.

namespace {

// Label (or code) of level `level` of directory entry e as printed.
std::string level_text(const LevelLabelTable& table, int32_t e, int64_t level) {
  // The entry is used as given, so callers must pass a valid one. A level that falls outside the
  // storage gives an empty text.
  const auto& block = table.directory->label_block[static_cast<std::size_t>(e)];
  const int64_t position = block.block_start + level;
  if (block.block_start > table.capacity) {
    if (position < 1 || position > static_cast<int64_t>(table.codes.size())) return {};
    return std::to_string(table.codes[static_cast<std::size_t>(position - 1)]);
  }
  if (position < 1 || position > table.capacity) return {};
  const std::string_view s = table.slot(position);
  return std::string(s.substr(0, len_trim(s)));
}

// A value written as a single-precision number in free form, without
// leading blanks and without trailing zeros and point ("2.5", "3").
std::string short_real(double value) {
  // Narrowed to single precision first, so the size test and the printed digits belong to the same
  // rounded value.
  const auto v = static_cast<float>(value);
  const double a = std::abs(static_cast<double>(v));
  std::string s = (a >= 0.1 && a < 1e9) ? fio::format("(G17.9)", static_cast<double>(v))
                                        : fio::format("(1P,E17.8)", static_cast<double>(v));
  s.erase(0, s.find_first_not_of(' '));
  s.resize(len_trim(s));
  // Zeros are stripped only from a plain decimal: 2.50000000 becomes 2.5 and 3.00000000 becomes 3.
  // With an exponent the last zeros may belong to the exponent, as in E+10.
  if (s.find('E') == std::string::npos && s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

std::string dispfll_line(std::string_view field_name, int32_t entry, const LevelLabelTable& table,
                         int32_t declared_levels) {
  // The clamp keeps the directory index within its bounds, the sentinel place after the last block
  // included.
  const auto& block = table.directory->label_block[static_cast<std::size_t>(std::clamp(entry, 0, kMaxLabelBlocks + 1))];
  const int64_t count = block.label_count;
  // The name as a 20-character text; the first label without its trailing
  // blanks (so right-aligned in its 16 columns), the last one as it stands
  // in its slot.
  std::string name(field_name.substr(0, 20));
  name.resize(20, ' ');
  const std::string first = count >= 1 ? level_text(table, entry, 1) : std::string();
  std::string last = count >= 1 ? level_text(table, entry, count) : std::string();
  last.resize(std::max<std::size_t>(last.size(), static_cast<std::size_t>(table.width)), ' ');
  return fio::format("(A20,2I8,1X,A16,1X,A16)", name, count, declared_levels, first, last);
}

void dispfll(std::string_view field_name, int32_t entry, const LevelLabelTable& table, int32_t declared_levels) {
  fio::write_line(channel::kReport, dispfll_line(field_name, entry, table, declared_levels));
}

std::string aidprt_line(int32_t first, int32_t last, std::span<const double> record, const LevelLabelTable& table,
                        double missing, const RecordPrintIdentities& identities) {
  std::string line;
  for (int32_t f = std::max(first, 1); f <= last && f <= static_cast<int32_t>(record.size()); ++f) {
    const double value = record[static_cast<std::size_t>(f - 1)];
    const int32_t code = label_code_of(table, f);
    std::string item;
    // The order of the tests matters: missing and zero are settled first, so neither is looked up
    // as a level.
    if (value == missing) {
      item = "*";
    } else if (value == 0.0) {
      item = "0";
    } else if (code > 0 || code < label_code::kListedBase) {
      const int32_t e = entry_of(table, f);
      const auto level = static_cast<int64_t>(value);
      // A value outside the block's levels leaves the item empty, and it is then printed as a
      // number.
      if (e > 0 && level >= 1 && level <= block_of(table, e).label_count) item = level_text(table, e, level);
      if (item.empty()) item = short_real(value);
      // Cut at the first blank so that each field stays a single word between commas; a text
      // without a blank is kept whole.
      item = item.substr(0, item.find(' '));
    } else if (code == label_code::kPedigree) {
      const auto level = static_cast<int64_t>(value);
      if (identities.mode == 1) {
        // The offset shifts the level to a position counted from 1 in the numeric list; outside
        // the list the value itself is printed.
        const int64_t i = level + identities.offset;
        item = (i >= 1 && i <= static_cast<int64_t>(identities.numeric.size()))
                   ? std::to_string(identities.numeric[static_cast<std::size_t>(i - 1)])
                   : short_real(value);
      } else if (identities.identity_text) {
        item = identities.identity_text(level).substr(0, 21);
        item = item.substr(0, item.find(' '));
      } else {
        item = short_real(value);
      }
    } else {
      item = short_real(value);
    }
    line += item;
    line += ',';
  }
  // Removes the comma after the last item. An empty range of fields gives an empty line and has
  // none to remove.
  if (!line.empty()) line.pop_back();
  return line;
}

void aidprt(int unit, int32_t first, int32_t last, std::span<const double> record, const LevelLabelTable& table,
            double missing, const RecordPrintIdentities& identities) {
  fio::write_line(unit, aidprt_line(first, last, record, table, missing, identities));
}

}  // namespace ostrel
