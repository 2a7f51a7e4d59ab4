// A format parsed once, for a statement that writes many records with it:
//
//   const fio::Format line("(I8,4X,G12.5)");
//   for (...) write_line(unit, line(number, value));
//
// The constructor throws as format_records does for a malformed format;
// running it gives what format_records (format.h) gives for the same text
// and items, so a writer may hoist its format out of its loop freely.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fio/format.h"

namespace ostrel::fio {

namespace detail {
struct Program;
}

class Format {
 public:
  explicit Format(std::string_view fmt);
  std::vector<std::string> records(const std::vector<Item>& items) const;
  std::string text(const std::vector<Item>& items) const;  // the records joined by '\n'
  template <class... A>
  std::string operator()(const A&... args) const {
    return text(items(args...));
  }

 private:
  std::string fmt_;  // the text, for messages
  std::shared_ptr<const detail::Program> program_;
};

}  // namespace ostrel::fio
