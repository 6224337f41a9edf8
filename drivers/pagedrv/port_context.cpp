/*
 * Packs page headers and dot lines into 128-byte blocks and delivers them to the printer port
 * through a buffer that holds two of them. SendPageHeader and SendLine go through SendBlock to
 * Append, which flushes only when more bytes meet a full buffer, so the last blocks stay behind
 * until Flush or Close. Receive does not flush, so a request must be flushed before its reply is
 * read. SendLine fails until AllocateBuffers has succeeded.
 */
#include "drivers/pagedrv/port_context.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/kernel/kernel.h"

namespace pagedrv {

bool PortContext::Open(const ce::WCHAR* portName) {
  Close();
  port_ = link_.Open(portName);
  if (port_ == ce::INVALID_HANDLE_VALUE) return false;
  ce::BYTE info[4] = {};
  link_.Info(port_, 2, info, sizeof(info));
  return true;
}

void PortContext::Close() {
  if (!IsOpen()) return;
  Flush();
  link_.Close(port_);
  port_ = ce::INVALID_HANDLE_VALUE;
}

bool PortContext::Append(const std::uint8_t* bytes, std::size_t count) {
  bool ok = true;
  while (count > 0) {
    if (fill_ == kSendBufferSize && !Flush()) ok = false;
    std::size_t n = std::min(count, kSendBufferSize - fill_);
    std::memcpy(sendBuffer_ + fill_, bytes, n);
    fill_ += n;
    bytes += n;
    count -= n;
  }
  return ok;
}

bool PortContext::Flush() {
  if (fill_ == 0) return true;
  ce::BOOL sent = IsOpen() ? link_.Send(port_, sendBuffer_, static_cast<ce::DWORD>(fill_)) : ce::FALSE;
  // Emptied whatever the result, so Append has room again after a failed send and the lost bytes
  // are not sent twice.
  fill_ = 0;
  if (!sent) {
    ce::NKDbgPrintfW(u"\tPrinterSend() Failed\r\n");
    return false;
  }
  return true;
}

bool PortContext::SendBlock(char letter, const std::uint8_t* payload, std::size_t payloadLength) {
  std::uint8_t block[kBlockSize] = {};
  block[0] = static_cast<std::uint8_t>(letter);
  payloadLength = std::min(payloadLength, kBlockPayloadSize);
  if (payload != nullptr) std::memcpy(block + 1, payload, payloadLength);
  return Append(block, sizeof(block));
}

bool PortContext::Receive(std::uint8_t* buffer, std::size_t count) {
  if (!IsOpen()) return false;
  ce::DWORD received = 0;
  if (!link_.Recv(port_, buffer, static_cast<ce::DWORD>(count), &received)) return false;
  return received == count;
}

bool PortContext::SendPageHeader() {
  // Low byte first: 576 is 0x0240 and goes out as 0x40, 0x02.
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(pageLength_ & 0xFF),
                                  static_cast<std::uint8_t>((pageLength_ >> 8) & 0xFF)};
  return SendBlock('A', length, sizeof(length));
}

bool PortContext::SendLine(const std::uint8_t* sourceLine) {
  if (line_ == nullptr) return false;
  std::size_t n = std::min<std::size_t>(bytesPerLine_, kBlockPayloadSize);
  for (std::size_t k = 0; k < n; ++k) line_[k] = static_cast<std::uint8_t>(~sourceLine[k]);
  return SendBlock('B', line_.get(), n);
}

bool PortContext::AllocateBuffers(std::uint32_t horizontalResolution, std::uint32_t verticalResolution,
                                  bool landscape, bool colour) {
  ReleaseBuffers();
  pageWidth_ = landscape ? verticalResolution : horizontalResolution;
  pageLength_ = landscape ? horizontalResolution : verticalResolution;
  // Rounds up to whole bytes: 576 dots give 72, 577 give 73. The line buffer is never smaller than
  // a block's payload.
  bytesPerLine_ = (pageWidth_ + 7) / 8;
  std::size_t lineSize = std::max<std::size_t>(bytesPerLine_, kBlockPayloadSize);
  line_.reset(new (std::nothrow) std::uint8_t[lineSize]());
  if (line_ == nullptr) return false;
  if (colour) {
    // Room for a line of three colour planes; the output stays one bit.
    colourLine_.reset(new (std::nothrow) std::uint8_t[3 * lineSize]());
    if (colourLine_ == nullptr) {
      // Drops the line buffer as well, so HasBuffers does not report a half-finished allocation.
      ReleaseBuffers();
      return false;
    }
  }
  return true;
}

void PortContext::ReleaseBuffers() {
  line_.reset();
  colourLine_.reset();
}

}  // namespace pagedrv
