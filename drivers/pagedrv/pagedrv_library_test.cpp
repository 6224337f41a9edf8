// libPAGEDRV.so behind a printer drawing context, writing through the
// printer-port library to an "LPT1:" that is the port driver on a recording
// engine: pages and escapes as the spooler sends them, checked at the
// engine's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "drivers/parshim/port_stream_device.h"
#include "drivers/parshim/recording_engine.h"
#include "platform/devmgr/devmgr.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/printer_context.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/prnport/port_protocol.h"
#include "platform/prnport/prnport.h"

namespace pagedrv {
namespace {

using parshim::RecordingEngine;

// Header and colour table lie back to back, so a pointer to this struct can be passed as a
// BITMAPINFO. The colour table stays zero; the tests set and check pixel bits only.
struct PageMemory {
  ce::BITMAPINFOHEADER header{};
  ce::RGBQUAD colours[256]{};
};

class PagedrvLibraryTest : public ::testing::Test {
 protected:
  // The device is registered and the server started before CreateDC, which needs both to reach
  // "LPT1:" and returns null when no device is there. The ASSERTs stop a test before it can use a
  // null context.
  void SetUp() override {
    ce::host::SetPrinterDriverFolder(PLOVEN_BIN_DIR);
    ASSERT_TRUE(ce::host::RegisterDevice(u"LPT1:", std::make_shared<parshim::PortStreamDevice>(engine)));
    server = ce::host::PrinterPortServer::Start();
    ASSERT_NE(server, nullptr);
    dc = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
    ASSERT_NE(dc, nullptr);
    header.header.biSize = 40;
    header.header.biWidth = 576;
    header.header.biHeight = 1152;
    header.header.biPlanes = 1;
    header.header.biBitCount = 1;
    header.header.biSizeImage = 41472;
    // A row takes 576 / 8 = 72 bytes, so 1152 rows fill 82,944 bytes, two bands of 576 rows. A set
    // bit is white, so 0xFF makes every test start from a blank image.
    memory.assign(82944, 0xFF);
  }
  // Undoes SetUp backwards: the context goes while the server still runs, and the device goes
  // while the engine it refers to, a member of the fixture, still exists. A test that deletes its
  // context itself must leave dc null.
  void TearDown() override {
    if (dc != nullptr) ce::DeleteDC(dc);
    server.reset();
    ce::host::DeregisterAllDevices();
  }

  int Escape(int code, int inSize = 0, const void* in = nullptr, int outSize = 0, void* out = nullptr) {
    return ce::ExtEscape(dc, code, inSize, static_cast<const char*>(in), outSize, static_cast<char*>(out));
  }

  // Image row r of the spooler's page memory.
  std::uint8_t* Row(int r) { return memory.data() + (1151 - r) * 72; }

  // One band as the spooler prints it.
  void PrintBand(int len) {
    ASSERT_GT(ce::StartPage(dc), 0);
    // The image is stored bottom row first. The pointer skips the 41,472 bytes of the lower 576
    // rows, and the source y counts upwards from there. For len 3 it is 573, at byte 41,472 + 573
    // * 72 = 82,728, where Row(2) begins, so image rows 2, 1 and 0 are taken.
    ce::StretchDIBits(dc, 0, 0, 576, len, 0, 576 - len, 576, len, memory.data() + 41472,
                      reinterpret_cast<const ce::BITMAPINFO*>(&header), ce::DIB_RGB_COLORS, ce::SRCCOPY);
    Escape(SET_PAGE_LENGTH, 4, &len);
    ASSERT_GT(ce::EndPage(dc), 0);
    Escape(START_PRINT);
  }

  // Returns a copy made under the lock, so a test can walk through the slots without holding the
  // engine's mutex.
  std::vector<parshim::RTT_SLOT> Slots() {
    std::lock_guard lock(engine.mutex);
    return engine.slots;
  }

