/*
 * Drives the motor, print head, output lines and analogue inputs through memory-mapped registers.
 * Start must run first, because the other register methods use the pointers it maps. For each
 * line, StartHeadTransfer points DMA channel 1 at a queue slot in the head buffer and SPI0
 * requests the bytes, while timer 0 paces the motor steps and timer 1 the burn. After start-up,
 * changes to port D's data and to the timer control register hold sharedRegs_, since the motor,
 * tune and output calls alter different bits of the same words.
 */
#include "drivers/realtime/engine_hardware.h"

#include "drivers/realtime/debug_output.h"
#include "drivers/realtime/engine_tables.h"
#include "drivers/realtime/rtt_interface.h"
#include "platform/soc/virtual_memory.h"

namespace realtime {

namespace {

// Timer control bits of timers 0, 1, 2.
constexpr std::uint32_t kTimer0Start = 1u << 0;
constexpr std::uint32_t kTimer0Update = 1u << 1;
constexpr std::uint32_t kTimer0Reload = 1u << 3;
constexpr std::uint32_t kTimer1Start = 1u << 8;
constexpr std::uint32_t kTimer1Update = 1u << 9;
// Covers start, update, inverter and auto-reload; clearing it leaves timer 1 stopped and one-shot.
constexpr std::uint32_t kTimer1Field = 0xFu << 8;
constexpr std::uint32_t kTimer2Start = 1u << 12;
constexpr std::uint32_t kTimer2Update = 1u << 13;
constexpr std::uint32_t kTimer2Reload = 1u << 15;
constexpr std::uint32_t kTimer2Field = 0xFu << 12;

// Timers 0 and 1 count PCLK / 25 / 2.
constexpr std::uint32_t kPrescaler0 = 0x18;

// SPI0 control words.
constexpr std::uint32_t kSpiIdle = 0x18;  // master, clock on, polling
constexpr std::uint32_t kSpiDma = 0x58;   // master, clock on, DMA requests

// DMA channel 1 feeds SPTDAT0 one byte per request, 72 bytes per line.
constexpr std::uint32_t kSpiTxData = 0x59000010;
// The low 20 bits are the transfer count: 0x48 is 72, the bytes of one line.
constexpr std::uint32_t kHeadDmaControl = 0xA3C00048;
constexpr std::uint32_t kDmaOn = 1u << 1;

}  // namespace

EngineHardware::~EngineHardware() { Release(); }

void EngineHardware::Start() {
  pwm_ = ce::FixedView<ce::PWMreg>(ce::PWM_BASE);
  intr_ = ce::FixedView<ce::INTreg>(ce::INTR_BASE);
  iop_ = ce::FixedView<ce::IOPreg>(ce::IOP_BASE);
  adc_ = ce::FixedView<ce::ADCreg>(ce::ADC_BASE);
  spi_ = ce::FixedView<ce::SSPreg>(ce::SPI_BASE);
  clkpwr_ = ce::FixedView<ce::CLKPWRreg>(ce::CLKPWR_BASE);
  dma_ = ce::FixedView<ce::DMAreg>(ce::DMA_BASE);
  MapPortView();
  // Without the timer and port views nothing is programmed, and HeadBuffer() stays nullptr.
  if (!Mapped()) return;

  // Port D all outputs: engine idle, cutter at rest, pulse line high, D8-D10
  // high; port E lines 0-7 inputs with their pull-ups on.
  iop_->rGPDCON = 0x55555555;
  iop_->rGPDDAT = 0x0FF0;
  iop_->rGPECON &= ~0xFFFFu;
  iop_->rGPEUP &= ~0xFFu;

  MapHeadBuffer();
  ProgramHeadPath();
}

void EngineHardware::MapPortView() {
  // This only reserves an address range; VirtualCopy then binds it to the registers. If that
  // fails, the range is released and portView_ is nullptr again, so Release skips it.
  portView_ = ce::VirtualAlloc(nullptr, sizeof(ce::IOPreg), ce::MEM_RESERVE, ce::PAGE_NOACCESS);
  if (portView_ == nullptr) {
    DebugPrint("ERROR: %s line %d: ", __FILE__, __LINE__);
    DebugPrint("For IOPregs : VirtualAlloc failed!\r\n");
    return;
  }
  if (!ce::VirtualCopy(portView_, reinterpret_cast<void*>(std::uintptr_t{ce::IOP_BASE}), sizeof(ce::IOPreg),
                       ce::PAGE_READWRITE | ce::PAGE_NOCACHE)) {
    DebugPrint("ERROR: %s line %d: ", __FILE__, __LINE__);
    DebugPrint("For IOPregs: VirtualCopy failed!\r\n");
    ce::VirtualFree(portView_, 0, ce::MEM_RELEASE);
    portView_ = nullptr;
  }
}

void EngineHardware::MapHeadBuffer() {
  headView_ = ce::VirtualAlloc(nullptr, kHeadBufferSize, ce::MEM_RESERVE, ce::PAGE_NOACCESS);
  if (headView_ == nullptr) {
    DebugPrint("Unable to allocate memory for SPI DMA buffers!\r\n");
    return;
  }
  // With PAGE_PHYSICAL the source is a physical address divided by 256, hence the shift:
  // 0x30020000 is passed as 0x300200. The view is uncached so that the DMA, which reads memory
  // directly, sees what the CPU wrote.
  if (!ce::VirtualCopy(headView_, reinterpret_cast<void*>(std::uintptr_t{kHeadBufferPhys >> 8}),
                       kHeadBufferSize, ce::PAGE_READWRITE | ce::PAGE_NOCACHE | ce::PAGE_PHYSICAL)) {
    DebugPrint("VirtualCopy() failed when binding SPI DMA buffers.\r\n");
    ce::VirtualFree(headView_, 0, ce::MEM_RELEASE);
    headView_ = nullptr;
    return;
  }
  // Set last, so HeadBuffer() remains nullptr if either the reservation or the binding fails.
  headBuffer_ = static_cast<std::uint8_t*>(headView_);
}

void EngineHardware::ProgramHeadPath() {
  // The timers' arbiter: ARB_SEL6 = 01.
  intr_->rPRIORITY = (intr_->rPRIORITY & ~ce::PRIORITY_ARB_SEL6_MASK) | (1u << ce::PRIORITY_ARB_SEL6_SHIFT);

  // H9 output, pulsed high while SPI0 is set up; G2 output; E11-E13 to SPI0.
  iop_->rGPHCON &= ~((1u << 18) | (1u << 22));
  iop_->rGPHCON |= 1u << 18;
  iop_->rGPHDAT |= 1u << 9;
  // The SPI block needs its clock before its registers are accessed, so this precedes the first
  // write to rSPCON0.
  clkpwr_->rCLKCON |= ce::CLKCON_SPI;
  spi_->rSPCON0 |= ce::SPCON_ENSCK;
  iop_->rGPGCON = (iop_->rGPGCON & ~ce::GPCON_MASK(2)) | ce::GPCON_OUTPUT(2);
  iop_->rGPGUP &= 0xFFFB;
  iop_->rGPGDAT |= 0xFFFB;
  // 0x3800 is bits 11-13; a 1 switches the pull-up off on the three SPI pins.
  iop_->rGPEUP |= 0x3800;
  iop_->rGPECON = (iop_->rGPECON & ~(ce::GPCON_MASK(11) | ce::GPCON_MASK(12) | ce::GPCON_MASK(13))) |
                  ce::GPCON_FUNCTION(11) | ce::GPCON_FUNCTION(12) | ce::GPCON_FUNCTION(13);
  spi_->rSPCON0 = 0;
  spi_->rSPPIN0 = 2;
  spi_->rSPCON1 = 0;
  spi_->rSPCON0 = kSpiIdle;
  // The SPI clock is PCLK / 2 / (6 + 1), that is PCLK / 14.
  spi_->rSPPRE0 = 6;
  iop_->rGPACON &= ~(1u << 12);
  iop_->rGPADAT &= ~(1u << 12);
  iop_->rGPHDAT &= ~(1u << 9);

  // DMA channel 1: from the head buffer (system bus, incrementing) to
  // SPTDAT0 (peripheral bus, fixed), one byte per SPI request.
  volatile ce::DMAchannel& ch = dma_->ch[1];
  ch.rDISRC = kHeadBufferPhys;
  ch.rDISRCC &= ~3u;
  ch.rDIDST = kSpiTxData;
  ch.rDIDSTC |= ce::DMA_LOC_APB | ce::DMA_INC_FIXED;
  ch.rDCON = kHeadDmaControl;
}

// Clearing the pointers lets the destructor follow an explicit Release without freeing a view
// twice. The register pointers stay set, so Mapped() does not change.
void EngineHardware::Release() {
  if (headView_ != nullptr) ce::VirtualFree(headView_, 0, ce::MEM_RELEASE);
  if (portView_ != nullptr) ce::VirtualFree(portView_, 0, ce::MEM_RELEASE);
  headView_ = portView_ = nullptr;
  headBuffer_ = nullptr;
}

void EngineHardware::StartHeadTransfer(std::uint8_t slot) {
  volatile ce::DMAchannel& ch = dma_->ch[1];
  // The channel is off while its source address changes. It is switched on last, once SPI0 has
  // been reset and set to raise DMA requests.
  ch.rDMASKTRIG &= ~kDmaOn;
  spi_->rSPCON0 = 0;
  spi_->rSPCON0 = kSpiIdle;
  // The source starts one byte past the slot's offset: slot 2 gives the buffer base + 1 + 2 *
  // sizeof(RTT_SLOT).
  ch.rDISRC = kHeadBufferPhys + 1 + std::uint32_t{sizeof(RTT_SLOT)} * slot;
  spi_->rSPCON0 = kSpiDma;
  ch.rDMASKTRIG |= kDmaOn;
}

void EngineHardware::StartMotor() {
  std::lock_guard lock(sharedRegs_);
  // Timer 0: the motor step, auto-reload, first step from rest.
  pwm_->rTCFG0 = (pwm_->rTCFG0 & 0xFF00) | kPrescaler0;
  // Zero in bits 0-3 selects the divide-by-2 input for timer 0; the other timers' selections are
  // kept.
  pwm_->rTCFG1 &= 0x00FFFFF0;
  pwm_->rTCON &= ~0xFFu;
  pwm_->rTCON |= kTimer0Reload;
  pwm_->rTCNTB0 = kStandstillStep;
  pwm_->rTCMPB0 = 0;
  // The manual update loads the count and compare values into the stopped timer. It has to be
  // cleared again before the start bit is set.
  pwm_->rTCON |= kTimer0Update;
  // 0xF7 leaves out bit 3, so auto-reload survives while the update bit is cleared.
  pwm_->rTCON &= ~0xF7u;
  pwm_->rTCON |= kTimer0Start;
  // Timer 1: the burn time, one-shot.
  pwm_->rTCFG1 &= 0x00FFFF0F;
  pwm_->rTCON &= ~kTimer1Field;
  pwm_->rTCNTB1 = kStandstillBurn;
  pwm_->rTCMPB1 = 0;
  pwm_->rTCON |= kTimer1Update;
  // Drops the update bit and keeps auto-reload off, so the timer stops after a single burn.
  pwm_->rTCON &= ~kTimer1Field;
  pwm_->rTCON |= kTimer1Start;
}

// These are whole-register writes with no read-modify-write that another thread could undo, so no
// lock is taken.
void EngineHardware::SetStep(std::uint32_t stepCounts, std::uint32_t burnCounts) {
  pwm_->rTCNTB0 = stepCounts;
  pwm_->rTCNTB1 = burnCounts;
}

void EngineHardware::StopMotor() {
  // The DMA stops before SPI0 is reset. Neither register belongs to the shared group, so the lock
  // is taken only afterwards.
  dma_->ch[1].rDMASKTRIG &= ~kDmaOn;
  spi_->rSPCON0 = 0;
  spi_->rSPCON0 = kSpiIdle;
  std::lock_guard lock(sharedRegs_);
  // Timer 1 is left alone: it is one-shot, so a burn in progress ends by itself.
  pwm_->rTCON &= ~(kTimer0Start | kTimer0Reload);
  iop_->rGPDDAT |= kLinesEngineIdle;
}

void EngineHardware::StartTuneTimer(std::uint32_t period) {
  std::lock_guard lock(sharedRegs_);
  pwm_->rTCFG1 &= 0x00FFF0FF;
  pwm_->rTCON &= ~kTimer2Field;
  pwm_->rTCON |= kTimer2Reload;
  pwm_->rTCNTB2 = period;
  pwm_->rTCMPB2 = 0;
  pwm_->rTCON |= kTimer2Update;
  // Clears start, update and the inverter (bit 14) but keeps auto-reload, so the timer interrupts
  // once per period until StopTuneTimer.
  pwm_->rTCON &= ~(kTimer2Start | kTimer2Update | (1u << 14));
  pwm_->rTCON |= kTimer2Start;
}

// The count register is buffered: the running period finishes at its old length and the new one
// applies from the next reload.
void EngineHardware::SetTunePeriod(std::uint32_t period) { pwm_->rTCNTB2 = period; }

void EngineHardware::StopTuneTimer() {
  std::lock_guard lock(sharedRegs_);
  pwm_->rTCON &= ~(kTimer2Start | kTimer2Reload);
}

void EngineHardware::ModifyPortD(std::uint32_t clear, std::uint32_t set) {
  std::lock_guard lock(sharedRegs_);
  // A line named in both masks ends high, because `set` is applied after `clear`.
  iop_->rGPDDAT = (iop_->rGPDDAT & ~clear) | set;
}

void EngineHardware::TogglePortD(std::uint32_t lines) {
  std::lock_guard lock(sharedRegs_);
  iop_->rGPDDAT ^= lines;
}

std::uint32_t EngineHardware::PortD() const { return iop_->rGPDDAT; }

void EngineHardware::ApplyIndicators(std::uint8_t operation, std::uint8_t value) {
  std::lock_guard lock(sharedRegs_);
  const std::uint32_t data = iop_->rGPDDAT;
  // Works on D13:D12 as a value 0..3. With data 0x1FF0 this is 1; RTT_OUTPUTS_SET with value 2
  // makes it 3, and 0x3FF0 is written.
  const std::uint8_t now = (data & kLinesIndicators) >> kIndicatorShift;
  const std::uint8_t next = ApplyOutputOperation(now, operation, value);
  if (next != now) iop_->rGPDDAT = (data & ~kLinesIndicators) | (std::uint32_t{next} << kIndicatorShift);
}

std::uint32_t EngineHardware::PortE() const { return iop_->rGPEDAT; }

void EngineHardware::StartAdc() {
  // Prescaler on at 255, channel 0, normal conversion.
  adc_->rADCCON = 0x7FC0;
  adc_->rADCTSC = 0;
  adc_->rADCDLY = 1;
  adc_->rADCCON |= ce::ADCCON_ENABLE_START;
}

// Expects a finished conversion. The channel is read before the next one is selected, and
// selecting does not start a conversion, so the reading still belongs to the old channel;
// StartConversion has to follow. After channel 0 from StartAdc the order is 1, 2, 1, 2.
EngineHardware::Conversion EngineHardware::TakeConversion() {
  const std::uint32_t control = adc_->rADCCON;
  const std::uint32_t channel = (control & ce::ADCCON_SEL_MUX_MASK) >> ce::ADCCON_SEL_MUX_SHIFT;
  // The two analogue inputs are converted in turn.
  const std::uint32_t next = channel == 1 ? 2 : 1;
  adc_->rADCCON = (control & ~ce::ADCCON_SEL_MUX_MASK) | (next << ce::ADCCON_SEL_MUX_SHIFT);
  return {channel, static_cast<std::uint16_t>(adc_->rADCDAT0 & ce::ADCDAT_DATA_MASK)};
}

void EngineHardware::StartConversion() { adc_->rADCCON |= ce::ADCCON_ENABLE_START; }

}  // namespace realtime
