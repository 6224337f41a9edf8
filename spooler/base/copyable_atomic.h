// A std::atomic whose copy copies the value, so that a state struct holding
// flags and counters resets by assignment from a fresh one.
#pragma once

#include <atomic>

namespace spooler {

template <typename T>
class CopyableAtomic : public std::atomic<T> {
 public:
  constexpr explicit CopyableAtomic(T value = T{}) noexcept : std::atomic<T>(value) {}
  CopyableAtomic(const CopyableAtomic& other) noexcept : std::atomic<T>(other.load()) {}
  CopyableAtomic& operator=(const CopyableAtomic& other) noexcept {
    this->store(other.load());
    return *this;
  }
  using std::atomic<T>::operator=;
};

}  // namespace spooler
