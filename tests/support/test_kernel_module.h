// A kernel module as the device's Wi-Fi driver is: a relocatable ELF object for 32-bit
// little-endian ARM, carrying the kernel's version mark, with its section table at the end of
// the file. The header's fields can be set to make one for another machine.
#pragma once

#include <cstdint>
#include <string>

struct test_elf_shape {
    uint8_t elf_class = 1; // 1: 32-bit, 2: 64-bit
    uint8_t data = 1;      // 1: little-endian, 2: big-endian
    uint16_t type = 1;     // 1: relocatable
    uint16_t machine = 40; // 40: ARM, 62: x86-64, 183: 64-bit ARM
};

inline std::string test_kernel_module(const std::string &tag, test_elf_shape shape = {})
{
    constexpr size_t kHeader = 52, kSection = 40, kSections = 3;
    std::string elf(kHeader, '\0');
    auto put16 = [&](size_t at, unsigned v) {
        elf[at + (shape.data == 2 ? 1 : 0)] = static_cast<char>(v & 0xFF);
        elf[at + (shape.data == 2 ? 0 : 1)] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](size_t at, unsigned long v) {
        put16(at + (shape.data == 2 ? 2 : 0), v & 0xFFFF);
        put16(at + (shape.data == 2 ? 0 : 2), v >> 16);
    };
    elf.replace(0, 4, "\x7f" "ELF");
    elf[4] = static_cast<char>(shape.elf_class);
    elf[5] = static_cast<char>(shape.data);
    elf[6] = 1;
    put16(16, shape.type);
    put16(18, shape.machine);
    put32(20, 1);
    const std::string body = "vermagic=4.19.111 SMP preempt mod_unload ARMv7 p2v8 \n" + tag;
    put32(32, kHeader + body.size()); // the section table follows the body
    put16(40, kHeader);
    put16(46, kSection);
    put16(48, kSections);
    put16(50, kSections - 1);
    return elf + body + std::string(kSection * kSections, '\0');
}
