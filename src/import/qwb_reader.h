// Reader of the workbook file ("qwb"): one sheet of a book of sheets, in
// either byte order, chosen by name or number ("worksheet_name").
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the requested sheet (else the first) of the workbook `path` into
// a new sheet, which is lastsheet from the moment it is made.  True on
// success.  With "/w" it lists the sheet names and ends the process.
bool q7s_read_book(const std::string& path);
// The same over the file's bytes; `path` names the file in messages.
bool read_book_from_bytes(std::vector<unsigned char> bytes, const std::string& path);

// The names of the sheets that the file's sheet-pointer record lists, each
// cut to 16 characters; none when the file cannot be listed.
std::optional<std::vector<std::string>> q7s_qwb_get_pagenames(const std::string& path);
std::optional<std::vector<std::string>> qwb_pagenames_from_bytes(const std::vector<unsigned char>& bytes);

}  // namespace ostrel::q7s
