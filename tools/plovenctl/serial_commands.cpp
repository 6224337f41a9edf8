// plovenctl serial send: a transfer into the device's COM1 and its answer.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/base/text_codec.h"
#include "tools/plovenctl/commands.h"
#include "tools/plovenctl/frames.h"

namespace plovenctl {
namespace {

// Pairs a baud rate as the user types it with the constant termios expects; a rate missing from
// the table is refused by Tty::Open.
struct Speed {
  int rate;
  speed_t code;
};
constexpr Speed kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                             {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                             {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Printable form of a reply: text as UTF-8, other bytes as \xNN.
std::string Printable(const std::string& bytes) {
  std::string out;
  // The unsigned loop variable keeps bytes from 0x80 up above 0x20, so they are converted as code
  // page 1251 text and not escaped.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c != 0x7F) {
      out += ce::text::Utf8FromCp1251(std::string(1, static_cast<char>(c)));
    } else {
      // An escape takes four characters and the closing NUL: byte 0x06 becomes \x06.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Owns one descriptor and closes it on destruction, so the early returns in SerialSend need no
// clean-up. Open must succeed before Write or ReadSome is called.
class Tty {
 public:
  ~Tty() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path, int baud, std::string* error) {
    // The speed is looked up first, so an unknown rate fails before the line is touched.
    const Speed* speed = nullptr;
    for (const Speed& s : kSpeeds) {
      if (s.rate == baud) speed = &s;
    }
    if (speed == nullptr) {
      *error = "--baud " + std::to_string(baud) + " is no speed this tool knows";
      return false;
    }
    // O_NONBLOCK makes reads and writes return at once, which leaves the waiting to poll and its
    // timeouts. O_NOCTTY keeps the line from becoming the controlling terminal of this process.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    // When only tcgetattr fails, fd_ stays set and the destructor closes it.
    if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) {
      *error = "cannot open the serial line " + path + ": " + std::strerror(errno) +
               " (ploven-device prints its COM1 tty at boot; it is also ROOT/run/serial)";
      return false;
    }
    // Without raw mode the terminal layer could translate or act on control bytes in the job and
    // the answer.
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, and CREAD enables receiving.
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, speed->code);
    cfsetospeed(&tio, speed->code);
    ::tcsetattr(fd_, TCSANOW, &tio);
    ::tcflush(fd_, TCIFLUSH);  // what an earlier transfer left
    return true;
  }
  bool Write(const std::string& bytes, int timeoutSeconds) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may take only part of the bytes; `done` marks where the next call goes on.
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      // The timeout covers one wait for room, not the whole transfer, so a long job may take
      // longer as long as the line keeps accepting bytes.
      if (::poll(&p, 1, timeoutSeconds * 1000) <= 0) return false;
    }
    return true;
  }
  // Appends what comes within `ms`; false when nothing came.
  bool ReadSome(std::string* into, int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // End of file and read errors count as nothing received, which ends the wait in SerialSend.
    if (n <= 0) return false;
    into->append(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace

int SerialSend(const Options& options, const std::string& path) {
  std::string job;
  if (path == "-") {
    job.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot read " + path);
    job.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (job.empty()) return Fail("the job is empty: nothing to send");
  if (options.serial.empty()) {
    return Fail(
        "give the device's serial line with --serial PATH (printed by ploven-device as COM1; also "
        "ROOT/run/serial)");
  }
  Tty tty;
  std::string error;
  if (!tty.Open(options.serial, options.baud, &error)) return Fail(error);
  if (!tty.Write(job, options.timeoutSeconds)) {
    return Fail("the serial line " + options.serial + " took no more bytes for " +
                std::to_string(options.timeoutSeconds) + " s");
  }
  // The device ends a transfer at a form feed near its end, or when the line
  // stays quiet (about 2.5 s, 9 s at 19200 baud and below); then it answers.
  std::string answer;
  std::optional<SerialAnswer> parsed;
  // The answer may come in pieces, so everything received so far is parsed again after each read.
  // The timeout starts anew with each piece; the loop ends at a complete answer or when a read
  // brings nothing.
  while (!(parsed = ParseSerialAnswer(answer))) {
    if (!tty.ReadSome(&answer, options.timeoutSeconds * 1000)) break;
  }
  if (!parsed) {
    std::string message = "no acknowledgement on " + options.serial + " within " +
                          std::to_string(options.timeoutSeconds) + " s";
    if (!answer.empty()) message += " (the line brought: " + Printable(answer) + ")";
    message +=
        "; is a device on this line? With BCPRINT set, transfers under 1024 bytes are passed on unanswered";
    return Fail(message);
  }
  // The result is printed before the checks below, so a failing run still shows what the device
  // replied.
  std::cout << "sent " << job.size() << " bytes over " << options.serial << "; the device acknowledged "
            << parsed->acknowledged << " bytes\n";
  if (!parsed->reply.empty()) {
    std::cout << "reply: " << Printable(parsed->reply)
              << (parsed->checkValueRight ? " (check value right)" : " (check value WRONG)") << "\n";
  }
  if (!parsed->checkValueRight) return Fail("the reply's check value is wrong");
  // A well-formed answer is not enough: with 5000 bytes sent and 4096 acknowledged, the command
  // fails.
  if (parsed->acknowledged != job.size()) {
    return Fail("the device acknowledged " + std::to_string(parsed->acknowledged) + " of " +
                std::to_string(job.size()) + " bytes");
  }
  return kExitDone;
}

}  // namespace plovenctl
