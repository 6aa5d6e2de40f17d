/*
 * Reads the fixed file information out of a PE executable's version resource without loading it.
 * Image bounds-checks every little-endian read, so a short or corrupt file yields nothing rather
 * than reading past the data. ParseFixedFileVersion goes from the MZ header to the PE header, then
 * to the resource data directory. rvaToOffset maps addresses to file offsets through the section
 * table, and pick walks the three levels of the resource tree. ReadFixedFileVersion reads the
 * whole file and hands its bytes to the parser.
 */
#include "setup/os/file_version.h"

#include "setup/os/win_path.h"
#include "setup/setup_error.h"

#include <algorithm>
#include <cstring>

namespace setup::os {

namespace {

// Index of the resource entry among the optional header's data directories; each directory entry
// is 8 bytes, so this one starts 16 bytes after the count.
constexpr std::uint32_t kResourceDirectory = 2;
// Type id that must be present at the first level of the resource tree; unlike deeper levels, no
// fallback to another entry is allowed here.
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVsVersionInfo = 1;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// Type, name and language levels: the first two must lead to subdirectories, and the third to a
// data entry.
constexpr int kMaxResourceDepth = 3;

// Bounds-checked little-endian reads: every offset in the image comes from the file itself.
class Image {
public:
    explicit Image(std::string_view data) : data_(data) {}
    // Written as size <= size() - offset after checking offset, so the sum cannot overflow; with
    // 100 bytes, offset 98 and size 4 give 4 <= 2, which is false.
    bool has(std::uint64_t offset, std::uint64_t size) const {
        return offset <= data_.size() && size <= data_.size() - offset;
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + offset);
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + offset);
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }

private:
    std::string_view data_;
};

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

}  // namespace

