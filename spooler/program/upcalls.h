// The program's side of the lower layers' calls upward: the upcall table of
// the bottom layer and the printer of spooled jobs.
#pragma once

namespace spooler {

// Fills the upcall table and registers the job context as the spool store's
// job printer. Start-up calls it first; so does a test that runs the layers
// together.
void RegisterUpcalls();

}  // namespace spooler
