// libPAGEDRV.so behind a printer drawing context, writing through the
// printer-port library to an "LPT1:" that is the port driver on a recording
// engine: pages and escapes as the spooler sends them, checked at the
// engine's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "drivers/parshim/port_driver.h"
#include "drivers/parshim/recording_engine.h"
#include "platform/devmgr/devmgr.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/printer_context.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/prnport/prnport.h"

namespace pagedrv {
namespace {

using parshim::RecordingEngine;

// "LPT1:" as the port driver itself; its print block drains the ring at
// once instead of waking a thread.
class PortDevice final : public ce::host::StreamDevice {
 public:
  explicit PortDevice(RecordingEngine& engine)
      : port_(std::make_unique<parshim::PortDriver>(engine, [this] { port_->DrainRing(); })) {}
  ce::DWORD Open(ce::DWORD, ce::DWORD) override { return port_->Open() ? 1 : 0; }
  ce::BOOL Close(ce::DWORD) override {
    port_->Close();
    return ce::TRUE;
  }
  ce::DWORD Read(ce::DWORD, void* buffer, ce::DWORD count) override { return port_->Read(buffer, count); }
  ce::DWORD Write(ce::DWORD, const void* buffer, ce::DWORD count) override {
    return port_->Write(buffer, count);
  }
  ce::BOOL IOControl(ce::DWORD, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize, ce::BYTE* out,
                     ce::DWORD outSize, ce::DWORD* returned) override {
    return port_->IOControl(code, in, inSize, out, outSize, returned);
  }

 private:
  std::unique_ptr<parshim::PortDriver> port_;
};

struct PageMemory {
  ce::BITMAPINFOHEADER header{};
  ce::RGBQUAD colours[256]{};
};

class PagedrvLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ce::host::SetPrinterDriverFolder(PLOVEN_BIN_DIR);
    ASSERT_TRUE(ce::host::RegisterDevice(u"LPT1:", std::make_shared<PortDevice>(engine)));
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
    memory.assign(82944, 0xFF);
  }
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
    ce::StretchDIBits(dc, 0, 0, 576, len, 0, 576 - len, 576, len, memory.data() + 41472,
                      reinterpret_cast<const ce::BITMAPINFO*>(&header), ce::DIB_RGB_COLORS, ce::SRCCOPY);
    Escape(SET_PAGE_LENGTH, 4, &len);
    ASSERT_GT(ce::EndPage(dc), 0);
    Escape(START_PRINT);
  }

  std::vector<parshim::RTT_SLOT> Slots() {
    std::lock_guard lock(engine.mutex);
    return engine.slots;
  }

  ce::testing::TempDeviceRoot root;
  RecordingEngine engine;
  std::unique_ptr<ce::host::PrinterPortServer> server;
  ce::HDC dc = nullptr;
  PageMemory header;
  std::vector<std::uint8_t> memory;
};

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

  engine.setup[0] = 0xE8;
  engine.setup[1] = 0x03;
  engine.setup[5] = 2;
  std::uint8_t setup[20];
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
  EXPECT_EQ(engine.calls.back().in[5], 4);
  EXPECT_EQ(engine.calls.back().in[0], 0xE8);
}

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
