// The inverse cache as the pedigree routes use it: restored into the
// areas of a pedigree line, and kept after a build.
#include <string>

#include "genetics/inverse_cache.h"
#include "genetics/pedigree_line.h"
#include "shared/fio/channels.h"

namespace ostrel {

// Carries a coded pedigree and its inverse to and from the cache file, so a run can skip reading
// and building. The two functions mirror each other: each count or form word kept from the outcome
// and settings is put back in the same place. Restoring also rebuilds the G-inverse record from
// the position read_inverse_cache leaves in c, and a failed read returns before any result field
// is set.
bool restore_pedigree_cache(PedigreeState& state, PedigreeLineArgs& a, const std::string& key, int32_t method,
                            PedigreeDivision (*divide)(int64_t, int32_t)) {
  CachedPedigree c;
  c.real_position = a.real_position;
  if (!read_inverse_cache(state.cache_file(), key, method, a.areas, c, divide)) return false;
  PedigreeResult& r = a.outcome.read;
  r.entries = c.entries;
  r.nident = c.nident;
  r.idwords = c.idwords;
  r.idform = c.idform;
  a.settings.idform = c.division_form;
  a.settings.groups = c.groups;
  state.entries = c.entries;
  const int64_t p = c.real_position;
  a.outcome.inverse = BuiltInverse{0, c.nonzero, a.areas.reals[static_cast<std::size_t>(p)]};
  a.record[1] = c.entries;
  a.record[2] = 7;
  a.record[3] = static_cast<int32_t>(a.areas.real_base + p + 1);
  a.record[4] = static_cast<int32_t>(2 * (a.areas.real_base + p + c.nonzero) + 1);
  a.record[5] = c.groups;
  // The integers, one row pointer per entry and one column per value, pack two to a real word,
  // rounded up. With p = 100, 3 entries and 5 values, the values fill 101..105, the 8 integers
  // 106..109, and 110 is next free.
  a.real_position = p + 1 + c.nonzero + (c.entries + c.nonzero + 1) / 2;
  return true;
}

void keep_pedigree_cache(const PedigreeState& state, PedigreeLineArgs& a, const std::string& key, int32_t method,
                         int64_t inverse_position) {
  if (key.empty()) return;
  CachedPedigree c;
  c.entries = a.outcome.read.entries;
  c.nident = a.outcome.read.nident;
  c.nonzero = a.outcome.inverse.nonzero;
  c.groups = a.settings.groups;
  c.division_form = a.settings.idform;
  c.idform = a.outcome.read.idform;
  c.idwords = a.outcome.read.idwords;
  c.real_position = inverse_position;
  const InverseCacheFile file = state.cache_file();
  if (write_inverse_cache(file, key, method, a.areas, c) != 0)
    fio::write_line(7, " Unable to write the inverse cache " + file.name);
}

}  // namespace ostrel
