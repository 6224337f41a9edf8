/*
 * Sends maintenance frames through the job interpreter and checks the files, log and status line
 * they leave behind. The fixture makes a fresh signing key pair and an "old program" for each
 * test; SetKey stores the public half in the registry and Frame signs with the secret half. Print
 * carries a frame through beginJob, interpretJob and endJob and returns what reached the fake
 * printer. One test calls InstallProgramImageFrame directly to see its result.
 */
#include "spooler/render/program_image.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "spooler/base/status_display.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

class MaintenanceFrameTest : public testing::SpoolerTest {
 protected:
  MaintenanceFrameTest() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey_, secretKey_);
    CreatePageSurface();
    WriteFile("ResidentFlash/KSpooler.exe", "old program");
    WriteFile("ResidentFlash/KSPOOL/OUT/.keep", "");
  }
  ~MaintenanceFrameTest() override {
    // render is global and outlives the fixture, so a job left open would reach the next test.
    if (render.jobContext.isOpen) endJob(render.jobContext);
  }

  void SetKey(const std::string& hex) {
    ce::HKEY key = nullptr;
    ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kImageKeyRegistryKey, 0, nullptr, 0, ce::KEY_WRITE,
                                  nullptr, &key, nullptr),
              0);
    const std::u16string value(hex.begin(), hex.end());
    // The size is in bytes and includes the terminator: 64 digits give (64 + 1) * 2 = 130.
    ce::RegSetValueExW(key, kImageKeyValue, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(value.c_str()),
                       static_cast<ce::DWORD>((value.size() + 1) * sizeof(char16_t)));
    ce::RegCloseKey(key);
  }
  std::string PublicKeyHex() const {
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, publicKey_, sizeof publicKey_);
    return hex;
  }

  // A frame as a host sends it: 0x13 0x11, the signature, the image.
  std::string Frame(const std::string& image) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(image.data()),
                         image.size(), secretKey_);
    // The signature may contain NUL bytes, so it is appended with an explicit length.
    return std::string("\x13\x11") + std::string(reinterpret_cast<const char*>(signature), sizeof signature) +
           image;
  }

  std::string Print(const std::string& bytes) {
    printer.Take();
    EXPECT_TRUE(beginJob(render.jobContext, static_cast<unsigned>(bytes.size())));
    std::memcpy(render.jobContext.data, bytes.data(), bytes.size());
    // Drops what beginJob printed, so the returned text covers only interpretJob and endJob.
    printer.Take();
    interpretJob(render.jobContext);
    endJob(render.jobContext);
    return printer.Take();
  }

  // A program image of `size` bytes that ends in NUL bytes, as programs may.
  static std::string Image(std::size_t size) {
    std::string image(size, '\0');
    // The last 100 bytes stay NUL: with size 160000 the letters fill offsets 0 to 159899.
    for (std::size_t k = 0; k + 100 < size; ++k) image[k] = static_cast<char>('A' + k % 26);
    return image;
  }

  unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey_[crypto_sign_SECRETKEYBYTES];
  testing::FakePrinter printer;
};

TEST_F(MaintenanceFrameTest, SignedImageIsInstalledWholeAndTheOldOneKept) {
  SetKey(PublicKeyHex());
  const std::string image = Image(160000);
  EXPECT_EQ(Print(Frame(image)), "EndDoc; AbortDoc") << "a frame prints nothing";
  EXPECT_EQ(ReadFile("ResidentFlash/KSpooler.exe"), image) << "trailing NUL bytes are part of the image";
  EXPECT_EQ(ReadFile("ResidentFlash/KSpooler.ex_"), "old program");
  EXPECT_FALSE(FileExists("ResidentFlash/KSpooler.new"));
  EXPECT_EQ(StatusLineText(), u"ПЕРЕГРУЗКА!");
}

