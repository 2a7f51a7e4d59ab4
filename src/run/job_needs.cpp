#include "run/job_needs.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "genetics/giv_size.h"
#include "run/aidata_lines.h"
#include "shared/workspace.h"

namespace ostrel {

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool is_number(const std::string& w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number after a qualifier word of the line that starts with `tag`
// ("!SKIP 1"), 0 when there is none.
int64_t number_after(const std::vector<std::string>& words, std::string_view tag) {
  for (std::size_t k = 0; k + 1 < words.size(); ++k)
    if (upper(words[k]).starts_with(tag) && is_number(words[k + 1])) return std::atoll(words[k + 1].c_str());
  return 0;
}

bool has_word(const std::vector<std::string>& words, std::string_view tag) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return upper(w).starts_with(tag); });
}

// A text file's lines; 0 for a file that holds NUL bytes in its first
// block (binary records are not counted).
int64_t text_lines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return 0;
  char head[512];
  in.read(head, sizeof head);
  if (std::find(head, head + in.gcount(), '\0') != head + in.gcount()) return 0;
  in.clear();
  in.seekg(0);
  int64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The first word of a line taken as a file name (quotes dropped), found
// beside the job file or in the working folder; empty when no such file.
std::filesystem::path named_file(const std::string& line, const std::filesystem::path& job_folder) {
  const auto words = words_of(line);
  if (words.empty()) return {};
  std::string name = words.front();
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1, name.size() - 2);
  std::error_code ec;
  for (const std::filesystem::path& p : {job_folder / name, std::filesystem::path(name)})
    if (std::filesystem::is_regular_file(p, ec)) return p;
  return {};
}

// Declared levels are summed up to this many (far beyond the levels a job
// may declare).
constexpr long long kLevelsCounted = 1000000000000LL;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The levels a field line declares: the number after "!I", "!A", "!L" or
// "*", or a number right after the name; 0 when there is none.
int64_t levels_declared(const std::vector<std::string>& words) {
  for (std::size_t w = 1; w + 1 < words.size(); ++w) {
    const std::string u = upper(words[w]);
    if ((u == "!I" || u == "!A" || u == "!L" || u == "*") && is_number(words[w + 1]))
      return std::clamp(std::strtoll(words[w + 1].c_str(), nullptr, 10), 0LL, kLevelsCounted);
  }
  if (words.size() > 1 && is_number(words[1]))
    return std::clamp(std::strtoll(words[1].c_str(), nullptr, 10), 0LL, kLevelsCounted);
  return 0;
}

// The levels of a model term: the product of its factors' declared
// levels; a covariate, a factor without a count or a function counts 1.
int64_t term_levels(const std::string& term, const std::map<std::string, int64_t>& levels) {
  int64_t n = 1;
  std::istringstream parts(term);
  for (std::string part; std::getline(parts, part, '.');) {
    const auto it = levels.find(upper(part));
    if (it != levels.end() && it->second > 0) n = std::min<int64_t>(n * it->second, kLevelsCounted);
  }
  return n;
}

// Whether a residual line correlates the records: one of its structure
// functions is neither an identity ("id", "idv", "idh", "diag", "at") nor
// a function of the traits ("us(Trait)").
bool correlates_records(const std::string& line) {
  static constexpr std::array<std::string_view, 22> kCorrelating{
      "arma", "ar",  "ma",  "sar", "cor", "iexp", "aexp", "exp",  "igau", "agau", "gau",
      "ieuc", "euc", "sph", "cir", "lin", "lvr",  "mat",  "ante", "chol", "xfa",  "fa"};
  const std::string text = lower(line);
  for (std::size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
    std::size_t start = open;
    while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1]))) --start;
    const std::string name = text.substr(start, open - start);
    if (text.compare(open + 1, 5, "trait") == 0) continue;
    for (const std::string_view c : kCorrelating)
      if (name.starts_with(c)) return true;
  }
  return false;
}

// Whether the random terms of a model line (the words after "!r") hold a
// units term: "units", or an identity of it ("id(units)", "idv(units)").
bool units_random(const std::vector<std::string>& words) {
  bool random = false;
  for (const std::string& w : words) {
    const std::string u = lower(w);
    if (u == "!r") random = true;
    else if (random && (u == "units" || u == "id(units)" || u == "idv(units)" || u == "ide(units)")) return true;
  }
  return false;
}

}  // namespace

