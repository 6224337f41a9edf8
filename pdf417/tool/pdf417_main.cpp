// pdf417: the host tool that encodes a PDF417 symbol into a PNG file.
//
//   pdf417 encode -o FILE [options] [TEXT]
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf417/pdf417.h"
#include "pdf417/tool/png_writer.h"
#include "pdf417/tool/symbol_image.h"

namespace {

// Reads the command line, gathers the data, has the library encode it and writes the drawn symbol
// as a PNG. ParseOptions checks the arguments into an Options, and Encode copies them into a
// request, which then passes through encoding, rendering and release in that order. The exit
// status is 0 for success or help, 1 when the work fails and 2 for a wrong command line. The
// segment list goes to standard output while errors and the closing summary go to standard error,
// so the two can be redirected apart.
constexpr char kUsage[] =
    "usage: pdf417 encode -o FILE [options] [TEXT]\n"
    "\n"
    "Encodes TEXT (or the contents of --file, or standard input when neither is\n"
    "given) as a PDF417 symbol and writes it as a PNG. Each segment of the data\n"
    "is listed on standard output as its kind (T text, N numeric, B byte) and\n"
    "its bytes.\n"
    "\n"
    "  -o, --output FILE    PNG file to write\n"
    "  -f, --file FILE      read the data from FILE (\"-\": standard input)\n"
    "  --columns N          keep N data columns (1-30), work out the rows\n"
    "  --rows N             keep N rows (3-90), work out the columns\n"
    "  --fixed-size         with --columns and --rows: use exactly that size\n"
    "                       when the data and error correction fit\n"
    "  --level N            error-correction level 0-8 instead of the automatic one\n"
    "  --raw \"CW CW ...\"    encode these data codewords (0-928) as they are;\n"
    "                       the length descriptor is put in front\n"
    "  --aspect R           wished height-to-width ratio (default 0.5)\n"
    "  --row-height N       modules per symbol row (1-20, default 3)\n"
    "  --scale N            pixels per module (1-20, default 3)\n"
    "  --quiet-zone N       margin in modules (0-50, default 2)\n"
    "  --invert             invert the bitmap (as the printer's page memory wants)\n"
    "  --quiet              do not list the segments\n"
    "  -h, --help           show this text\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "pdf417: %s\n", message.c_str());
  return 1;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "pdf417: %s\n(try 'pdf417 encode --help')\n", message.c_str());
  return 2;
}

