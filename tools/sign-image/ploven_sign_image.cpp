// ploven-sign-image: keys and signed program image frames for the device.
//
//   ploven-sign-image keygen SECRET.key PUBLIC.hex
//   ploven-sign-image frame SECRET.key IMAGE FRAME.prn
//   ploven-sign-image verify PUBLIC.hex FRAME.prn
//   ploven-sign-image set-key --root DIR PUBLIC.hex
//
// A frame is 0x13 0x11, the 64-byte Ed25519 signature of the image, then the
// image. Sent to the raw print port like any job, it replaces the spooler
// program when the signature verifies against the device's registry value
// HKLM\Software\PLOVEN\Device\ProgramImageKey (64 hexadecimal characters).
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/device_root.h"
#include "platform/registry/registry.h"
#include "spooler/render/program_image.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: ploven-sign-image keygen SECRET.key PUBLIC.hex\n"
               "       ploven-sign-image frame SECRET.key IMAGE FRAME.prn\n"
               "       ploven-sign-image verify PUBLIC.hex FRAME.prn\n"
               "       ploven-sign-image set-key --root DIR PUBLIC.hex\n");
  return 2;
}

bool ReadAll(const std::string& path, std::vector<unsigned char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ploven-sign-image: cannot read %s\n", path.c_str());
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteAll(const std::string& path, const void* data, std::size_t size, mode_t mode = 0644) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // stdio buffers what it is given, so a full disk may show up only when fclose flushes; the write
  // counts as done only once the close has succeeded too.
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::fprintf(stderr, "ploven-sign-image: cannot write %s\n", path.c_str());
    return false;
  }
  chmod(path.c_str(), mode);
  return true;
}

// The public key from a file of 64 hexadecimal characters (blanks around
// them are allowed).
bool ReadPublicKey(const std::string& path, std::string* hex, spooler::ImageKey* key) {
  std::vector<unsigned char> text;
  if (!ReadAll(path, &text)) return false;
  hex->clear();
  // Every byte up to the space is dropped wherever it stands, line ends and tabs included.
  for (unsigned char c : text) {
    if (c > ' ') hex->push_back(static_cast<char>(c));
  }
  std::size_t length = 0;
  // Besides the count, 64 digits for 32 bytes, the decoded length is compared, so text that stops
  // being hexadecimal partway is refused.
  if (hex->size() != 2 * key->size() ||
      sodium_hex2bin(key->data(), key->size(), hex->c_str(), hex->size(), nullptr, &length, nullptr) != 0 ||
      length != key->size()) {
    std::fprintf(stderr, "ploven-sign-image: %s holds no public key (64 hexadecimal characters)\n",
                 path.c_str());
    return false;
  }
  return true;
}

int Keygen(const std::string& secretPath, const std::string& publicPath) {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  char hex[2 * crypto_sign_PUBLICKEYBYTES + 2];
  // For a 32-byte key the buffer is 66 characters; the 65 passed here are exactly the 64 digits
  // and the terminator.
  sodium_bin2hex(hex, sizeof hex - 1, publicKey, sizeof publicKey);
  std::string line = std::string(hex) + "\n";
  // The secret key is stored as raw bytes, the form Frame reads back, and the public key as a line
  // of text for ReadPublicKey.
  const bool ok = WriteAll(secretPath, secretKey, sizeof secretKey, 0600) &&
                  WriteAll(publicPath, line.data(), line.size());
  // Cleared before the result is looked at, so that both outcomes wipe the stack copy; unlike a
  // plain memset, this call is not optimised away.
  sodium_memzero(secretKey, sizeof secretKey);
  if (!ok) return 1;
  std::printf("secret key %s (keep it private), public key %s: %s", secretPath.c_str(), publicPath.c_str(),
              line.c_str());
  return 0;
}

