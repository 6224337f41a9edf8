/*
 * Turns the device's wide printf formats into UTF-16 text and appends debug text as UTF-8 to a log
 * shared by threads and processes. FormatWide parses each specification into a Spec, reads its
 * argument, and leaves strings and characters to Pad and numbers to the host's snprintf through
 * Number. The finished text goes to AppendDebugLog, which reopens the log if the device root or
 * the file at the path has changed, writes, and then lets RotateIfFull move a full log aside. The
 * g_log variables describe one open file and change together in OpenLog, under g_logMutex.
 */
#include "platform/kernel/debug_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/text_codec.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce {

namespace host {

namespace {

// One parsed specification. A width or precision of -1 means none was given, which differs from 0:
// "%.0s" prints nothing, "%s" the whole text.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string length;
  char16_t conversion = 0;
};

// Lays out a string or character: precision cuts first, then width fills, so "%5.2s" of "abc"
// gives three spaces and "ab". Both count UTF-16 units, and the fill is spaces even with the '0'
// flag.
std::u16string Pad(std::u16string text, const Spec& spec) {
  if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision))
    text.resize(spec.precision);
  if (spec.width > 0 && text.size() < static_cast<std::size_t>(spec.width)) {
    std::u16string fill(spec.width - text.size(), u' ');
    text = spec.flags.find('-') != std::string::npos ? text + fill : fill + text;
  }
  return text;
}

// Rebuilds the specification for the host's snprintf. args is a reference so that the argument
// read here is also consumed for the caller. The length is translated, not copied: "%ld" becomes
// "%d", because the device's long has 32 bits and the host's may have 64.
std::u16string Number(const Spec& spec, std::va_list& args) {
  std::string format = "%" + spec.flags;
  if (spec.width >= 0) format += std::to_string(spec.width);
  if (spec.precision >= 0) format += "." + std::to_string(spec.precision);
  char buffer[512];
  const char c = static_cast<char>(spec.conversion);
  const bool wide64 = spec.length == "ll" || spec.length == "I64" || spec.length == "j";
  const bool pointerSized = spec.length == "z" || spec.length == "t";
  switch (c) {
    case 'd':
    case 'i':
      if (wide64) {
        std::snprintf(buffer, sizeof buffer, (format + "lld").c_str(), va_arg(args, long long));
      } else if (pointerSized) {
        std::snprintf(buffer, sizeof buffer, (format + "zd").c_str(), va_arg(args, std::intptr_t));
      } else {
        int v = va_arg(args, int);
        // Short types arrive promoted to int, so they are cut back here: 0xFFFF with "%hd" prints
        // -1.
        if (spec.length == "h") v = static_cast<short>(v);
        if (spec.length == "hh") v = static_cast<signed char>(v);
        std::snprintf(buffer, sizeof buffer, (format + "d").c_str(), v);
      }
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (wide64) {
        std::snprintf(buffer, sizeof buffer, (format + "ll" + c).c_str(), va_arg(args, unsigned long long));
      } else if (pointerSized) {
        std::snprintf(buffer, sizeof buffer, (format + "z" + c).c_str(), va_arg(args, std::size_t));
      } else {
        unsigned v = va_arg(args, unsigned);
        if (spec.length == "h") v = static_cast<unsigned short>(v);
        if (spec.length == "hh") v = static_cast<unsigned char>(v);
        std::snprintf(buffer, sizeof buffer, (format + c).c_str(), v);
      }
      break;
    case 'p':
      std::snprintf(buffer, sizeof buffer, (format + "p").c_str(), va_arg(args, void*));
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (spec.length == "L") {
        std::snprintf(buffer, sizeof buffer, (format + "L" + c).c_str(), va_arg(args, long double));
      } else {
        std::snprintf(buffer, sizeof buffer, (format + c).c_str(), va_arg(args, double));
      }
      break;
    // No argument is read for an unknown conversion; the empty result tells FormatWide to copy the
    // specification instead.
    default:
      return u"";
  }
  return ce::text::WideFromUtf8(buffer);
}

