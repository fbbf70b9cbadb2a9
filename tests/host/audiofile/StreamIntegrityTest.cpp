/*
 * Builds FLAC and Vorbis-in-Ogg files in memory with libFLAC, libvorbis and libogg, recording
 * where each FLAC block or Ogg page lies along with its first frame or granule position. Each case
 * copies one encoding and damages the copy: it cuts bytes, flips bits, rewrites STREAMINFO fields,
 * or rewrites page flags and granules and then reseals the page checksum. The copy is saved into a
 * temporary folder made for each test, and the exact texts that flacDamage and oggProblems return
 * are compared. Expected messages are built from the recorded positions through seconds and at, so
 * the frame numbers follow whatever the encoder produced.
 */
#include "audiofile/StreamIntegrity.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using zor::host::flacDamage;
using zor::host::oggProblems;

// Where each FLAC block or Ogg page lies in the encoded bytes.
struct Piece
{
    // Byte offset of the piece within Encoded::bytes.
    size_t offset = 0;
    size_t size = 0;
    uint64_t firstFrame = 0; // FLAC: the block's first frame
    // Stays -1 for FLAC blocks; for Ogg pages it is libogg's value, and -1 there means no packet
    // ends on the page.
    int64_t granule = -1; // Ogg: the page's granule position
    size_t end() const { return offset + size; }
};

struct Encoded
{
    std::vector<unsigned char> bytes;
    std::vector<Piece> pieces;
    // Frames per second, used to turn frame counts into the seconds the messages print.
    unsigned rate = 0;
};

// Prints two decimals; for example, 24000 frames at 48000 Hz gives "0.50 s".
std::string seconds (uint64_t frames, unsigned rate)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f s", static_cast<double> (frames) / rate);
    return text;
}

// For example, 24000 frames at 48000 Hz gives "0.50 s (frame 24000)", the form the FLAC messages
// use.
std::string at (uint64_t frames, unsigned rate)
{
    return seconds (frames, rate) + " (frame " + std::to_string (frames) + ")";
}

// Two tones under fixed-seed noise, interleaved: the same bytes on every run.
std::vector<float> signal (unsigned channels, unsigned rate, double length)
{
    std::mt19937 random (20240601);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    // Truncates, so 2.0 s at 48000 Hz gives 96000 frames per channel.
    const auto frames = static_cast<size_t> (length * rate);
    std::vector<float> x (frames * channels);
    // Channel 0 carries 220 Hz and channel 1 carries 330 Hz, each at 0.4 plus noise of at most
    // 0.05. The peak stays below 0.45, so scaling to integers never overflows.
    for (size_t i = 0; i < frames; ++i)
        for (unsigned ch = 0; ch < channels; ++ch)
            x[i * channels + ch] = 0.4f
                    * static_cast<float> (std::sin (2.0 * M_PI * (220.0 + 110.0 * ch) * static_cast<double> (i) / rate))
                + noise (random);
    return x;
}

//==============================================================================
struct FlacSink
{
    // pos is the write cursor that seekFlac can move backwards; frames counts the frames in the
    // audio blocks written so far.
    Encoded* out;
    size_t pos = 0;
    uint64_t frames = 0;
};

