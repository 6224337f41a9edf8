// The registry's content and its text form on the host.
//
// The hive file ("registry.hive" in the device root) is plain text a user
// can read and edit:
//
//   [HKEY_LOCAL_MACHINE\Comm\ENDS4ISA1\Parms\TcpIp]
//   "EnableDHCP"=dword:00000001
//   "IpAddress"=multi_sz:"192.168.1.10"
//   "Subnet"=sz:"255.255.255.0"
//   @=sz:"the default value"
//   "Key"=hex:01,02,ff
//   "Odd"=hex(2):41,00,00,00
//
// Texts are UTF-8 with the escapes \\ \" \n \r \t and \uXXXX; characters of
// key names that cannot stand in a key line are written %XX. Values whose
// bytes are not a well-formed instance of their type are written as
// hex(type), so every value read back has exactly the bytes that were set.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::reg {

struct Value {
  std::u16string name;  // as first set; "" is the default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string path;        // as first created, e.g. u"HKEY_LOCAL_MACHINE\\Comm"
  std::vector<Value> values;  // in the order they were first set
  Value* Find(std::u16string_view name);
};

// Keys by their folded path (case-insensitive, as the device compares names).
class Hive {
 public:
  static std::u16string Fold(std::u16string_view path);

  Key* Find(std::u16string_view path);
  // Makes the key and every missing parent; returns it and whether it was new.
  Key& Create(std::u16string_view path, bool* created);
  // Removes the key and all keys below it.
  void Remove(std::u16string_view path);
  // The direct subkeys' names (last components), sorted without case.
  std::vector<std::u16string> SubkeyNames(std::u16string_view path) const;

  std::string Serialise() const;
  // Parses a hive text; lines that cannot be read are skipped and counted.
  static Hive Parse(const std::string& text, int* skippedLines = nullptr);

 private:
  std::map<std::u16string, Key> keys_;
};

}  // namespace ce::reg
