// gethostname, gethostbyname, inet_addr, inet_ntoa.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/device_path.h"
#include "platform/kernel/kernel.h"
#include "platform/net/net_config.h"
#include "platform/net/winsock.h"

namespace ce {

namespace {

// Read from the environment at each call, with an empty variable treated as unset. The cut to 255
// characters leaves room for the NUL in HostEntry's 256-byte name.
std::string HostName() {
  const char* name = std::getenv("PLOVEN_HOSTNAME");
  return name != nullptr && name[0] != 0 ? std::string(name).substr(0, 255) : "PLOVEN600";
}

// Compares without regard to case. The casts matter because tolower is undefined for negative char
// values.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The result and all it points to in one block: entry points into the other fields, so a copy
// would still refer to the original. There is one per thread, and the thread's next successful
// lookup overwrites it.
struct HostEntry {
  hostent entry;
  char name[256];
  char* aliases[1];
  char* addresses[2];
  u_long address;
};

thread_local HostEntry t_host;
thread_local char t_dotted[16];

}  // namespace

int gethostname(char* name, int length) {
  std::string own = HostName();
  // The length must also cover the NUL: "PLOVEN600" has 9 characters and needs a length of at
  // least 10.
  if (name == nullptr || length <= static_cast<int>(own.size())) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(name, own.c_str(), own.size() + 1);
  return 0;
}

hostent* gethostbyname(const char* name) {
  std::uint32_t address;  // host order
  ::in_addr numeric{};
  // The device's own name is tested first, so it gives the listen address even if it is set to
  // "localhost".
  if (name == nullptr || name[0] == 0 || SameName(name, HostName())) {
    address = host::CurrentNetworkConfig().listenAddress;
  } else if (SameName(name, "localhost")) {
    address = INADDR_LOOPBACK;
  } else if (inet_aton(name, &numeric) != 0) {
    address = ::ntohl(numeric.s_addr);
  } else {
    SetLastError(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  HostEntry& h = t_host;
  std::snprintf(h.name, sizeof h.name, "%s", name != nullptr && name[0] != 0 ? name : HostName().c_str());
  h.aliases[0] = nullptr;
  h.address = htonl(address);
  h.addresses[0] = reinterpret_cast<char*>(&h.address);
  h.addresses[1] = nullptr;
  h.entry.h_name = h.name;
  h.entry.h_aliases = h.aliases;
  h.entry.h_addrtype = AF_INET;
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.addresses;
  return &h.entry;
}

u_long inet_addr(const char* text) {
  ::in_addr address{};
  if (text == nullptr || text[0] == 0 || inet_aton(text, &address) == 0) return INADDR_NONE;
  return address.s_addr;
}

char* inet_ntoa(in_addr address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  std::snprintf(t_dotted, sizeof t_dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t_dotted;
}

}  // namespace ce
