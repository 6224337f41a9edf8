// The platform calls that printer drivers take from the program that loads
// them (a driver library leaves them undefined). Referencing them here keeps
// them in every program that links the GDI.
#include "platform/kernel/kernel.h"
#include "platform/prnport/prnport.h"

namespace ce::gdi {

using AnyCall = void (*)();

extern const AnyCall kPrinterDriverImports[];
__attribute__((used)) const AnyCall kPrinterDriverImports[] = {
    reinterpret_cast<AnyCall>(&NKDbgPrintfW),   reinterpret_cast<AnyCall>(&GetLastError),
    reinterpret_cast<AnyCall>(&SetLastError),   reinterpret_cast<AnyCall>(&DisableThreadLibraryCalls),
    reinterpret_cast<AnyCall>(&PrinterOpen),    reinterpret_cast<AnyCall>(&PrinterSend),
    reinterpret_cast<AnyCall>(&PrinterRecv),    reinterpret_cast<AnyCall>(&PrinterClose),
    reinterpret_cast<AnyCall>(&GetPrinterInfo),
};

}  // namespace ce::gdi
