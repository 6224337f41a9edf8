/*
 * Sends bytes through SPI channel 0 on the manual clock, by DMA channel 1 and by polled writes,
 * and checks the bytes, their times and the status bits. The fixture fills three 73-byte slots in
 * SDRAM and programs the channel. Each transfer test then starts a slot and steps time, since no
 * byte leaves before its deadline is reached.
 */
#include <gtest/gtest.h>

#include "platform/soc/physical_memory.h"
#include "platform/soc/soc_test_support.h"

namespace ce::soc::testing {
namespace {

constexpr std::uint32_t kSpcon0 = SPI_PHYS_BASE + 0x00;
constexpr std::uint32_t kSpsta0 = SPI_PHYS_BASE + 0x04;
constexpr std::uint32_t kSppre0 = SPI_PHYS_BASE + 0x0C;
constexpr std::uint32_t kSptdat0 = SPI_PHYS_BASE + 0x10;
constexpr std::uint32_t kDisrc1 = DMA_PHYS_BASE + 0x40;
constexpr std::uint32_t kDisrcc1 = DMA_PHYS_BASE + 0x44;
constexpr std::uint32_t kDidst1 = DMA_PHYS_BASE + 0x48;
constexpr std::uint32_t kDidstc1 = DMA_PHYS_BASE + 0x4C;
constexpr std::uint32_t kDcon1 = DMA_PHYS_BASE + 0x50;
constexpr std::uint32_t kDstat1 = DMA_PHYS_BASE + 0x54;
constexpr std::uint32_t kDmasktrig1 = DMA_PHYS_BASE + 0x60;
constexpr std::uint32_t kBuffer = 0x30020000;
// 8 bits of 2 * (6 + 1) = 14 PCLK cycles at 20 ns each give 2240 ns, the same value
// Spi::byteTime() computes.
constexpr SimTime kByteNs = 8 * 2 * 7 * 20;  // SPPRE0 = 6 at 50 MHz

class SpiDmaTest : public SocTest {
 protected:
  void SetUp() override {
    std::uint8_t* ram = PhysicalMemory::instance().bytes();
    ASSERT_NE(ram, nullptr);
    slots_ = ram + (kBuffer - SDRAM_PHYS_BASE);
    // The values tell slot and position apart; they wrap at 256, so the last byte of slot 2 is 272
    // - 256 = 16.
    for (unsigned slot = 0; slot < 3; ++slot)
      for (unsigned i = 0; i < 73; ++i) slots_[73 * slot + i] = std::uint8_t(slot * 100 + i);
    write(kSpcon0, 0);
    write(kSppre0, 6);
    write(kSpcon0, 0x18);
    write(kDisrc1, kBuffer);
    write(kDisrcc1, 0);
    write(kDidst1, SPI_PHYS_BASE + 0x10);
    write(kDidstc1, 3);
    write(kDcon1, 0xA3C00048);
  }
  // The engine's head transfer of one slot.
  void startHeadTransfer(unsigned slot) {
    write(kDmasktrig1, read(kDmasktrig1) & ~DMASKTRIG_ON);
    // Clearing the clock and master bits cancels a byte still on the wire and sets REDY again, so
    // the restarted transfer begins with its own first byte.
    write(kSpcon0, 0);
    write(kSpcon0, 0x18);
    // Skips the slot's first byte: slot 1 starts at offset 74, whose value is 101.
    write(kDisrc1, kBuffer + 1 + 73 * slot);
    write(kSpcon0, 0x58);
    write(kDmasktrig1, read(kDmasktrig1) | DMASKTRIG_ON);
  }
  std::uint8_t* slots_ = nullptr;
};

TEST_F(SpiDmaTest, HeadTransferShiftsTheSlotsDotBytesOutInOrder) {
  startHeadTransfer(1);
  EXPECT_EQ(read(kDstat1) & DSTAT_BUSY, DSTAT_BUSY);
  step(72 * kByteNs - 1);
  EXPECT_EQ(recorder_.spiBytes.size(), 71u);
  step(1);
  ASSERT_EQ(recorder_.spiBytes.size(), 72u);
  for (unsigned i = 0; i < 72; ++i) EXPECT_EQ(recorder_.spiBytes[i], std::uint8_t(100 + 1 + i)) << i;
  EXPECT_EQ(recorder_.spiTimes[0], kByteNs);
  EXPECT_EQ(read(kDstat1), 0u);
  EXPECT_EQ(read(kDmasktrig1) & DMASKTRIG_ON, 0u);  // channel off at terminal count
  EXPECT_EQ(read(INTR_PHYS_BASE) & (1u << INT_DMA1), 1u << INT_DMA1);
  EXPECT_EQ(recorder_.dmaStarts.size(), 1u);
  step(1 * kMs);
  EXPECT_EQ(recorder_.spiBytes.size(), 72u);
}

TEST_F(SpiDmaTest, RestartingATransferAbandonsTheByteOnTheWire) {
  startHeadTransfer(0);
  // Stops halfway through the eleventh byte, which must never arrive: 10 bytes of slot 0 and 72 of
  // slot 2 make 82.
  step(10 * kByteNs + kByteNs / 2);
  EXPECT_EQ(recorder_.spiBytes.size(), 10u);
  startHeadTransfer(2);
  step(100 * kByteNs);
  ASSERT_EQ(recorder_.spiBytes.size(), 82u);
  EXPECT_EQ(recorder_.spiBytes[9], std::uint8_t(1 + 9));
  EXPECT_EQ(recorder_.spiBytes[10], std::uint8_t(200 + 1));
  EXPECT_EQ(recorder_.spiBytes[81], std::uint8_t(200 + 72));
}

TEST_F(SpiDmaTest, PolledByteAndCollision) {
  write(kSptdat0, 0xA5);
  EXPECT_EQ(read(kSpsta0) & SPSTA_REDY, 0u);
  write(kSptdat0, 0x5A);  // while busy: collision, dropped
  EXPECT_EQ(read(kSpsta0) & SPSTA_DCOL, SPSTA_DCOL);
  EXPECT_EQ(read(kSpsta0) & SPSTA_DCOL, 0u);  // cleared by the read
  step(kByteNs);
  EXPECT_EQ(read(kSpsta0) & SPSTA_REDY, SPSTA_REDY);
  ASSERT_EQ(recorder_.spiBytes.size(), 1u);
  EXPECT_EQ(recorder_.spiBytes[0], 0xA5);
}

TEST_F(SpiDmaTest, OtherChannelsAreGuestErrors) {
  write(DMA_PHYS_BASE + 0x00, kBuffer);
  EXPECT_EQ(read(DMA_PHYS_BASE + 0x00), 0u);
  EXPECT_TRUE(guestErrorMentions("channels 0, 2 and 3"));
}

}  // namespace
}  // namespace ce::soc::testing
