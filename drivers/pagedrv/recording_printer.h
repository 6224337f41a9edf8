// A stand-in for prnport that records each send the page driver makes and
// answers read-backs from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "drivers/pagedrv/port_context.h"

namespace pagedrv {

class RecordingPrinter final : public PrinterLink {
 public:
  ce::HANDLE Open(const ce::WCHAR* portName) override {
    ++opens;
    openedPort = portName == nullptr ? u"" : portName;
    // Any value other than INVALID_HANDLE_VALUE counts as open for PortContext; this one is never
    // dereferenced.
    return refuseOpen ? ce::INVALID_HANDLE_VALUE : reinterpret_cast<ce::HANDLE>(0x1234);
  }
  ce::BOOL Info(ce::HANDLE, ce::DWORD level, ce::BYTE*, ce::DWORD size) override {
    infoLevel = level;
    infoSize = size;
    return ce::TRUE;
  }
  ce::BOOL Send(ce::HANDLE, const ce::BYTE* bytes, ce::DWORD count) override {
    // Recorded before the result is chosen, so a send that is made to fail still shows up in
    // sends.
    sends.emplace_back(bytes, bytes + count);
    return failSends ? ce::FALSE : ce::TRUE;
  }
  ce::BOOL Recv(ce::HANDLE, ce::BYTE* buffer, ce::DWORD count, ce::DWORD* received) override {
    // With no reply scripted the read fails. Otherwise one reply is used up per call: a longer one
    // loses its tail, and a shorter one sets a smaller received count, which PortContext::Receive
    // treats as failure.
    if (replies.empty()) return ce::FALSE;
    std::vector<ce::BYTE> reply = replies.front();
    replies.pop_front();
    ce::DWORD n = std::min<ce::DWORD>(count, static_cast<ce::DWORD>(reply.size()));
    std::copy(reply.begin(), reply.begin() + n, buffer);
    *received = n;
    return ce::TRUE;
  }
  ce::BOOL Close(ce::HANDLE) override {
    ++closes;
    return ce::TRUE;
  }

  // The letters of every block sent, in order ("ABBD").
  std::string Letters() const {
    std::string letters;
    for (const auto& send : sends) {
      // Takes the first byte of every 128, which is a letter only if each send starts on a block
      // boundary. PortContext keeps to this, since its 256-byte buffer holds exactly two blocks.
      for (std::size_t i = 0; i < send.size(); i += kBlockSize) letters += static_cast<char>(send[i]);
    }
    return letters;
  }
  // Block `n` of everything sent.
  std::vector<ce::BYTE> BlockAt(std::size_t n) const {
    std::vector<ce::BYTE> all;
    for (const auto& send : sends) all.insert(all.end(), send.begin(), send.end());
    // The caller must ask for a block that was sent; n is not checked against the total.
    return {all.begin() + n * kBlockSize, all.begin() + (n + 1) * kBlockSize};
  }
  std::vector<std::size_t> SendSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& send : sends) sizes.push_back(send.size());
    return sizes;
  }

  int opens = 0;
  int closes = 0;
  bool refuseOpen = false;
  bool failSends = false;
  std::u16string openedPort;
  ce::DWORD infoLevel = 0;
  ce::DWORD infoSize = 0;
  std::vector<std::vector<ce::BYTE>> sends;
  std::deque<std::vector<ce::BYTE>> replies;
};

}  // namespace pagedrv
