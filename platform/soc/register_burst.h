// A run of register accesses that the device's CPU makes in a few
// microseconds with nothing in between (start printing: the head transfer,
// the motor timer, the burn timer). On the host, a thread preempted inside
// such a run would let the simulated hardware run on for as long as the
// host keeps it waiting: long enough, under load, for the motor's first step
// to come before its burn time is programmed. Simulated time stands still
// from BeginRegisterBurst to EndRegisterBurst, as it does while a motor
// interrupt is serviced. Keep bursts short: no waits inside.
#pragma once

namespace ce {

void BeginRegisterBurst();
void EndRegisterBurst();

class RegisterBurst {
 public:
  RegisterBurst() { BeginRegisterBurst(); }
  ~RegisterBurst() { EndRegisterBurst(); }
  RegisterBurst(const RegisterBurst&) = delete;
  RegisterBurst& operator=(const RegisterBurst&) = delete;
};

}  // namespace ce
