#include "audiofile/StreamIntegrity.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace zor::host
{
namespace
{
std::string seconds (double time)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f s", time);
    return text;
}

std::string seconds (uint64_t frames, unsigned rate) { return seconds (static_cast<double> (frames) / rate); }

std::string at (uint64_t frames, unsigned rate)
{
    return seconds (frames, rate) + " (frame " + std::to_string (frames) + ")";
}

std::string systemError() { return std::strerror (errno); }

struct FlacScan
{
    bool haveInfo = false;
    unsigned rate = 0;
    uint64_t declared = 0;
    uint64_t decoded = 0;
    bool failed = false;
    FLAC__StreamDecoderErrorStatus error {};
    uint64_t failedAt = 0;
};

FLAC__StreamDecoderWriteStatus countFrames (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const*, void* data)
{
    auto& scan = *static_cast<FlacScan*> (data);
    // After the first error the rest tells nothing more: libFLAC goes on,
    // handing over silence in place of the blocks it lost.
    if (scan.failed)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    scan.decoded += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void noteStreamInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
{
    auto& scan = *static_cast<FlacScan*> (data);
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    scan.haveInfo = true;
    scan.rate = block->data.stream_info.sample_rate;
    scan.declared = block->data.stream_info.total_samples;
}

void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
{
    auto& scan = *static_cast<FlacScan*> (data);
    if (scan.failed)
        return;
    scan.failed = true;
    scan.error = status;
    scan.failedAt = scan.decoded;
}

std::string flacError (const FlacScan& scan)
{
    const auto where = at (scan.failedAt, scan.rate);
    switch (scan.error)
    {
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            return "damaged: a block at " + where + " fails its checksum";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            return "damaged: a block header at " + where + " is corrupt";
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            return "damaged: its audio loses sync at " + where;
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            return "damaged: its audio cannot be decoded past " + where;
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
            return "damaged: its metadata is corrupt";
        default: // newer libFLAC knows more kinds
            return "damaged: its audio fails to decode at " + where;
    }
}

// Offset of the next Ogg capture pattern at or after from, or -1.
off_t nextCapture (std::FILE* file, off_t from, off_t size)
{
    std::vector<unsigned char> chunk (1 << 16);
    for (auto pos = from; pos + 4 <= size;)
    {
        if (::fseeko (file, pos, SEEK_SET) != 0)
            return -1;
        const auto got = std::fread (chunk.data(), 1, chunk.size(), file);
        if (got < 4)
            return -1;
        const auto end = chunk.begin() + static_cast<std::ptrdiff_t> (got);
        const char capture[] = "OggS";
        const auto found = std::search (chunk.begin(), end, capture, capture + 4);
        if (found != end)
            return pos + (found - chunk.begin());
        pos += static_cast<off_t> (got) - 3; // a pattern may straddle the chunks
    }
    return -1;
}

uint64_t littleEndian (const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count; --i >= 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// Ogg's CRC-32: polynomial 0x04c11db7, not reflected, starting from zero.
uint32_t oggChecksum (const unsigned char* bytes, size_t count)
{
    static const auto table = []
    {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            auto r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xff];
    return crc;
}

struct OggStream
{
    uint32_t serial = 0;
    bool ended = false;
    unsigned rate = 0;
    int64_t granule = -1;
    bool vorbis = false;
    unsigned channels = 0;
    unsigned longBlock = 0; // frames
    uint32_t sequence = 0; // of its last sound page
    int64_t packets = 0; // completed so far; Vorbis's first three are its headers
    int64_t audioGranule = -1; // of its last audio page
    uint64_t start = 0; // where it begins in the file's time: the links before it, end to end
    double startSeconds = 0.0; // the same where the links' rates differ
    int damage = 0; // since its last sound page: 1 bytes that were no page, 2 a page failing its checksum
};

std::string after (const OggStream& stream)
{
    if (stream.rate == 0 || stream.granule < 0)
        return {};
    return ", after " + seconds (static_cast<uint64_t> (stream.granule), stream.rate);
}

uint64_t position (const OggStream& stream)
{
    return stream.start + static_cast<uint64_t> (std::max<int64_t> (stream.granule, 0));
}

std::string ordinal (size_t index)
{
    static const char* const names[] = { "first", "second",  "third",  "fourth", "fifth",
                                         "sixth", "seventh", "eighth", "ninth",  "tenth" };
    return index < std::size (names) ? names[index] : "number " + std::to_string (index + 1);
}

std::string layout (unsigned channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string (channels) + "-channel";
}

// Empty when a chained link reads on as the one before it did; JUCE's reader
// takes channels and rate from the first link and decodes the rest as if the same.
std::string linkChange (const std::vector<OggStream>& streams, size_t next)
{
    const auto vorbisIndex = static_cast<size_t> (std::count_if (
        streams.begin(), streams.begin() + static_cast<std::ptrdiff_t> (next), [] (auto& s) { return s.vorbis; }));
    const auto& link = streams[next];
    const OggStream* before = nullptr;
    for (size_t i = next; i-- > 0 && before == nullptr;)
        if (streams[i].vorbis)
            before = &streams[i];
    if (before == nullptr)
        return {};

    const auto where = "its " + ordinal (vorbisIndex) + " Ogg stream, from " + seconds (link.startSeconds) + ", ";
    if (link.serial == before->serial)
        return where
            + "has the serial number of the one before it; veska reads chained streams only when each has "
              "a serial number of its own";
    const auto channels = link.channels != before->channels, rate = link.rate != before->rate;
    if (! channels && ! rate)
        return {};
    const auto hz = [] (const OggStream& s) { return std::to_string (s.rate) + " Hz"; };
    auto change = layout (link.channels) + " after " + layout (before->channels);
    if (rate && ! channels)
        change = "at " + hz (link) + " after " + hz (*before);
    if (rate && channels)
        change =
            layout (link.channels) + " at " + hz (link) + " after " + layout (before->channels) + " at " + hz (*before);
    return where + "is " + change + "; veska reads chained streams only when every one has the same channels and rate";
}

// JUCE's reader meets libvorbisfile's hole where a page was lost, reads the
// rest of its buffer as silence and goes on with the packets after the hole
// until the next granule position puts it back in place: up to the end of the
// first sound page after the hole, the audio is silent or out of place.
std::string lostAudio (const OggStream& stream, uint64_t from, uint64_t to)
{
    const auto rate = std::max (stream.rate, 1u);
    if (to <= from)
        return ": the audio after it is lost";
    return ": from there to " + seconds (to, rate) + " the audio is read as silence or out of place";
}

// Pages lost from a stream show as a jump in its page numbers.
void noteGap (const OggStream& stream, uint32_t sequence, int64_t granule, std::vector<OggGap>& gaps)
{
    const auto lost = sequence - stream.sequence - 1;
    if (sequence <= stream.sequence || lost == 0)
        return;
    const auto many = lost > 1;
    const auto from = position (stream);
    const auto to = std::max (from, granule >= 0 ? stream.start + static_cast<uint64_t> (granule) : from);
    auto what = many ? std::to_string (lost) + " Ogg pages from " : std::string ("its Ogg page at ");
    what += seconds (from, std::max (stream.rate, 1u));
    what += many ? " are " : " is ";
    what += stream.damage == 0 ? "missing" : stream.damage == 2 ? "damaged (checksum)" : "damaged";
    gaps.push_back ({ what + lostAudio (stream, from, to), from, to });
}

// A Vorbis packet yields at most half a long block: a page whose granule runs
// further ahead than its packets can reach misplaces everything after it, and
// JUCE takes the file's length from the last one.
std::string impossibleGranule (const OggStream& stream, int64_t granule, int64_t packetsEnding)
{
    if (! stream.vorbis || stream.audioGranule < 0 || granule == -1)
        return {};
    const auto reach = stream.audioGranule + packetsEnding * static_cast<int64_t> (stream.longBlock / 2);
    if (granule >= -1 && granule <= reach)
        return {};
    const auto rate = std::max (stream.rate, 1u);
    return "damaged: its Ogg page after " + seconds (position (stream), rate) + " puts its audio at frame "
        + std::to_string (granule) + ", where its packets reach frame " + std::to_string (reach)
        + " at most; the file's length cannot be told from it";
}
} // namespace

std::string flacDamage (const std::string& path)
{
    const std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (
        FLAC__stream_decoder_new(), &FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        return "could not be checked: out of memory";
    // libFLAC leaves the MD5 alone where the header carries none.
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    FlacScan scan;
    errno = 0;
    const auto init =
        FLAC__stream_decoder_init_file (decoder.get(), path.c_str(), countFrames, noteStreamInfo, noteError, &scan);
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE)
        return "cannot be opened to check it (" + systemError() + ")";
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::string ("could not be checked (") + FLAC__StreamDecoderInitStatusString[init] + ")";

    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    const auto state = FLAC__stream_decoder_get_state (decoder.get());
    // Only meaningful once every block has been through the MD5.
    const auto md5Matches = FLAC__stream_decoder_finish (decoder.get());

    if (state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
        return "could not be checked: out of memory";
    if (! scan.haveInfo)
        return "damaged: its header is missing or cut off";
    // libFLAC finds no block in whatever follows the last one it reads: a
    // block cut off with the file, or a tag some programs append. Lost sync
    // there leaves the header's total and the MD5 to judge; any other error,
    // or one with audio after it (aborted at the next block), is damage.
    const auto stopped = state == FLAC__STREAM_DECODER_END_OF_STREAM;
    const auto noBlockFound = scan.error == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC
        || scan.error == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER;
    if (scan.failed && ! (stopped && noBlockFound))
        return flacError (scan);
    const auto stopsEarly = scan.declared > 0 && scan.decoded < scan.declared;
    if (stopsEarly)
        return "damaged: its audio stops at " + at (scan.decoded, scan.rate) + " of the "
            + seconds (scan.declared, scan.rate) + " its header declares";
    if (scan.declared > 0 && scan.decoded > scan.declared)
        return "damaged: its audio runs on to " + at (scan.decoded, scan.rate) + ", past the "
            + seconds (scan.declared, scan.rate) + " its header declares";
    if (! stopped)
        return std::string ("could not be read past ") + at (scan.decoded, scan.rate) + " ("
            + FLAC__StreamDecoderStateString[state] + ")";
    if (! md5Matches)
        return "damaged: its decoded audio does not match the MD5 checksum in its header";
    return {};
}

namespace
{
struct OggWalk
{
    std::string failure; // the file could not be read
    std::vector<OggStream> streams; // in order of appearance
    size_t last = 0; // the stream of the last sound page
    bool cutInsidePage = false;
    OggProblems problems;
};

// Every page once: its header, its checksum and, on a stream's first page, the
// Vorbis identification header.
OggWalk walkOgg (const std::string& path)
{
    OggWalk walk;
    auto& streams = walk.streams;
    const std::unique_ptr<std::FILE, decltype (&std::fclose)> file (std::fopen (path.c_str(), "rb"), &std::fclose);
    if (file == nullptr)
    {
        walk.failure = "cannot be opened to check its end (" + systemError() + ")";
        return walk;
    }
    if (::fseeko (file.get(), 0, SEEK_END) != 0)
    {
        walk.failure = "cannot be read to check its end (" + systemError() + ")";
        return walk;
    }
    const auto size = ::ftello (file.get());
    std::vector<unsigned char> page (27 + 255 + 255 * 255);
    // Bytes that are no page, until the next sound one, count against every stream still open.
    const auto damage = [&] (int kind)
    {
        for (auto& s : streams)
            if (! s.ended)
                s.damage = std::max (s.damage, kind);
    };

    for (off_t pos = 0; pos < size;)
    {
        auto* header = page.data();
        const auto left = size - pos;
        if (::fseeko (file.get(), pos, SEEK_SET) != 0)
        {
            walk.failure = "cannot be read to check its end (" + systemError() + ")";
            return walk;
        }
        const auto got = std::fread (header, 1, static_cast<size_t> (std::min<off_t> (27, left)), file.get());
        const auto capture = std::min<size_t> (got, 4);
        if (std::memcmp (header, "OggS", capture) != 0 || (got > 4 && header[4] != 0))
        {
            // Damage, or a tag after the last page: pages may still follow.
            damage (1);
            pos = nextCapture (file.get(), pos + 1, size);
            if (pos < 0)
                break;
            continue;
        }
        // A page running past the end was cut off, unless its header is damaged and more pages follow.
        const auto cutOrDamaged = [&]
        {
            pos = nextCapture (file.get(), pos + 1, size);
            walk.cutInsidePage = pos < 0;
            if (pos >= 0)
                damage (1);
        };
        const auto segments = got == 27 ? header[26] : 0;
        if (got < 27 || left < 27 + segments
            || std::fread (header + 27, 1, segments, file.get()) != static_cast<size_t> (segments))
        {
            cutOrDamaged();
            if (walk.cutInsidePage)
                break;
            continue;
        }
        off_t body = 0;
        int64_t packetsEnding = 0;
        for (int i = 0; i < segments; ++i)
        {
            body += header[27 + i];
            packetsEnding += header[27 + i] < 255 ? 1 : 0;
        }
        const auto length = static_cast<size_t> (27 + segments + body);
        if (left < static_cast<off_t> (length))
        {
            cutOrDamaged();
            if (walk.cutInsidePage)
                break;
            continue;
        }
        auto* const content = header + 27 + segments;
        if (std::fread (content, 1, static_cast<size_t> (body), file.get()) != static_cast<size_t> (body))
        {
            walk.failure = "cannot be read to check its end (" + systemError() + ")";
            return walk;
        }
        const auto stored = static_cast<uint32_t> (littleEndian (header + 22, 4));
        std::memset (header + 22, 0, 4);
        if (oggChecksum (header, length) != stored)
        {
            // As libogg does: the page is dropped and the search goes on from the byte after its start.
            damage (2);
            pos = nextCapture (file.get(), pos + 1, size);
            if (pos < 0)
                break;
            continue;
        }

        const auto flags = header[5];
        const auto granule = static_cast<int64_t> (littleEndian (header + 6, 8));
        const auto serial = static_cast<uint32_t> (littleEndian (header + 14, 4));
        const auto sequence = static_cast<uint32_t> (littleEndian (header + 18, 4));
        // Each beginning starts a new stream, even where a chain reuses a serial
        // number: a link cut off before the next began stays behind, unended.
        auto stream = std::find_if (streams.rbegin(), streams.rend(), [&] (auto& s) { return s.serial == serial; });
        if (stream == streams.rend() || (flags & 0x02))
        {
            OggStream next { serial };
            for (const auto& s : streams)
                if (s.vorbis)
                {
                    next.start += static_cast<uint64_t> (std::max<int64_t> (s.granule, 0));
                    next.startSeconds += static_cast<double> (std::max<int64_t> (s.granule, 0)) / s.rate;
                }
            // The Vorbis identification header gives the layout, and the rate that turns granules into time.
            const auto* id = content;
            if ((flags & 0x02) && body >= 30 && id[0] == 1 && std::memcmp (id + 1, "vorbis", 6) == 0)
            {
                next.channels = id[11];
                next.rate = static_cast<unsigned> (littleEndian (id + 12, 4));
                next.longBlock = 1u << (id[28] >> 4);
                next.vorbis = next.rate > 0 && next.channels > 0 && next.longBlock >= 64 && next.longBlock <= 8192;
            }
            next.sequence = sequence - 1;
            streams.push_back (next);
            stream = streams.rbegin();
            if (walk.problems.refusal.empty() && stream->vorbis)
                walk.problems.refusal = linkChange (streams, streams.size() - 1);
        }
        noteGap (*stream, sequence, granule, walk.problems.gaps);
        const auto followsOn = sequence == stream->sequence + 1;
        if (walk.problems.refusal.empty() && followsOn)
            walk.problems.refusal = impossibleGranule (*stream, granule, packetsEnding);
        if (stream->packets >= 3 && granule >= 0)
            stream->audioGranule = granule;
        stream->packets += packetsEnding;
        stream->sequence = sequence;
        stream->damage = 0;
        if (granule >= 0)
            stream->granule = granule;
        if (flags & 0x04)
            stream->ended = true;
        walk.last = static_cast<size_t> (streams.rend() - stream) - 1;
        pos += static_cast<off_t> (length);
    }

    // A page failing its checksum with nothing of its stream after it: the end went with it.
    for (const auto& s : streams)
        if (s.damage == 2)
            walk.problems.gaps.push_back ({ "its Ogg page at " + seconds (position (s), std::max (s.rate, 1u))
                                                + " is damaged (checksum)" + lostAudio (s, position (s), position (s)),
                                            position (s), position (s) });
    return walk;
}

std::string endProblem (const OggWalk& walk)
{
    const auto& streams = walk.streams;
    if (walk.cutInsidePage)
        return "its Ogg stream ends part-way through a page" + (streams.empty() ? "" : after (streams[walk.last]))
            + ": it may have been cut short";
    if (streams.empty())
        return "no Ogg page found in it";
    for (const auto& stream : streams)
        if (! stream.ended)
            return "its Ogg stream ends without an end-of-stream page" + after (stream)
                + ": it may have been cut short";
    return {};
}
} // namespace

OggProblems oggProblems (const std::string& path)
{
    auto walk = walkOgg (path);
    if (! walk.failure.empty())
        return { {}, {}, walk.failure }; // JUCE read it a moment ago: the render goes on
    walk.problems.endProblem = endProblem (walk);
    return walk.problems;
}
} // namespace zor::host
