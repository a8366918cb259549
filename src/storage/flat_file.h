#pragma once

#include "serialize/serialize.h"
#include "util/fs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/// A place in a `FlatFileSeq`. The default is the null position.
struct FlatFilePos {
    int32_t nFile{-1};
    uint64_t nPos{0};

    bool IsNull() const { return nFile == -1; }
    std::string ToString() const;

    friend bool operator==(const FlatFilePos&, const FlatFilePos&) = default;

    SERIALIZE_FIELDS(AsVarInt(nFile), AsVarInt(nPos))
};

/// Numbered data files in one directory, such as blk00000.dat, blk00001.dat and so on.
///
/// It keeps no file open and takes no lock: its users order their work on any one file themselves.
class FlatFileSeq
{
public:
    /// `prefix` must outlive the sequence. Files grow in steps of `chunk_size`; 0 throws `std::invalid_argument`.
    FlatFileSeq(fs::path directory, const char* prefix, size_t chunk_size);

    fs::path FileName(const FlatFilePos& pos) const;

    /// Opens the file at `pos`, creating it unless `read_only`. The caller closes it. Null for the null position, and
    /// on a failure, which is logged. Throws if the directory cannot be created.
    [[nodiscard]] std::FILE* Open(const FlatFilePos& pos, bool read_only = false) const;

    /// Grows the file by whole chunks, if need be, so that `add_size` bytes fit at `pos`. Returns how far past `pos`
    /// it now reaches, or 0 if it was not grown; `out_of_space` tells whether that was for lack of disk space.
    size_t Allocate(const FlatFilePos& pos, size_t add_size, bool& out_of_space) const;

    /// Makes the file durable. With `finalize` it is first cut off at `pos`.
    [[nodiscard]] bool Flush(const FlatFilePos& pos, bool finalize = false) const;

private:
    fs::path m_directory;
    const char* m_prefix;
    size_t m_chunk_size;
};
