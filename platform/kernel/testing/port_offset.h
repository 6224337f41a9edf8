// A port offset for a test that listens on the device's ports, held against
// every other test of the machine for as long as the object lives.
//
//   ce::testing::PortOffset offset;     // reserved now
//   ListenOn(9100 + offset.value());
//
// Offsets come from one grid shared by unit tests and booted devices (lock
// files in the temporary folder), and every port they give stays below the
// host's range for outgoing connections, so no client socket of another
// test can hold one of them.
#pragma once

namespace ce::testing {

class PortOffset {
 public:
  PortOffset();
  ~PortOffset();
  PortOffset(const PortOffset&) = delete;
  PortOffset& operator=(const PortOffset&) = delete;

  int value() const { return value_; }

 private:
  int lock_ = -1;
  int value_ = 0;
};

}  // namespace ce::testing
