// ploven-picture: turns a PNG into a job that prints it.
//
//   ploven-picture PICTURE.png JOB.prn [--form raster|key|hpgl] [--method 0|2|3|5] [--dither]
//
// raster (the default): ESC . run-length raster bands, printed as a spooled
//   job (the closing logo and the cut follow, as for every job);
// key: the key-image frame (ESC ESC * and a BMP file), printed at once;
// hpgl: an HP-GL/2 job of PCL raster rows with compression --method
//   (default 2).
// The picture is made one bit deep (grey below 128 black, or dithered with
// --dither) and scaled down to 576 dots when it is wider. Send the job to the
// raw print port, e.g. `nc -N 127.0.0.1 9100 < JOB.prn`.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/picture/picture_job.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: ploven-picture PICTURE.png JOB.prn [--form raster|key|hpgl] [--method 0|2|3|5] "
               "[--dither]\n"
               "  raster  ESC . run-length raster bands (default)\n"
               "  key     the key-image frame, printed at once outside the spool\n"
               "  hpgl    HP-GL/2 with PCL raster rows, compression --method (default 2)\n"
               "  the picture is made 1 bit deep (threshold at mid-grey, or --dither) and\n"
               "  scaled down to 576 dots when wider\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out, form = "raster";
  int method = 2;
  picture::Shading shading = picture::Shading::Threshold;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--form" && k + 1 < argc) {
      form = argv[++k];
    } else if (arg == "--method" && k + 1 < argc) {
      method = std::atoi(argv[++k]);
    } else if (arg == "--dither") {
      shading = picture::Shading::Dither;
    } else if (!arg.empty() && arg[0] != '-' && in.empty()) {
      in = arg;
    } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
      out = arg;
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty()) return Usage();

  picture::MonoPicture mono;
  std::string error;
  if (!picture::ReadPng(in, shading, &mono, &error)) {
    std::fprintf(stderr, "ploven-picture: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  std::string job;
  if (form == "raster") {
    job = picture::RasterJob(mono);
  } else if (form == "key") {
    job = picture::KeyImageFrame(mono);
  } else if (form == "hpgl") {
    job = picture::HpglJob(mono, method);
    if (job.empty()) {
      std::fprintf(stderr, "ploven-picture: --method must be 0, 2, 3 or 5\n");
      return 2;
    }
  } else {
    return Usage();
  }
  std::ofstream file(out, std::ios::binary);
  file.write(job.data(), static_cast<std::streamsize>(job.size()));
  if (!file) {
    std::fprintf(stderr, "ploven-picture: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %d x %d dots, %s form, %zu bytes\n", out.c_str(), mono.width, mono.height, form.c_str(),
              job.size());
  return 0;
}
