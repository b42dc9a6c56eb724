// zip_bytes.h - the reader tests' names for the shared ZIP builder, and the extra-field
// blocks they put into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "test_support.h"
#include "zip_builder.h"

namespace readertest {

using qvtest::Bytes;

using qvtest::Crc32;
using qvtest::Get32;
using qvtest::Put16;
using qvtest::Put32;
using qvtest::PutText;
using qvtest::Set16;
using qvtest::Set32;

// Members and archives as the shared builder makes them.
using Member = qvtest::ZipMember;
using Archive = qvtest::ZipArchive;

inline Archive BuildZip(const std::vector<Member>& members, const std::string& archiveComment = "",
                        const Bytes& prefix = {}) {
    return qvtest::BuildZipArchive(members, archiveComment, prefix);
}

// The library's long-name block: "QW", size, "Vx", name.
inline std::string LongNameBlock(const std::string& name) {
    std::string b = "QW";
    b += static_cast<char>((name.size() + 2) & 0xFF);
    b += static_cast<char>((name.size() + 2) >> 8);
    b += "Vx" + name;
    return b;
}

// Some other extra-field block with the given ID and data.
inline std::string OtherBlock(uint16_t id, const std::string& data) {
    std::string b;
    b += static_cast<char>(id & 0xFF);
    b += static_cast<char>(id >> 8);
    b += static_cast<char>(data.size() & 0xFF);
    b += static_cast<char>(data.size() >> 8);
    return b + data;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace readertest
