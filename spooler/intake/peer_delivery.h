// Delivery of serial data to the peer devices and the relay host.
#pragma once

namespace spooler {

// Reads "\ResidentFlash\BCS_IP_list.txt" into the peer list.
void LoadPeerList();

}  // namespace spooler
