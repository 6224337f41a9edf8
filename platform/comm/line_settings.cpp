/*
 * Translates both ways between a DCB and a termios, with one table for speeds and one for
 * character sizes shared by the two directions. TermiosFromDcb validates first and then edits a
 * local copy, which reaches the caller only at the end, so a refused block changes nothing.
 * DcbFromTermios has no failure result: a speed that is not in the table leaves the BaudRate
 * already in the DCB.
 */
#include "platform/comm/line_settings.h"

#include <iterator>

namespace ce::host {
namespace {

struct Speed {
  DWORD rate;
  speed_t code;
};

// The speed_t codes are not portable as plain numbers, so each rate is paired with its constant. A
// rate without a row here is refused.
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Indexed by data bits minus five: 8 data bits give kSizes[3], which is CS8.
constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};

}  // namespace

bool TermiosFromDcb(const DCB& dcb, termios* tio) {
  const Speed* speed = nullptr;
  for (const Speed& s : kSpeeds) {
    if (s.rate == dcb.BaudRate) speed = &s;
  }
  if (speed == nullptr || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      dcb.StopBits > TWOSTOPBITS || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) ||
      (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5)) {
    return false;
  }
  termios t = *tio;
  cfsetispeed(&t, speed->code);
  cfsetospeed(&t, speed->code);
  // CSIZE is a field of several bits, so the old size is cleared before the new one is ORed in.
  // The range check above keeps the index within 0 to 3.
  t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[dcb.ByteSize - 5];
  // With five data bits the UART's "two stop bits" are one and a half.
  if (dcb.StopBits == ONESTOPBIT) {
    t.c_cflag &= ~CSTOPB;
  } else {
    t.c_cflag |= CSTOPB;
  }
  // All three bits start cleared, so the switch only has to set them and no parity needs no case.
  // CMSPAR makes the parity bit constant, and PARODD then picks mark (1) over space (0).
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (dcb.Parity) {
    case ODDPARITY:
      t.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      t.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case SPACEPARITY:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // Parity errors are checked on input only when the block asks for it.
  t.c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP);
  if (dcb.Parity != NOPARITY && dcb.fParity) t.c_iflag |= INPCK;
  // CRTSCTS switches both directions together, so a request for either one turns on both.
  const bool hardware = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  if (hardware) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  *tio = t;
  return true;
}

void DcbFromTermios(const termios& tio, DCB* dcb) {
  const speed_t code = cfgetospeed(&tio);
  for (const Speed& s : kSpeeds) {
    if (s.code == code) dcb->BaudRate = s.rate;
  }
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    if ((tio.c_cflag & CSIZE) == kSizes[i]) dcb->ByteSize = static_cast<BYTE>(5 + i);
  }
  if ((tio.c_cflag & CSTOPB) == 0) {
    dcb->StopBits = ONESTOPBIT;
  } else {
    // Depends on the ByteSize set by the loop above, so the size must be decoded first.
    dcb->StopBits = dcb->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    dcb->Parity = NOPARITY;
  } else if (tio.c_cflag & CMSPAR) {
    dcb->Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  } else {
    dcb->Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  }
  dcb->fParity = (tio.c_iflag & INPCK) ? 1 : 0;
  dcb->fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
  dcb->fOutX = (tio.c_iflag & IXON) ? 1 : 0;
  dcb->fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
  dcb->XonChar = static_cast<char>(tio.c_cc[VSTART]);
  dcb->XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

}  // namespace ce::host
