/*
 * Checks the registry calls from two sides: the status and data they return, and the text they
 * leave in registry.hive. The fixture gives each test its own device root with one key already
 * created, and the tests write through that handle. HiveText then fetches the file, either to
 * search it as text or to feed it to the hive parser. The traffic also runs the other way: one
 * test rewrites the file by hand, and another lets two forked processes write to it, so that the
 * file is what carries the values between them.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/testing/temp_device_root.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace {

using namespace ce;

// Splits each UTF-16 unit into two bytes, low byte first: U+041F gives 1F 04. Units are not
// checked, so a lone surrogate passes through. The terminator counts as data: an empty text is 2
// bytes with it and 0 without.
std::vector<BYTE> Wide(std::u16string_view text, bool withNul = true) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (withNul) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// The root member is built before SetUp runs and destroyed after TearDown, so the key is both
// created and closed while its device root exists.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so tests may use key without checking
    // it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\ENDS4ISA1\\Parms\\TcpIp", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key); }
  // Opens the file anew on each call, so two calls can be compared to see whether a write happened
  // between them. A file that cannot be opened gives an empty string.
  std::string HiveText() {
    std::ifstream in(root.Path() + "/registry.hive");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ce::testing::TempDeviceRoot root;
  HKEY key = nullptr;
  DWORD disposition = 0;
};

struct ValueCase {
  const char* what;
  DWORD type;
  std::vector<BYTE> data;
};

// The position of a case is also its value name and its expected place in the hive. Index 0
// becomes "vA" and index 16 "vQ". Names are matched without regard to case, so a case at index 32
// ("va") would overwrite the first.
const std::vector<ValueCase>& ValueCases() {
  // The lists give their length because a string built from a bare pointer ends at the first NUL.
  // 18 is twice 8 characters plus a NUL; Wide adds the NUL that closes the list, 38 bytes in all.
  // The addresses are separate literals because "\0" followed by "10" would be read as one octal
  // escape.
  static const std::vector<ValueCase> cases = {
      {"text", REG_SZ, Wide(u"192.168.1.10")},
      {"empty text", REG_SZ, Wide(u"")},
      {"text with quotes, backslashes, line feeds", REG_SZ, Wide(u"a\"b\\c\nd\te")},
      {"Cyrillic", REG_SZ, Wide(u"Принтер Ё")},
      {"text without its NUL", REG_SZ, Wide(u"abc", false)},
      {"text with an odd byte count", REG_SZ, {0x41, 0x00, 0x42}},
      {"text with a lone surrogate", REG_SZ, Wide(u"\xD800x")},
      {"expandable", REG_EXPAND_SZ, Wide(u"%WINDIR%")},
      {"number", REG_DWORD, {0x01, 0x00, 0x00, 0x00}},
      {"number high bit", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"number of 3 bytes", REG_DWORD, {1, 2, 3}},
      {"bytes", REG_BINARY, {0x00, 0xFF, 0x10}},
      {"no bytes", REG_BINARY, {}},
      {"list", REG_MULTI_SZ,
       Wide(std::u16string(u"10.0.0.1\0"
                           u"10.0.0.2\0",
                           18))},
      {"empty list", REG_MULTI_SZ, {0, 0, 0, 0}},
      {"list with an empty entry", REG_MULTI_SZ, Wide(std::u16string(u"a\0\0b\0", 5))},
      {"other type", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  return cases;
}

TEST_F(Registry, EveryValueComesBackByteForByteFromTheHiveFile) {
  for (std::size_t i = 0; i < ValueCases().size(); ++i) {
    const auto& c = ValueCases()[i];
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    // For the case without bytes the vector's pointer may be null, which goes with a size of 0.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.what;
  }
  // Read the file as another process would.
  reg::Hive hive = reg::Hive::Parse(HiveText());
  // The lower-case path also checks that the parser's lookup ignores case, since the key was
  // created in mixed case.
  reg::Key* parsed = hive.Find(u"hkey_local_machine\\comm\\ends4isa1\\parms\\tcpip");
  ASSERT_NE(parsed, nullptr);
  // Must be fatal: the loop below indexes values by case number and would run past the end of a
  // shorter list.
  ASSERT_EQ(parsed->values.size(), ValueCases().size());
  for (std::size_t i = 0; i < ValueCases().size(); ++i) {
    const auto& c = ValueCases()[i];
    // Comparing by index relies on the file keeping values in the order they were set.
    EXPECT_EQ(parsed->values[i].type, c.type) << c.what;
    EXPECT_EQ(parsed->values[i].data, c.data) << c.what;

    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    BYTE buffer[256];
    // The size goes in as the buffer's capacity and comes out as the value's byte count, so it has
    // to start afresh for each value. The longest case needs 38 of the 256 bytes.
    DWORD size = sizeof buffer, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size), ERROR_SUCCESS) << c.what;
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), c.data) << c.what;
  }
}

// A batch answers its own reads at once and writes the hive file once, at
// its end; a value that fails inside it changes nothing.
TEST_F(Registry, ABatchWritesTheHiveOnceAtItsEnd) {
  const std::string before = HiveText();
  {
    // The batch lasts until the closing brace, where its destructor ends it; the file is therefore
    // read again only after the block.
    host::RegistryBatch batch;
    const DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueExW(key, u"BatchOne", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"BatchTwo", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4),
              ERROR_SUCCESS);
    // A null key makes this call fail in the middle of the batch. The writes around it must still
    // reach the file, and "Lost" must not.
    EXPECT_NE(RegSetValueExW(nullptr, u"Lost", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    // The file is still unchanged at this point, so the 2 can only come from the state held in
    // memory.
    EXPECT_EQ(RegQueryValueExW(key, u"BatchTwo", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(HiveText(), before) << "written before the batch ended";
  }
  const std::string after = HiveText();
  EXPECT_NE(after.find("BatchOne"), std::string::npos);
  EXPECT_NE(after.find("BatchTwo"), std::string::npos);
  EXPECT_EQ(after.find("Lost"), std::string::npos);
}

// Pins the exact layout: the key path as it was spelled at creation, numbers as eight hex digits,
// text without its NUL, and values on consecutive lines in the order set.
TEST_F(Registry, HiveIsReadableText) {
  DWORD one = 1;
  RegSetValueExW(key, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  auto text = Wide(u"255.255.255.0");
  RegSetValueExW(key, u"SubnetMask", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size()));
  std::string hive = HiveText();
  EXPECT_NE(hive.find("[HKEY_LOCAL_MACHINE\\Comm\\ENDS4ISA1\\Parms\\TcpIp]\n\"EnableDHCP\"=dword:00000001\n"
                      "\"SubnetMask\"=sz:\"255.255.255.0\"\n"),
            std::string::npos)
      << hive;
}

TEST_F(Registry, AHandEditedHiveIsRead) {
  // The stream truncates the old file, and as a temporary it is closed at the end of the
  // statement, so the whole text is in place before the next call. SetUp has already used the
  // registry, so HTTPD is found only if the changed file is read again.
  std::ofstream(root.Path() + "/registry.hive")
      << "[HKEY_LOCAL_MACHINE\\Comm\\HTTPD]\n\"IsEnabled\"=dword:00000001\nthis line is broken\n"
         "\"Port\"=dword:zz\n@=sz:\"default\"\n";
  HKEY httpd;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"COMM\\httpd", 0, KEY_READ, &httpd), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  EXPECT_EQ(RegQueryValueExW(httpd, u"isenabled", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(type, REG_DWORD);
  // A number that does not parse leaves its value absent rather than zero. The default value after
  // it is still read, so a bad line does not end the parsing.
  EXPECT_EQ(RegQueryValueExW(httpd, u"Port", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  BYTE text[64];
  size = sizeof text;
  // A null name asks for the default value, written as @ in the file. The text there has no NUL,
  // yet the query returns one: 16 bytes for "default".
  EXPECT_EQ(RegQueryValueExW(httpd, nullptr, nullptr, &type, text, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(text, text + size), Wide(u"default"));
  RegCloseKey(httpd);
}

TEST_F(Registry, QuerySizesAndErrors) {
  auto text = Wide(u"LOGOs");
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())),
            ERROR_SUCCESS);
  DWORD size = 0, type = 0;
  // Without a buffer the call succeeds and reports the size needed: five characters and the NUL,
  // 12 bytes.
  EXPECT_EQ(RegQueryValueExW(key, u"NAME", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  BYTE small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  size = sizeof small;
  // Four bytes are too few, and size must come back as the full 12 so that a caller can retry with
  // enough room.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  // Null data with size 0 leaves the handle as the one wrong argument, unlike the line before,
  // where 4 bytes are promised and none given.
  EXPECT_EQ(RegSetValueExW(reinterpret_cast<HKEY>(0x1234), u"x", 0, REG_BINARY, nullptr, 0),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteValueW(key, u"Name"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Name"), ERROR_FILE_NOT_FOUND);
  HKEY missing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"No\\Such", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, CreateOpensExistingKeysWithoutRegardToCase) {
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  HKEY again;
  DWORD second = 0;
  // Different case and extra backslashes at both ends must still name the fixture's key, so the
  // disposition says opened and not created.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\comm\\ends4isa1\\parms\\TCPIP\\", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &again, &second),
            ERROR_SUCCESS);
  EXPECT_EQ(second, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  DWORD v = 5;
  RegSetValueExW(again, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  DWORD read = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"value", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(read, 5u);
  RegCloseKey(again);
  // A closed handle is no longer known. The fixture's own handle to the same key stays open for
  // TearDown.
  EXPECT_EQ(RegCloseKey(again), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, EnumerationOfValuesAndKeys) {
  // The order B, A, C tells the order of setting apart from sorted order. Subkeys and values share
  // their names, so mixing the two up would show as well.
  for (const char16_t* name : {u"B", u"A", u"C"}) {
    HKEY sub;
    RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    RegCloseKey(sub);
    DWORD v = name[0];
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  }
  std::u16string values, keys;
  WCHAR name[16];
  for (DWORD i = 0;; ++i) {
    // Goes in as capacity with room for the NUL and comes out as the length without it, so it is
    // set again for each item.
    DWORD length = 16;
    LONG status = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(length, 1u);
    values += name;
  }
  for (DWORD i = 0;; ++i) {
    DWORD length = 16;
    LONG status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    keys += name;
  }
  EXPECT_EQ(values, u"BAC") << "values keep the order they were set in";
  EXPECT_EQ(keys, u"ABC") << "subkeys come sorted";
  // One unit cannot hold a one-letter name and its NUL.
  DWORD tooShort = 1;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &tooShort, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

TEST_F(Registry, DeletingAKeyTakesItsSubkeysAndInvalidatesOpenHandles) {
  HKEY sub;
  RegCreateKeyExW(key, u"Sub\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Comm\\ENDS4ISA1"), ERROR_SUCCESS);
  DWORD v = 1;
  // The handle is still known but its key is gone, hence a different error from that of an unknown
  // handle. It still has to be closed, as the end of the test does.
  EXPECT_EQ(RegSetValueExW(sub, u"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
  HKEY reopened;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\ENDS4ISA1\\Parms", 0, KEY_READ, &reopened),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Comm\\ENDS4ISA1"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(sub);
}

TEST_F(Registry, TwoProcessesWritingLoseNothing) {
  // The suffixes run from '0' to 'W'. From 50 writes on they would reach 'a', which names the same
  // value as 'A'.
  constexpr int kWrites = 40;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    // Each child gets a copy of the open key and of the registry's memory; from here on the
    // processes can see each other's writes only through the file.
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        std::u16string name =
            (child == 0 ? u"first" : u"second") + std::u16string(1, static_cast<char16_t>(u'0' + i));
        DWORD value = static_cast<DWORD>(child * 1000 + i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
            ERROR_SUCCESS) {
          ++failures;
        }
      }
      // Leaves without running the fixture's teardown or the remaining tests in the child. The
      // count is at most 40, so it fits in an exit status.
      _exit(failures);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kWrites; ++i) {
      std::u16string name =
          (child == 0 ? u"first" : u"second") + std::u16string(1, static_cast<char16_t>(u'0' + i));
      DWORD value = 0, size = 4;
      // The parent wrote none of these values, so finding all 80 shows that neither child
      // overwrote the file with a state lacking the other's writes.
      ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
          << "lost write " << child << "/" << i;
      EXPECT_EQ(value, static_cast<DWORD>(child * 1000 + i));
    }
  }
}

}  // namespace
