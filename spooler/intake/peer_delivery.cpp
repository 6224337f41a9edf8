#include "spooler/intake/peer_delivery.h"

namespace spooler {

void LoadPeerList() {
  // FIXME: read up to 16 "count address" lines of "\ResidentFlash\BCS_IP_list.txt".
}

}  // namespace spooler
