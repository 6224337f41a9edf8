// Text layout: the pending text of the job is measured, justified and drawn
// into the page memory with the job's current face and attributes.
//
// Without justification (ESC ( A 0) every piece is drawn at once at the
// current position, which then moves on by the piece's advance. With
// justification the pieces of a line that a style change splits are kept as
// line items and laid out together when the line ends; a line of one piece
// is aligned by itself. Before a line is drawn that would not fit the band,
// the band is printed and the line goes to the top of the next one.
#pragma once

#include "spooler/render/job_context.h"

namespace spooler {

// Most pieces of one justified line; later pieces of the line are dropped.
inline constexpr int kMaxLineItems = 31;
// Longest buffered piece; the rest of a longer piece is cut off.
inline constexpr int kMaxItemLength = 127;

// Draws the pending text (pendingText, pendingTextCount) as one piece of the
// current line; with `endOfLine` the line is finished (justified, drawn, and
// the pieces of the line released). Leaves no text pending.
void flushText(JobContext& job, int endOfLine);

// Records that a cell `cellHeight` high was drawn at posY: the band is
// printed at least down to its bottom.
void MarkTextDrawn(JobContext& job, int cellHeight);

// Before a line (or a barcode) is drawn at posY that moves the position on
// by `rows` and is `cellHeight` high: when it would not fit the band, prints
// the band and starts the next one, the line going to row
// max(0, posY - 575) of it (to row 0 when it would still not fit).
void BreakBandIfFull(JobContext& job, int rows, int cellHeight);

// Lays out and draws the buffered pieces of the current line at posY, from
// posX, aligned as `justify` says. The caller releases the pieces.
void drawLineItems(JobContext& job);

}  // namespace spooler
