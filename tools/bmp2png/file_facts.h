// What a BMP file's headers say, read straight from its bytes for --info.
//
// The decoder stops at the first check a file fails and keeps only what it
// read up to there, so for a file cut short inside its headers it has no
// fields to show. These facts are read from the bytes that are there (the
// rest as 0); the layout, the palette entries taken and the verdict come
// from the decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileFacts {
    bool core_header;  // OS/2 1.x: 12-byte header, 16-bit sizes, no compression field
    uint32_t info_size;  // 16 to 64 bytes, except 40, 52 and 56: an OS/2 2.x header
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biBitCount;
    uint32_t biCompression;
    bool has_masks;     // 16 or 32 bits with BI_BITFIELDS
    uint32_t masks[4];  // red, green, blue, alpha; alpha 0 unless the header holds it
};

// The facts of the file at path; empty when it is shorter than the two headers.
std::optional<FileFacts> read_file_facts(const std::string& path);

// "0 (BI_RGB)", "7 (unknown)".
std::string compression_label(uint32_t compression);

// The part of an --info line before the verdict: layout name, size, row
// order, bits, compression, palette entries taken and masks.
std::string describe_file_facts(const FileFacts& facts, const char* layout_name, uint32_t palette_entries);
