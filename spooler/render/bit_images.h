// Bit images and raster images of the text printer language, drawn into the
// page memory at the job's position with the density in imageDpiX/Y.
#pragma once

#include <cstdint>

#include "spooler/render/job_context.h"

namespace spooler {

// Draws one bit image line of `count` column bytes (8 dots each, most
// significant bit at the top) at posXInch, posYInch.
void drawBitImage(JobContext& job, const std::uint8_t* columns, unsigned count);

// Draws one raster image band of ESC . (compression 0 plain, 1 run-length):
// `rows` rows of `dots` dots at densities v and h, from the `count` data
// bytes the sequence holds inside the job.
void drawRasterImage(JobContext& job, int compression, int v, int h, int rows, int dots,
                     const std::uint8_t* data, unsigned count);

}  // namespace spooler
