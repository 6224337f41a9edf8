/*
 * Gives each test the spooler's global state at its starting values and stops the worker threads
 * it leaves behind. The constructor's reset runs when the temporary root already exists, and the
 * destructor ends the workers before that root goes away. The file and log helpers read and write
 * the same root from outside the spooler.
 */
#include "spooler/testing/spooler_fixture.h"

#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/kernel/kernel.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/intake/intake_state.h"
#include "spooler/panel/panel_state.h"
#include "spooler/program/program_state.h"
#include "spooler/program/upcalls.h"
#include "spooler/render/render_state.h"
#include "spooler/services/services_state.h"
#include "spooler/spool/spool_state.h"
#include "spooler/webadmin/webadmin_state.h"

namespace spooler::testing {

// The upcalls are registered after all the resets, so none of them can undo it.
void ResetSpoolerState() {
  Settings.Reset();
  shared.Reset();
  spool.Reset();
  services.Reset();
  intake.Reset();
  render.Reset();
  panel.Reset();
  webadmin.Reset();
  program.Reset();
  RegisterUpcalls();
}

void EndSpoolerWorkers() {
  // Both null and INVALID_HANDLE_VALUE stand for "no handle".
  const auto open = [](ce::HANDLE handle) { return handle != nullptr && handle != ce::INVALID_HANDLE_VALUE; };
  for (ce::HANDLE* thread : {&shared.hSOCK_TCP_9100_SRVThread, &shared.hSOCK_TCP_3851_SRVThread,
                             &shared.hSOCK_UDP_SRVThread, &shared.hCOM1Thread, &shared.hButtonThread}) {
    if (!open(*thread)) continue;
    // TerminateThread does not wait for the end, so the wait, of at most 10 seconds, comes before
    // the handle is closed. The handle is then marked invalid, and a second call passes over it.
    ce::TerminateThread(*thread, 0);
    ce::WaitForSingleObject(*thread, 10000);
    ce::CloseHandle(*thread);
    *thread = ce::INVALID_HANDLE_VALUE;
  }
  // Closed after the threads have been ended, so the COM1 thread does not lose the port while
  // running.
  if (open(intake.hCOM1Port)) ce::CloseHandle(intake.hCOM1Port);
  intake.hCOM1Port = ce::INVALID_HANDLE_VALUE;
}

SpoolerTest::SpoolerTest() { ResetSpoolerState(); }

SpoolerTest::~SpoolerTest() { EndSpoolerWorkers(); }

void SpoolerTest::WriteFile(const std::string& relativePath, const std::string& content) const {
  root_.WriteObjectStoreFile(relativePath, content);
}

std::string SpoolerTest::ReadFile(const std::string& relativePath) const {
  return root_.ReadObjectStoreFile(relativePath);
}

bool SpoolerTest::FileExists(const std::string& relativePath) const {
  return std::filesystem::exists(root_.ObjectStore() + "/" + relativePath);
}

std::vector<std::string> SpoolerTest::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile("KSPOOLER.LOG"));
  // A last line without a line feed is still returned; an empty log gives an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SpoolerTest::LogEntries() const {
  // The first group is lazy and ends at the first date and time. A line made of E5, a date, a time
  // and "Lid open" becomes "E5|Lid open"; a line of another form is returned whole, so it still
  // shows up in a comparison.
  static const std::regex kLine(R"(^(.*?) \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d (.*)$)");
  std::vector<std::string> entries;
  for (const std::string& line : LogLines()) {
    std::smatch match;
    entries.push_back(std::regex_match(line, match, kLine) ? match[1].str() + "|" + match[2].str() : line);
  }
  return entries;
}

// Written out here and not built from Settings, so a new key or another initial value has to be
// entered here too.
std::string InitialSettingsText() {
  return "LANG=1\nBAUDRATE=115200\nBITS=8\nSTOPBITS=1\nPARITY=NONE\nFLOWCONTROL=\nBCPRINT=0\nDHCP=1\n"
         "IPADDRESS=\nIPMASKA=\nIPGATE=\nBRIGHTNESS=4\nCUTSHEETFEEDERMODE=1\nENDPAPERSENSOR=0\nLOGO=2\n"
         "BEEPS_BEFORE=0\nBEEPS_AFTER=0\nPROGRAM=\nDEBUG=0\nSUMLEN=0\n";
}

}  // namespace spooler::testing
