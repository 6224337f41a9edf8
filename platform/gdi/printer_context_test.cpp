// The printer-driver interface of the GDI against a driver that logs what it
// is called with (libFAKEPRN.so).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/printer_context.h"
#include "platform/kernel/kernel.h"

namespace ce {
namespace {

// The driver keeps its log and its failure switch inside the loaded library, so both outlive a
// single test. SetUp therefore clears them before each test, and TearDown puts the switch back to
// 0.
class PrinterContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::SetPrinterDriverFolder(PLOVEN_TEST_DRIVER_DIR);
    // Loaded by the GDI on first use; the test reaches the driver's back
    // door through the same library.
    HDC probe = CreateDC(u"fakeprn.dll", nullptr, u"LPT1:", nullptr);
    ASSERT_NE(probe, nullptr);
    DeleteDC(probe);
    // RTLD_NOLOAD loads nothing: it returns a handle just when the library is already in the
    // process. A null here means that the probe context did not load the driver from this folder.
    void* library =
        dlopen((std::string(PLOVEN_TEST_DRIVER_DIR) + "/libFAKEPRN.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    takeLog = reinterpret_cast<const char* (*)()>(dlsym(library, "FakePrinterTakeLog"));
    band = reinterpret_cast<const char* (*)()>(dlsym(library, "FakePrinterBand"));
    fail = reinterpret_cast<void (*)(int)>(dlsym(library, "FakePrinterFail"));
    fail(0);
    // Taking the log also empties it, so this drops the calls made for the probe context.
    takeLog();
  }
  void TearDown() override { fail(0); }

  const char* (*takeLog)() = nullptr;
  const char* (*band)() = nullptr;
  void (*fail)(int) = nullptr;
};

TEST_F(PrinterContextTest, DocumentAndPageCallsReachTheDriverInOrder) {
  HDC dc = CreateDC(u"FAKEPRN.DLL", nullptr, u"LPT1:", nullptr);
  ASSERT_NE(dc, nullptr);
  // Creating the context already runs the whole enable chain, before any document is started.
  EXPECT_EQ(std::string(takeLog()), "EnableDriver;GetModes;GetModes;EnablePDEV mode;EnableSurface;");
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 64);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 16);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 100);

  DOCINFOW doc{sizeof(DOCINFOW), u"Job", nullptr, nullptr, 0};
  EXPECT_GT(StartDoc(dc, &doc), 0);
  EXPECT_GT(StartPage(dc), 0);
  // Rows 2 and 3 of a 64 × 4 top-down image land on page rows 5 and 6.
  struct {
    BITMAPINFOHEADER header{40, 64, -4, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    RGBQUAD colours[2]{};
  } info;
  // A row of 64 one-bit pixels is 8 bytes, already a multiple of 4, so row y starts at bits[y *
  // 8]. The negative height makes row 0 the top one.
  std::vector<BYTE> bits(8 * 4, 0xFF);
  bits[2 * 8] = 0x0F;
  bits[3 * 8] = 0x3C;
  EXPECT_EQ(StretchDIBits(dc, 0, 5, 64, 2, 0, 2, 64, 2, bits.data(), reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS, SRCCOPY),
            2);
  EXPECT_GT(EndPage(dc), 0);
  // The rectangle is followed by one number for each of the 16 page rows, the row's first byte:
  // 0x0F shows as 15 on row 5 and 0x3C as 60 on row 6.
  EXPECT_EQ(std::string(band()), "0,0,64,16 255 255 255 255 255 15 60 255 255 255 255 255 255 255 255 255")
      << "the whole page, top row first, set bits white";
  EXPECT_GT(StartPage(dc), 0);
  EXPECT_GT(EndPage(dc), 0);
  EXPECT_EQ(std::string(band()).substr(0, 30), "0,0,64,16 255 255 255 255 255 ") << "each page starts white";
  EXPECT_GT(EndDoc(dc), 0);
  // StretchDIBits leaves no entry of its own: the driver gets one CopyBits for each page, even for
  // the second page, where nothing was drawn.
  EXPECT_EQ(std::string(takeLog()),
            "StartDoc J device;StartPage;CopyBits device;StartPage;CopyBits device;EndDoc 0;");

  // A document without a DOCINFOW is accepted and logged with "-" for its name. An abort reaches
  // the driver as EndDoc 1, where a normal end is EndDoc 0.
  EXPECT_GT(StartDoc(dc, nullptr), 0);
  EXPECT_EQ(AbortDoc(dc), 1);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(std::string(takeLog()), "StartDoc - device;EndDoc 1;DisableSurface deleted;DisablePDEV;");
}

TEST_F(PrinterContextTest, EscapesPassTheirSizes) {
  HDC dc = CreateDC(u"fakeprn.dll", nullptr, u"LPT1:", nullptr);
  ASSERT_NE(dc, nullptr);
  takeLog();
  char in[4] = {}, out[8] = {};
  EXPECT_EQ(ExtEscape(dc, 10068, 4, in, 8, out), 10068);
  // Negative sizes reach the driver as 0, and so does the size of 16 given with a null buffer in
  // the next call.
  EXPECT_EQ(ExtEscape(dc, 10069, -5, in, -1, out), 10069);
  EXPECT_EQ(ExtEscape(dc, 10070, 16, nullptr, 0, nullptr), 10070);
  EXPECT_EQ(std::string(takeLog()), "Escape 10068 4 8;Escape 10069 0 0;Escape 10070 0 0 noin noout;");
  HDC memory = CreateCompatibleDC(dc);
  EXPECT_EQ(ExtEscape(memory, 10068, 0, nullptr, 0, nullptr), 0) << "a memory context has no driver";
  EXPECT_EQ(StartDoc(memory, nullptr), SP_ERROR);
  EXPECT_EQ(GetDeviceCaps(memory, HORZRES), 64) << "compatible with the printer";
  DeleteDC(memory);
  DeleteDC(dc);
}

TEST_F(PrinterContextTest, FailuresOfTheDriverFailTheCall) {
  struct Case {
    int where;
    const char* log;
  };
  // Each case stops creation one step later. Once the device is enabled, a failing surface must
  // also disable it again, hence the DisablePDEV that ends the third log.
  for (Case c : {Case{1, "EnableDriver;"}, Case{2, "EnableDriver;GetModes;GetModes;EnablePDEV mode;"},
                 Case{3, "EnableDriver;GetModes;GetModes;EnablePDEV mode;EnableSurface;DisablePDEV;"}}) {
    fail(c.where);
    EXPECT_EQ(CreateDC(u"fakeprn.dll", nullptr, u"LPT1:", nullptr), nullptr) << c.where;
    EXPECT_EQ(std::string(takeLog()), c.log) << c.where;
  }
  // Failure 4 leaves creation, StartDoc and StartPage alone and shows at EndPage, where the page
  // is sent.
  fail(4);
  HDC dc = CreateDC(u"fakeprn.dll", nullptr, u"LPT1:", nullptr);
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(StartDoc(dc, nullptr), 0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(EndPage(dc), SP_ERROR) << "the driver could not send the page";
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  DeleteDC(dc);
}

}  // namespace
}  // namespace ce