// Each case must leave the old program in place and make no backup. The short image is signed
// correctly and the key is set, so InstallProgramImageFrame would accept it; the empty log shows
// that the frame is turned away before that call.
TEST_F(MaintenanceFrameTest, ImagesThatFailTheCheckAreRefused) {
  struct Case {
    const char* what;
    bool setKey;
    std::size_t flip;  // byte of the frame changed, 0 for none
    std::size_t size;
    const char* log;
  };
  const Case cases[] = {
      {"no key on the device", false, 0, 160000, "ERR |Program image refused: no ProgramImageKey set"},
      {"a changed image byte", true, 70000, 160000, "ERR |Program image refused: bad signature"},
      {"a changed signature byte", true, 10, 160000, "ERR |Program image refused: bad signature"},
      {"shorter than 150000 bytes", true, 0, 1000, nullptr},
  };
  for (const Case& c : cases) {
    // "not a key" has 9 characters instead of 64, so ProgramImageKey returns nothing, just as for
    // an absent value.
    SetKey(c.setKey ? PublicKeyHex() : "not a key");
    std::string frame = Frame(Image(c.size));
    // Flips one bit. Offset 10 lies in the signature (bytes 2 to 65), offset 70000 in the image,
    // which starts at 66.
    if (c.flip != 0) frame[c.flip] = static_cast<char>(frame[c.flip] ^ 0x01);
    // Starts each case with an empty log, so the entries compared below are its own.
    std::filesystem::remove(root_.ObjectStore() + "/KSPOOLER.LOG");
    Print(frame);
    EXPECT_EQ(ReadFile("ResidentFlash/KSpooler.exe"), "old program") << c.what;
    EXPECT_FALSE(FileExists("ResidentFlash/KSpooler.ex_")) << c.what;
    const std::vector<std::string> log = LogEntries();
    if (c.log == nullptr) {
      EXPECT_TRUE(log.empty()) << c.what;
    } else {
      EXPECT_EQ(log, std::vector<std::string>{c.log}) << c.what;
    }
  }
}

TEST_F(MaintenanceFrameTest, ImageThatCannotBeWrittenLeavesTheProgramInPlace) {
  SetKey(PublicKeyHex());
  // A directory under the temporary file's name makes the open fail, so the install stops before
  // any rename.
  std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/KSpooler.new");
  // The frame size is 2 + 64 + 160000 = 160066. The temporary string lives until the whole
  // expression ends, so the pointer stays valid during the call.
  EXPECT_EQ(
      InstallProgramImageFrame(reinterpret_cast<const std::uint8_t*>(Frame(Image(160000)).data()), 160066),
      ImageResult::NotWritten);
  EXPECT_EQ(ReadFile("ResidentFlash/KSpooler.exe"), "old program");
  EXPECT_FALSE(FileExists("ResidentFlash/KSpooler.ex_"));
}

TEST_F(MaintenanceFrameTest, SettingsDumpWritesTheSettingsFile) {
  WriteFile("ResidentFlash/CFG.ini", "LANG=0\nLOGO=3\n");
  // The four NUL bytes are added with a count, because a string built from a literal would end at
  // the first one.
  EXPECT_EQ(Print(std::string("\x13\x13\x13\x13") + std::string(4, '\0')), "EndDoc; AbortDoc");
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/OUT/CFG.INI"), "LANG=0\nLOGO=3\n");
}

TEST_F(MaintenanceFrameTest, RemoteSettingsTakeTheTextFromOffsetEight) {
  WriteFile("ResidentFlash/CFG.ini", testing::InitialSettingsText());
  std::string text = testing::InitialSettingsText();
  // Relies on the initial settings containing "LOGO=2"; otherwise find returns npos and replace
  // throws.
  text.replace(text.find("LOGO=2"), 6, "LOGO=5");
  // Two frame bytes and six filler letters put the text at offset 8. An x is no hexadecimal digit,
  // so it cannot extend the \x12 escape.
  EXPECT_EQ(Print(std::string("\x13\x12xxxxxx") + text), "EndDoc; AbortDoc");
  EXPECT_NE(ReadFile("ResidentFlash/CFG.ini").find("LOGO=5\n"), std::string::npos);
  // A record too short to hold any text changes nothing.
  Print("\x13\x12xx");
  EXPECT_NE(ReadFile("ResidentFlash/CFG.ini").find("LOGO=5\n"), std::string::npos);
}

}  // namespace
}  // namespace spooler
