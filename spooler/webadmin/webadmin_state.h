// The state of the web administration: one object `webadmin`, empty so far. A
// global of the web administration becomes a member here, under the device's
// own name and initialised where it is declared; Reset() puts it back as the
// program starts (start of a test).
#pragma once

namespace spooler {

struct WebAdminState {
  void Reset() { *this = WebAdminState{}; }
};

extern WebAdminState webadmin;

}  // namespace spooler
