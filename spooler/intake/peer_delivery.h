// Delivery of serial data to the peer devices and the relay host.
//
// With BCPRINT = 2 each block of a serial transfer goes, in a service frame
// (command 1, the peer's delivery count as frame number), to every address
// of the peer list on TCP 3850, and each peer answers with at least 6 bytes.
// With BCPRINT = 1 each block goes as it is to the relay host on TCP 3833.
// The list ("\ResidentFlash\BCS_IP_list.txt", lines "count address") is
// managed by hosts through the service port; the relay address is set by
// the UDP service. The service port, the UDP service and the serial thread
// share both under one short lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr int kPeerPort = 3850;
inline constexpr int kRelayPort = 3833;
inline constexpr std::size_t kPeerCapacity = 16;
inline constexpr std::size_t kPeerAddressCapacity = 31;
inline constexpr char kPeerListPath[] = "\\ResidentFlash\\BCS_IP_list.txt";
// How long a connection to a peer or the relay host may take.
inline constexpr ce::DWORD kDeliveryConnectMs = 4000;
// Registry value (HKLM\Software\PLOVEN\Device) of the relay host's address
// until a host claims it; without it, the loopback address.
inline constexpr char16_t kRelayHostValue[] = u"RelayHost";
inline constexpr char kDefaultRelayHost[] = "127.0.0.1";

struct PeerEntry {
  std::uint32_t count = 1;  // the frame number of the next delivery
  std::string address;      // dotted IPv4, at most 31 characters
};

// Reads the list file (at most 16 entries); a missing file leaves it empty.
void LoadPeerList();
// Rewrites the list file from the list.
void SavePeerList();
// Adds each blank-separated word that begins with a digit and is not in the
// list yet (count 1, at the end), and saves the list when anything was
// added. A full list logs "FAIL" "IP address List if full"; what was added
// before is saved.
void AddPeers(const std::string& text);
// Removes each listed address; saves when anything was removed.
void RemovePeers(const std::string& text);
// Empties the list and deletes its file.
void ClearPeers();
// A copy of the list, in list order.
std::vector<PeerEntry> PeerList();
// Empties the list in memory only (start of a test).
void ResetPeerList();

// The relay host: the registry's address (or loopback) until a host claims
// it with the UDP relay command.
std::string RelayAddress();
void SetRelayAddress(const std::string& address);

// The delivery frame of a block: 02, count (2 bytes, big-endian), 03, 00,
// 01, 03, length (2 bytes, big-endian), 03, data, 04.
std::string DeliveryFrame(std::uint32_t count, const void* data, std::size_t length);

// Connects `socket` to `address` (network order) and `port` within
// `milliseconds`. False with the reason in GetLastError.
bool ConnectWithTimeout(ce::UINT_PTR socket, ce::ULONG address, int port, ce::DWORD milliseconds);

// BCPRINT = 2: one block to every peer, in list order; counts of the peers
// that answered go up and are saved.
void DeliverBlock(const void* data, std::size_t length);
// BCPRINT = 1: one block to the relay host; failures show a message box.
void RelayBlock(const void* data, std::size_t length);

// Outside bytes as one line of the event log: up to the first 00, line
// breaks and other control characters as blanks.
std::string TextForLog(const void* data, std::size_t length);

}  // namespace spooler
