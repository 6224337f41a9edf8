/*
 * Creates, stores and checks the password for the administration pages. Setting a password
 * validates it, hashes it with libsodium and writes the hash to the registry. Checking a request
 * decodes the header and reads the stored hash again, so a new password takes effect without any
 * call to reset the cache. Since verifying a hash is slow by design, digests of accepted headers
 * are kept in a small set guarded by a mutex, and that set belongs to one stored hash at a time.
 */
#include "platform/httpd/admin_password.h"

#include <sodium.h>

#include <mutex>
#include <set>

#include "platform/registry/registry.h"

namespace ce::host {
namespace {

constexpr LONG kOk = static_cast<LONG>(ERROR_SUCCESS);
constexpr char16_t kHttpdKey[] = u"Comm\\HTTPD";
constexpr char16_t kHashValue[] = u"AdminPasswordHash";
constexpr std::size_t kMinLength = 8;
constexpr std::size_t kMaxLength = 128;
constexpr std::size_t kMaxRemembered = 16;

// Returns an empty string when the key or value cannot be read or is not REG_SZ; callers take that
// to mean that no password is set.
std::string StoredHash() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHttpdKey, 0, KEY_READ, &key) != kOk) return {};
  char16_t buffer[crypto_pwhash_STRBYTES + 1] = {};
  // The size passed in leaves out the last character of the zeroed buffer, so the text stays
  // terminated even if the stored value has no terminator.
  DWORD type = 0, size = sizeof buffer - sizeof(char16_t);
  const LONG rc = RegQueryValueExW(key, kHashValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != kOk || type != REG_SZ) return {};
  std::string hash;
  // The hash string is plain ASCII, so masking to seven bits loses nothing.
  for (std::size_t i = 0; i < size / sizeof(char16_t) && buffer[i] != 0; ++i)
    hash.push_back(static_cast<char>(buffer[i] & 0x7F));
  return hash;
}

bool StoreHash(const std::string& hash, std::string* error) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHttpdKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition);
  if (rc == kOk) {
    std::u16string wide(hash.begin(), hash.end());
    // The byte count includes the terminator: a hash of 97 characters is written as 98 * 2 = 196
    // bytes.
    rc = RegSetValueExW(key, kHashValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
  if (rc != kOk && error)
    *error = "the registry refused the password hash (error " + std::to_string(rc) + ")";
  return rc == kOk;
}

// The output string carries its own random salt and cost settings, so verifying needs nothing
// else, and hashing the same password twice gives two different strings. *hash is left alone on
// failure.
bool Hash(const std::string& password, std::string* hash, std::string* error) {
  char out[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 ||
      crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    if (error) *error = "the password could not be hashed (out of memory)";
    return false;
  }
  *hash = out;
  return true;
}

// Basic credentials decoded from the header value; false when malformed.
bool DecodeBasic(const std::string& authorization, std::string* user, std::string* password) {
  static const std::string kScheme = "Basic ";
  // The size limit is checked before anything is copied or decoded; a header with nothing after
  // the scheme is malformed.
  if (authorization.size() <= kScheme.size() || authorization.size() > 1024 ||
      authorization.compare(0, kScheme.size(), kScheme) != 0)
    return false;
  const std::string encoded = authorization.substr(kScheme.size());
  std::string decoded(encoded.size(), '\0');
  std::size_t length = 0;
  // Blanks are skipped. With no end pointer passed, libsodium fails unless the whole text is
  // consumed, so trailing garbage is refused. The decoded bytes are fewer than the encoded ones,
  // so the buffer is large enough.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), encoded.c_str(),
                        encoded.size(), " ", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  decoded.resize(length);
  // The first colon separates the two parts, so a password may contain colons: "admin:a:b" gives
  // the password "a:b".
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  return true;
}

// Guards cachedHash and rememberedDigests, which change together: the digests are of headers
// accepted against cachedHash.
std::mutex cacheMutex;
std::string cachedHash;
std::set<std::string> rememberedDigests;

std::string Digest(const std::string& text) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace

std::string NewAdminPassword() {
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  if (sodium_init() < 0) return {};
  std::string password;
  // The subtraction keeps the string's terminator out of the choice, and randombytes_uniform picks
  // without the bias that a plain remainder would bring.
  for (int i = 0; i < 16; ++i) password.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
  return password;
}

std::string EnsureAdminPassword(std::string* error) {
  if (!StoredHash().empty()) return {};
  const std::string password = NewAdminPassword();
  if (password.empty()) {
    if (error) *error = "libsodium did not start";
    return {};
  }
  // The password is returned only once its hash is stored, so the caller never shows one that
  // would not work.
  return SetAdminPassword(password, error) ? password : std::string();
}

bool SetAdminPassword(const std::string& password, std::string* error) {
  // size() counts bytes, so a character that takes two bytes in UTF-8 counts twice.
  if (password.size() < kMinLength || password.size() > kMaxLength) {
    if (error) *error = "a password has 8 to 128 characters";
    return false;
  }
  for (unsigned char c : password)
    if (c < 0x20 || c == 0x7F) {
      if (error) *error = "a password has no control characters";
      return false;
    }
  std::string hash;
  return Hash(password, &hash, error) && StoreHash(hash, error);
}

bool CheckBasicAuthorization(const std::string& authorization) {
  std::string user, password;
  if (!DecodeBasic(authorization, &user, &password) || user != kAdminUser) return false;
  const std::string hash = StoredHash();
  if (hash.empty() || sodium_init() < 0) return false;
  const std::string digest = Digest(authorization);
  {
    std::lock_guard lock(cacheMutex);
    // A changed hash drops the remembered answers before the lookup below, so headers with the old
    // password stop matching at once.
    if (hash != cachedHash) {
      cachedHash = hash;
      rememberedDigests.clear();
    }
    if (rememberedDigests.count(digest) != 0) return true;
  }
  // Runs without the lock, so that a slow verification does not hold up requests whose digest is
  // already remembered.
  if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) return false;
  std::lock_guard lock(cacheMutex);
  // Another thread may have switched cachedHash during the verification; the digest must then not
  // join the set of a different hash.
  if (hash == cachedHash) {
    // At 16 entries the whole set is emptied and the new digest becomes the single entry; dropped
    // headers merely cost one more verification.
    if (rememberedDigests.size() >= kMaxRemembered) rememberedDigests.clear();
    rememberedDigests.insert(digest);
  }
  return true;
}

}  // namespace ce::host
