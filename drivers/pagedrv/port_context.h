// The page driver's way to its port: the 256-byte send buffer, block
// composition, the page-line limit, and the read-backs of engine state and
// setup. One context per library; the driver entry points share it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/ce_types.h"

namespace pagedrv {

inline constexpr std::uint32_t kPageWidth = 576;
inline constexpr std::uint32_t kPageLength = 576;
inline constexpr std::uint32_t kBytesPerLine = (kPageWidth + 7) / 8;
inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kBlockPayloadSize = 72;
inline constexpr std::size_t kSendBufferSize = 256;

// The printer-port library as the driver uses it; bound to prnport in the
// library and to a recording port in tests.
class PrinterLink {
 public:
  virtual ~PrinterLink() = default;
  virtual ce::HANDLE Open(const ce::WCHAR* portName) = 0;  // INVALID_HANDLE_VALUE on failure
  virtual ce::BOOL Info(ce::HANDLE port, ce::DWORD level, ce::BYTE* buffer, ce::DWORD size) = 0;
  virtual ce::BOOL Send(ce::HANDLE port, const ce::BYTE* bytes, ce::DWORD count) = 0;
  virtual ce::BOOL Recv(ce::HANDLE port, ce::BYTE* buffer, ce::DWORD count, ce::DWORD* received) = 0;
  virtual ce::BOOL Close(ce::HANDLE port) = 0;
};

class PortContext {
 public:
  explicit PortContext(PrinterLink& link) : link_(link) {}

  // Flushes and closes a port left open, then opens `portName`.
  bool Open(const ce::WCHAR* portName);
  // Flushes the send buffer and closes the port, if one is open.
  void Close();
  bool IsOpen() const { return port_ != ce::INVALID_HANDLE_VALUE; }

  // Composes one block and appends it to the send buffer; a full buffer is
  // flushed first. False when such a flush failed (the block is still
  // appended).
  bool SendBlock(char letter, const std::uint8_t* payload, std::size_t payloadLength);
  // Delivers the send buffer. The bytes of a failed send are dropped.
  bool Flush();
  // Receives exactly `count` bytes; anything else fails.
  bool Receive(std::uint8_t* buffer, std::size_t count);

  // Page header block "A" with the page length (not flushed).
  bool SendPageHeader();
  // Converts one source line (1 = white) to a printer line (1 = black) and
  // sends it as block "B" (not flushed).
  bool SendLine(const std::uint8_t* sourceLine);

  // Takes the page geometry from the capabilities and reserves the line
  // buffer (and colour planes when asked); landscape swaps width and length.
  bool AllocateBuffers(std::uint32_t horizontalResolution, std::uint32_t verticalResolution, bool landscape,
                       bool colour);
  void ReleaseBuffers();
  bool HasBuffers() const { return line_ != nullptr; }

  std::uint32_t PageLineLimit() const { return pageLineLimit_; }
  void SetPageLineLimit(std::uint32_t limit) { pageLineLimit_ = limit; }
  std::uint32_t PageLength() const { return pageLength_; }
  std::uint32_t BytesPerLine() const { return bytesPerLine_; }
  std::size_t FillCount() const { return fill_; }

 private:
  bool Append(const std::uint8_t* bytes, std::size_t count);

  PrinterLink& link_;
  ce::HANDLE port_ = ce::INVALID_HANDLE_VALUE;
  std::uint8_t sendBuffer_[kSendBufferSize] = {};
  std::size_t fill_ = 0;
  std::uint32_t pageLength_ = kPageLength;
  std::uint32_t pageWidth_ = kPageWidth;
  std::uint32_t bytesPerLine_ = kBytesPerLine;
  std::uint32_t pageLineLimit_ = kPageLength;
  std::unique_ptr<std::uint8_t[]> line_;
  std::unique_ptr<std::uint8_t[]> colourLine_;
};

}  // namespace pagedrv
