#include "spooler/spool/control_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace spooler {
namespace {

ControlFrame Classify(const std::string& bytes) {
  return ClassifyFrame(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(ControlFrames, FirstBytesChooseTheFrame) {
  struct Case {
    std::string bytes;
    ControlFrame frame;
  };
  const Case cases[] = {
      {"", ControlFrame::None},
      {"Hello", ControlFrame::None},
      {std::string("\x11", 1), ControlFrame::NameQuery},
      {std::string("\x0FPRN-LAB\0", 9), ControlFrame::NameChange},
      {"\x13\x13", ControlFrame::SettingsQuery},
      {"\x13\x13\x13", ControlFrame::SettingsQuery},  // the three bytes the port reads back
      {"\x13\x13\x13\x13", ControlFrame::SettingsDump},
      {"\x13\x13\x13\x14", ControlFrame::SettingsQuery},
      {"\x13\x12xxLANG=0\n", ControlFrame::RemoteSettings},
      {"\x13\x11image", ControlFrame::ProgramImage},
      {"\x13\x14", ControlFrame::None},
      {"\x13", ControlFrame::None},  // too short for any maintenance frame
      {"\x1B\x1Bt", ControlFrame::DeviceCommand},
      {"\x1B\x1B", ControlFrame::DeviceCommand},
      {"\x1B@text", ControlFrame::None},
      {"\x1B", ControlFrame::None},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify(c.bytes), c.frame) << testing::PrintToString(c.bytes);
}

TEST(ControlFrames, OnlyTheGivenLengthIsRead) {
  // A dump prefix cut to three bytes is a settings query; the fourth byte
  // past the length is never looked at.
  const std::uint8_t dump[] = {0x13, 0x13, 0x13, 0x13};
  EXPECT_EQ(ClassifyFrame(dump, 3), ControlFrame::SettingsQuery);
  EXPECT_EQ(ClassifyFrame(dump, 1), ControlFrame::None);
  EXPECT_EQ(ClassifyFrame(nullptr, 4), ControlFrame::None);
}

}  // namespace
}  // namespace spooler
