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
};

// Well-formed UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF), as
// JUCE writes it. JUCE reads other bytes into a string whose size it later
// miscounts, so such a name or text would be saved back damaged.
bool isUtf8 (const uint8_t* s, size_t n)
{
    size_t i = 0;
    while (i < n)
    {
        const uint32_t lead = s[i];
        // Continuation bytes, the smallest code point that needs them, the lead's bits.
        size_t extra = 0;
        uint32_t lowest = 0, c = lead;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            lowest = 0x80;
            c = lead & 0x1f;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            lowest = 0x800;
            c = lead & 0x0f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            lowest = 0x10000;
            c = lead & 0x07;
        }
        else if (lead >= 0x80)
            return false;
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (s[i + k] & 0x3fu);
        }
        if (c < lowest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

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
        if (pos == size || pos == start || ! isUtf8 (data + start, pos - start))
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
            case markerString:
            {
                // The text ends at its terminator or, without one, with the payload.
                if (static_cast<uint64_t> (payload) > remaining())
                    return false;
                size_t length = 0;
                while (length < static_cast<size_t> (payload) && data[pos + length] != 0)
                    ++length;
                return isUtf8 (data + pos, length) && skip (payload);
            }
            default: // binary (8) and types this reader does not know are skipped by length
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
