// Error correction: the Reed-Solomon codewords of a level over GF(929).
#include <array>
#include <cstring>
#include <utility>

#include "pdf417/pdf417_internal.h"

namespace pdf417::internal {
namespace {

constexpr int kGaloisPrime = 929;
constexpr int kGenerator = 3;
constexpr int kCoefficientCount = 2 + 4 + 8 + 16 + 32 + 64 + 128 + 256 + 512;

constexpr int CoefficientOffset(int level) { return (2 << level) - 2; }

// The generator polynomial of level L is the product of (x - 3^i) for
// i = 1 .. 2^(L+1) over GF(929); its coefficients, x^0 first, without the
// leading 1.
constexpr std::array<uint16_t, kCoefficientCount> MakeCoefficients(int lastLevel) {
  std::array<uint16_t, kCoefficientCount> all{};
  for (int level = 0; level <= lastLevel; ++level) {
    const int k = 2 << level;
    std::array<int, 513> poly{};  // poly[j] is the coefficient of x^j
    poly[0] = 1;
    int degree = 0;
    int root = 1;
    for (int i = 1; i <= k; ++i) {
      root = root * kGenerator % kGaloisPrime;
      // poly *= (x - root)
      poly[degree + 1] = 0;
      for (int j = degree + 1; j >= 1; --j)
        poly[j] = (poly[j - 1] + (kGaloisPrime - root) * poly[j] % kGaloisPrime) % kGaloisPrime;
      poly[0] = (kGaloisPrime - root) * poly[0] % kGaloisPrime;
      ++degree;
    }
    for (int j = 0; j < k; ++j) all[CoefficientOffset(level) + j] = static_cast<uint16_t>(poly[j]);
  }
  return all;
}

static_assert(MakeCoefficients(0)[0] == 27 && MakeCoefficients(0)[1] == 917,
              "level 0 is the standard's 27, 917");

// Built on first use: all nine levels are more work than a compiler's
// constant evaluation allows.
const std::array<uint16_t, kCoefficientCount>& Coefficients() {
  static const std::array<uint16_t, kCoefficientCount> coefficients = MakeCoefficients(8);
  return coefficients;
}

}  // namespace

// Divides the data polynomial by the level's generator polynomial and stores
// the negated remainder after the data, highest power first. Each step shifts
// the remainder up one power and subtracts t * generator; every coefficient
// of a step is independent of the others, so the loop runs on whole vectors.
void AppendErrorCorrection(int32_t* codewords, int dataCount, int level) {
  constexpr uint32_t kBias = kGaloisPrime * kGaloisPrime;  // keeps the subtraction positive
  const int k = 2 << level;
  const uint16_t* a = Coefficients().data() + CoefficientOffset(level);
  uint32_t buffers[2][512];
  uint32_t* current = buffers[0];
  uint32_t* next = buffers[1];
  std::memset(current, 0, k * sizeof(uint32_t));
  for (int i = 0; i < dataCount; ++i) {
    const uint32_t t = (static_cast<uint32_t>(codewords[i]) + current[k - 1]) % kGaloisPrime;
    next[0] = (kBias - t * a[0]) % kGaloisPrime;
    for (int j = 1; j < k; ++j) next[j] = (current[j - 1] + kBias - t * a[j]) % kGaloisPrime;
    std::swap(current, next);
  }
  for (int j = 0; j < k; ++j)
    codewords[dataCount + j] = static_cast<int32_t>((kGaloisPrime - current[k - 1 - j]) % kGaloisPrime);
}

const uint16_t* ErrorCorrectionCoefficients(int level) {
  return Coefficients().data() + CoefficientOffset(level);
}

}  // namespace pdf417::internal
