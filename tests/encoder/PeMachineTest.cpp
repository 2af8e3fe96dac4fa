// The machine type of PE files, from small files of the form a linker writes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "encoder/PeMachine.h"
#include "support/TempDir.h"

namespace {

// The first bytes of a PE file: the MS-DOS header with e_lfanew at 0x3C pointing to
// `peAt`, the "PE\0\0" signature there and the machine type after it.
std::string PeBytes(std::uint16_t machine, std::uint32_t peAt = 0x80) {
  // 24 bytes hold the signature (4) and the COFF file header (20). peAt must be at least 0x40, or
  // the signature would overwrite the offset stored at 0x3C.
  std::string bytes(peAt + 24, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i)
    bytes[0x3C + i] = static_cast<char>((peAt >> (8 * i)) & 0xFF);
  // The length is given because the literal holds zeros; as a plain C string it would end after
  // "PE".
  bytes.replace(peAt, 4, std::string("PE\0\0", 4));
  // Lowest byte first, as in the offset above: 0xAA64 is stored as 64 AA.
  bytes[peAt + 4] = static_cast<char>(machine & 0xFF);
  bytes[peAt + 5] = static_cast<char>(machine >> 8);
  return bytes;
}

TEST(PeMachineTest, MachineTypeOfAPeHeader) {
  const struct {
    std::uint16_t machine;
    const char* name;
  } cases[] = {{kPeMachineI386, "x86 (32-bit)"},
               {kPeMachineAmd64, "x64 (64-bit)"},
               {0xAA64, "ARM64"},
               {0x1234, "machine type 0x1234"}};
  for (const auto& c : cases) {
    EXPECT_EQ(PeMachineOf(PeBytes(c.machine)), c.machine);
    // 0x40 puts the signature right behind the 64-byte MS-DOS header. With two different places,
    // the offset has to be read from the file and can't be assumed.
    EXPECT_EQ(PeMachineOf(PeBytes(c.machine, 0x40)), c.machine);
    EXPECT_EQ(PeMachineName(c.machine), c.name);
  }
}

TEST(PeMachineTest, WhatIsNoPeFileSaysWhatItIs) {
  std::string wrongSignature = PeBytes(kPeMachineI386);
  // With the signature at 0x80, this turns its 'E' into 'X'.
  wrongSignature[0x81] = 'X';
  std::string pointsPastTheEnd = PeBytes(kPeMachineI386);
  // Leaves the four signature bytes and cuts off the machine type. This gives the same reason as a
  // wrong signature.
  pointsPastTheEnd.resize(0x84);
  // The ELF literal is in two parts because the 'E' would otherwise be read as one more
  // hexadecimal digit of \x7F.
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "no \"MZ\" header"},
      {"an ELF library",
       "\x7F"
       "ELF\x02\x01\x01",
       "no \"MZ\" header"},
      {"cut in the MS-DOS header", "MZ" + std::string(0x20, '\0'),
       "cut short in its MS-DOS header"},
      {"no PE signature", wrongSignature, "no \"PE\" signature"},
      {"the header cut short", pointsPastTheEnd, "no \"PE\" signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PeMachineOf(c.bytes);
      ADD_FAILURE() << "taken for a PE file";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

TEST(PeMachineTest, FilesAreReadFromTheirFirstBytes) {
  TempDir dir;
  // The 100000 bytes behind the header must not disturb the result.
  WriteBytes(dir / "WrenDll.dll", PeBytes(kPeMachineAmd64) + std::string(100000, 'x'));
  EXPECT_EQ(PeMachineOfFile(dir / "WrenDll.dll"), kPeMachineAmd64);
  EXPECT_THROW(PeMachineOfFile(dir / "missing.dll"), std::runtime_error);
}

}  // namespace
