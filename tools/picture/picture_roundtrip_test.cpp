// A PNG made into a job by ploven-picture comes back from the paper as the
// same picture, dot for dot: as ESC . raster bands and HP-GL/2 raster rows
// through ploven-render, and as the key-image frame through a running
// device's raw print port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/boot/running_device.h"
#include "tools/picture/picture_job.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    char pattern[] = "/tmp/ploven-picture-test-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Folder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
  std::string path;
};

// 576 × 700 dots (two bands): a noisy texture with a solid disc, a frame
// on three sides and a diagonal, so that rows and columns all differ.
picture::MonoPicture TestPicture() {
  picture::MonoPicture p;
  p.width = picture::kHeadDots;
  p.height = 700;
  p.bits.assign(static_cast<std::size_t>(p.RowBytes()) * p.height, 0);
  std::uint32_t random = 12345;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      random = random * 1103515245u + 12345u;
      const int dx = x - 300, dy = y - 350;
      const bool disc = dx * dx + dy * dy < 120 * 120;
      const bool frame = x < 3 || y < 3 || y >= p.height - 3;
      const bool diagonal = x == y % p.width;
      const bool noise = (random >> 16) % 100 < (y < 200 ? 40 : 10);
      if (disc || frame || diagonal || noise)
        p.bits[static_cast<std::size_t>(y) * p.RowBytes() + x / 8] |= 0x80 >> (x % 8);
    }
  }
  // A white stretch and a stretch of repeated rows.
  for (int y = 500; y < 540; ++y)
    std::fill_n(p.bits.begin() + static_cast<std::ptrdiff_t>(y) * p.RowBytes(), p.RowBytes(), 0);
  for (int y = 541; y < 560; ++y)
    std::copy_n(p.bits.begin() + 540 * p.RowBytes(), p.RowBytes(),
                p.bits.begin() + static_cast<std::ptrdiff_t>(y) * p.RowBytes());
  return p;
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Bin(const std::string& name) { return std::string(PLOVEN_BIN_DIR) + "/" + name; }

// What the paper may show below the picture.
enum class Below { Blank, Anything };

// The paper's top rows compared with the picture; the first difference is
// reported.
void ExpectSamePicture(const picture::MonoPicture& expected, const std::string& paperPath,
                       Below below = Below::Blank) {
  picture::MonoPicture paper;
  std::string error;
  ASSERT_TRUE(picture::ReadPng(paperPath, picture::Shading::Threshold, &paper, &error)) << error;
  ASSERT_EQ(paper.width, expected.width);
  ASSERT_GE(paper.height, expected.height);
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (paper.IsBlack(x, y) != expected.IsBlack(x, y)) {
        FAIL() << "first different dot at x " << x << ", y " << y;
      }
    }
  }
  if (below == Below::Anything) return;
  for (int y = expected.height; y < paper.height; ++y) {
    for (int x = 0; x < paper.width; ++x)
      ASSERT_FALSE(paper.IsBlack(x, y)) << "ink below the picture, row " << y;
  }
}

