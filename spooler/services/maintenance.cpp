/*
 * Launches the program named in the settings and makes the network stack bind its adapter again.
 * StartProgram checks the setting, has SplitProgram cut it into the parts ShellExecuteEx takes,
 * and shows the outcome on the status line and in the log. RebindAdapter first registers a stream
 * device inside this process, then opens it by name and sends it one control code, so the
 * registration has to come before the open. Both return void: a caller learns of a failure only
 * through the log or the status line.
 */
#include "spooler/services/maintenance.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/base/text_codec.h"
#include "platform/devmgr/devmgr.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/net/adapter_info.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"

namespace spooler {

// For "\RESIDENTFLASH\APP\RUN.EXE -q" the file is "\RESIDENTFLASH\APP\RUN.EXE", the parameters
// "-q" and the folder "\RESIDENTFLASH\APP". Without a blank, find gives npos, substr takes the
// whole text as the file, and the parameters stay empty.
ProgramCommand SplitProgram(const std::string& program) {
  ProgramCommand command;
  const std::size_t blank = program.find(' ');
  command.file = program.substr(0, blank);
  if (blank != std::string::npos) command.parameters = program.substr(blank + 1);
  const std::size_t slash = program.rfind('\\');
  if (slash != std::string::npos) command.folder = program.substr(0, slash);
  return command;
}

void StartProgram() {
  const std::string program = Settings.program;
  // The match is case-sensitive, and a refused setting returns without a log line or the pause at
  // the end.
  if (program.empty() || program.find("\\RESIDENTFLASH\\") == std::string::npos) return;
  const ProgramCommand command = SplitProgram(program);
  // The spooler is running: starting it again would start a chain of them.
  std::string name = command.file.substr(command.file.find_last_of('\\') + 1);
  // toupper is undefined for negative values, which CP1251 letters above 0x7F are where char is
  // signed; hence the cast.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "KSPOOLER.EXE" || name == "KSPOOLER") {
    WriteLog("SHEL", "Start " + program + ": the spooler is not started again");
    return;
  }
  // info keeps bare pointers into these three strings, so they must live until ShellExecuteEx
  // returns.
  const std::u16string file = ce::text::WideFromCp1251(command.file);
  const std::u16string parameters = ce::text::WideFromCp1251(command.parameters);
  const std::u16string folder = ce::text::WideFromCp1251(command.folder);

  ce::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0x440;  // SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS
  info.lpFile = file.c_str();
  info.lpParameters = command.parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = 1;  // SW_SHOWNORMAL
  if (ce::ShellExecuteEx(&info)) {
    // SEE_MASK_NOCLOSEPROCESS leaves the process handle to this caller. Closing it frees the
    // handle and does not end the program; it is null when no new process was started.
    if (info.hProcess != nullptr) ce::CloseHandle(info.hProcess);
    ShowStatusLine(u"Start App OK");
    WriteLog("SHEL", "Start " + program);
  } else {
    ShowStatusLine(u"Start App Fail");
    char text[320];
    std::snprintf(text, sizeof text, "Start %s: ShellExecuteEx error=%u", program.c_str(),
                  unsigned{ce::GetLastError()});
    WriteLog("SHEL", text);
  }
  ce::Sleep(2000);
}

namespace {

// The adapter's control device "NDS0:" of this process: its control codes
// go to the emulated adapter.
class AdapterDevice : public ce::host::StreamDevice {
 public:
  ce::DWORD Open(ce::DWORD, ce::DWORD) override { return 1; }
  ce::BOOL Close(ce::DWORD) override { return ce::TRUE; }
  // Reading and writing fail with -1, the error result of a stream driver; only IOControl does
  // work here.
  ce::DWORD Read(ce::DWORD, void*, ce::DWORD) override { return 0xFFFFFFFF; }
  ce::DWORD Write(ce::DWORD, const void*, ce::DWORD) override { return 0xFFFFFFFF; }
  ce::BOOL IOControl(ce::DWORD, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize, ce::BYTE* out,
                     ce::DWORD outSize, ce::DWORD* returned) override {
    return ce::host::NdsDeviceIoControl(code, in, inSize, out, outSize, returned);
  }
};

void RegisterAdapterDevice() {
  // Repeated or concurrent rebinds register the device once; later calls pass straight through.
  static std::once_flag registered;
  std::call_once(registered, [] { ce::host::RegisterDevice(u"NDS0:", std::make_shared<AdapterDevice>()); });
}

}  // namespace

void RebindAdapter() {
  RegisterAdapterDevice();
  WriteLog("BIND", "start");
  ce::HANDLE nds = ce::CreateFileW(u"NDS0:", ce::GENERIC_READ | ce::GENERIC_WRITE, ce::FILE_SHARE_READ,
                                   nullptr, ce::OPEN_EXISTING, ce::FILE_FLAG_OVERLAPPED, nullptr);
  if (nds == ce::INVALID_HANDLE_VALUE) {
    WriteLog("BIND", "error 1");
    return;
  }
  WriteLog("BIND", "midle");
  // The adapter name, double-NUL-terminated: 22 bytes.
  const char16_t name[11] = u"ENDS4ISA1\0";
  ce::DWORD returned = 0;
  // sizeof passes the whole array, both terminators included, because the name is sent as a list
  // that ends with an empty string.
  const bool done = ce::DeviceIoControl(nds, ce::IOCTL_NDIS_REBIND_ADAPTER, const_cast<char16_t*>(name),
                                        sizeof name, nullptr, 0, &returned, nullptr);
  WriteLog("BIND", done ? "end" : "error 2");
  ce::CloseHandle(nds);
}

}  // namespace spooler