  ce::testing::TempDeviceRoot root;
  // Declared before the server, so it is destroyed after it.
  RecordingEngine engine;
  std::unique_ptr<ce::host::PrinterPortServer> server;
  ce::HDC dc = nullptr;
  PageMemory header;
  std::vector<std::uint8_t> memory;
};

// The width figures agree with each other: 576 dots at 203 per inch are 576 / 203 * 25.4, about 72
// mm, the HORZSIZE.
TEST_F(PagedrvLibraryTest, DeviceIsTheEmbeddedPrinter) {
  struct Case {
    int index;
    int value;
  };
  for (Case c :
       {Case{ce::TECHNOLOGY, 2}, Case{ce::HORZSIZE, 72}, Case{ce::VERTSIZE, 30}, Case{ce::HORZRES, 576},
        Case{ce::VERTRES, 576}, Case{ce::BITSPIXEL, 1}, Case{ce::NUMCOLORS, 2}, Case{ce::LOGPIXELSX, 203},
        Case{ce::LOGPIXELSY, 203}, Case{ce::PHYSICALWIDTH, 576}, Case{ce::PHYSICALOFFSETX, 0}}) {
    EXPECT_EQ(ce::GetDeviceCaps(dc, c.index), c.value) << c.index;
  }
  EXPECT_EQ(ce::GetDeviceCaps(dc, ce::RASTERCAPS) & 0x100, 0);
}

// The driver inverts each byte: 0x7F arrives as 0x80, 0x00 as 0xFF and 0xAA as 0x55. Marks in the
// first and the last byte of a row would show a line that is shifted or reversed.
TEST_F(PagedrvLibraryTest, BandReachesTheEngineWithOneMoreBlankLine) {
  ce::DOCINFOW doc{20, u"Печать теста", nullptr, nullptr, 0};
  ASSERT_GT(ce::StartDoc(dc, &doc), 0);
  Row(0)[0] = 0x7F;   // leftmost dot black
  Row(1)[71] = 0x00;  // the last 8 dots black
  Row(2)[10] = 0xAA;
  PrintBand(3);
  EXPECT_GT(ce::EndDoc(dc), 0);

  auto slots = Slots();
  ASSERT_EQ(slots.size(), 4u) << "lines 0 to 3: the band and one blank line";
  EXPECT_EQ(slots[0].payload[0], 0x80);
  EXPECT_EQ(slots[0].payload[1], 0x00);
  EXPECT_EQ(slots[1].payload[71], 0xFF);
  EXPECT_EQ(slots[2].payload[10], 0x55);
  EXPECT_TRUE(
      std::all_of(std::begin(slots[3].payload), std::end(slots[3].payload), [](auto b) { return b == 0; }));
  for (const auto& slot : slots) EXPECT_EQ(slot.kind, parshim::SLOT_LINE);
}

TEST_F(PagedrvLibraryTest, FullBandAndEmptyBand) {
  ASSERT_GT(ce::StartDoc(dc, nullptr), 0);
  // Draws a diagonal with one black dot in each row. Row 10 clears bit 0x20 of byte 1 and must
  // arrive with 0x20 there, so a lost or misplaced line shows at once.
  for (int r = 0; r < 576; ++r) Row(r)[r / 8] = static_cast<std::uint8_t>(~(0x80 >> (r % 8)));
  PrintBand(576);
  PrintBand(0);
  ce::EndDoc(dc);
  auto slots = Slots();
  ASSERT_EQ(slots.size(), 576u + 1u) << "a band of 0 rows still sends line 0";
  for (int r = 0; r < 576; ++r) {
    ASSERT_EQ(slots[r].payload[r / 8], 0x80 >> (r % 8)) << r;
  }
}

TEST_F(PagedrvLibraryTest, EngineCommandsKeepTheirPlaceBehindTheLines) {
  ASSERT_GT(ce::StartDoc(dc, nullptr), 0);
  ASSERT_GT(ce::StartPage(dc), 0);
  int len = 1;
  Escape(SET_PAGE_LENGTH, 4, &len);
  ASSERT_GT(ce::EndPage(dc), 0);
  Escape(CUT_MODE_2);
  std::uint8_t tune = 1;
  Escape(QUEUE_SOUND, 1, &tune);
  EXPECT_EQ(Escape(START_PRINT), 1);
  auto slots = Slots();
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[2].kind, parshim::SLOT_CUT);
  EXPECT_EQ(slots[2].payload[0], 1);
  EXPECT_EQ(slots[3].kind, parshim::SLOT_TUNE);
}

TEST_F(PagedrvLibraryTest, StatusAndSetupComeBackFromTheEngine) {
  engine.state[2] = STATUS_LID_CLOSED | STATUS_MENU_KEY;
  std::uint8_t status[8] = {};
  EXPECT_EQ(Escape(GET_STATUS, 0, nullptr, 8, status), 1);
  EXPECT_EQ(status[2], STATUS_LID_CLOSED | STATUS_MENU_KEY);

  // 0xE8, 0x03 is 1000 in little-endian order, the pulse time in milliseconds; byte 5 is the burn
  // index.
  engine.setup[0] = 0xE8;
  engine.setup[1] = 0x03;
  engine.setup[5] = 2;
  std::uint8_t setup[20];
  // The fill marks bytes the driver must leave alone: only 16 are asked for, so byte 16 must still
  // be 0xEE after the read.
  std::fill(std::begin(setup), std::end(setup), 0xEE);
  EXPECT_EQ(Escape(GET_SETUP, 0, nullptr, 16, setup), 1);
  EXPECT_EQ(setup[0], 0xE8);
  EXPECT_EQ(setup[5], 2);
  EXPECT_EQ(setup[16], 0xEE);
  setup[5] = 4;
  std::memset(setup + 16, 0, 4);
  EXPECT_EQ(Escape(SET_SETUP, 16, setup), 1);
  std::lock_guard lock(engine.mutex);
  ASSERT_EQ(engine.calls.back().code, parshim::IOCTL_RTT_SET_SETUP);
  // Byte 5 shows that the change arrived, byte 0 that a value read from the engine goes back to it
  // unaltered.
  EXPECT_EQ(engine.calls.back().in[5], 4);
  EXPECT_EQ(engine.calls.back().in[0], 0xE8);
}

// Neither a document nor START_PRINT is needed here. The checks count from the end of the call
// list, so earlier engine calls do not disturb them, and the last two must stand in the order of
// the escapes.
TEST_F(PagedrvLibraryTest, ImmediateCommandsReachTheEngineAtOnce) {
  std::uint8_t indicators[2] = {1, 3};
  EXPECT_EQ(Escape(SET_INDICATORS, 2, indicators), 1);
  std::uint8_t tune = 2;
  EXPECT_EQ(Escape(SOUND, 1, &tune), 1);
  std::lock_guard lock(engine.mutex);
  ASSERT_GE(engine.calls.size(), 2u);
  EXPECT_EQ(engine.calls[engine.calls.size() - 2].code, parshim::IOCTL_RTT_SET_OUTPUTS);
  EXPECT_EQ(engine.calls.back().code, parshim::IOCTL_RTT_PLAY_TUNE);
  EXPECT_EQ(engine.calls.back().in[0], 2);
}

TEST_F(PagedrvLibraryTest, UnknownEscapeAndDocumentOrder) {
  // Cleared first, so the error read below cannot be left over from an earlier call.
  ce::SetLastError(0);
  EXPECT_EQ(Escape(GET_STATUS + 1), 0);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_FUNCTION);
  EXPECT_EQ(ce::StartPage(dc), ce::SP_ERROR) << "no page outside a document";
  EXPECT_EQ(ce::EndPage(dc), ce::SP_ERROR);
  EXPECT_EQ(ce::EndDoc(dc), ce::SP_ERROR);
  EXPECT_EQ(ce::AbortDoc(dc), 1) << "nothing to abort";
  ASSERT_GT(ce::StartDoc(dc, nullptr), 0);
  EXPECT_EQ(ce::StartDoc(dc, nullptr), ce::SP_ERROR);
  EXPECT_EQ(ce::AbortDoc(dc), 1);
}