// The cut pieces in the device's paper folder, in the order printed.
std::vector<std::string> CutPieces(const std::string& paper) {
  std::vector<std::string> pieces;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(paper, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && name[0] != '.' && name != "roll.png")
      pieces.push_back(entry.path());
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

struct Form {
  const char* name;
  std::string arguments;
};

class PictureRoundTrip : public ::testing::TestWithParam<Form> {};

TEST_P(PictureRoundTrip, PaperShowsThePicture) {
  Folder folder;
  const picture::MonoPicture sent = TestPicture();
  ASSERT_TRUE(picture::WritePng(folder.path + "/in.png", sent));
  ASSERT_EQ(Shell(Bin("ploven-picture") + " " + folder.path + "/in.png " + folder.path + "/job.prn " +
                  GetParam().arguments),
            0);
  // The blank closing logo: white rows after the picture.
  std::ifstream factory(std::string(PLOVEN_BIN_DIR) + "/device-template/objstore/ResidentFlash/CFG.ini");
  std::ofstream settings(folder.path + "/CFG.ini");
  for (std::string line; std::getline(factory, line);)
    settings << (line.rfind("LOGO=", 0) == 0 ? "LOGO=1" : line) << "\n";
  settings.close();
  ASSERT_EQ(Shell(Bin("ploven-render") + " " + folder.path + "/job.prn " + folder.path +
                  "/out.png --speed 200 --settings " + folder.path + "/CFG.ini"),
            0);
  ExpectSamePicture(sent, folder.path + "/out.png");
}

INSTANTIATE_TEST_SUITE_P(Forms, PictureRoundTrip,
                         ::testing::Values(Form{"raster", "--form raster"},
                                           Form{"hpgl_0", "--form hpgl --method 0"},
                                           Form{"hpgl_2", "--form hpgl --method 2"},
                                           Form{"hpgl_3", "--form hpgl --method 3"},
                                           Form{"hpgl_5", "--form hpgl --method 5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The key image prints at once in pages of 576 rows, each declared 576 rows
// long: 700 rows come out as 1152 rows of paper, the picture on top.
TEST(KeyImageRoundTrip, PaperShowsThePictureInPagesOf576Rows) {
  const std::string missing = boot_test::MissingPrograms({"ploven-device", "KSpooler", "wd_k"});
  if (!missing.empty()) FAIL() << missing;
  Folder folder;
  const picture::MonoPicture sent = TestPicture();
  ASSERT_TRUE(picture::WritePng(folder.path + "/in.png", sent));
  ASSERT_EQ(
      Shell(Bin("ploven-picture") + " " + folder.path + "/in.png " + folder.path + "/key.prn --form key"), 0);
  std::ifstream in(folder.path + "/key.prn", std::ios::binary);
  const std::string frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  boot_test::RunningDevice device;
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.WaitForStart(1));
  ASSERT_TRUE(boot_test::SendToPort(9100 + device.portOffset(), frame));
  const std::string paper = device.root() + "/paper";
  std::string piece;
  boot_test::WaitFor(
      [&] {
        const std::vector<std::string> pieces = CutPieces(paper);
        if (!pieces.empty()) piece = pieces.back();
        return !piece.empty();
      },
      std::chrono::seconds(120), "the key image's cut piece");
  ASSERT_FALSE(piece.empty());
  ExpectSamePicture(sent, piece);
  picture::MonoPicture paperPicture;
  std::string error;
  ASSERT_TRUE(picture::ReadPng(piece, picture::Shading::Threshold, &paperPicture, &error));
  EXPECT_GE(paperPicture.height, 1152);
  EXPECT_EQ(device.Stop(), 0);
}

// A key image sent while a long job prints waits for the job's end: the job
// comes out whole on its own cut piece, then the key image on the next one
// (printed on two printer contexts at once, their pages would interleave).
TEST(KeyImageRoundTrip, AKeyImageSentDuringAJobPrintsWholeAfterIt) {
  const std::string missing = boot_test::MissingPrograms({"ploven-device", "KSpooler", "wd_k"});
  if (!missing.empty()) FAIL() << missing;
  // 20,000 rows (a few seconds of printing) of a band that moves across the
  // head, so that every stretch of rows differs from the next.
  picture::MonoPicture job;
  job.width = picture::kHeadDots;
  job.height = 20000;
  job.bits.assign(static_cast<std::size_t>(job.RowBytes()) * job.height, 0);
  for (int y = 0; y < job.height; ++y) {
    const int from = (y / 4) % 480;
    for (int x = from; x < from + 96; ++x)
      job.bits[static_cast<std::size_t>(y) * job.RowBytes() + x / 8] |= 0x80 >> (x % 8);
  }
  const picture::MonoPicture key = TestPicture();

  boot_test::RunningDevice device;
  ASSERT_TRUE(device.Start({"--speed", "2"}));
  ASSERT_TRUE(device.WaitForStart(1));
  const int port = 9100 + device.portOffset();
  ASSERT_TRUE(boot_test::SendToPort(port, picture::RasterJob(job)));
  // The job's first rows are on the paper: it holds the printer.
  const std::string journal = device.root() + "/paper/.roll.journal";
  ASSERT_TRUE(boot_test::WaitFor(
      [&] {
        std::error_code error;
        return fs::file_size(journal, error) > 0 && !error;
      },
      std::chrono::seconds(60), "the job's first rows"));
  ASSERT_TRUE(boot_test::SendToPort(port, picture::KeyImageFrame(key)));

  const std::string paper = device.root() + "/paper";
  const std::string lastDoc = device.ObjectStore("ResidentFlash/LastDoc.txt");
  ASSERT_TRUE(boot_test::WaitFor([&] { return CutPieces(paper).size() >= 2 && !fs::exists(lastDoc); },
                                 std::chrono::seconds(180), "two cut pieces"));
  const std::vector<std::string> pieces = CutPieces(paper);
  ASSERT_EQ(pieces.size(), 2u);
  {
    SCOPED_TRACE("the job, with the closing logo below it");
    ExpectSamePicture(job, pieces[0], Below::Anything);
  }
  {
    SCOPED_TRACE("the key image");
    ExpectSamePicture(key, pieces[1]);
  }
  EXPECT_EQ(device.Stop(), 0);
}

}  // namespace
