// Text placed into an HTML page: the five characters that could end an
// attribute or start markup become their entities.
#pragma once

#include <string>
#include <string_view>

namespace ce::text {

std::string HtmlEscaped(std::string_view text);

}  // namespace ce::text
