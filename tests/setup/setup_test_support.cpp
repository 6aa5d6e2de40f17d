/*
 * Helpers for the setup tests: a unique temporary folder that is removed on destruction,
 * whole-file byte reads and writes that report failures to the test framework, a builder of
 * minimal PE executables that carry a version resource, and a FakeMachine that joins a rooted file
 * system, a file-backed registry, a recording runner and a recording message sink into one
 * SetupContext. The PE builder first lays out a fixed skeleton, then fills in the resource tree
 * and the version block at fixed offsets inside it. FakeMachine's members are built in declaration
 * order, and each later member relies on the ones before it.
 */
#include "setup_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace setup::test {

// The name joins the process id, a per-process counter and a random number, so trees made by
// parallel test processes or by one process do not share a folder.
TempTree::TempTree() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("setwise-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

TempTree::~TempTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// An existing "\r\n" is not recognised, so "a\r\nb" becomes "a\r\r\nb".
std::string Crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void WriteFile(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write is reported as a non-fatal test failure, so the test goes on.
    if (!out) ADD_FAILURE() << "cannot write " << file;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << file;
        return {};
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Stores the value little-endian: Put16(s, i, 0x1234) writes 0x34 and then 0x12.
void Put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Layout: DOS header, PE headers at 0x40, one section ".rsrc" at file offset 0x200, RVA 0x1000.
std::string PeSkeleton(bool pe32plus, std::uint32_t resourceSize) {
    // The image is 0x400 bytes: the headers fill the first 0x200 and the resource section's raw
    // data fills the second.
    std::string img(0x200 + 0x200, '\0');
    img[0] = 'M';
    img[1] = 'Z';
    Put32(img, 0x3C, 0x40);
    std::memcpy(&img[0x40], "PE\0\0", 4);
    const std::size_t coff = 0x44;
    const std::uint16_t optionalSize = pe32plus ? 240 : 224;
    Put16(img, coff, pe32plus ? 0x8664 : 0x14C);
    Put16(img, coff + 2, 1);
    Put16(img, coff + 16, optionalSize);
    const std::size_t opt = coff + 20;
    Put16(img, opt, pe32plus ? 0x20B : 0x10B);
    // The data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+
    // one. Their count of 16 sits in the four bytes before them.
    const std::size_t dirs = opt + (pe32plus ? 112 : 96);
    Put32(img, dirs - 4, 16);
    if (resourceSize) {
        // The resource entry lies 16 bytes into the directories, at 8 bytes per entry. Leaving it
        // zero gives an image without resources.
        Put32(img, dirs + 16, 0x1000);
        Put32(img, dirs + 20, resourceSize);
    }
    // With 224 or 240 bytes of optional header, the section table starts at 0x138 or 0x148, both
    // inside the first 0x200 bytes.
    const std::size_t section = opt + optionalSize;
    std::memcpy(&img[section], ".rsrc\0\0\0", 8);
    Put32(img, section + 8, 0x200);   // virtual size
    Put32(img, section + 12, 0x1000); // virtual address
    Put32(img, section + 16, 0x200);  // raw size
    // RVA 0x1000 maps to file offset 0x200, so a resource at RVA 0x1000 + x is found at file
    // offset 0x200 + x.
    Put32(img, section + 20, 0x200);  // raw offset
    return img;
}

}  // namespace

std::string BuildPeImage(std::uint32_t productMS, std::uint32_t productLS, std::uint32_t fileMS, std::uint32_t fileLS,
                         bool pe32plus) {
    std::string img = PeSkeleton(pe32plus, 0x100);
    const std::size_t rs = 0x200;
    // Root: an icon type (id 3) before the version type (id 16), both leading to the name level.
    Put16(img, rs + 14, 2);
    Put32(img, rs + 16, 3);
    Put32(img, rs + 20, 0x80000000u | 0x20);
    Put32(img, rs + 24, 16);
    Put32(img, rs + 28, 0x80000000u | 0x20);
    // Name level at 0x20: id 1 (the version information).
    Put16(img, rs + 0x20 + 14, 1);
    Put32(img, rs + 0x20 + 16, 1);
    Put32(img, rs + 0x20 + 20, 0x80000000u | 0x38);
    // Language level at 0x38: 0x409, a data entry at 0x50.
    Put16(img, rs + 0x38 + 14, 1);
    Put32(img, rs + 0x38 + 16, 0x409);
    // Without the high bit, the offset points to a data entry rather than to another directory.
    Put32(img, rs + 0x38 + 20, 0x50);
    // Data entry: RVA and size of the block at 0x60.
    Put32(img, rs + 0x50, 0x1000 + 0x60);
    Put32(img, rs + 0x54, 92);
    // VS_VERSIONINFO at 0x60.
    const std::size_t vi = rs + 0x60;
    Put16(img, vi, 92);
    Put16(img, vi + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    // The 16 UTF-16 units include the terminating zero of the 15-character key.
    for (std::size_t i = 0; i < 16; ++i) Put16(img, vi + 6 + 2 * i, key[i]);
    const std::size_t ffi = vi + 40;  // 6 + 32 bytes of key, padded to 40
    // The parser checks this signature; the tests zero its low byte to make an image unreadable.
    Put32(img, ffi, 0xFEEF04BD);
    Put32(img, ffi + 4, 0x00010000);
    Put32(img, ffi + 8, fileMS);
    Put32(img, ffi + 12, fileLS);
    Put32(img, ffi + 16, productMS);
    Put32(img, ffi + 20, productLS);
    return img;
}

std::string BuildPeImageWithoutResources() { return PeSkeleton(false, 0); }

// Initialisers run in the header's declaration order, not in this list's order. The tree comes
// first so that files and registry can use its path, then machine is built from the earlier
// members, and ctx last, over machine.
FakeMachine::FakeMachine()
    : files(tree.path() / "root"),
      registry(tree.path() / "registry.reg"),
      machine{files, registry, runner, messages, "C:\\Users\\Tester\\AppData\\Roaming", "C:\\Setup\\Setwise.exe"},
      ctx(machine, Settings{}) {}

void FakeMachine::setText(os::RootKey root, std::string_view key, std::string_view name, std::string_view value) {
    // writeValue throws on a missing key, so the key and its parents are created first.
    registry.openKey(root, key, true);
    registry.writeValue(root, key, name, os::RegValue::Text(std::string(value)));
}

std::string FakeMachine::text(os::RootKey root, std::string_view key, std::string_view name) const {
    const auto v = registry.readValue(root, key, name);
    // Marker strings, rather than an empty result, let a failing comparison show why it failed. An
    // ExpandText value also counts as not text here.
    if (!v) return "<missing>";
    if (v->kind != os::RegKind::Text) return "<not text>";
    return v->text;
}

}  // namespace setup::test
