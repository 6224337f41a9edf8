// The hardware calls libREALTIME.so takes from the program that loads it.
//
// A program that loads the engine driver (ploven-device, a single-process
// device test) compiles this file in and exports its symbols
// (ploven_driver_host): referencing the calls here keeps them in the
// program, so that the library never meets an undefined call when it is
// loaded. The kernel calls the driver makes are kept by the device
// manager's own table.
#include "platform/soc/interrupts.h"
#include "platform/soc/reg32.h"
#include "platform/soc/register_burst.h"
#include "platform/soc/s3c2410.h"
#include "platform/soc/virtual_memory.h"

namespace realtime::host {

using AnyCall = void (*)();

extern const AnyCall kEngineDriverImports[];
__attribute__((used)) const AnyCall kEngineDriverImports[] = {
    reinterpret_cast<AnyCall>(&ce::VirtualAlloc),        reinterpret_cast<AnyCall>(&ce::VirtualCopy),
    reinterpret_cast<AnyCall>(&ce::VirtualFree),         reinterpret_cast<AnyCall>(&ce::FixedMapping),
    reinterpret_cast<AnyCall>(&ce::InterruptInitialize), reinterpret_cast<AnyCall>(&ce::InterruptDone),
    reinterpret_cast<AnyCall>(&ce::InterruptDisable),    reinterpret_cast<AnyCall>(&ce::BeginRegisterBurst),
    reinterpret_cast<AnyCall>(&ce::EndRegisterBurst),
};

// The register accessor is a class; a call keeps its members.
__attribute__((used)) void KeepRegisterAccess(volatile ce::Reg32& reg) { reg.write(reg.read()); }

}  // namespace realtime::host
