/*
 * Checks a FLAC or Ogg file for damage that an ordinary read would hide, and words what it finds
 * as a one-line reason. For FLAC, libFLAC decodes the whole file through three callbacks that
 * share one FlacScan. The metadata callback keeps STREAMINFO's rate and declared length, the write
 * callback counts decoded frames, and the error callback keeps the first error and where it fell.
 * flacDamage then weighs these in a fixed order, and the first check that fails decides the text.
 * For Ogg, oggEndProblem walks the page headers from the start, skips to the next capture pattern
 * past any bytes that are not a page, keeps one OggStream per stream begun, and reports a cut-off
 * page or a stream left without its end-of-stream page.
 */
#include "render/StreamIntegrity.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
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
// Example: 153600 frames at 48000 Hz give "3.20 s".
std::string seconds (uint64_t frames, unsigned rate)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f s", static_cast<double> (frames) / rate);
    return text;
}

// Adds the exact frame to the time, e.g. "3.20 s (frame 153600)", so the damage can be found in
// the file.
std::string at (uint64_t frames, unsigned rate)
{
    return seconds (frames, rate) + " (frame " + std::to_string (frames) + ")";
}

// Reads errno as the last failing C call left it, so it must be called before any other call can
// change errno.
std::string systemError() { return std::strerror (errno); }

// The callbacks' shared record of one decode: STREAMINFO's rate and declared length (0 when the
// header does not give one), the frames delivered so far, and the first error with the frame count
// at which it came.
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

// A block's blocksize counts frames per channel, so decoded is in the same unit as STREAMINFO's
// total_samples and can be compared with it directly.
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
    // Only STREAMINFO is used; any other block type that reaches this callback is ignored.
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    scan.haveInfo = true;
    scan.rate = block->data.stream_info.sample_rate;
    scan.declared = block->data.stream_info.total_samples;
}

void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
{
    auto& scan = *static_cast<FlacScan*> (data);
    // Keeps only the first error, and failedAt is the count of frames decoded before it, which is
    // where the damage begins.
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
            // No position is given here because metadata comes before any audio.
            return "damaged: its metadata is corrupt";
        default: // newer libFLAC knows more kinds
            return "damaged: its audio fails to decode at " + where;
    }
}

// Offset of the next Ogg capture pattern at or after from, or -1.
off_t nextCapture (std::FILE* file, off_t from, off_t size)
{
    // Scans in 64 KiB chunks and seeks back to pos each time, because the caller can start from
    // any offset.
    std::vector<unsigned char> chunk (1 << 16);
    // Stops once fewer than 4 bytes remain, since no whole pattern fits there.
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
        // Example: a full chunk of 65536 bytes moves pos on by 65533, so its last three bytes are
        // read again at the start of the next chunk and a pattern that begins in them is found
        // whole. Because got is at least 4, each pass moves forward.
        pos += static_cast<off_t> (got) - 3; // a pattern may straddle the chunks
    }
    return -1;
}

// Builds the value least significant byte first, as Ogg and Vorbis store integers. It walks from
// the last byte so that each shift makes room for the next lower one.
uint64_t littleEndian (const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count; --i >= 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// One logical stream as its pages show it: its serial number, whether its end-of-stream page was
// seen, the rate from a Vorbis identification header (0 for any other codec), and the last granule
// position a page gave (-1 until one does).
struct OggStream
{
    uint32_t serial = 0;
    bool ended = false;
    unsigned rate = 0;
    int64_t granule = -1;
};

std::string after (const OggStream& stream)
{
    // Returns an empty string when no time can be given: the stream has no known rate, or no page
    // has set a granule position yet.
    if (stream.rate == 0 || stream.granule < 0)
        return {};
    return ", after " + seconds (static_cast<uint64_t> (stream.granule), stream.rate);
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
    // Cleared so that systemError reports why the open failed, and not a value left over from
    // earlier.
    errno = 0;
    const auto init =
        FLAC__stream_decoder_init_file (decoder.get(), path.c_str(), countFrames, noteStreamInfo, noteError, &scan);
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE)
        return "cannot be opened to check it (" + systemError() + ")";
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::string ("could not be checked (") + FLAC__StreamDecoderInitStatusString[init] + ")";

    // The return value is not needed: the decoder's state afterwards and the scan tell what
    // happened.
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
    // At the end of the stream either error can come from trailing bytes that are not a block.
    // Neither counts as damage by itself; the length and MD5 checks below still judge the file.
    const auto noBlockFound = scan.error == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC
        || scan.error == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER;
    if (scan.failed && ! (stopped && noBlockFound))
        return flacError (scan);
    // A declared length of 0 means the header does not know it, so neither length check applies.
    // Example: 153600 frames decoded of 960000 declared is reported as stopping early.
    const auto stopsEarly = scan.declared > 0 && scan.decoded < scan.declared;
    if (stopsEarly)
        return "damaged: its audio stops at " + at (scan.decoded, scan.rate) + " of the "
            + seconds (scan.declared, scan.rate) + " its header declares";
    if (scan.declared > 0 && scan.decoded > scan.declared)
        return "damaged: its audio runs on to " + at (scan.decoded, scan.rate) + ", past the "
            + seconds (scan.declared, scan.rate) + " its header declares";
    // Reached only when no error was kept and the length matches, yet the decoder halted in some
    // state other than end of stream; libFLAC's table gives that state a name.
    if (! stopped)
        return std::string ("could not be read past ") + at (scan.decoded, scan.rate) + " ("
            + FLAC__StreamDecoderStateString[state] + ")";
    // Checked last, once every block is known to have been decoded.
    if (! md5Matches)
        return "damaged: its decoded audio does not match the MD5 checksum in its header";
    return {};
}

