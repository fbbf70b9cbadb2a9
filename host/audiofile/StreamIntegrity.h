#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Damage that the audio readers pass over in silence. JUCE's FLAC reader
// ignores the decoder's errors and fills whatever its header promises but the
// file no longer holds with digital silence; its Ogg reader plays whatever
// pages there are. These read the file once more to tell.
namespace zor::host
{
// Empty when the FLAC file decodes whole and clean; otherwise a one-line
// reason without the file name (the caller prefixes it), e.g. "damaged: its
// audio stops at 3.20 s (frame 153600) of the 20.00 s its header declares".
// Decodes every frame, checking each frame's CRC, the total its header
// declares and, when the header carries one, the MD5 of the audio.
std::string flacDamage (const std::string& path);

// Audio an Ogg file lost with a page that fails its checksum or is missing
// from its stream's page numbers: libogg drops such a page, and what it held
// is not heard.
struct OggGap
{
    // The warning, without the file name, e.g. "its Ogg page at 3.52 s is damaged
    // (checksum): from there to 4.54 s the audio is read as silence or out of place".
    std::string what;
    // Frames of the file's audio, end to end across chained streams: the end
    // of the last sound page before it, and of the first sound page after it.
    uint64_t from = 0, to = 0;
};

struct OggProblems
{
    // Why the file cannot be read right, without the file name: chained
    // streams that differ in channels or rate or share a serial number, or a
    // granule position its audio cannot reach. Empty when it can be read.
    std::string refusal;
    std::vector<OggGap> gaps;
    // Empty when every Ogg stream in the file ends with its end-of-stream page;
    // otherwise the warning text, without the file name.
    std::string endProblem;
};

// Reads every page once, checking its checksum and its stream's page numbers,
// and every chained stream's identification header.
OggProblems oggProblems (const std::string& path);
} // namespace zor::host
