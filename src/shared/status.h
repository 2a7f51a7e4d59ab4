// The outcome of a step that can fail.  A failure carries the text the
// run's failure closing prints, so the text travels back with the failure
// and cannot be left behind (or overwritten) by a step that did not fail.
//
// A failure may come without a text when the step's caller knows better
// what to say (the caller adds its own with `or_text`).
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  static Status success() { return Status(); }
  static Status failure(std::string text = {}) { return Status(true, std::move(text)); }

  bool ok() const { return !failed_; }
  bool failed() const { return failed_; }
  // The failure's text; empty on success or when the failing step left the
  // wording to its caller.
  const std::string& text() const { return text_; }

  // The same outcome, with `text` as the failure's text when the failing
  // step gave none.  A success stays a success.
  Status or_text(std::string_view text) && {
    if (failed_ && text_.empty()) text_ = text;
    return std::move(*this);
  }

 private:
  Status(bool failed, std::string text) : failed_(failed), text_(std::move(text)) {}
  bool failed_ = false;
  std::string text_;
};

}  // namespace ostrel