std::string oggEndProblem (const std::string& path)
{
    const std::unique_ptr<std::FILE, decltype (&std::fclose)> file (std::fopen (path.c_str(), "rb"), &std::fclose);
    if (file == nullptr)
        return "cannot be opened to check its end (" + systemError() + ")";
    if (::fseeko (file.get(), 0, SEEK_END) != 0)
        return "cannot be read to check its end (" + systemError() + ")";
    // The file size bounds every page read below, so a page is judged cut off without reading past
    // the end.
    const auto size = ::ftello (file.get());

    std::vector<OggStream> streams; // in order of appearance
    // Index in streams of the stream the last whole page belonged to, used to give a time in the
    // cut-off message.
    size_t last = 0;
    auto cutInsidePage = false;

    for (off_t pos = 0; pos < size;)
    {
        // Room for the 27-byte fixed page header plus up to 255 lacing values.
        unsigned char header[27 + 255];
        const auto left = size - pos;
        if (::fseeko (file.get(), pos, SEEK_SET) != 0)
            return "cannot be read to check its end (" + systemError() + ")";
        // A tail shorter than 27 bytes is read only as far as it goes.
        const auto got = std::fread (header, 1, static_cast<size_t> (std::min<off_t> (27, left)), file.get());
        // Compares only the bytes that were read, so a tail that begins with part of "OggS" still
        // counts as the start of a page and is reported as cut off below. header[4] is the page's
        // structure version, which must be 0.
        const auto capture = std::min<size_t> (got, 4);
        if (std::memcmp (header, "OggS", capture) != 0 || (got > 4 && header[4] != 0))
        {
            // Damage, or a tag after the last page: pages may still follow.
            pos = nextCapture (file.get(), pos + 1, size);
            if (pos < 0)
                break;
            continue;
        }
        // Byte 26 of an Ogg page header is the number of lacing values that follow it.
        const auto segments = got == 27 ? header[26] : 0;
        if (got < 27 || left < 27 + segments
            || std::fread (header + 27, 1, segments, file.get()) != static_cast<size_t> (segments))
        {
            cutInsidePage = true;
            break;
        }
        // The body length is the sum of the lacing values; e.g. 255, 255 and 17 make a 527-byte
        // body.
        off_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += header[27 + i];
        if (left < 27 + segments + body)
        {
            cutInsidePage = true;
            break;
        }

        const auto flags = header[5];
        // In the Ogg page layout, byte 5 holds the flags, bytes 6 to 13 the granule position and
        // bytes 14 to 17 the serial number. A granule of -1 means no packet ends on this page, so
        // it leaves the stream's time as it was.
        const auto granule = static_cast<int64_t> (littleEndian (header + 6, 8));
        const auto serial = static_cast<uint32_t> (littleEndian (header + 14, 4));
        // Each beginning starts a new stream, even where a chain reuses a serial
        // number: a link cut off before the next began stays behind, unended.
        auto stream = std::find_if (streams.rbegin(), streams.rend(), [&] (auto& s) { return s.serial == serial; });
        // The search runs from the newest stream, so a serial number that is used again finds its
        // latest link. Flag 0x02 marks the first page of a stream.
        if (stream == streams.rend() || (flags & 0x02))
        {
            streams.push_back (OggStream { serial });
            stream = streams.rbegin();
            // The read continues from the end of the lacing values, where this page's body starts.
            // In a Vorbis identification packet the rate sits at byte 12, after the packet type,
            // "vorbis", the 4-byte version and the channel count.
            unsigned char id[16];
            // The Vorbis identification header gives the rate that turns granules into time.
            if ((flags & 0x02) && body >= 16 && std::fread (id, 1, sizeof (id), file.get()) == sizeof (id) && id[0] == 1
                && std::memcmp (id + 1, "vorbis", 6) == 0)
                stream->rate = static_cast<unsigned> (littleEndian (id + 12, 4));
        }
        if (granule >= 0)
            stream->granule = granule;
        // Flag 0x04 marks the last page of a stream.
        if (flags & 0x04)
            stream->ended = true;
        // Turns the reverse iterator into a forward index: e.g. rbegin over three streams gives 3
        // - 0 - 1 = 2.
        last = static_cast<size_t> (streams.rend() - stream) - 1;
        pos += 27 + segments + body;
    }

    if (cutInsidePage)
        return "its Ogg stream ends part-way through a page" + (streams.empty() ? "" : after (streams[last]))
            + ": it may have been cut short";
    if (streams.empty())
        return "no Ogg page found in it";
    // The first stream without an end, in order of appearance, is the one reported.
    for (const auto& stream : streams)
        if (! stream.ended)
            return "its Ogg stream ends without an end-of-stream page" + after (stream)
                + ": it may have been cut short";
    return {};
}
} // namespace zor::host
