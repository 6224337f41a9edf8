#include "spooler/webadmin/web_pages.h"

namespace spooler {

void RewriteNetworkPages() {
  // FIXME: rewrite the links of every page and the address block of the IP pages.
}

void RewriteLogoPages() {
  // FIXME: regenerate the logo choice of bitmaps_e.htm and bitmaps_r.htm.
}

void RewriteSerialPages() {
  // FIXME: regenerate the serial-settings block of the COM*.htm pages.
}

}  // namespace spooler
