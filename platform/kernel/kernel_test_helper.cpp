// A small program the kernel tests start as a device process.
//
//   kernel_test_helper exit N            exits with N
//   kernel_test_helper sleep             sleeps until killed
//   kernel_test_helper args FILE ...     writes its arguments, one a line, to FILE
//   kernel_test_helper env FILE          writes PLOVEN_ROOT and PLOVEN_BIN to FILE
//   kernel_test_helper gettime           prints the device time "Y M D h m s"
//   kernel_test_helper settime Y M D h m s
//   kernel_test_helper cwd FILE          writes the working folder to FILE
//   kernel_test_helper fds FILE          writes the numbers of its open descriptors to FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string command = argv[1];
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "sleep") {
    for (;;) pause();
  }
  if (command == "args" && argc >= 3) {
    std::FILE* out = std::fopen(argv[2], "w");
    for (int i = 3; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return 0;
  }
  if (command == "env" && argc == 3) {
    std::FILE* out = std::fopen(argv[2], "w");
    const char* root = std::getenv("PLOVEN_ROOT");
    const char* bin = std::getenv("PLOVEN_BIN");
    std::fprintf(out, "%s\n%s\n", root ? root : "-", bin ? bin : "-");
    std::fclose(out);
    return 0;
  }
  if (command == "cwd" && argc == 3) {
    char buffer[4096];
    std::FILE* out = std::fopen(argv[2], "w");
    std::fprintf(out, "%s\n", getcwd(buffer, sizeof buffer));
    std::fclose(out);
    return 0;
  }
  if (command == "fds" && argc == 3) {
    std::string open;
    for (int fd = 0; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) open += std::to_string(fd) + " ";
    }
    std::FILE* out = std::fopen(argv[2], "w");
    std::fprintf(out, "%s\n", open.c_str());
    std::fclose(out);
    return 0;
  }
  if (command == "gettime") {
    ce::SYSTEMTIME t;
    ce::GetSystemTime(&t);
    std::printf("%u %u %u %u %u %u\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return 0;
  }
  if (command == "settime" && argc == 8) {
    ce::SYSTEMTIME t{};
    t.wYear = static_cast<ce::WORD>(std::atoi(argv[2]));
    t.wMonth = static_cast<ce::WORD>(std::atoi(argv[3]));
    t.wDay = static_cast<ce::WORD>(std::atoi(argv[4]));
    t.wHour = static_cast<ce::WORD>(std::atoi(argv[5]));
    t.wMinute = static_cast<ce::WORD>(std::atoi(argv[6]));
    t.wSecond = static_cast<ce::WORD>(std::atoi(argv[7]));
    return ce::SetSystemTime(&t) ? 0 : 1;
  }
  return 101;
}