JobCounts count_job_needs(const std::string& job_file) {
  JobCounts c;
  std::ifstream in(job_file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    lines.push_back(line);
  }
  std::size_t k = 0;
  if (k < lines.size() && lines[k].find('!') != std::string::npos) ++k;  // the top line of options
  ++k;                                                                   // the title
  bool pedigree_factor = false;
  std::map<std::string, int64_t> levels;  // by field name, upper case
  for (; k < lines.size() && (lines[k][0] == ' ' || lines[k][0] == '\t'); ++k) {
    const auto words = words_of(lines[k]);
    ++c.fields;
    if (!words.empty()) levels[upper(words.front())] = levels_declared(words);
    pedigree_factor = pedigree_factor || has_word(words, "!P");
    for (std::size_t w = 1; w + 1 < words.size(); ++w) {
      const std::string u = upper(words[w]);
      if ((u == "!I" || u == "!A" || u == "!L" || u == "*") && is_number(words[w + 1])) {
        // A count beyond what any term may have is refused later by the
        // run's own checks; here it only has to sum without overflow.
        const long long n = std::clamp(std::strtoll(words[w + 1].c_str(), nullptr, 10), 0LL, kLevelsCounted);
        c.declared_levels = std::min(c.declared_levels + n, kLevelsCounted);
      }
    }
  }

  const std::filesystem::path job_folder = std::filesystem::path(job_file).parent_path();
  std::vector<std::size_t> file_lines;
  std::size_t model = k;
  for (; model < lines.size() && lines[model].find('~') == std::string::npos; ++model) {
    const char lead = lines[model][0];
    if (lead != ' ' && lead != '\t' && lead != '!' && !named_file(lines[model], job_folder).empty())
      file_lines.push_back(model);
  }
  if (pedigree_factor && !file_lines.empty())
    c.pedigree_lines = text_lines(named_file(lines[file_lines.front()], job_folder));
  // The files between the pedigree and the data file that hold a
  // G-inverse or a relationship matrix.
  for (std::size_t f = pedigree_factor ? 1 : 0; f + 1 < file_lines.size(); ++f) {
    const std::string& line = lines[file_lines[f]];
    const std::string name = lower(words_of(line).front());
    if (name.find("giv") == std::string::npos && name.find("grm") == std::string::npos) continue;
    const auto words = words_of(line);
    const bool augmented = has_word(words, "!PSD") || has_word(words, "!NSD");
    c.relationship_words = std::min<int64_t>(
        c.relationship_words + matrix_file_words(named_file(line, job_folder).string(), augmented), kLevelsCounted);
  }
  if (file_lines.size() > (pedigree_factor ? 1u : 0u)) {
    const std::size_t data = file_lines.back();
    const auto words = words_of(lines[data]);
    c.records = std::max<int64_t>(text_lines(named_file(lines[data], job_folder)) - number_after(words, "!SKI"), 0);
    // The data-file line and its qualifier lines up to the model line.
    for (std::size_t q = data; q < model; ++q) {
      const auto qualifiers = words_of(lines[q]);
      c.own_request = c.own_request || has_word(qualifiers, "!WOR") || has_word(qualifiers, "!MEM");
      c.records_in_workspace = c.records_in_workspace || has_word(qualifiers, "!NOSC");
    }
  }
  if (model < lines.size()) {
    const auto words = words_of(lines[model].substr(0, lines[model].find('~')));
    c.traits = std::max<int64_t>(
        std::count_if(words.begin(), words.end(), [](const std::string& w) { return w[0] != '!'; }), 1);
    const auto terms = words_of(lines[model].substr(lines[model].find('~') + 1));
    for (const std::string& t : terms) {
      if (lower(t) == "!r") break;
      if (t[0] != '!') c.fixed_levels = std::min(c.fixed_levels + term_levels(t, levels), int64_t{kLevelsCounted});
    }
    const auto residual = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(model) + 1, lines.end(),
                                       [](const std::string& l) { return lower(l).starts_with("residual "); });
    c.units_joined_by_residual = units_random(terms) && residual != lines.end() && correlates_records(*residual);
  }
  return c;
}

int64_t job_megabytes(const JobCounts& c) {
  const int64_t equations = c.declared_levels + c.pedigree_lines;
  const int64_t e = std::max(c.records * c.traits, equations);
  const int64_t counted = e > 100000 ? 2048 : e > 50000 ? 512 : e > 25000 ? 128 : 0;
  // While the workspace is below 128,000,000 words the records read are
  // limited to the workspace / (16 x the record length, at least 10): the
  // record holds the fields and a few derived values.
  int64_t words = std::min<int64_t>(16 * std::max<int64_t>(10, c.fields + 2) * c.records, 128000000);
  if (c.pedigree_lines > 0) words += pedigree_workspace_words(c.pedigree_lines + c.pedigree_lines / 4 + 1, 1, 0, 250);
  if (c.records_in_workspace) words += c.records * (c.fields + 2);
  words += kStoredMatrixShare * c.relationship_words;
  // Eliminating the units equations spreads every dense equation into the
  // factor row of each: a node (a value and a column word) per pair.
  if (c.units_joined_by_residual)
    words += std::min<int64_t>(2 * c.records * c.traits, kLevelsCounted) * std::min(c.fixed_levels, int64_t{100000});
  return std::max(counted, (words + words / 4) / kWordsPerMegabyte + 1);
}

int64_t workspace_ceiling_megabytes() {
  int64_t ceiling = 32000;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) ceiling = std::min<int64_t>(ceiling, int64_t{pages} * page / 2 / 1000000);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    ceiling = std::min<int64_t>(ceiling, static_cast<int64_t>(limit.rlim_cur / 2 / 1000000));
  return ceiling;
}

}  // namespace ostrel