TEST_F(PagedrvLibraryTest, SecondPrinterContextSharesThePort) {
  // The intake thread prints a key image on a context of its own; deleting
  // it must leave the spooler's context printing.
  ce::HDC second = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_GT(ce::StartDoc(second, nullptr), 0);
  ASSERT_GT(ce::StartPage(second), 0);
  // No START_PRINT follows on this context, so its 576 lines are still queued when it is deleted.
  // The START_PRINT of the two-row band below hands them over together with that band's 3 lines,
  // hence 576 + 3 slots.
  int len = 576;
  ce::ExtEscape(second, SET_PAGE_LENGTH, 4, reinterpret_cast<const char*>(&len), 0, nullptr);
  ASSERT_GT(ce::EndPage(second), 0);
  ce::EndDoc(second);
  ce::DeleteDC(second);

  ASSERT_GT(ce::StartDoc(dc, nullptr), 0);
  PrintBand(2);
  ce::EndDoc(dc);
  std::uint8_t status[8] = {};
  EXPECT_EQ(Escape(GET_STATUS, 0, nullptr, 8, status), 1);
  EXPECT_EQ(Slots().size(), 576u + 3u);
}

// The driver's sends are pipelined to the port; what the engine is handed,
// and in which order beside the read-backs, is what it is handed when every
// send waits for the port.
TEST_F(PagedrvLibraryTest, TheEngineSeesTheSameWithAndWithoutPipelinedSends) {
  // The fixture's context prints to the fixture's engine; each run below makes a context on an
  // engine of its own.
  ce::DeleteDC(dc);
  dc = nullptr;
  for (int r = 0; r < 576; ++r) Row(r)[(r * 5) % 72] = static_cast<std::uint8_t>(r);
  // Held by pointer, so an engine keeps its address when a later run adds another while the
  // earlier device is still registered on it.
  std::vector<std::unique_ptr<RecordingEngine>> engines;
  auto run = [&](std::size_t window) {
    ce::host::SetPrinterPortWindow(window);
    RecordingEngine& recording = *engines.emplace_back(std::make_unique<RecordingEngine>());
    ce::host::DeregisterAllDevices();
    EXPECT_TRUE(ce::host::RegisterDevice(u"LPT1:", std::make_shared<parshim::PortStreamDevice>(recording)));
    ce::HDC printer = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
    EXPECT_NE(printer, nullptr);
    // PrintBand and Escape print on dc, so the new context takes its place for the run; printer
    // keeps the old value, which is put back at the end.
    std::swap(dc, printer);
    ce::StartDoc(dc, nullptr);
    std::uint8_t status[8], setup[20] = {};
    for (int len : {576, 37, 200}) {
      {
        std::lock_guard lock(recording.mutex);
        // Gives 72, 4 and 25 for the three bands, all different, so a status left over from an
        // earlier band would be noticed.
        recording.state[0] = static_cast<std::uint8_t>(len / 8);  // queued slots, read back below
      }
      PrintBand(len);
      Escape(GET_STATUS, 0, nullptr, 8, status);
      EXPECT_EQ(status[0], len / 8) << "the status read after the band's lines";
      Escape(GET_SETUP, 0, nullptr, 16, setup);
      // Gives 1, 2 and 0, within the burn index range of 0 to 4, so each band sends a different
      // setup.
      setup[5] = static_cast<std::uint8_t>(len % 5);
      Escape(SET_SETUP, 16, setup);
      Escape(CUT_MODE_1);
      std::uint8_t tune = 3;
      Escape(QUEUE_SOUND, 1, &tune);
      Escape(START_PRINT);
    }
    ce::EndDoc(dc);
    ce::DeleteDC(dc);
    dc = printer;
    std::lock_guard lock(recording.mutex);
    std::vector<std::pair<ce::DWORD, std::vector<std::uint8_t>>> calls;
    for (const auto& call : recording.calls) calls.emplace_back(call.code, call.in);
    return std::pair(calls, recording.slots.size());
  };
  const auto [waited, waitedSlots] = run(0);
  const auto [pipelined, pipelinedSlots] = run(ce::host::prnport::kDefaultWindowBytes);
  // The window is a process-wide setting, so the default is put back for the tests that follow.
  ce::host::SetPrinterPortWindow(ce::host::prnport::kDefaultWindowBytes);
  // The full band sends 576 lines, the others 37 + 1 and 200 + 1; a cut and a tune for each of
  // three bands add 6 slots.
  EXPECT_EQ(waitedSlots, 576u + 38u + 201u + 6u) << "three bands, a cut and a tune after each";
  EXPECT_EQ(pipelinedSlots, waitedSlots);
  EXPECT_TRUE(pipelined == waited) << "the same engine calls in the same order";
}