// Accepts a whole decimal number within [low, high] and leaves value untouched otherwise. errno is
// cleared first because strtol sets it on overflow but does not reset it on success. The test of
// *end refuses trailing characters such as "12x", and the range test comes before the narrowing to
// int.
bool ParseInt(const char* text, long low, long high, int& value) {
  if (text == nullptr || *text == 0) return false;
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

bool ReadAll(FILE* file, std::string& data) {
  char buffer[4096];
  size_t n;
  // One byte past the limit is enough for the encoder to refuse the data.
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    data.append(buffer, n);
    if (data.size() > static_cast<size_t>(pdf417::kMaxTextLength)) break;
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  // Empty input therefore counts as a successful read.
  return !std::ferror(file);
}

// What the command line asked for. In columns, rows and level, -1 means not given, and Encode then
// leaves the matching option bit unset. haveText and haveRaw are kept apart from the contents, so
// an empty TEXT argument still counts as data and standard input is not read.
struct Options {
  std::string output;
  std::string file;
  std::string text;
  bool haveText = false;
  int columns = -1;
  int rows = -1;
  bool fixedSize = false;
  int level = -1;
  std::vector<int> raw;
  bool haveRaw = false;
  float aspect = 0.5f;
  int rowHeight = 3;
  int scale = 3;
  int quietZone = 2;
  bool invert = false;
  bool quiet = false;
};

// Returns 0 when parsed, else the exit status (-1: help shown).
int ParseOptions(int argc, char** argv, Options& o) {
  // argv[1] is the command, which main has already checked.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it as an option. The
    // argument is taken even if it starts with a dash: "-f -" names standard input.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    auto number = [&](const char* name, long low, long high, int& out) -> int {
      const char* text = value(name);
      if (text == nullptr) return UsageError(std::string(name) + " needs a value");
      if (!ParseInt(text, low, high, out))
        return UsageError(std::string(name) + " takes a number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + text + "'");
      return 0;
    };
    int status = 0;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "-o" || arg == "--output") {
      const char* text = value("--output");
      if (text == nullptr || *text == 0) return UsageError("--output needs a file name");
      o.output = text;
    } else if (arg == "-f" || arg == "--file") {
      const char* text = value("--file");
      if (text == nullptr || *text == 0) return UsageError("--file needs a file name");
      o.file = text;
    } else if (arg == "--columns") {
      status = number("--columns", pdf417::kMinColumns, pdf417::kMaxColumns, o.columns);
    } else if (arg == "--rows") {
      status = number("--rows", pdf417::kMinRows, pdf417::kMaxRows, o.rows);
    } else if (arg == "--fixed-size") {
      o.fixedSize = true;
    } else if (arg == "--level") {
      status = number("--level", 0, 8, o.level);
    } else if (arg == "--row-height") {
      status = number("--row-height", 1, 20, o.rowHeight);
    } else if (arg == "--scale") {
      status = number("--scale", 1, 20, o.scale);
    } else if (arg == "--quiet-zone") {
      status = number("--quiet-zone", 0, 50, o.quietZone);
    } else if (arg == "--aspect") {
      const char* text = value("--aspect");
      char* end = nullptr;
      double ratio = text != nullptr ? std::strtod(text, &end) : 0.0;
      // The null test must stay first, since end is still null when there was no value to convert.
      // strtod also accepts "inf" and "nan"; isfinite is needed because a NaN would pass both
      // range comparisons.
      if (text == nullptr || end == text || *end != 0 || !std::isfinite(ratio) || ratio < 0.001 ||
          ratio > 1000)
        return UsageError(std::string("--aspect takes a ratio from 0.001 to 1000, not '") +
                          (text != nullptr ? text : "") + "'");
      o.aspect = static_cast<float>(ratio);
    } else if (arg == "--raw") {
      const char* text = value("--raw");
      if (text == nullptr) return UsageError("--raw needs a list of codewords");
      std::string list = text;
      for (char& c : list)
        if (c == ',') c = ' ';
      // Cuts the copied list in place. For "12 34" the blank after 12 becomes a zero, ParseInt
      // sees "12", and p steps over the zero to 34.
      char* p = list.data();
      while (*p != 0) {
        while (*p == ' ') ++p;
        if (*p == 0) break;
        char* start = p;
        while (*p != 0 && *p != ' ') ++p;
        // Must be read before the zero is written, as afterwards a separator and the real end look
        // alike. On the last codeword p stays on the terminator, which ends the loop.
        const bool last = *p == 0;
        *p = 0;
        int cw;
        if (!ParseInt(start, 0, 928, cw))
          return UsageError(std::string("--raw: '") + start + "' is no codeword (0-928)");
        o.raw.push_back(cw);
        if (!last) ++p;
      }
      // The limit is one below the maximum because the length descriptor takes a slot of its own.
      // A list of blanks or commas alone ends up empty and is refused here.
      if (o.raw.empty() || o.raw.size() > static_cast<size_t>(pdf417::kMaxDataCodewords - 1))
        return UsageError("--raw takes 1 to " + std::to_string(pdf417::kMaxDataCodewords - 1) + " codewords");
      o.haveRaw = true;
    } else if (arg == "--invert") {
      o.invert = true;
    } else if (arg == "--quiet") {
      // A lone "-" is not an option and falls through to become TEXT.
      o.quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else if (o.haveText) {
      return UsageError("more than one TEXT given (quote it)");
    } else {
      o.text = arg;
      o.haveText = true;
    }
    if (status != 0) return status;
  }
  // These checks wait until all arguments are read, so the options may come in any order.
  if (o.output.empty()) return UsageError("no output file (-o FILE)");
  if (o.fixedSize && (o.columns < 0 || o.rows < 0))
    return UsageError("--fixed-size needs --columns and --rows");
  if (o.haveRaw && (o.haveText || !o.file.empty())) return UsageError("--raw takes no TEXT and no --file");
  if (o.haveText && !o.file.empty()) return UsageError("give TEXT or --file, not both");
  return 0;
}

