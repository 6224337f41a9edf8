// One document on the printer at a time. A spooled job and a front-panel
// command hold the printer from their StartDoc to their EndDoc; the key
// image, which prints at once on a printer context of its own, never prints
// over them (the pages of two contexts would interleave on the paper).
//
// A key image that arrives while the printer is held is moved aside to
// "\keys-waiting.bmp" and printed by the holder's thread as soon as its
// document has ended, before any further job: the intake that received it
// goes on at once. Only one key image waits so: the intake of a second one
// waits until the first has printed (its own "\keys.bmp" is not touched
// meanwhile), then parks or prints it in turn.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace spooler {

inline constexpr char16_t kKeyImagePath[] = u"\\keys.bmp";
inline constexpr char16_t kWaitingKeyImagePath[] = u"\\keys-waiting.bmp";

class PrinterTurn {
 public:
  // What prints the key-image file at `path` (on a context of its own).
  using PrintKeyImageFile = std::function<void(const char16_t* path)>;
  explicit PrinterTurn(PrintKeyImageFile print) : print_(std::move(print)) {}

  // Waits until the printer is free and no key image waits for it, then
  // holds it.
  void Take();
  // Holds the printer only when Take would not wait; false when busy.
  bool TryTake();
  // Ends the hold: a key image that waited for it prints first.
  void Release();

  // Prints "\keys.bmp" at once when the printer is free, else parks it for
  // Release (see above).
  void PrintKeyImage();

 private:
  PrintKeyImageFile print_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool taken_ = false;
  bool parked_ = false;        // kWaitingKeyImagePath waits for Release
  int keyImagesArriving_ = 0;  // intakes inside PrintKeyImage
};

// The program's printer turn (its key images print through printKeyImage).
PrinterTurn& ThePrinterTurn();

}  // namespace spooler
