// Reader of MSTAT data sets: a binary descriptor file and a data file of
// fixed-length records beside it (the same name ending ".dat").
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the data set whose descriptor is `path` into a new vector sheet
// (lastsheet once made).  True when the whole data set was read.
bool read_mstat_into_sheet(const std::string& path);
bool read_mstat_from_bytes(std::vector<unsigned char> descriptor, const std::vector<unsigned char>& data);

// The name of the data file of a descriptor: its extension replaced by
// ".dat", or ".dat" appended when it has none.
std::string mstat_data_name(const std::string& path);

}  // namespace ostrel::q7s
