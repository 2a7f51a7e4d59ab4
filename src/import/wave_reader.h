// Reader of RIFF WAVE files holding uncompressed PCM sound: one row per
// sample frame.
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the samples into a new vector sheet: one column "Sound" (one
// channel, or the mean of the channels when `separate` is false), else one
// column per channel "Sound1", "Sound2", ...  True when a sheet was built;
// false, with a message for every fault of the layout, otherwise.
bool read_wave_into_sheet(const std::string& name, bool separate);
bool read_wave_from_bytes(std::vector<unsigned char> bytes, const std::string& name, bool separate);

}  // namespace ostrel::q7s