// Pages that the port's ring cannot hold any more (no print block empties
// it) make EndPage fail once the port has stalled, with and without
// pipelined sends alike: the same pages fail and the same lines are kept.
TEST_F(PagedrvLibraryTest, APageThePortCannotTakeMakesEndPageFail) {
  ce::DeleteDC(dc);
  dc = nullptr;
  server.reset();
  server = ce::host::PrinterPortServer::Start(ce::host::PrinterPortSocketPath(), 300);
  ASSERT_NE(server, nullptr);
  std::vector<std::unique_ptr<RecordingEngine>> engines;
  auto run = [&](std::size_t window) {
    ce::host::SetPrinterPortWindow(window);
    RecordingEngine& recording = *engines.emplace_back(std::make_unique<RecordingEngine>());
    ce::host::DeregisterAllDevices();
    auto device = std::make_shared<parshim::PortStreamDevice>(recording);
    EXPECT_TRUE(ce::host::RegisterDevice(u"LPT1:", device));
    dc = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
    EXPECT_NE(dc, nullptr);
    ce::StartDoc(dc, nullptr);
    std::string results;  // one letter per page: o printed, x failed
    int len = 576;
    // Nothing here sends START_PRINT, so the ring only fills. 24 pages take 24 * 576 = 13,824
    // lines, and page 25 would need 14,400, more than the ring holds; page 26 then meets a full
    // ring.
    for (int page = 0; page < 26; ++page) {
      ce::StartPage(dc);
      Escape(SET_PAGE_LENGTH, 4, &len);
      results += ce::EndPage(dc) > 0 ? 'o' : 'x';
    }
    std::uint8_t status[8];
    results += Escape(GET_STATUS, 0, nullptr, 8, status) == 1 ? 's' : '-';
    // Counted before EndDoc and DeleteDC, so the figure is what the pages alone left in the ring.
    const std::size_t held = device->Driver().Ring().Count();
    ce::EndDoc(dc);
    ce::DeleteDC(dc);
    dc = nullptr;
    return std::pair(results, held);
  };
  const auto waited = run(0);
  const auto pipelined = run(ce::host::prnport::kDefaultWindowBytes);
  ce::host::SetPrinterPortWindow(ce::host::prnport::kDefaultWindowBytes);
  // The status request is sent behind the last page's lines: it waits for
  // them, and the port takes no more.
  EXPECT_EQ(waited.first, std::string(24, 'o') + "xx-") << "24 pages fit the ring of 14,363 lines";
  // Page 25 fails, yet its first 14,363 - 13,824 = 539 lines are kept, so the ring ends up full.
  EXPECT_EQ(waited.second, parshim::PortRing::kSlots - 1);
  EXPECT_EQ(pipelined, waited);
}

