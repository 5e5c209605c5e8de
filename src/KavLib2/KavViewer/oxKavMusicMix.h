// kvaudio mix: a show's music through the plan, the player, the loader and the mixer into a
// WAV file, on virtual time and as fast as it goes.
//
//   kvaudio mix SHOW OUT.wav [--from MS] [--for MS]
//
// SHOW is a packed show (a show file, or a player file with the show at its end), opened as the
// player opens it and read through its own files; or a project file ("Project.kav") or the
// folder holding one, whose files are read from that folder. A file that is neither (no
// container, and no "Main" nor "Times" section when read as a project) is refused, as is a
// damaged container (the unpacker's text), before any WAV is written. The kernel's clock is hooked and stepped by 5 ms (a pass of the player thread); every pass of the player
// and the loader, every stream buffer's fill, the play clock's tick, the sink's mix and the
// reaper run here, in that order, on this one thread. --for defaults to the show's duration
// (at most one hour). One line per channel started: show time (ms) and the name (the first
// file of a composite descriptor). Bad arguments or a show that cannot be read or is refused answer 1.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

class TKavMusicPlayer;

// Called after every step with the player and the mix time done (ms); a test watches the show
// clock against the sink, or pauses and resumes the player, from here.
using TMixStepHook = std::function<void(TKavMusicPlayer& player, double doneMs)>;

int RunMusicMix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const TMixStepHook& onStep = nullptr);
