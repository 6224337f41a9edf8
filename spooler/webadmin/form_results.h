// Results of the posted web forms, handed over in "\mess.txt" with the
// window messages 0x600–0x602, and the restart of the serial intake.
#pragma once

namespace spooler {

void ReadNetworkForm();
void ReadSerialForm();
void ReadLogoForm();

// Restarts the serial intake with the current settings and saves them.
void ApplySerialSettings();

}  // namespace spooler
