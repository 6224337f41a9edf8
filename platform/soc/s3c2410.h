// Register maps of the S3C2410 blocks the print engine uses, as driver code
// names them: physical bases, the kernel's fixed uncached views, register
// structs (members at their offsets) and field masks.
//
// Mapping a block (the struct reaches the simulated SoC through Reg32):
//
//   volatile ce::IOPreg* v_pIOPregs = static_cast<volatile ce::IOPreg*>(
//       ce::VirtualAlloc(nullptr, sizeof(ce::IOPreg), ce::MEM_RESERVE, ce::PAGE_NOACCESS));
//   ce::VirtualCopy((void*)v_pIOPregs, (void*)ce::IOP_BASE, sizeof(ce::IOPreg),
//                   ce::PAGE_READWRITE | ce::PAGE_NOCACHE);
//
// or, through the kernel's fixed mapping:
//
//   volatile ce::PWMreg* v_pPWMregs = ce::FixedView<ce::PWMreg>(ce::PWM_BASE);
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/soc/reg32.h"

namespace ce {

// --- physical bases ----------------------------------------------------------
inline constexpr std::uint32_t INTR_PHYS_BASE = 0x4A000000;
inline constexpr std::uint32_t DMA_PHYS_BASE = 0x4B000000;
inline constexpr std::uint32_t CLKPWR_PHYS_BASE = 0x4C000000;
inline constexpr std::uint32_t PWM_PHYS_BASE = 0x51000000;
inline constexpr std::uint32_t IOP_PHYS_BASE = 0x56000000;
inline constexpr std::uint32_t ADC_PHYS_BASE = 0x58000000;
inline constexpr std::uint32_t SPI_PHYS_BASE = 0x59000000;
inline constexpr std::uint32_t SDRAM_PHYS_BASE = 0x30000000;
inline constexpr std::uint32_t SDRAM_SIZE = 64u << 20;

// --- the kernel's fixed uncached views (virtual addresses) -------------------
inline constexpr std::uint32_t INTR_BASE = 0xB0A00000;
inline constexpr std::uint32_t DMA_BASE = 0xB0B00000;
inline constexpr std::uint32_t CLKPWR_BASE = 0xB0C00000;
inline constexpr std::uint32_t PWM_BASE = 0xB1100000;
inline constexpr std::uint32_t IOP_BASE = 0xB1600000;
inline constexpr std::uint32_t ADC_BASE = 0xB1800000;
inline constexpr std::uint32_t SPI_BASE = 0xB1900000;
inline constexpr std::uint32_t SDRAM_UNCACHED_BASE = 0xAC000000;  // view of SDRAM_PHYS_BASE

// --- system interrupt identifiers of this board ------------------------------
inline constexpr std::uint32_t SYSINTR_ADC = 18;     // ADC conversion done
inline constexpr std::uint32_t SYSINTR_TIMER0 = 37;  // PWM timer 0
inline constexpr std::uint32_t SYSINTR_TIMER1 = 38;  // PWM timer 1
inline constexpr std::uint32_t SYSINTR_TIMER2 = 39;  // PWM timer 2

// --- interrupt controller ----------------------------------------------------
struct INTreg {
  Reg32 rSRCPND;     // 0x00 source pending (write 1 to clear)
  Reg32 rINTMOD;     // 0x04 IRQ/FIQ mode
  Reg32 rINTMSK;     // 0x08 mask (1 = masked)
  Reg32 rPRIORITY;   // 0x0C arbiter priority
  Reg32 rINTPND;     // 0x10 pending to the CPU (write 1 to clear)
  Reg32 rINTOFFSET;  // 0x14 number of the pending source
  Reg32 rSUBSRCPND;  // 0x18 sub-source pending (write 1 to clear)
  Reg32 rINTSUBMSK;  // 0x1C sub-source mask
};
// Interrupt sources (bit numbers of SRCPND / INTMSK).
inline constexpr unsigned INT_TIMER0 = 10;
inline constexpr unsigned INT_TIMER1 = 11;
inline constexpr unsigned INT_TIMER2 = 12;
inline constexpr unsigned INT_DMA1 = 18;
inline constexpr unsigned INT_SPI0 = 22;
inline constexpr unsigned INT_ADC = 31;
// Sub-sources (bit numbers of SUBSRCPND / INTSUBMSK).
inline constexpr unsigned SUBINT_TC = 9;
inline constexpr unsigned SUBINT_ADC = 10;
// PRIORITY: ARB_SEL6, arbitration order of arbiter 6 (the timers' group).
inline constexpr std::uint32_t PRIORITY_ARB_SEL6_SHIFT = 19;
inline constexpr std::uint32_t PRIORITY_ARB_SEL6_MASK = 3u << 19;

// --- DMA (channel n at 0x40 * n) ---------------------------------------------
struct DMAchannel {
  Reg32 rDISRC;      // +0x00 initial source
  Reg32 rDISRCC;     // +0x04 source control
  Reg32 rDIDST;      // +0x08 initial destination
  Reg32 rDIDSTC;     // +0x0C destination control
  Reg32 rDCON;       // +0x10 control
  Reg32 rDSTAT;      // +0x14 status and current count
  Reg32 rDCSRC;      // +0x18 current source
  Reg32 rDCDST;      // +0x1C current destination
  Reg32 rDMASKTRIG;  // +0x20 mask / trigger
  Reg32 reserved[7];
};
struct DMAreg {
  DMAchannel ch[4];
};
// DISRCC / DIDSTC
inline constexpr std::uint32_t DMA_LOC_APB = 1u << 1;  // on the peripheral bus
inline constexpr std::uint32_t DMA_INC_FIXED = 1u << 0;
// DCON
inline constexpr std::uint32_t DCON_DMD_HS = 1u << 31;  // handshake mode
inline constexpr std::uint32_t DCON_SYNC = 1u << 30;
inline constexpr std::uint32_t DCON_INT = 1u << 29;        // interrupt at terminal count
inline constexpr std::uint32_t DCON_TSZ_BURST = 1u << 28;  // burst of 4 (else unit)
inline constexpr std::uint32_t DCON_SERVMODE = 1u << 27;   // whole service (else single)
inline constexpr std::uint32_t DCON_HWSRCSEL_SHIFT = 24;   // 3 bits
inline constexpr std::uint32_t DCON_HWSRCSEL_MASK = 7u << 24;
inline constexpr std::uint32_t DCON_HWSRC1_SPI0 = 3;        // channel 1: SPI0
inline constexpr std::uint32_t DCON_SWHW_SEL = 1u << 23;    // hardware request
inline constexpr std::uint32_t DCON_RELOAD_OFF = 1u << 22;  // channel off at terminal count
inline constexpr std::uint32_t DCON_DSZ_SHIFT = 20;         // 0 byte, 1 half word, 2 word
inline constexpr std::uint32_t DCON_DSZ_MASK = 3u << 20;
inline constexpr std::uint32_t DCON_TC_MASK = 0x000FFFFF;
// DSTAT
inline constexpr std::uint32_t DSTAT_BUSY = 1u << 20;
inline constexpr std::uint32_t DSTAT_TC_MASK = 0x000FFFFF;
// DMASKTRIG
inline constexpr std::uint32_t DMASKTRIG_STOP = 1u << 2;
inline constexpr std::uint32_t DMASKTRIG_ON = 1u << 1;
inline constexpr std::uint32_t DMASKTRIG_SW_TRIG = 1u << 0;

// --- clock and power management ----------------------------------------------
struct CLKPWRreg {
  Reg32 rLOCKTIME;  // 0x00
  Reg32 rMPLLCON;   // 0x04
  Reg32 rUPLLCON;   // 0x08
  Reg32 rCLKCON;    // 0x0C clock gates
  Reg32 rCLKSLOW;   // 0x10
  Reg32 rCLKDIVN;   // 0x14
};
inline constexpr std::uint32_t CLKCON_PWMTIMER = 1u << 8;
inline constexpr std::uint32_t CLKCON_GPIO = 1u << 13;
inline constexpr std::uint32_t CLKCON_ADC = 1u << 15;
inline constexpr std::uint32_t CLKCON_SPI = 1u << 18;

// --- PWM timers ----------------------------------------------------------------
struct PWMreg {
  Reg32 rTCFG0;   // 0x00 prescalers 0 (timers 0, 1) and 1 (timers 2-4), dead zone
  Reg32 rTCFG1;   // 0x04 dividers (4 bits per timer), DMA mode
  Reg32 rTCON;    // 0x08 control
  Reg32 rTCNTB0;  // 0x0C
  Reg32 rTCMPB0;  // 0x10
  Reg32 rTCNTO0;  // 0x14
  Reg32 rTCNTB1;  // 0x18
  Reg32 rTCMPB1;  // 0x1C
  Reg32 rTCNTO1;  // 0x20
  Reg32 rTCNTB2;  // 0x24
  Reg32 rTCMPB2;  // 0x28
  Reg32 rTCNTO2;  // 0x2C
  Reg32 rTCNTB3;  // 0x30
  Reg32 rTCMPB3;  // 0x34
  Reg32 rTCNTO3;  // 0x38
  Reg32 rTCNTB4;  // 0x3C
  Reg32 rTCNTO4;  // 0x40
};
inline constexpr std::uint32_t TCFG0_PRESCALER0_MASK = 0x000000FF;
inline constexpr std::uint32_t TCFG0_PRESCALER1_SHIFT = 8;
inline constexpr std::uint32_t TCFG0_PRESCALER1_MASK = 0x0000FF00;
// TCFG1: MUXn at bits 4n..4n+3; 0 = 1/2, 1 = 1/4, 2 = 1/8, 3 = 1/16, 4.. = external clock.
inline constexpr std::uint32_t TCFG1_MUX_MASK(unsigned timer) { return 0xFu << (4 * timer); }
// TCON: timer 0 at bits 0-4, timer n (1..3) at bits 4n+4 .. 4n+7.
inline constexpr unsigned TCON_SHIFT(unsigned timer) { return timer == 0 ? 0 : 4 * timer + 4; }
inline constexpr std::uint32_t TCON_START(unsigned timer) { return 1u << TCON_SHIFT(timer); }
inline constexpr std::uint32_t TCON_MANUAL_UPDATE(unsigned timer) { return 2u << TCON_SHIFT(timer); }
inline constexpr std::uint32_t TCON_INVERTER(unsigned timer) { return 4u << TCON_SHIFT(timer); }
inline constexpr std::uint32_t TCON_AUTO_RELOAD(unsigned timer) { return 8u << TCON_SHIFT(timer); }
inline constexpr std::uint32_t TCON_DEAD_ZONE = 1u << 4;

// --- I/O ports -------------------------------------------------------------------
struct IOPreg {
  Reg32 rGPACON;  // 0x00
  Reg32 rGPADAT;  // 0x04
  Reg32 rPAD1[2];
  Reg32 rGPBCON;  // 0x10
  Reg32 rGPBDAT;
  Reg32 rGPBUP;
  Reg32 rPAD2;
  Reg32 rGPCCON;  // 0x20
  Reg32 rGPCDAT;
  Reg32 rGPCUP;
  Reg32 rPAD3;
  Reg32 rGPDCON;  // 0x30
  Reg32 rGPDDAT;  // 0x34
  Reg32 rGPDUP;   // 0x38
  Reg32 rPAD4;
  Reg32 rGPECON;  // 0x40
  Reg32 rGPEDAT;  // 0x44
  Reg32 rGPEUP;   // 0x48
  Reg32 rPAD5;
  Reg32 rGPFCON;  // 0x50
  Reg32 rGPFDAT;
  Reg32 rGPFUP;
  Reg32 rPAD6;
  Reg32 rGPGCON;  // 0x60
  Reg32 rGPGDAT;  // 0x64
  Reg32 rGPGUP;   // 0x68
  Reg32 rPAD7;
  Reg32 rGPHCON;  // 0x70
  Reg32 rGPHDAT;  // 0x74
  Reg32 rGPHUP;   // 0x78
  Reg32 rPAD8;
  Reg32 rMISCCR;  // 0x80
  Reg32 rDCLKCON;
  Reg32 rEXTINT0;
  Reg32 rEXTINT1;
  Reg32 rEXTINT2;
  Reg32 rEINTFLT0;
  Reg32 rEINTFLT1;
  Reg32 rEINTFLT2;
  Reg32 rEINTFLT3;
  Reg32 rEINTMASK;
  Reg32 rEINTPEND;
  Reg32 rGSTATUS0;
  Reg32 rGSTATUS1;
  Reg32 rGSTATUS2;
  Reg32 rGSTATUS3;
  Reg32 rGSTATUS4;  // 0xBC
};
static_assert(sizeof(IOPreg) == 0xC0);
// GPxCON of ports B-H: two bits per line; 00 input, 01 output, 10/11 function.
inline constexpr std::uint32_t GPCON_MASK(unsigned line) { return 3u << (2 * line); }
inline constexpr std::uint32_t GPCON_INPUT(unsigned line) { return 0u << (2 * line); }
inline constexpr std::uint32_t GPCON_OUTPUT(unsigned line) { return 1u << (2 * line); }
inline constexpr std::uint32_t GPCON_FUNCTION(unsigned line) { return 2u << (2 * line); }
// GPACON: one bit per line; 0 output, 1 function.

// --- ADC ---------------------------------------------------------------------------
struct ADCreg {
  Reg32 rADCCON;   // 0x00
  Reg32 rADCTSC;   // 0x04
  Reg32 rADCDLY;   // 0x08
  Reg32 rADCDAT0;  // 0x0C
  Reg32 rADCDAT1;  // 0x10
};
inline constexpr std::uint32_t ADCCON_ECFLG = 1u << 15;  // conversion ended (read only)
inline constexpr std::uint32_t ADCCON_PRSCEN = 1u << 14;
inline constexpr std::uint32_t ADCCON_PRSCVL_SHIFT = 6;
inline constexpr std::uint32_t ADCCON_PRSCVL_MASK = 0xFFu << 6;
inline constexpr std::uint32_t ADCCON_SEL_MUX_SHIFT = 3;
inline constexpr std::uint32_t ADCCON_SEL_MUX_MASK = 7u << 3;
inline constexpr std::uint32_t ADCCON_STDBM = 1u << 2;
inline constexpr std::uint32_t ADCCON_READ_START = 1u << 1;
inline constexpr std::uint32_t ADCCON_ENABLE_START = 1u << 0;
inline constexpr std::uint32_t ADCDAT_DATA_MASK = 0x3FF;

// --- SPI -----------------------------------------------------------------------------
struct SSPreg {
  Reg32 rSPCON0;   // 0x00
  Reg32 rSPSTA0;   // 0x04
  Reg32 rSPPIN0;   // 0x08
  Reg32 rSPPRE0;   // 0x0C
  Reg32 rSPTDAT0;  // 0x10
  Reg32 rSPRDAT0;  // 0x14
  Reg32 rPAD[2];
  Reg32 rSPCON1;   // 0x20
  Reg32 rSPSTA1;   // 0x24
  Reg32 rSPPIN1;   // 0x28
  Reg32 rSPPRE1;   // 0x2C
  Reg32 rSPTDAT1;  // 0x30
  Reg32 rSPRDAT1;  // 0x34
};
inline constexpr std::uint32_t SPCON_SMOD_MASK = 3u << 5;
inline constexpr std::uint32_t SPCON_SMOD_POLL = 0u << 5;
inline constexpr std::uint32_t SPCON_SMOD_INT = 1u << 5;
inline constexpr std::uint32_t SPCON_SMOD_DMA = 2u << 5;
inline constexpr std::uint32_t SPCON_ENSCK = 1u << 4;
inline constexpr std::uint32_t SPCON_MSTR = 1u << 3;
inline constexpr std::uint32_t SPCON_CPOL = 1u << 2;
inline constexpr std::uint32_t SPCON_CPHA = 1u << 1;
inline constexpr std::uint32_t SPCON_TAGD = 1u << 0;
inline constexpr std::uint32_t SPSTA_DCOL = 1u << 2;
inline constexpr std::uint32_t SPSTA_MULF = 1u << 1;
inline constexpr std::uint32_t SPSTA_REDY = 1u << 0;

// The host view of one of the kernel's fixed uncached mappings (INTR_BASE,
// DMA_BASE, …, SDRAM_UNCACHED_BASE + offset). Returns nullptr, after a debug
// message, for an address outside the fixed mappings.
void* FixedMapping(std::uint32_t virtualAddress);
template <class T>
volatile T* FixedView(std::uint32_t virtualAddress) {
  return static_cast<volatile T*>(FixedMapping(virtualAddress));
}

}  // namespace ce