int Encode(int argc, char** argv) {
  Options o;
  int status = ParseOptions(argc, argv, o);
  // Help gives -1, which stops the work here but still exits with 0.
  if (status != 0) return status < 0 ? 0 : status;

  std::string data;
  if (o.haveText) {
    data = o.text;
  } else if (!o.haveRaw) {
    const bool standardInput = o.file.empty() || o.file == "-";
    FILE* in = standardInput ? stdin : std::fopen(o.file.c_str(), "rb");
    if (in == nullptr) return Fail("cannot open " + o.file + ": " + std::strerror(errno));
    const bool ok = ReadAll(in, data);
    if (!standardInput) std::fclose(in);
    if (!ok) return Fail("cannot read " + (standardInput ? std::string("standard input") : o.file));
  }

  static pdf417::Pdf417Request request;  // 3.8 KB of codewords: keep it off the stack
  // Has to come before Pdf417Init, or it would wipe the values set there.
  std::memset(&request, 0, sizeof request);
  pdf417::Pdf417Init(&request);
  // The request points into data, which must therefore stay alive and unchanged while the request
  // uses it.
  request.text = data.data();
  request.textLength = static_cast<int32_t>(data.size());
  request.aspectRatio = o.aspect;
  request.rowHeight = static_cast<float>(o.rowHeight);
  if (o.columns >= 0) {
    request.columns = o.columns;
    request.options |= pdf417::kPdf417FixedColumns;
  }
  // When both dimensions are given without --fixed-size, ChooseSize looks at the fixed rows first
  // and works the columns out anew.
  if (o.rows >= 0) {
    request.rows = o.rows;
    request.options |= pdf417::kPdf417FixedRows;
  }
  if (o.fixedSize) request.options |= pdf417::kPdf417FixedSize;
  if (o.level >= 0) {
    request.eccLevel = o.level;
    request.options |= pdf417::kPdf417GivenLevel;
  }
  if (o.haveRaw) {
    request.options |= pdf417::kPdf417RawCodewords;
    // The descriptor counts itself: three raw codewords give a count of 4, stored in slot 0, with
    // the codewords in slots 1 to 3.
    request.codewordCount = static_cast<int32_t>(o.raw.size() + 1);
    request.codewords[0] = request.codewordCount;
    for (size_t i = 0; i < o.raw.size(); ++i) request.codewords[i + 1] = o.raw[i];
  }
  if (o.invert) request.options |= pdf417::kPdf417Invert;

  pdf417::Pdf417SetDebugStream(o.quiet ? nullptr : stdout);
  pdf417::Pdf417Encode(&request);
  switch (request.error) {
    case pdf417::kPdf417Ok:
      break;
    case pdf417::kPdf417DataTooLong:
      return Fail("the data do not fit in a symbol (at most 5420 bytes and 926 data codewords)");
    case pdf417::kPdf417BadCodewords:
      return Fail("the codewords are invalid");
    case pdf417::kPdf417OutOfMemory:
      return Fail("out of memory");
    default:
      return Fail("encoding failed (error " + std::to_string(request.error) + ")");
  }

  pdf417::RenderOptions render;
  render.scale = o.scale;
  // The same row height went into the request, so the aspect ratio used for sizing matches the
  // picture drawn.
  render.rowHeight = o.rowHeight;
  render.quietZone = o.quietZone;
  const pdf417::GreyImage image = pdf417::RenderSymbol(request, render);
  std::string error;
  const bool written = pdf417::WriteGreyPng(o.output, image.pixels.data(), image.width, image.height, error);
  // These are the values chosen by the encoder, which can differ from those asked for. They are
  // copied before the release for use in the summary.
  const int rows = request.rows, columns = request.columns, level = request.eccLevel;
  // Released before the write result is tested, so a failed write also gives the request back.
  pdf417::Pdf417Release(&request);
  if (!written) return Fail(error);
  std::fprintf(stderr, "pdf417: wrote %s: %d rows x %d columns, level %d, %d x %d pixels\n", o.output.c_str(),
               rows, columns, level, image.width, image.height);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing command is an error, so the help goes to standard error with status 2; requested
  // help goes to standard output with 0.
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "encode") != 0)
    return UsageError(std::string("unknown command '") + argv[1] + "'");
  return Encode(argc, argv);
}
