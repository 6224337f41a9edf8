// Segmentation: the text cut into text, numeric and byte segments, and the
// three merging passes that join short segments into their neighbours.
#include <cstdlib>
#include <cstring>

#include "pdf417/pdf417_internal.h"

namespace pdf417::internal {
namespace {

constexpr int kMinNumericRun = 13;  // shorter digit runs stay in the text

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsTextClass(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n' || c == '\t'; }

// Appends [first, end) as maximal runs of text-class and byte-class bytes.
bool AppendClassRuns(const uint8_t* text, int first, int end, SegmentList& list) {
  int runStart = first;
  for (int i = first + 1; i <= end; ++i) {
    if (i == end || IsTextClass(text[i]) != IsTextClass(text[runStart])) {
      if (!list.append(IsTextClass(text[runStart]) ? 'T' : 'B', runStart, i)) return false;
      runStart = i;
    }
  }
  return true;
}

bool CutSegments(const uint8_t* text, int length, SegmentList& list) {
  int pending = 0;    // start of the stretch not yet cut
  int digitRun = -1;  // start of the current run of digits
  for (int i = 0; i < length; ++i) {
    if (IsDigit(text[i])) {
      if (digitRun < 0) digitRun = i;
      continue;
    }
    if (digitRun >= 0 && i - digitRun >= kMinNumericRun) {
      if (!AppendClassRuns(text, pending, digitRun, list) || !list.append('N', digitRun, i)) return false;
      pending = i;
    }
    digitRun = -1;
  }
  if (digitRun >= 0 && length - digitRun >= kMinNumericRun)
    return AppendClassRuns(text, pending, digitRun, list) && list.append('N', digitRun, length);
  return AppendClassRuns(text, pending, length, list);
}

bool AbsorbsIntoText(const Pdf417Segment& s) { return s.kind == 'T' || (s.kind == 'B' && Length(s) == 1); }
bool AbsorbsIntoBytes(const Pdf417Segment& s) { return s.kind == 'B' || (s.kind == 'T' && Length(s) < 5); }

// One merge of a pass: a segment that passes `absorber` takes in the
// neighbours that pass `absorbed`. Returns whether anything merged.
template <typename Absorber, typename Absorbed>
bool MergeOnce(SegmentList& list, Absorber absorber, Absorbed absorbed) {
  for (int i = 0; i < list.size(); ++i) {
    if (!absorber(list[i])) continue;
    bool merged = false;
    if (i > 0 && absorbed(list[i - 1])) {
      list[i].first = list[i - 1].first;
      list.remove(i - 1);
      --i;
      merged = true;
    }
    if (i + 1 < list.size() && absorbed(list[i + 1])) {
      list[i].end = list[i + 1].end;
      list.remove(i + 1);
      merged = true;
    }
    if (merged) return true;
  }
  return false;
}

bool AbsorbLoneByte(SegmentList& list) {
  for (int i = 1; i + 1 < list.size(); ++i) {
    if (list[i].kind == 'B' && Length(list[i]) == 1 && list[i - 1].kind == 'T' && list[i + 1].kind == 'T' &&
        Length(list[i - 1]) + Length(list[i + 1]) > 2) {
      list[i - 1].end = list[i + 1].end;
      list.remove(i + 1);
      list.remove(i);
      return true;
    }
  }
  return false;
}

void MergeSegments(const uint8_t* text, SegmentList& list) {
  while (AbsorbLoneByte(list)) {
  }
  while (MergeOnce(
      list, [](const Pdf417Segment& s) { return s.kind == 'T' && Length(s) >= 5; }, AbsorbsIntoText)) {
  }
  while (MergeOnce(
      list, [](const Pdf417Segment& s) { return s.kind == 'B'; }, AbsorbsIntoBytes)) {
  }
  if (list.size() == 1 && list[0].kind == 'T' && Length(list[0]) > 7) {
    bool digits = true;
    for (int i = list[0].first; i < list[0].end && digits; ++i) digits = IsDigit(text[i]);
    if (digits) list[0].kind = 'N';
  }
}

}  // namespace

SegmentList::~SegmentList() { std::free(items_); }

bool SegmentList::append(char kind, int first, int end) {
  if (count_ == capacity_) {
    int capacity = capacity_ == 0 ? 20 : 2 * capacity_;
    auto* items = static_cast<Pdf417Segment*>(Reallocate(items_, capacity * sizeof(Pdf417Segment)));
    if (items == nullptr) return false;
    items_ = items;
    capacity_ = capacity;
  }
  items_[count_++] = {kind, first, end};
  return true;
}

void SegmentList::remove(int index) {
  std::memmove(items_ + index, items_ + index + 1, (count_ - index - 1) * sizeof(Pdf417Segment));
  --count_;
}

bool Segment(const uint8_t* text, int length, SegmentList& list) {
  if (!CutSegments(text, length, list)) return false;
  MergeSegments(text, list);
  return true;
}

}  // namespace pdf417::internal
