// Reader of MapInfo interchange pairs: the .MIF file of graphic objects
// and the .MID file of their attributes beside it.  One row per point of
// every object, with the object's attributes repeated in its rows.
#pragma once
#include <string>

namespace ostrel::q7s {

// Reads the pair whose .MIF file is `path` into a new vector sheet
// (lastsheet).  True when a sheet was built.
bool read_mapinfo_file(const std::string& path);
// The same over the two files' texts; `mid` null when there is no
// attribute file.  `path` names the .MIF file in messages.
bool read_mapinfo_from_texts(const std::string& mif, const std::string* mid, const std::string& path);

}  // namespace ostrel::q7s
