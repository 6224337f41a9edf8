/*
 * Lends the printer to one holder at a time, with a mutex guarding the flags and one condition
 * variable for every wait. Each Take or successful TryTake needs a Release, which prints a parked
 * key image first. Printing runs with the mutex unlocked.
 */
#include "spooler/render/printer_turn.h"

#include "platform/fs/fs.h"
#include "spooler/render/logos.h"

namespace spooler {

void PrinterTurn::Take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !taken_ && keyImagesArriving_ == 0; });
  taken_ = true;
}

bool PrinterTurn::TryTake() {
  std::lock_guard lock(mutex_);
  if (taken_ || keyImagesArriving_ != 0) return false;
  taken_ = true;
  return true;
}

void PrinterTurn::Release() {
  std::unique_lock lock(mutex_);
  if (parked_) {
    lock.unlock();
    // taken_ and parked_ stay set while unlocked, so no job starts and no second intake replaces
    // the waiting file.
    print_(kWaitingKeyImagePath);
    ce::DeleteFileW(kWaitingKeyImagePath);
    lock.lock();
    parked_ = false;
  }
  taken_ = false;
  changed_.notify_all();
}

void PrinterTurn::PrintKeyImage() {
  std::unique_lock lock(mutex_);
  ++keyImagesArriving_;
  changed_.wait(lock, [this] { return !taken_ || !parked_; });
  --keyImagesArriving_;
  if (taken_) {
    ce::DeleteFileW(kWaitingKeyImagePath);
    ce::MoveFileW(kKeyImagePath, kWaitingKeyImagePath);
    parked_ = true;
    return;
  }
  taken_ = true;
  lock.unlock();
  print_(kKeyImagePath);
  Release();
}

PrinterTurn& ThePrinterTurn() {
  static PrinterTurn turn(printKeyImage);
  return turn;
}

}  // namespace spooler
