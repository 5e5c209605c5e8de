// The commands of the kvaudio developer tool:
//
//   kvaudio info FILE                      prints the media info of a sound file
//   kvaudio decode FILE OUT.wav [--at MS]  writes what the file's converter yields (from MS on)
//   kvaudio mix SHOW OUT.wav [--from MS] [--for MS]  mixes a show's music (oxKavMusicMix.h)
//
// Formats beyond WAVE and MPEG come through the Ogg and WMA plug-ins and the media bridge
// library in the "..\Common" folder beside the tool's own.
//
// Bad input (a file that cannot be read, media info that fails, no converter for the source
// type, a converter that does not open, bad arguments) prints the reason on the error stream
// and answers 1; success answers 0.
#pragma once

#include <ostream>
#include <string>
#include <vector>

int RunKvAudio(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
