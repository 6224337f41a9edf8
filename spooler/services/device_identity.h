// The device's identity: its own address, unique identifier, MAC address,
// and the driver files it copies into the Windows folder.
#pragma once

#include <string>
#include <vector>

namespace spooler {

inline constexpr char kNoDeviceId[] = "01234567890";

// Copies "\ResidentFlash\Drivers\*.*" into "\Windows", keeping existing files.
void CopyDriverFiles();
// Reads the unique device identifier into strDeviceId ("UNIQ" log line).
void ReadDeviceId();
// The identifier made of the platform's answer: the answer's bytes as
// upper-case hexadecimal, characters 40–41 and 45–53; empty when the answer
// is too short for them.
std::string DeviceIdFromAnswer(const unsigned char* answer, std::size_t size);
// Reads the Ethernet MAC address ("MAC " log line, MAC number).
void ReadMacAddress();
// The IPv4 address the device reports as its own, dotted, in szScratch.
const char* SelectOwnAddress();
// The choice among the host's addresses, in the resolver's order: a 10.
// address, else one outside 192.168.55. and 127.0.0., else the first, else
// "127.0.0.1".
std::string ChooseOwnAddress(const std::vector<std::string>& addresses);

}  // namespace spooler
