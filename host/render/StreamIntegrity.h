#pragma once

#include <string>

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

// Empty when every Ogg stream in the file ends with its end-of-stream page;
// otherwise the warning text, without the file name. Reads page headers only.
std::string oggEndProblem (const std::string& path);
} // namespace zor::host