// An engine whose queue stays full holds the port driver's hand-over, and
// the printer port then holds the spooler: the print call does not return
// while the engine is busy. Once the engine has room every line arrives, in
// order.
TEST_F(PagedrvLibraryTest, ABusyEngineHoldsThePrinterAndNoLineIsLost) {
  {
    std::lock_guard lock(engine.mutex);
    engine.refuseQueue = 1;
    engine.state[0] = 111;  // full: the port driver waits for 90 or fewer
  }
  for (int r = 0; r < 576; ++r) Row(r)[r % 72] = static_cast<std::uint8_t>(r);
  ASSERT_GT(ce::StartDoc(dc, nullptr), 0);
  std::atomic<bool> printed = false;
  // Printing needs a thread of its own because it blocks; the test thread must stay free to give
  // the engine room again.
  std::thread spooler([&] {
    PrintBand(576);
    PrintBand(300);
    printed = true;
  });
  // The port driver polls the engine's state every 5 ms while it waits.
  for (int i = 0; i < 20000 && engine.CountOf(parshim::IOCTL_RTT_GETSTATE) < 4; ++i) ce::Sleep(1);
  EXPECT_GE(engine.CountOf(parshim::IOCTL_RTT_GETSTATE), 4u);
  EXPECT_FALSE(printed) << "the printer is held while the engine is busy";
  {
    std::lock_guard lock(engine.mutex);
    engine.state[0] = 0;
  }
  // The thread prints on dc, so it must end before EndDoc uses the same context.
  spooler.join();
  ce::EndDoc(dc);
  const auto slots = Slots();
  ASSERT_EQ(slots.size(), 576u + 301u);
  for (int r = 0; r < 576 + 301; ++r) {
    const int row = r < 576 ? r : r - 576;
    // The second band starts again at row 0, and its extra line, slot 876, is blank. Elsewhere the
    // low byte of the row arrives inverted: row 5 gives 0xFA.
    const std::uint8_t expected = r == 576 + 300 ? 0 : static_cast<std::uint8_t>(~row);
    ASSERT_EQ(slots[r].payload[row % 72], expected) << r;
  }
}

// Uses no fixture, because PagedrvLibraryTest would register "LPT1:" and start a server, and the
// first check needs a valid driver name with no device behind it.
TEST(PagedrvOpenTest, CreateDCFailsWithoutAPortOrWithABadDriverName) {
  ce::testing::TempDeviceRoot root;
  ce::host::SetPrinterDriverFolder(PLOVEN_BIN_DIR);
  EXPECT_EQ(ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr), nullptr) << "no device running";
  for (const char16_t* name : {u"../pagedrv.dll", u"/tmp/x.dll", u"nosuch.dll", u"", u"page drv.dll"}) {
    EXPECT_EQ(ce::CreateDC(name, nullptr, u"LPT1:", nullptr), nullptr);
  }
}

}  // namespace
}  // namespace pagedrv
