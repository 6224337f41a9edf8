/*
 * Searches the SoC's collected guest errors for a text, as a plain substring.
 */
#include "platform/soc/soc_test_support.h"

namespace ce::soc::testing {

bool SocTest::guestErrorMentions(const std::string& text) {
  for (auto& e : soc_.guestErrors())
    if (e.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace ce::soc::testing
