#pragma once
// The plain form of a sample's text form, for the library's own use and its
// tests; callers get it through Sample::to_string when the drawing fails.
#include <string>

namespace oru {
class Sample;
}  // namespace oru

namespace oru::detail {

/// The counts and the design summary as aligned text, every line led by two
/// blanks, without a final line break.
[[nodiscard]] std::string sample_plain_text(const Sample& s);

}  // namespace oru::detail
