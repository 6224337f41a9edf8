// A 32-bit device register as driver code sees it.
//
// Register blocks are declared as structs of Reg32 members laid out at the
// block's offsets (see s3c2410.h). The driver maps such a struct onto a
// physical register window with VirtualAlloc + VirtualCopy (or takes a fixed
// view, FixedView); every read or write of a member then goes to the SoC's
// bus at the physical address that the member's own host address maps to:
//
//   v_pPWMregs->rTCON = (v_pPWMregs->rTCON & ~0xFFu) | 0x08;
//   v_pIOPregs->rGPDDAT |= 0x30;
//
// A Reg32 holds no value of its own; its four bytes only give the struct its
// layout. Compound assignments are a read followed by a write, as the
// processor's load/modify/store would be. An access through an address that
// is not mapped to a register window is logged as a guest error and reads 0.
#pragma once

#include <cstdint>

namespace ce {

class Reg32 {
 public:
  Reg32() = default;
  Reg32(const Reg32&) = delete;

  std::uint32_t read() const volatile;
  void write(std::uint32_t value) volatile;

  operator std::uint32_t() const volatile { return read(); }
  void operator=(std::uint32_t value) volatile { write(value); }
  void operator=(const volatile Reg32& other) volatile { write(other.read()); }
  void operator|=(std::uint32_t bits) volatile { write(read() | bits); }
  void operator&=(std::uint32_t bits) volatile { write(read() & bits); }
  void operator^=(std::uint32_t bits) volatile { write(read() ^ bits); }

 private:
  std::uint32_t layout_ = 0;  // never read or written: gives the register its size
};
static_assert(sizeof(Reg32) == 4);

}  // namespace ce
