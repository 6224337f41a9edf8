// The printer fonts kept in "\ResidentFlash\FONTS".
#pragma once

namespace spooler {

// Copies the four printer fonts into "\Windows\FONTS" and registers them.
void installFonts();

}  // namespace spooler
