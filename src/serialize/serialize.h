#pragma once

// The serialization framework: the one header that a record type includes.
//
// A class with a fixed list of fields names them once:
//
//     struct Position {
//         int file;
//         uint64_t offset;
//         std::string label;
//         SERIALIZE_FIELDS(AsVarInt(file), AsVarInt(offset), label)
//     };
//
// A class whose form has conditions writes the two members itself, with `SerializeMany` and `UnserializeMany`:
//
//     template <typename Stream> void Serialize(Stream& stream) const;
//     template <typename Stream> void Unserialize(Stream& stream);

#include "serialize/codec.h"
#include "serialize/formatters.h"
#include "serialize/integers.h"
#include "serialize/params.h"

#include <concepts>
#include <cstdint>
#include <ios>
#include <span>

template <typename Stream, typename... Values>
void SerializeMany(Stream& stream, const Values&... values)
{
    (::Serialize(stream, values), ...);
}

template <typename Stream, typename... Values>
void UnserializeMany(Stream& stream, Values&&... values)
{
    (::Unserialize(stream, values), ...);
}

/// Defines a class's `Serialize` and `Unserialize` members from one list, so that they cannot disagree.
#define SERIALIZE_FIELDS(...)                                                                                          \
    template <typename FieldStream>                                                                                    \
    void Serialize(FieldStream& field_stream) const                                                                    \
    {                                                                                                                  \
        ::SerializeMany(field_stream, __VA_ARGS__);                                                                    \
    }                                                                                                                  \
    template <typename FieldStream>                                                                                    \
    void Unserialize(FieldStream& field_stream)                                                                        \
    {                                                                                                                  \
        ::UnserializeMany(field_stream, __VA_ARGS__);                                                                  \
    }

/// Names a base class in a field list: `SERIALIZE_FIELDS(AsBase<CBlockHeader>(*this), vtx)`.
template <typename Base, std::derived_from<Base> Derived>
auto& AsBase(Derived& object)
{
    return static_cast<std::conditional_t<std::is_const_v<Derived>, const Base, Base>&>(object);
}

/// A stream that keeps nothing and counts what it is given.
class SizeComputer
{
public:
    void write(std::span<const std::byte> bytes) { m_size += bytes.size(); }
    void AddCompactSize(uint64_t value) { m_size += CompactSizeLength(value); }
    uint64_t size() const { return m_size; }

    SizeComputer& operator<<(const auto& value)
    {
        ::Serialize(*this, value);
        return *this;
    }

private:
    uint64_t m_size{0};
};

/// The number of bytes that serializing `values` would write.
template <typename... Values>
uint64_t GetSerializeSize(const Values&... values)
{
    SizeComputer counter;
    SerializeMany(counter, values...);
    return counter.size();
}

/// Writes `items` as one record, preceded by the compact size of the bytes that they take together.
template <typename Stream, typename... Items>
void SerializeToDataStream(Stream& stream, const Items&... items)
{
    WriteCompactSize(stream, GetSerializeSize(items...));
    SerializeMany(stream, items...);
}