int Frame(const std::string& secretPath, const std::string& imagePath, const std::string& framePath) {
  std::vector<unsigned char> secretKey, image;
  if (!ReadAll(secretPath, &secretKey) || !ReadAll(imagePath, &image)) return 1;
  // The signing call takes the key as a bare pointer without a length, so a shorter file would
  // make it read past the vector.
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) {
    std::fprintf(stderr, "ploven-sign-image: %s is no secret key\n", secretPath.c_str());
    return 1;
  }
  std::vector<unsigned char> frame(spooler::kImageOffset + image.size());
  frame[0] = 0x13;
  frame[1] = 0x11;
  // Only the image is signed, not the two marker bytes. The signature fills bytes 2 to 65, which
  // is why the image starts at 66. The null argument skips the length output, as a detached
  // Ed25519 signature is 64 bytes long.
  crypto_sign_detached(frame.data() + 2, nullptr, image.data(), image.size(), secretKey.data());
  std::copy(image.begin(), image.end(), frame.begin() + spooler::kImageOffset);
  sodium_memzero(secretKey.data(), secretKey.size());
  if (!WriteAll(framePath, frame.data(), frame.size())) return 1;
  std::printf("%s: %zu bytes\n", framePath.c_str(), frame.size());
  // Both limits count the whole frame, so an image of 149934 bytes just avoids this warning. The
  // frame is already written, and the status stays 0 either way.
  if (frame.size() < 150000) std::fprintf(stderr, "warning: the device ignores frames under 150000 bytes\n");
  if (frame.size() > 524288)
    std::fprintf(stderr, "warning: the device reads at most 524288 bytes of a job\n");
  return 0;
}

int Verify(const std::string& publicPath, const std::string& framePath) {
  std::string hex;
  spooler::ImageKey key{};
  std::vector<unsigned char> frame;
  if (!ReadPublicKey(publicPath, &hex, &key) || !ReadAll(framePath, &frame)) return 1;
  // The size test has to come first, as it keeps the two index reads inside the vector; it also
  // refuses a frame with no image byte.
  const bool framed = frame.size() > spooler::kImageOffset && frame[0] == 0x13 && frame[1] == 0x11;
  if (!framed || !spooler::IsAuthenticImage(frame.data(), frame.size(), key)) {
    std::printf("%s: not signed with this key\n", framePath.c_str());
    return 1;
  }
  std::printf("%s: signature good\n", framePath.c_str());
  return 0;
}

int SetKey(const std::string& root, const std::string& publicPath) {
  std::string hex;
  spooler::ImageKey key{};
  if (!ReadPublicKey(publicPath, &hex, &key)) return 1;
  // The key has been parsed by now, so a bad file leaves the registry untouched. The root is set
  // before the first registry call because those calls carry no root of their own.
  ce::host::SetDeviceRoot(root);
  ce::HKEY handle = nullptr;
  if (ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, spooler::kImageKeyRegistryKey, 0, nullptr, 0, ce::KEY_WRITE,
                          nullptr, &handle, nullptr) != 0) {
    std::fprintf(stderr, "ploven-sign-image: the registry of %s cannot be written\n", root.c_str());
    return 1;
  }
  // The digits passed the hexadecimal check, so they are ASCII and widen one to one. The size
  // given below is in bytes and includes the terminator: (64 + 1) * 2 = 130.
  const std::u16string value(hex.begin(), hex.end());
  const ce::LONG rc = ce::RegSetValueExW(handle, spooler::kImageKeyValue, 0, ce::REG_SZ,
                                         reinterpret_cast<const ce::BYTE*>(value.c_str()),
                                         static_cast<ce::DWORD>((value.size() + 1) * sizeof(char16_t)));
  ce::RegCloseKey(handle);
  if (rc != 0) {
    std::fprintf(stderr, "ploven-sign-image: the registry of %s cannot be written\n", root.c_str());
    return 1;
  }
  std::printf("%s: ProgramImageKey set\n", root.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. It has to run before the commands use libsodium.
  if (sodium_init() < 0) return 1;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "keygen") return Keygen(args[1], args[2]);
  if (args.size() == 4 && args[0] == "frame") return Frame(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "verify") return Verify(args[1], args[2]);
  if (args.size() == 4 && args[0] == "set-key" && args[1] == "--root") return SetKey(args[2], args[3]);
  return Usage();
}