FLAC__StreamEncoderWriteStatus writeFlac (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t samples, uint32_t, void* data)
{
    auto& sink = *static_cast<FlacSink*> (data);
    auto& out = *sink.out;
    // libFLAC passes samples 0 for metadata writes, so only audio blocks become pieces, each
    // starting where the previous block's frames end.
    if (samples > 0)
    {
        out.pieces.push_back ({ sink.pos, bytes, sink.frames });
        sink.frames += samples;
    }
    // The buffer grows only when a write runs past its end. A rewrite after a seek, such as the
    // final STREAMINFO, overwrites in place without changing the size.
    if (out.bytes.size() < sink.pos + bytes)
        out.bytes.resize (sink.pos + bytes);
    std::memcpy (out.bytes.data() + sink.pos, buffer, bytes);
    sink.pos += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Seeking lets libFLAC go back and put the MD5 into STREAMINFO at the end.
FLAC__StreamEncoderSeekStatus seekFlac (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
{
    static_cast<FlacSink*> (data)->pos = static_cast<size_t> (offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tellFlac (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
{
    *offset = static_cast<FLAC__uint64> (static_cast<FlacSink*> (data)->pos);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

Encoded flac (unsigned channels, unsigned bits, double length)
{
    Encoded out;
    out.rate = 48000;
    const auto x = signal (channels, out.rate, length);
    // Full scale for the bit depth: 32767 at 16 bits and 8388607 at 24.
    const auto scale = static_cast<float> ((1 << (bits - 1)) - 1);
    std::vector<FLAC__int32> pcm (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        pcm[i] = static_cast<FLAC__int32> (std::lround (x[i] * scale));

    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, bits);
    FLAC__stream_encoder_set_sample_rate (encoder, out.rate);
    FLAC__stream_encoder_set_compression_level (encoder, 5);
    // The estimate counts frames per channel, not interleaved samples.
    FLAC__stream_encoder_set_total_samples_estimate (encoder, x.size() / channels);
    FlacSink sink { &out };
    EXPECT_EQ (FLAC__stream_encoder_init_stream (encoder, writeFlac, seekFlac, tellFlac, nullptr, &sink),
               FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    EXPECT_TRUE (
        FLAC__stream_encoder_process_interleaved (encoder, pcm.data(), static_cast<uint32_t> (pcm.size() / channels)));
    // Finishing flushes the last, shorter block and seeks back to complete STREAMINFO.
    EXPECT_TRUE (FLAC__stream_encoder_finish (encoder));
    FLAC__stream_encoder_delete (encoder);
    // Every frame fed in must have landed in some block, or firstFrame values and the expected
    // totals would not match.
    EXPECT_EQ (sink.frames, x.size() / channels);
    return out;
}

// STREAMINFO follows "fLaC" and its block header; these are offsets into the file.
constexpr size_t streamInfoTotal = 21, streamInfoMd5 = 26;

// The total is a 36-bit big-endian field. Its top 4 bits are the low nibble of byte 21, whose high
// nibble belongs to the field before it and is kept. For example, 24000 (0x5DC0) leaves that
// nibble 0 and writes 00 00 5D C0.
void declareTotal (Encoded& f, uint64_t total)
{
    f.bytes[streamInfoTotal] = static_cast<unsigned char> ((f.bytes[streamInfoTotal] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        f.bytes[streamInfoTotal + 1 + i] = static_cast<unsigned char> (total >> (24 - 8 * i));
}

void zeroMd5 (Encoded& f) { std::fill_n (f.bytes.begin() + streamInfoMd5, 16, 0); }

// The first frame of the first block the file no longer holds whole.
uint64_t firstLost (const Encoded& f)
{
    // A piece counts as lost as soon as its end lies past the truncated size, even if most of its
    // bytes remain.
    for (const auto& block : f.pieces)
        if (block.end() > f.bytes.size())
            return block.firstFrame;
    return f.pieces.back().firstFrame + 1;
}

// The frame count the encoder was fed, which is what an untouched header declares; 2.0 s gives
// 96000.
uint64_t totalFrames (const Encoded& f, double length) { return static_cast<uint64_t> (length * f.rate); }

//==============================================================================
Encoded vorbis (unsigned channels, unsigned rate, double length, int serial)
{
    // Quality 0.3 VBR encoding; serial becomes the Ogg stream's serial number, so chains can
    // repeat or vary it.
    Encoded out;
    out.rate = rate;
    vorbis_info info;
    vorbis_info_init (&info);
    EXPECT_EQ (vorbis_encode_init_vbr (&info, static_cast<long> (channels), static_cast<long> (rate), 0.3f), 0);
    vorbis_comment comment;
    vorbis_comment_init (&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init (&dsp, &info);
    vorbis_block block;
    vorbis_block_init (&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init (&stream, serial);

    // The offset is taken before the page is inserted, so it points at the page's first header
    // byte; the granule is read from the page as libogg wrote it.
    const auto append = [&] (const ogg_page& page)
    {
        out.pieces.push_back ({ out.bytes.size(), static_cast<size_t> (page.header_len + page.body_len), 0,
                                ogg_page_granulepos (&page) });
        out.bytes.insert (out.bytes.end(), page.header, page.header + page.header_len);
        out.bytes.insert (out.bytes.end(), page.body, page.body + page.body_len);
    };

    ogg_packet id, comments, codebooks;
    vorbis_analysis_headerout (&dsp, &comment, &id, &comments, &codebooks);
    ogg_stream_packetin (&stream, &id);
    ogg_stream_packetin (&stream, &comments);
    ogg_stream_packetin (&stream, &codebooks);
    ogg_page page;
    // Flushing here ends the header pages, so the first audio packet starts on a page of its own.
    while (ogg_stream_flush (&stream, &page) != 0)
        append (page);

    // Pulls every block the analyser has ready, encodes it, and appends each page libogg
    // completes.
    const auto drain = [&]
    {
        while (vorbis_analysis_blockout (&dsp, &block) == 1)
        {
            vorbis_analysis (&block, nullptr);
            vorbis_bitrate_addblock (&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket (&dsp, &packet) == 1)
            {
                ogg_stream_packetin (&stream, &packet);
                while (ogg_stream_pageout (&stream, &page) != 0)
                    append (page);
            }
        }
    };

    const auto x = signal (channels, rate, length);
    const auto frames = x.size() / channels;
    constexpr size_t chunk = 1024;
    // Feeds 1024 frames at a time, de-interleaving into libvorbis's per-channel buffers.
    for (size_t start = 0; start < frames; start += chunk)
    {
        const auto count = std::min (chunk, frames - start);
        auto** buffer = vorbis_analysis_buffer (&dsp, static_cast<int> (count));
        for (size_t i = 0; i < count; ++i)
            for (unsigned ch = 0; ch < channels; ++ch)
                buffer[ch][i] = x[(start + i) * channels + ch];
        vorbis_analysis_wrote (&dsp, static_cast<int> (count));
        drain();
    }
    // Writing 0 frames tells the encoder the input has ended, so it emits the final packets and
    // marks the last page as the end of the stream.
    vorbis_analysis_wrote (&dsp, 0);
    drain();
    // Flushes the partial page still held, so the file ends on a whole page.
    while (ogg_stream_flush (&stream, &page) != 0)
        append (page);

    ogg_stream_clear (&stream);
    vorbis_block_clear (&block);
    vorbis_dsp_clear (&dsp);
    vorbis_comment_clear (&comment);
    vorbis_info_clear (&info);
    // Byte 5 of an Ogg page header holds its flags, and 0x04 is the end-of-stream mark.
    EXPECT_EQ (out.bytes[out.pieces.back().offset + 5] & 0x04, 0x04) << "the encoder's last page is not marked";
    return out;
}

// Shifts next's page offsets by the current size but leaves its granules as they are, so each
// link's granules still start from its own zero.
void chain (Encoded& f, const Encoded& next)
{
    for (auto page : next.pieces)
    {
        page.offset += f.bytes.size();
        f.pieces.push_back (page);
    }
    f.bytes.insert (f.bytes.end(), next.bytes.begin(), next.bytes.end());
}

// A page changed on purpose keeps a checksum that matches it.
void reseal (Encoded& f, const Piece& piece)
{
    // The header is 27 bytes plus one lacing byte per segment, with the segment count at byte 26;
    // the body follows directly.
    auto* header = f.bytes.data() + piece.offset;
    const auto headerLength = 27 + header[26];
    ogg_page page { header, headerLength, header + headerLength, static_cast<long> (piece.size) - headerLength };
    // Recomputes the CRC into the header. Without this libogg would drop the edited page as a
    // checksum failure instead of reading the change under test.
    ogg_page_checksum_set (&page);
}

// As a writer that never finished would leave it: a sound last page, not marked as the end.
void unmarkLastPage (Encoded& f)
{
    // Clears only the end-of-stream flag; the page is resealed so it stays sound.
    f.bytes[f.pieces.back().offset + 5] &= ~0x04;
    reseal (f, f.pieces.back());
}

void setGranule (Encoded& f, size_t index, int64_t granule)
{
    auto& piece = f.pieces[index];
    // The granule is stored little-endian in bytes 6 to 13. A negative value goes in as two's
    // complement, so -2 becomes FE followed by seven FF bytes.
    for (int i = 0; i < 8; ++i)
        f.bytes[piece.offset + 6 + static_cast<size_t> (i)] =
            static_cast<unsigned char> (static_cast<uint64_t> (granule) >> (8 * i));
    // Keeps the recorded granule in step with the bytes, so expectations computed from pieces see
    // the new value.
    piece.granule = granule;
    reseal (f, piece);
}

// The granule of the last page the file still holds whole, as time.
std::string lastWholePage (const Encoded& f)
{
    // Pages whose granule is -1 are skipped, so the result is the last position that a whole page
    // actually states.
    int64_t granule = -1;
    for (const auto& page : f.pieces)
        if (page.end() <= f.bytes.size() && page.granule >= 0)
            granule = page.granule;
    return seconds (static_cast<uint64_t> (granule), f.rate);
}

//==============================================================================
class StreamIntegrity : public ::testing::Test
{
protected:
    // mkdtemp replaces the XXXXXX suffix in place, giving each test its own folder, which TearDown
    // removes with everything in it.
    void SetUp() override
    {
        auto pattern = (std::filesystem::temp_directory_path() / "veska-integrity-XXXXXX").string();
        ASSERT_NE (mkdtemp (pattern.data()), nullptr) << pattern;
        folder = pattern;
    }

    void TearDown() override { std::filesystem::remove_all (folder); }

    // The same file name is reused, so each case overwrites the previous case's file.
    std::string save (const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const auto path = (folder / name).string();
        std::ofstream (path, std::ios::binary)
            .write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
        return path;
    }

    std::filesystem::path folder;
};

// Expected text in full, or (where which error libFLAC meets first is its own
// business) a refusal that names the damaged block rather than a short total.
struct Expectation
{
    std::string text;
    // When false, text holds only the position the refusal must name.
    bool whole = true;
};

// A partial match needs the "damaged: " prefix and " at <position>", and must not be the
// short-total message. A different corruption message is accepted, but a report that the audio
// stops early is not.
void check (const std::string& got, const Expectation& expected)
{
    if (expected.whole)
        EXPECT_EQ (got, expected.text);
    else
        EXPECT_TRUE (got.rfind ("damaged: ", 0) == 0 && got.find (" at " + expected.text) != std::string::npos
                     && got.find ("its header declares") == std::string::npos)
            << "got \"" << got << "\", expected a refusal naming the block at " << expected.text;
}

TEST_F (StreamIntegrity, FlacIsRefusedWhenItsAudioIsShortOrFailsItsChecks)
{
    struct Case
    {
        const char* name;
        unsigned channels, bits;
        double length;
        std::function<void (Encoded&)> damage;
        std::function<Expectation (const Encoded&)> expected;
    };
    // flacDamage returns an empty string for a file it finds sound.
    const auto intact = [] (const Encoded&) { return Expectation {}; };
    // For a 2.0 s file at 48000 Hz the text ends "of the 2.00 s its header declares", and the stop
    // point is the first block that is no longer whole.
    const auto stopsShort = [] (double length)
    {
        return [length] (const Encoded& f)
        {
            return Expectation { "damaged: its audio stops at " + at (firstLost (f), f.rate) + " of the "
                                 + seconds (totalFrames (f, length), f.rate) + " its header declares" };
        };
    };
    const auto headerMissing = [] (const Encoded&)
    { return Expectation { "damaged: its header is missing or cut off" }; };
    const auto mismatch = [] (const Encoded&)
    { return Expectation { "damaged: its decoded audio does not match the MD5 checksum in its header" }; };
    // Some taggers append one to any file; libFLAC takes it for lost sync.
    const auto appendTag = [] (Encoded& f)
    {
        // A 128-byte block that starts with "TAG" and is zero after the short title.
        std::vector<unsigned char> tag (128, 0);
        std::memcpy (tag.data(), "TAGA title", 10);
        f.bytes.insert (f.bytes.end(), tag.begin(), tag.end());
    };
    // The header's CRC-8 catches a flipped bit in its block size code.
    const auto damageFourthHeader = [] (Encoded& f) { f.bytes[f.pieces[3].offset + 2] ^= 0x10; };
    const auto fourthHeaderCorrupt = [] (const Encoded& f)
    { return Expectation { "damaged: a block header at " + at (f.pieces[3].firstFrame, f.rate) + " is corrupt" }; };
    // Which error libFLAC meets first in a damaged body is up to libFLAC, so only the block's
    // position is required.
    const auto atFourthBlock = [] (const Encoded& f) {
        return Expectation { at (f.pieces[3].firstFrame, f.rate), false };
    };

    const Case cases[] = {
        { "intact, mono 16-bit", 1, 16, 1.0, [] (Encoded&) {}, intact },
        { "intact, stereo 16-bit", 2, 16, 1.0, [] (Encoded&) {}, intact },
        { "intact, mono 24-bit", 1, 24, 1.0, [] (Encoded&) {}, intact },
        { "intact, stereo 24-bit", 2, 24, 1.0, [] (Encoded&) {}, intact },
        { "intact, no MD5 in the header", 2, 16, 1.0, zeroMd5, intact },
        { "intact, no total in the header", 2, 16, 1.0, [] (Encoded& f) { declareTotal (f, 0); }, intact },
        { "intact, then an ID3v1 tag", 2, 16, 1.0, appendTag, intact },
        { "intact, no MD5, then an ID3v1 tag", 2, 16, 1.0,
          [appendTag] (Encoded& f)
          {
              zeroMd5 (f);
              appendTag (f);
          },
          intact },
        { "cut at 16 % of its bytes", 2, 24, 2.0, [] (Encoded& f) { f.bytes.resize (f.bytes.size() * 16 / 100); },
          stopsShort (2.0) },
        { "cut exactly between two blocks", 2, 16, 2.0, [] (Encoded& f) { f.bytes.resize (f.pieces[5].offset); },
          stopsShort (2.0) },
        { "cut between two blocks, no MD5 to catch it", 2, 16, 2.0,
          [] (Encoded& f)
          {
              zeroMd5 (f);
              f.bytes.resize (f.pieces[5].offset);
          },
          stopsShort (2.0) },
        { "missing only its last byte", 1, 16, 1.0, [] (Encoded& f) { f.bytes.pop_back(); }, stopsShort (1.0) },
        { "cut inside a block, no total in the header", 2, 16, 1.0,
          [] (Encoded& f)
          {
              // With the total at 0 nothing declares a length, so the cut can only show through
              // the MD5 check.
              declareTotal (f, 0);
              f.bytes.resize (f.pieces[5].offset + 100);
          },
          mismatch },
        { "a block's checksum flipped", 2, 16, 1.0, [] (Encoded& f) { f.bytes[f.pieces[3].end() - 1] ^= 0xff; },
          [] (const Encoded& f) {
              return Expectation { "damaged: a block at " + at (f.pieces[3].firstFrame, f.rate)
                                   + " fails its checksum" };
          } },
        { "the last block's checksum flipped", 1, 16, 1.0, [] (Encoded& f) { f.bytes.back() ^= 0xff; },
          [] (const Encoded& f) {
              return Expectation { "damaged: a block at " + at (f.pieces.back().firstFrame, f.rate)
                                   + " fails its checksum" };
          } },
        { "a byte flipped inside a block's audio", 2, 24, 1.0,
          [] (Encoded& f) { f.bytes[f.pieces[3].offset + f.pieces[3].size / 2] ^= 0x5a; }, atFourthBlock },
        { "a block header damaged", 2, 16, 1.0, damageFourthHeader, fourthHeaderCorrupt },
        // libFLAC fills the lost blocks with silence: the total and the length agree.
        { "a block header damaged, no MD5 to catch it", 2, 16, 1.0,
          [damageFourthHeader] (Encoded& f)
          {
              zeroMd5 (f);
              damageFourthHeader (f);
          },
          fourthHeaderCorrupt },
        { "the header's MD5 does not match", 2, 16, 1.0, [] (Encoded& f) { f.bytes[streamInfoMd5 + 7] ^= 0x01; },
          mismatch },
        { "the header declares half the audio", 1, 16, 1.0, [] (Encoded& f) { declareTotal (f, 24000); },
          [] (const Encoded& f)
          {
              return Expectation { "damaged: its audio runs on to " + at (48000, f.rate) + ", past the "
                                   + seconds (24000, f.rate) + " its header declares" };
          } },
        { "cut inside its STREAMINFO", 2, 16, 1.0, [] (Encoded& f) { f.bytes.resize (20); }, headerMissing },
        { "cut inside the fLaC marker", 2, 16, 1.0, [] (Encoded& f) { f.bytes.resize (3); }, headerMissing },
        { "empty", 2, 16, 1.0, [] (Encoded& f) { f.bytes.clear(); }, headerMissing },
    };

    // Each distinct channel, depth and length combination is encoded once, and every case damages
    // its own copy.
    std::map<std::tuple<unsigned, unsigned, double>, Encoded> originals;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& encoded = originals[{ c.channels, c.bits, c.length }];
        if (encoded.bytes.empty())
            encoded = flac (c.channels, c.bits, c.length);
        // The cases index blocks up to 5, so at least seven blocks are needed.
        ASSERT_GT (encoded.pieces.size(), 6u);
        auto f = encoded;
        c.damage (f);
        check (flacDamage (save ("in.flac", f.bytes)), c.expected (f));
    }
}

TEST_F (StreamIntegrity, OggIsWarnedAboutWhenItEndsWithoutItsEndOfStreamPage)
{
    struct Case
    {
        const char* name;
        std::function<void (Encoded&)> damage;
        std::function<std::string (const Encoded&)> expected;
    };
    const auto original = vorbis (2, 44100, 2.0, 1);
    ASSERT_GT (original.pieces.size(), 8u);
    const auto intact = [] (const Encoded&) { return std::string(); };
    const auto insidePage = [] (const Encoded& f) {
        return "its Ogg stream ends part-way through a page, after " + lastWholePage (f)
            + ": it may have been cut short";
    };
    const auto unmarked = [] (const Encoded& f)
    {
        return "its Ogg stream ends without an end-of-stream page, after " + lastWholePage (f)
            + ": it may have been cut short";
    };
    // A 10-byte ID3v2 header declaring 32 bytes of tag, followed by those 32 zero bytes.
    std::vector<unsigned char> id3v2 (10 + 32, 0);
    std::memcpy (id3v2.data(), "ID3\x04\0\0\0\0\0\x20", 10);
    // Returns a copy of the middle page's record, which the cut cases use to choose their cut
    // points.
    const auto middle = [] (const Encoded& f) { return f.pieces[f.pieces.size() / 2]; };

    const Case cases[] = {
        { "intact", [] (Encoded&) {}, intact },
        { "intact, then a 128-byte tag", [] (Encoded& f) { f.bytes.insert (f.bytes.end(), 128, 'T'); }, intact },
        { "two chained streams", [] (Encoded& f) { chain (f, vorbis (1, 22050, 0.5, 7)); }, intact },
        { "cut in the middle of a page",
          [middle] (Encoded& f) { f.bytes.resize (middle (f).offset + middle (f).size / 2); }, insidePage },
        { "cut inside a page header", [middle] (Encoded& f) { f.bytes.resize (middle (f).offset + 10); }, insidePage },
        { "cut inside a capture pattern", [middle] (Encoded& f) { f.bytes.resize (middle (f).offset + 2); },
          insidePage },
        { "cut between two pages", [middle] (Encoded& f) { f.bytes.resize (middle (f).offset); }, unmarked },
        { "last page not marked as the end", unmarkLastPage, unmarked },
        { "an ID3v2 tag in front",
          [&id3v2] (Encoded& f) { f.bytes.insert (f.bytes.begin(), id3v2.begin(), id3v2.end()); }, intact },
        // Chaining copies of one encoder's output repeats its serial number.
        { "first of two chained streams cut between pages",
          [middle] (Encoded& f)
          {
              // The first stream is cut between pages before the second is chained on, so the
              // expected message is the one that the cut first stream would produce alone.
              f.bytes.resize (middle (f).offset);
              chain (f, vorbis (1, 22050, 2.0, 1));
          },
          [middle, unmarked, &original] (const Encoded&)
          {
              auto first = original;
              first.bytes.resize (middle (original).offset);
              return unmarked (first);
          } },
        { "second of two chained streams cut between pages",
          [] (Encoded& f)
          {
              chain (f, vorbis (1, 22050, 2.0, 1));
              // Ends the file after the second stream's second-to-last page, so that stream loses
              // its end-of-stream page while the first stays whole.
              f.bytes.resize (f.pieces[f.pieces.size() - 2].end());
          },
          [unmarked] (const Encoded& f)
          {
              auto second = f;
              // The second link runs at 22050 Hz, and its granules start from its own zero, so its
              // last whole page is read at that rate.
              second.rate = 22050;
              return unmarked (second);
          } },
        { "empty", [] (Encoded& f) { f.bytes.clear(); },
          [] (const Encoded&) { return std::string ("no Ogg page found in it"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto f = original;
        c.damage (f);
        // Only endProblem is checked, so refusals and gaps are outside this test.
        EXPECT_EQ (oggProblems (save ("in.ogg", f.bytes)).endProblem, c.expected (f));
    }
}

// Chained streams: JUCE's reader plays every link with the first one's channels and rate.
TEST_F (StreamIntegrity, ChainedOggStreamsAreRefusedWhereChannelsRateOrSerialChange)
{
    struct Link
    {
        unsigned channels, rate;
        int serial;
    };
    struct Case
    {
        const char* name;
        std::vector<Link> links; // one second each
        std::string expected;
    };
    const std::string same = "; veska reads chained streams only when every one has the same channels and rate";
    const Case cases[] = {
        { "equal links", { { 2, 44100, 1 }, { 2, 44100, 2 }, { 2, 44100, 3 } }, "" },
        { "stereo, then mono",
          { { 2, 44100, 1 }, { 1, 44100, 2 } },
          "its second Ogg stream, from 1.00 s, is mono after stereo" + same },
        { "mono, then stereo",
          { { 1, 44100, 1 }, { 2, 44100, 2 } },
          "its second Ogg stream, from 1.00 s, is stereo after mono" + same },
        { "stereo, then six channels",
          { { 2, 44100, 1 }, { 6, 44100, 2 } },
          "its second Ogg stream, from 1.00 s, is 6-channel after stereo" + same },
        { "half the rate",
          { { 2, 44100, 1 }, { 2, 22050, 2 } },
          "its second Ogg stream, from 1.00 s, is at 22050 Hz after 44100 Hz" + same },
        { "the third link changes both",
          { { 2, 44100, 1 }, { 2, 44100, 2 }, { 1, 22050, 3 } },
          "its third Ogg stream, from 2.00 s, is mono at 22050 Hz after stereo at 44100 Hz" + same },
        { "a copy chained to itself",
          { { 2, 44100, 1 }, { 2, 44100, 1 } },
          "its second Ogg stream, from 1.00 s, has the serial number of the one before it; veska reads chained "
          "streams only when each has a serial number of its own" },
    };
    // Links are cached by channels, rate and serial, so repeated links reuse one encoding.
    std::map<std::tuple<unsigned, unsigned, int>, Encoded> encoded;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Encoded f;
        for (const auto& link : c.links)
        {
            auto& one = encoded[{ link.channels, link.rate, link.serial }];
            if (one.bytes.empty())
                one = vorbis (link.channels, link.rate, 1.0, link.serial);
            chain (f, one);
        }
        const auto got = oggProblems (save ("in.ogg", f.bytes));
        EXPECT_EQ (got.refusal, c.expected);
        // Chains that differ only in layout produce neither gaps nor an end problem.
        EXPECT_TRUE (got.gaps.empty());
        EXPECT_EQ (got.endProblem, "");
    }
}

// libogg drops a page that fails its checksum; the pages around it tell where its audio was.
TEST_F (StreamIntegrity, OggPagesLostToDamageAreFoundAndPlaced)
{
    struct Gap
    {
        std::string what;
        size_t before, after; // the sound pages around it
    };
    struct Case
    {
        const char* name;
        std::function<void (Encoded&)> damage;
        std::vector<Gap> gaps;
        bool ended = true;
    };
    // A longer 4 s file gives enough pages that m minus 3 and m plus 2 both exist.
    const auto original = vorbis (2, 44100, 4.0, 1);
    const auto m = original.pieces.size() / 2;
    ASSERT_GT (m, 4u);
    // Each page from m minus 3 onward must end a packet, so every neighbour of a damaged page
    // states a position that a gap can be placed by.
    for (auto i = m - 3; i < original.pieces.size(); ++i)
        ASSERT_GT (original.pieces[i].granule, 0) << "page " << i << " ends no packet";
    const auto flip = [] (size_t index)
    {
        return [index] (Encoded& f)
        {
            const auto& page = f.pieces[index];
            // Changes a body byte 20 bytes before the page's end, leaving the header and its
            // stored CRC intact, so only the checksum check fails.
            auto& byte = f.bytes[page.offset + page.size - 20];
            byte = static_cast<unsigned char> (byte ^ 0x5a);
        };
    };
    // The largest granule among the pages before index is the time where the lost page's audio
    // starts.
    const auto at = [&original] (size_t index)
    {
        int64_t granule = 0;
        for (size_t i = 0; i < index; ++i)
            granule = std::max (granule, original.pieces[i].granule);
        return seconds (static_cast<uint64_t> (granule), original.rate);
    };
    const auto last = original.pieces.size() - 1;
    const auto until = [&original] (size_t index)
    {
        // The end of a gap is the granule of the first sound page after it.
        return ": from there to " + seconds (static_cast<uint64_t> (original.pieces[index].granule), original.rate)
            + " the audio is read as silence or out of place";
    };

    const Case cases[] = {
        { "intact", [] (Encoded&) {}, {} },
        { "a byte of a page's audio changed",
          flip (m),
          { { "its Ogg page at " + at (m) + " is damaged (checksum)" + until (m + 1), m - 1, m + 1 } } },
        { "two pages in a row",
          [&] (Encoded& f)
          {
              flip (m) (f);
              flip (m + 1) (f);
          },
          { { "2 Ogg pages from " + at (m) + " are damaged (checksum)" + until (m + 2), m - 1, m + 2 } } },
        { "two pages apart",
          [&] (Encoded& f)
          {
              // Damaged pages with a sound page between them are reported as two separate gaps in
              // file order.
              flip (m - 2) (f);
              flip (m + 1) (f);
          },
          { { "its Ogg page at " + at (m - 2) + " is damaged (checksum)" + until (m - 1), m - 3, m - 1 },
            { "its Ogg page at " + at (m + 1) + " is damaged (checksum)" + until (m + 2), m, m + 2 } } },
        { "a page's capture pattern changed",
          [m] (Encoded& f) { f.bytes[f.pieces[m].offset + 3] = 'X'; },
          { { "its Ogg page at " + at (m) + " is damaged" + until (m + 1), m - 1, m + 1 } } },
        { "a page cut out",
          [m] (Encoded& f)
          {
              // With the page gone, its neighbours become adjacent, and the gap is reported as a
              // page that is missing.
              const auto& page = f.pieces[m];
              f.bytes.erase (f.bytes.begin() + static_cast<std::ptrdiff_t> (page.offset),
                             f.bytes.begin() + static_cast<std::ptrdiff_t> (page.end()));
          },
          { { "its Ogg page at " + at (m) + " is missing" + until (m + 1), m - 1, m + 1 } } },
        { "the last page",
          flip (last),
          { { "its Ogg page at " + at (last) + " is damaged (checksum): the audio after it is lost", last - 1,
              last - 1 } },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto f = original;
        c.damage (f);
        const auto got = oggProblems (save ("in.ogg", f.bytes));
        EXPECT_EQ (got.refusal, "");
        ASSERT_EQ (got.gaps.size(), c.gaps.size());
        for (size_t i = 0; i < c.gaps.size(); ++i)
        {
            EXPECT_EQ (got.gaps[i].what, c.gaps[i].what);
            // Gap positions are compared as raw granules from the undamaged file.
            EXPECT_EQ (got.gaps[i].from, static_cast<uint64_t> (original.pieces[c.gaps[i].before].granule));
            EXPECT_EQ (got.gaps[i].to, static_cast<uint64_t> (original.pieces[c.gaps[i].after].granule));
        }
        EXPECT_EQ (got.endProblem.empty(), c.ended) << got.endProblem;
    }

    // In a chain, a page of the second stream is placed after the whole of the first.
    auto f = original;
    auto second = vorbis (2, 44100, 1.0, 2);
    const auto n = second.pieces.size() / 2;
    flip (n) (second);
    // The second stream's granules restart from zero, so its gap must be placed after the first
    // stream's final granule.
    chain (f, second);
    const auto got = oggProblems (save ("chain.ogg", f.bytes));
    const auto first = static_cast<uint64_t> (original.pieces.back().granule);
    ASSERT_EQ (got.gaps.size(), 1u);
    // For example, if the first stream ends at granule G, the gap starts at G plus the granule of
    // the second stream's page n minus 1.
    EXPECT_EQ (got.gaps[0].from, first + static_cast<uint64_t> (second.pieces[n - 1].granule));
    EXPECT_EQ (
        got.gaps[0].what.rfind ("its Ogg page at " + seconds (got.gaps[0].from, 44100) + " is damaged (checksum): ", 0),
        0u)
        << got.gaps[0].what;
}

// JUCE takes an Ogg file's length from its last granule position and seeks by
// every other: one its packets cannot reach misreads the file.
TEST_F (StreamIntegrity, OggIsRefusedWhereAGranulePositionRunsAheadOfItsAudio)
{
    struct Case
    {
        const char* name;
        std::function<void (Encoded&)> change;
        size_t page; // the page changed, or 0 where none is refused
    };
    const auto original = vorbis (2, 44100, 2.0, 1);
    // m is the middle page of the file, and last is the page that carries the end mark.
    const auto last = original.pieces.size() - 1, m = last / 2;
    const Case cases[] = {
        { "the last page at 2^32, read as 0 frames", [last] (Encoded& f) { setGranule (f, last, int64_t { 1 } << 32); },
          last },
        { "the last page a minute on",
          [last] (Encoded& f) { setGranule (f, last, f.pieces[last].granule + 44100 * 60); }, last },
        { "a page in the middle a second on", [m] (Encoded& f) { setGranule (f, m, f.pieces[m].granule + 44100); }, m },
        { "a negative position", [m] (Encoded& f) { setGranule (f, m, -2); }, m },
        // A stream cut from a longer one starts where that one was.
        { "every audio page an hour on",
          [] (Encoded& f)
          {
              // Pages with granule 0 or -1 are left alone, so the header pages keep their
              // positions while every audio page moves by the same hour.
              for (size_t i = 0; i < f.pieces.size(); ++i)
                  if (f.pieces[i].granule > 0)
                      setGranule (f, i, f.pieces[i].granule + 44100 * 3600);
          },
          0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto f = original;
        c.change (f);
        const auto got = oggProblems (save ("in.ogg", f.bytes));
        EXPECT_TRUE (got.gaps.empty());
        if (c.page == 0)
        {
            EXPECT_EQ (got.refusal, "");
            continue;
        }
        // The refusal names the position of the page before the changed one and the changed page's
        // own granule as a frame number.
        const auto granule = f.pieces[c.page].granule;
        const auto before = f.pieces[c.page - 1].granule;
        EXPECT_EQ (got.refusal.rfind ("damaged: its Ogg page after " + seconds (static_cast<uint64_t> (before), 44100)
                                          + " puts its audio at frame " + std::to_string (granule) + ", where",
                                      0),
                   0u)
            << got.refusal;
    }
}

TEST_F (StreamIntegrity, AFileThatCannotBeOpenedSaysSo)
{
    // Neither function is given a file it can open, and each must say so at the start of its
    // message.
    const auto missing = (folder / "absent").string();
    for (const auto& got : { flacDamage (missing), oggProblems (missing).endProblem })
        EXPECT_EQ (got.rfind ("cannot be opened", 0), 0u) << got;
}
} // namespace
