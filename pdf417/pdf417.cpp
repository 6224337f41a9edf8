// The encoder's entry points: the request is checked, its text segmented and
// compacted (or its raw codewords taken), the symbol sized, padded and given
// its error correction, and the bitmap painted. The stages are in
// segmentation.cpp, compaction.cpp, sizing.cpp, error_correction.cpp and
// bitmap.cpp.
#include "pdf417/pdf417.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pdf417/pdf417_internal.h"

namespace pdf417 {
namespace {

using internal::Length;

constexpr int kPad = 900;

std::atomic<FILE*> gDebugStream{nullptr};
std::atomic<int> gAllocationsLeft{-1};

bool AllocationAllowed() {
  int left = gAllocationsLeft.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return false;
    if (gAllocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}

void WriteDebugLines(const uint8_t* text, const internal::SegmentList& list) {
  FILE* stream = gDebugStream.load(std::memory_order_relaxed);
  if (stream == nullptr) return;
  // The kind letter, the segment's bytes as they are (a zero byte included)
  // and a line feed.
  for (int i = 0; i < list.size(); ++i) {
    std::fputc(list[i].kind, stream);
    std::fwrite(text + list[i].first, 1, Length(list[i]), stream);
    std::fputc('\n', stream);
  }
  std::fflush(stream);
}

bool RawCodewordsValid(const Pdf417Request& r) {
  if (r.codewordCount < 1 || r.codewordCount > kMaxDataCodewords || r.codewordCount != r.codewords[0])
    return false;
  // Every value indexes the pattern tables.
  for (int i = 1; i < r.codewordCount; ++i)
    if (r.codewords[i] < 0 || r.codewords[i] >= 929) return false;
  return true;
}

// Cuts, merges and compacts the text into codewords[1..]; sets the count.
bool CompactTextData(Pdf417Request& r) {
  const auto* text = reinterpret_cast<const uint8_t*>(r.text);
  if (text == nullptr)
    r.textLength = 0;
  else if (r.textLength < 0)
    r.textLength = static_cast<int32_t>(std::strlen(r.text));
  if (r.textLength > kMaxTextLength) {
    r.error = kPdf417DataTooLong;
    return false;
  }
  internal::SegmentList list;
  if (!internal::Segment(text, r.textLength, list)) {
    r.error = kPdf417OutOfMemory;
    return false;
  }
  WriteDebugLines(text, list);

  internal::CodewordWriter out{r.codewords};
  if (!internal::CompactSegments(text, list, out)) {
    r.error = kPdf417DataTooLong;
    return false;
  }
  r.codewordCount = r.codewords[0] = out.position;
  return true;
}

}  // namespace
void Pdf417Init(Pdf417Request* request) {
  if (request == nullptr) return;
  request->image = nullptr;
  request->imageSize = 0;
  request->text = "";
  request->textLength = -1;
  request->options = 0;
  request->aspectRatio = 0.5f;
  request->rowHeight = 3.0f;
  request->error = kPdf417Ok;
}

void Pdf417Encode(Pdf417Request* request) {
  if (request == nullptr) return;
  Pdf417Request& r = *request;
  Pdf417Release(&r);  // a bitmap still held from an earlier encode
  r.imageSize = 0;
  r.error = kPdf417Ok;

  if (r.options & kPdf417RawCodewords) {
    if (!RawCodewordsValid(r)) {
      r.error = kPdf417BadCodewords;
      return;
    }
  } else if (!CompactTextData(r)) {
    return;
  }

  const int dataCount = r.codewordCount;
  const int total = internal::ChooseSize(r, dataCount);
  const int ecCount = 2 << r.eccLevel;
  const int paddedCount = total - ecCount;
  for (int i = dataCount; i < paddedCount; ++i) r.codewords[i] = kPad;
  r.codewords[0] = r.codewordCount = paddedCount;
  internal::AppendErrorCorrection(r.codewords, paddedCount, r.eccLevel);
  r.codewordCount = total;

  r.moduleColumns = 17 * r.columns + 69;
  const int rowBytes = (r.moduleColumns + 7) / 8;
  auto* image = static_cast<uint8_t*>(internal::AllocateZeroed(static_cast<size_t>(r.rows) * rowBytes));
  if (image == nullptr) {
    r.error = kPdf417OutOfMemory;
    return;
  }
  internal::PaintRows(r, image, rowBytes);
  r.imageSize = r.rows * rowBytes;
  if (r.options & kPdf417Invert)
    for (int i = 0; i < r.imageSize; ++i) image[i] = static_cast<uint8_t>(~image[i]);
  r.image = image;
}

void Pdf417Release(Pdf417Request* request) {
  if (request == nullptr || request->image == nullptr) return;
  std::free(request->image);
  request->image = nullptr;
}

FILE* Pdf417SetDebugStream(FILE* stream) { return gDebugStream.exchange(stream); }

namespace internal {

void* Reallocate(void* block, size_t bytes) {
  return AllocationAllowed() ? std::realloc(block, bytes) : nullptr;
}

void* AllocateZeroed(size_t bytes) { return AllocationAllowed() ? std::calloc(1, bytes) : nullptr; }

void FailAllocationsAfter(int successes) { gAllocationsLeft.store(successes < 0 ? -1 : successes); }

}  // namespace internal
}  // namespace pdf417
