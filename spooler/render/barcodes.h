// The barcode command of the text printer language (ESC ( B): EAN-13,
// EAN-8, Code 39 and Code 128 printed as text in barcode fonts, PDF417 and
// Data Matrix drawn module by module into the page memory.
//
// Data that make no symbol (EAN data that are not 12/13 or 7/8 digits,
// characters a symbology lacks, 2-D data longer than the pending-text
// buffer or that fit no symbol, a symbol wider than the paper) draw nothing
// and leave one event-log line ("BARC", naming the command and the reason);
// the job goes on.
#pragma once

#include <cstdint>
#include <string>

#include "spooler/render/job_context.h"

namespace spooler {

// Barcode types (k) of the command.
inline constexpr int kBarcodeEan13 = 0;
inline constexpr int kBarcodeEan8 = 1;
inline constexpr int kBarcodeCode39 = 5;
inline constexpr int kBarcodeCode128 = 6;
inline constexpr int kBarcodePdf417 = 0x29;
inline constexpr int kBarcodeDataMatrix = 0x2A;

// The event-log code of a barcode that was not drawn.
inline constexpr const char* kBarcodeLogCode = "BARC";

// Writes the event-log line of a barcode of type k that was not drawn.
void ReportBarcode(int k, const std::string& reason);

// The face name of a linear type's font; "" for the types without one.
const char16_t* BarcodeFaceName(int k);

// Prints the barcode of one ESC ( B sequence: `sequence` points at its ESC
// and `count` bytes of it lie inside the job (5 + n when the job holds the
// whole sequence, fewer when the job ends inside it).
void printBarcode(JobContext& job, const std::uint8_t* sequence, unsigned count);

// Draws the prepared pending string in the font of type k, 90 dots high,
// centred on the line at posY. posY does not move; the line height becomes
// the font's, so that the next line feed moves on by the barcode's height.
void drawBarcodeText(JobContext& job, int k);

// Encode the pending data and draw the symbol at posY, centred on the line
// and shifted right by the horizontal position. A symbol taller than what is
// left of the band goes on in the next band (the paper runs on without a
// gap).
void drawDataMatrix(JobContext& job);
void drawPdf417(JobContext& job);

}  // namespace spooler