std::optional<FixedFileVersion> ParseFixedFileVersion(std::string_view data) {
    const Image img(data);
    // 64 bytes guarantee that the PE header offset at 0x3C can be read.
    if (data.size() < 64 || data[0] != 'M' || data[1] != 'Z') return std::nullopt;
    const auto peOffset = img.u32(0x3C);
    // 24 bytes cover the 4-byte signature plus the 20-byte COFF header read below.
    if (!peOffset || !img.has(*peOffset, 24) || std::memcmp(data.data() + *peOffset, "PE\0\0", 4) != 0)
        return std::nullopt;
    const std::uint64_t coff = *peOffset + 4;
    const auto sectionCount = img.u16(coff + 2);
    const auto optionalSize = img.u16(coff + 16);
    const std::uint64_t opt = coff + 20;
    const auto magic = img.u16(opt);
    if (!sectionCount || !optionalSize || !magic) return std::nullopt;

    std::uint64_t dirCountOffset;
    // The two accepted optional-header layouts differ in where the data directory count sits; any
    // other magic is refused.
    if (*magic == 0x10B)
        dirCountOffset = opt + 92;
    else if (*magic == 0x20B)
        dirCountOffset = opt + 108;
    else
        return std::nullopt;
    const auto dirCount = img.u32(dirCountOffset);
    // The count must reach past index 2 for the resource entry to exist.
    if (!dirCount || *dirCount <= kResourceDirectory) return std::nullopt;
    const std::uint64_t resDirEntry = dirCountOffset + 4 + 8 * kResourceDirectory;
    // The resource entry must also lie inside the optional header size the file declares, not
    // merely inside the file.
    if (resDirEntry + 8 > opt + *optionalSize) return std::nullopt;
    const auto resRva = img.u32(resDirEntry);
    if (!resRva || *resRva == 0) return std::nullopt;

    const std::uint64_t sectionTable = opt + *optionalSize;
    // Section headers are 40 bytes each, starting right after the optional header. For va 0x1000,
    // raw size 0x200 and virtual size 0x400, rva 0x1100 maps to rawOffset+0x100, while rva 0x1300
    // is in the span but past the raw data and gives nothing. An unreadable section header ends
    // the search at once.
    auto rvaToOffset = [&](std::uint32_t rva) -> std::optional<std::uint64_t> {
        for (std::uint32_t i = 0; i < *sectionCount; ++i) {
            const std::uint64_t s = sectionTable + 40ull * i;
            const auto vsize = img.u32(s + 8), va = img.u32(s + 12), rawSize = img.u32(s + 16),
                       rawOffset = img.u32(s + 20);
            if (!vsize || !va || !rawSize || !rawOffset) return std::nullopt;
            const std::uint32_t span = std::max(*vsize, *rawSize);
            if (rva >= *va && rva - *va < span) {
                if (rva - *va >= *rawSize) return std::nullopt;  // lies in zero-filled memory only
                return std::uint64_t(*rawOffset) + (rva - *va);
            }
        }
        return std::nullopt;
    };
    const auto resBase = rvaToOffset(*resRva);
    if (!resBase) return std::nullopt;

    // Walks one level of the resource tree: the entry with the wanted id, or the first entry.
    auto pick = [&](std::uint64_t dir, std::optional<std::uint32_t> wantedId) -> std::optional<std::uint32_t> {
        const auto named = img.u16(dir + 12), ids = img.u16(dir + 14);
        if (!named || !ids) return std::nullopt;
        const std::uint32_t total = std::uint32_t(*named) + *ids;
        std::optional<std::uint32_t> first;
        for (std::uint32_t i = 0; i < total; ++i) {
            const auto name = img.u32(dir + 16 + 8ull * i), target = img.u32(dir + 20 + 8ull * i);
            if (!name || !target) return std::nullopt;
            if (!first) first = *target;
            // Entries with the high bit set are named, so they can never match a numeric id.
            if (wantedId && !(*name & 0x80000000u) && *name == *wantedId) return *target;
        }
        // When a wanted id is missing, a deeper level settles for the first entry, for example the
        // first name when id 1 is absent. A missing version type at the top level means there is
        // no version resource.
        return wantedId && *wantedId == kRtVersion ? std::nullopt : first;
    };

    std::uint64_t dir = *resBase;
    std::optional<std::uint32_t> target;
    const std::optional<std::uint32_t> wanted[kMaxResourceDepth] = {kRtVersion, kVsVersionInfo, std::nullopt};
    for (int level = 0; level < kMaxResourceDepth; ++level) {
        target = pick(dir, wanted[level]);
        if (!target) return std::nullopt;
        const bool isDir = (*target & 0x80000000u) != 0;
        if (level < kMaxResourceDepth - 1) {
            if (!isDir) return std::nullopt;
            // Subdirectory offsets are relative to the resource section's start, with the
            // directory flag bit cleared.
            dir = *resBase + (*target & 0x7FFFFFFFu);
        } else if (isDir) {
            return std::nullopt;
        }
    }
    // The data entry holds an address and a size; that address goes through the section table, not
    // through the resource base.
    const std::uint64_t dataEntry = *resBase + *target;
    const auto dataRva = img.u32(dataEntry), dataSize = img.u32(dataEntry + 4);
    if (!dataRva || !dataSize) return std::nullopt;
    const auto block = rvaToOffset(*dataRva);
    if (!block || !img.has(*block, *dataSize)) return std::nullopt;

    // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO", padding to 32 bits,
    // then the fixed file information.
    const auto valueLength = img.u16(*block + 2);
    // 52 bytes is the size of the fixed information read below, from the signature to the product
    // version.
    if (!valueLength || *valueLength < 52) return std::nullopt;
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
    // The key follows three 16-bit fields: length, value length and type.
    std::uint64_t p = *block + 6;
    for (char16_t c : std::u16string_view(kKey)) {
        const auto got = img.u16(p);
        if (!got || *got != c) return std::nullopt;
        p += 2;
    }
    p += 2;  // the terminating NUL
    // Rounded up to a multiple of 4 from the block start: 6 + 15*2 + 2 = 38 becomes 40.
    p = *block + ((p - *block + 3) & ~std::uint64_t(3));
    if (p + 52 > *block + *dataSize) return std::nullopt;
    const auto signature = img.u32(p);
    if (!signature || *signature != kFixedFileInfoSignature) return std::nullopt;
    // These reads cannot fail, because the 52 bytes at p were checked to lie inside the block, and
    // the block itself was checked to lie inside the image.
    return FixedFileVersion{*img.u32(p + 8), *img.u32(p + 12), *img.u32(p + 16), *img.u32(p + 20)};
}

std::optional<FixedFileVersion> ReadFixedFileVersion(const std::filesystem::path& file) {
    std::string data;
    try {
        // Only a SetupError from reading becomes "no version"; any other exception passes to the
        // caller.
        data = ReadWholeFile(file);
    } catch (const SetupError&) {
        return std::nullopt;
    }
    return ParseFixedFileVersion(data);
}

}  // namespace setup::os
