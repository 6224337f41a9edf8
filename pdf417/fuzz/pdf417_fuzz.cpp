// libFuzzer target: any bytes as text, with request fields and options taken
// from the first bytes. An encode ends in a defined error or a valid symbol.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdf417/pdf417.h"

namespace {

// Takes two bytes, low byte first, as a signed 16-bit value and moves the caller's cursor, so FF
// FF gives -1. With fewer than two bytes left it returns 0 and consumes nothing, which lets short
// inputs still fill a request.
int32_t Field(const uint8_t*& data, size_t& size) {
  int32_t value = 0;
  if (size >= 2) {
    value = static_cast<int16_t>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pdf417::Pdf417Request request;
  // The record is static, so it is cleared here to keep fields of the previous input out of this
  // one.
  std::memset(&request, 0, sizeof request);
  pdf417::Pdf417Init(&request);
  request.options = Field(data, size) & 0xFF;
  request.rows = Field(data, size);
  request.columns = Field(data, size);
  request.eccLevel = Field(data, size);
  request.aspectRatio = static_cast<float>(Field(data, size)) / 64.0f;
  request.rowHeight = static_cast<float>(Field(data, size)) / 16.0f;
  if (request.options & pdf417::kPdf417RawCodewords) {
    request.codewordCount = Field(data, size);
    for (int i = 0; i < pdf417::kMaxCodewords && size >= 2; ++i) request.codewords[i] = Field(data, size);
  }
  request.text = reinterpret_cast<const char*>(data);
  // The cap lies above kMaxTextLength (5420), so the too-long error stays reachable.
  request.textLength = static_cast<int32_t>(size > 6000 ? 6000 : size);
  pdf417::Pdf417Encode(&request);
  if (request.error == pdf417::kPdf417Ok) {
    if (request.rows < 3 || request.rows > 90 || request.columns < 1 || request.columns > 30 ||
        request.codewordCount != request.rows * request.columns || request.image == nullptr)
      std::abort();
    // Reading the last byte lets a sanitizer build notice an imageSize larger than the allocation.
    volatile uint8_t sink = request.image[request.imageSize - 1];
    (void)sink;
  } else if (request.error < 1 || request.error > 3 || request.image != nullptr) {
    std::abort();
  }
  pdf417::Pdf417Release(&request);
  return 0;
}