std::u16string NarrowText(const char* text) { return text ? ce::text::WideFromCp1251(text) : u"(null)"; }
std::u16string WideText(const char16_t* text) { return text ? std::u16string(text) : u"(null)"; }

}  // namespace

std::u16string FormatWide(LPCWSTR format, std::va_list input) {
  std::u16string out;
  if (format == nullptr) return out;
  std::va_list args;
  // The copy leaves the caller's list unread. It is also a true va_list object, which Number's
  // reference needs: where va_list is an array type, the parameter is only a pointer.
  va_copy(args, input);
  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    // Keeps the position of the '%', so that a specification which cannot be formatted can be
    // copied out unchanged.
    const char16_t* start = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    Spec spec;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
      spec.flags.push_back(static_cast<char>(*p++));
    if (*p == u'*') {
      spec.width = va_arg(args, int);
      // A negative width argument means left alignment: -5 acts as "%-5".
      if (spec.width < 0) {
        spec.flags.push_back('-');
        spec.width = -spec.width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') spec.width = (spec.width < 0 ? 0 : spec.width * 10) + (*p++ - u'0');
    }
    if (*p == u'.') {
      ++p;
      // A '.' without digits means precision 0. A negative precision from '*' counts as none,
      // since the later tests ask for >= 0.
      spec.precision = 0;
      if (*p == u'*') {
        spec.precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') spec.precision = spec.precision * 10 + (*p++ - u'0');
      }
    }
    // The caps let an integer with its sign or prefix fit Number's 512-byte buffer. They hold for
    // strings as well: "%.500s" gives at most 400 units.
    if (spec.width > 400) spec.width = 400;
    if (spec.precision > 400) spec.precision = 400;
    // Longer prefixes are tried before single letters; otherwise "%lld" would be read as length
    // "l" with conversion 'l'. "I32" leaves the length empty, as plain int is already 32 bits.
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      spec.length = "I64";
      p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      p += 3;
    } else if ((p[0] == u'h' && p[1] == u'h') || (p[0] == u'l' && p[1] == u'l')) {
      spec.length = std::string(2, static_cast<char>(p[0]));
      p += 2;
    } else if (*p == u'h' || *p == u'l' || *p == u'w' || *p == u'L' || *p == u'z' || *p == u'j' ||
               *p == u't') {
      spec.length = std::string(1, static_cast<char>(*p++));
    }
    spec.conversion = *p;
    // Must come before the ++p below, which would step over the terminator. It also catches
    // formats that end inside a specification, such as "%-5".
    if (*p == 0) {
      out.append(start, p);  // a lone '%' at the end stays as written
      break;
    }
    ++p;
    const bool narrow = spec.length == "h";
    const bool wide = spec.length == "l" || spec.length == "w";
    switch (spec.conversion) {
      case u's':
        out += Pad(narrow ? NarrowText(va_arg(args, const char*)) : WideText(va_arg(args, const char16_t*)),
                   spec);
        break;
      case u'S':
        out +=
            Pad(wide ? WideText(va_arg(args, const char16_t*)) : NarrowText(va_arg(args, const char*)), spec);
        break;
      case u'c':
      case u'C': {
        // A character passed through "..." is promoted to int, so it is read as one whether it is
        // narrow or wide.
        int value = va_arg(args, int);
        bool narrowChar = spec.conversion == u'C' ? !wide : narrow;
        std::u16string one = narrowChar ? ce::text::WideFromCp1251(std::string(1, static_cast<char>(value)))
                                        : std::u16string(1, static_cast<char16_t>(value));
        out += Pad(one, spec);
        break;
      }
      // The pointer is still consumed, so that the arguments after it stay matched to their
      // specifications.
      case u'n':
        (void)va_arg(args, int*);
        break;  // writes nothing back
      default: {
        std::u16string number = Number(spec, args);
        // An empty result is valid for 'd': "%.0d" of 0 prints nothing.
        if (number.empty() && spec.conversion != u'd') out.append(start, p);  // unknown: keep as written
        out += number;
      }
    }
  }
  va_end(args);
  return out;
}

