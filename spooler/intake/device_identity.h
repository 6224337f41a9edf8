// The device's identity: its own address, unique identifier, MAC address,
// and the driver files it copies into the Windows folder.
#pragma once

namespace spooler {

// Copies "\ResidentFlash\Drivers\*.*" into "\Windows", keeping existing files.
void CopyDriverFiles();
// Reads the unique device identifier into strDeviceId.
void ReadDeviceId();
// Reads the Ethernet MAC address ("MAC " log line, MAC number).
void ReadMacAddress();
// The IPv4 address the device reports as its own, dotted, in szScratch.
const char* SelectOwnAddress();

}  // namespace spooler
