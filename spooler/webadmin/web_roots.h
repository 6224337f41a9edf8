// The platform web server's virtual roots for the administration pages.
#pragma once

namespace spooler {

// Writes the Comm\HTTPD registry values that serve "\ResidentFlash\WWW".
void RegisterWebRoots();

}  // namespace spooler
