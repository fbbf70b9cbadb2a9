#include "StateValidation.h"

#include <cstdint>

namespace zor
{
namespace
{
// Nesting far beyond any state this plug-in writes (two levels), but bounded so
// that crafted data cannot exhaust the stack.
constexpr int maxDepth = 32;

enum VarMarker : uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
};

class Walker
{
public:
    Walker (const uint8_t* d, size_t n)
        : data (d)
        , size (n)
    {
    }

    bool tree (int depth)
    {
        if (depth > maxDepth || ! nonEmptyString())
            return false;

        int64_t numProperties = 0;
        if (! count (numProperties))
            return false;
        for (int64_t i = 0; i < numProperties; ++i)
            if (! nonEmptyString() || ! value (depth))
                return false;

        int64_t numChildren = 0;
        if (! count (numChildren))
            return false;
        for (int64_t i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;
        return true;
    }

private:
    size_t remaining() const { return size - pos; }

    bool compressedInt (int64_t& result)
    {
        if (remaining() < 1)
            return false;
        const auto sizeByte = data[pos++];
        const auto numBytes = static_cast<size_t> (sizeByte & 0x7f);
        if (numBytes > 4 || remaining() < numBytes)
            return false;
        uint32_t magnitude = 0;
        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= static_cast<uint32_t> (data[pos++]) << (8 * i);
        result = (sizeByte & 0x80) != 0 ? -static_cast<int64_t> (magnitude) : static_cast<int64_t> (magnitude);
        return true;
    }

    // A count of items that each take at least one more byte of the data.
    bool count (int64_t& result)
    {
        return compressedInt (result) && result >= 0 && static_cast<uint64_t> (result) <= remaining();
    }

    bool nonEmptyString()
    {
        const auto start = pos;
        while (pos < size && data[pos] != 0)
            ++pos;
        if (pos == size || pos == start)
            return false;
        ++pos; // the terminator
        return true;
    }

    bool skip (int64_t numBytes)
    {
        if (numBytes < 0 || static_cast<uint64_t> (numBytes) > remaining())
            return false;
        pos += static_cast<size_t> (numBytes);
        return true;
    }

    bool value (int depth)
    {
        int64_t numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0)
            return false;
        if (numBytes == 0)
            return true; // void
        if (remaining() < 1)
            return false;

        const auto marker = data[pos++];
        const auto payload = numBytes - 1;
        switch (marker)
        {
            case markerInt:
                return payload == 4 && skip (payload);
            case markerInt64:
            case markerDouble:
                return payload == 8 && skip (payload);
            case markerBoolTrue:
            case markerBoolFalse:
                return payload == 0;
            case markerArray:
            {
                const auto end = pos + static_cast<size_t> (payload);
                if (static_cast<uint64_t> (payload) > remaining() || depth >= maxDepth)
                    return false;
                int64_t numElements = 0;
                if (! count (numElements))
                    return false;
                for (int64_t i = 0; i < numElements; ++i)
                    if (! value (depth + 1))
                        return false;
                return pos == end;
            }
            default: // strings, binary and types this reader does not know are skipped by length
                return skip (payload);
        }
    }

    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};
} // namespace

bool isCompleteValueTree (const void* data, size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return false;
    return Walker (static_cast<const uint8_t*> (data), size).tree (0);
}
} // namespace zor
