// The state of the device services: one object `services`, empty so far. A
// global of the device services becomes a member here, under the device's own
// name and initialised where it is declared; Reset() puts it back as the
// program starts (start of a test).
#pragma once

namespace spooler {

struct ServicesState {
  void Reset() { *this = ServicesState{}; }
};

extern ServicesState services;

}  // namespace spooler
