// A new spooler program sent as a job: the frame 0x13 0x11, the 64-byte
// Ed25519 signature of the image, then the image itself. The image is
// installed only when the signature verifies against the public key of the
// device (registry value ProgramImageKey); without a key every image is
// refused.
//
// The image is written to "\ResidentFlash\KSpooler.new" first; only a
// complete copy takes the place of "\ResidentFlash\KSpooler.exe", whose
// previous version stays as "\ResidentFlash\KSpooler.ex_".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace spooler {

inline constexpr std::size_t kImageSignatureSize = 64;  // crypto_sign_BYTES
inline constexpr std::size_t kImageKeySize = 32;        // crypto_sign_PUBLICKEYBYTES
// Offset of the image in the frame: 2 frame bytes and the signature.
inline constexpr std::size_t kImageOffset = 2 + kImageSignatureSize;
// Registry key (under HKEY_LOCAL_MACHINE) and value of the public key: 64
// hexadecimal characters (REG_SZ) or 32 bytes (REG_BINARY).
inline constexpr char16_t kImageKeyRegistryKey[] = u"Software\\PLOVEN\\Device";
inline constexpr char16_t kImageKeyValue[] = u"ProgramImageKey";

using ImageKey = std::array<std::uint8_t, kImageKeySize>;

// The public key of the device, or nothing when none is set (or it is not
// a key).
std::optional<ImageKey> ProgramImageKey();

// True when `frame` (0x13 0x11, signature, image) carries an image signed
// with the secret key of `key`.
bool IsAuthenticImage(const std::uint8_t* frame, std::size_t size, const ImageKey& key);

// What became of a program image frame.
enum class ImageResult { Installed, Refused, NotWritten };

// Checks and installs the image of a frame; when installed, shows
// "ПЕРЕГРУЗКА!", clears the spool input and closes the main window so that
// the watchdog starts the new program.
ImageResult InstallProgramImageFrame(const std::uint8_t* frame, std::size_t size);

}  // namespace spooler