std::u16string FormatWideArgs(LPCWSTR format, ...) {
  std::va_list args;
  va_start(args, format);
  std::u16string text = FormatWide(format, args);
  va_end(args);
  return text;
}

std::string DebugLogPath() { return RunFolder() + "/debug.log"; }

namespace {

std::mutex g_logMutex;
// -1 while no log is open; the next append then tries to open it again.
int g_logFd = -1;
unsigned g_logGeneration = 0;
std::string g_logPath;    // DebugLogPath() of g_logGeneration
struct stat g_logOpened;  // the open log's identity (device and inode)

// Call with g_logMutex held. O_APPEND puts each write at the file's current end, also when other
// processes have written since.
void OpenLog() {
  if (g_logFd >= 0) ::close(g_logFd);
  g_logGeneration = DeviceRootGeneration();
  g_logPath = DebugLogPath();
  g_logFd = ::open(g_logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // Without its identity the file could not be compared with the one at the path, so this counts
  // as a failed open.
  if (g_logFd >= 0 && fstat(g_logFd, &g_logOpened) != 0) {
    ::close(g_logFd);
    g_logFd = -1;
  }
}

// Another process may have rotated the log: write to the file now at the path.
bool StillAtPath(const struct stat& open) {
  struct stat atPath;
  return stat(g_logPath.c_str(), &atPath) == 0 && open.st_ino == atPath.st_ino &&
         open.st_dev == atPath.st_dev;
}

// Call with g_logMutex held and the log open. The text that reaches the limit stays whole in the
// old file: 4194300 bytes plus a text of 10 give 4194310, past 4194304, and the file moves. The
// rename replaces an earlier ".1". If the lock file cannot be opened, the log grows on and the
// next text tries again.
void RotateIfFull(off_t size) {
  if (size < kDebugLogLimit) return;
  const std::string lockPath = RunFolder() + "/debug.lock";
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return;
  flock(lock, LOCK_EX);
  // Only one process rotates: the one that still sees the full file at the path.
  struct stat info;
  if (fstat(g_logFd, &info) == 0 && StillAtPath(info) && info.st_size >= kDebugLogLimit) {
    ::rename(g_logPath.c_str(), (g_logPath + ".1").c_str());
  }
  // Reopens even when another process did the rename, and before closing the lock's descriptor,
  // which releases the flock.
  OpenLog();
  ::close(lock);
}

}  // namespace

void AppendDebugLog(const std::string& utf8) {
  static const bool verbose = [] {
    const char* value = std::getenv("PLOVEN_VERBOSE");
    return value != nullptr && value[0] == '1';
  }();
  if (verbose) {
    (void)!::write(STDERR_FILENO, utf8.data(), utf8.size());
  }
  NoInterruptScope noInterrupt;
  std::lock_guard lock(g_logMutex);
  // The file at the path, which is the open one unless another process
  // rotated the log; its size counts every process's texts.
  struct stat file;
  const auto stillOpen = [&file] {
    return stat(g_logPath.c_str(), &file) == 0 && file.st_ino == g_logOpened.st_ino &&
           file.st_dev == g_logOpened.st_dev;
  };
  // When an earlier condition holds, stillOpen is not called and file is unset, so it is filled
  // from g_logOpened after opening.
  if (g_logFd < 0 || g_logGeneration != DeviceRootGeneration() || !stillOpen()) {
    OpenLog();
    if (g_logFd < 0) return;
    file = g_logOpened;
  }
  // One write per text, so that texts of several processes do not mix.
  const ssize_t written = ::write(g_logFd, utf8.data(), utf8.size());
  // The size seen before the write and this text: texts of other processes
  // since then are seen at the next text.
  RotateIfFull(file.st_size + (written > 0 ? written : 0));
}

}  // namespace host

void NKDbgPrintfW(LPCWSTR format, ...) {
  std::va_list args;
  va_start(args, format);
  std::u16string text = host::FormatWide(format, args);
  va_end(args);
  host::AppendDebugLog(text::Utf8FromWide(text));
}

// The text is not a format, so a '%' in it is logged as it stands. No line end is added.
void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  host::AppendDebugLog(ce::text::Utf8FromWide(text));
}

}  // namespace ce
