// The commands of kvpack, the developer tool that builds and inspects show containers. The
// program itself is a thin wrapper (tools/kvpack); keeping the commands here lets the tests and
// the fuzz targets run them in-process.
//
//   kvpack pack OUT [--prefix FILE] [--offset N] [--long] [--allowmodify] [--kavversion TEXT]
//               [--deflate|--store|--scramble] [--convert|--no-convert] [--text DESCRIPTOR]
//               NAME=PATH ...
//       Writes a container; a mode switch applies to the files named after it (deflate by
//       default). After --convert (until --no-convert) each picture (any file the image loaders
//       read: BMP, JPEG, ...) is packed as a converted image of itself instead of its bytes.
//       NAME is split from PATH at the last "=". --text vectorises the text descriptor with the
//       installed fonts and packs its "VectTxt2: " record and the "VectTextCache: " record of
//       each font it uses (the glyphs of all texts of one font in one record).
//   kvpack list SHOW        one line per packed file: section name, mode, stored size (tabs)
//   kvpack cat SHOW NAME    the file as the player reads it, on standard output
//   kvpack image SHOW NAME OUT.bmp
//       Opens SHOW as the player does (a packed show, or an unpacked project's project file; a
//       folder stands for its "Project.kav"), decodes NAME through the show's file accessor with
//       the registered image loaders (BMP, converted images, JPEG, PNG, GIF; "x.gif|framesatlas"
//       gives the frames side by side) and writes it as a 32-bit BMP. Fails (1) when the accessor
//       answers the error picture: NAME missing or not decodable.
//   kvpack text SHOW DESCRIPTOR OUT.bmp
//       Opens SHOW as image does and writes level 0 of the text descriptor's bitmap store as a
//       32-bit BMP; says on the error stream whether the show's record served the text
//       ("text: from the show's record") or it was vectorised locally ("text: vectorised
//       locally").
//   kvpack navbar SHOW SKIN WIDTH HEIGHT OUT.bmp
//       Reads the navigation-bar skin SKIN from SHOW's files, makes the bar its "Common"
//       VideoStyle names through the bar factory, gives it WIDTH (SetBarWidth) and fits it to
//       HEIGHT (FitToHeight), sets it up with every skin action and writes the bar image as a
//       32-bit BMP. Fails (1) with the reason when the skin is refused or gives no picture.
//   kvpack slides SHOW TIME
//       Builds the slides shown at TIME (ms) at the design size and writes a line per object,
//       indented by depth: class, record name, size, visible or hidden, origin; images add
//       their picture's state (picture, missing, failed, none).
//
//   kvpack yuv W H IN.yuv OUT.bmp
//       Draws a raw yuv420p frame (W x H luma bytes, then ceil(W/2) x ceil(H/2) bytes of U and
//       of V) through the video shader with identity grade tables on a headless device (SDL's
//       offscreen driver) and writes the picture as a 32-bit BMP. Each plane is copied into
//       its locked texture level, clipped to it; the device shows chroma at half the size
//       rounded down. Fails (1) for a side below 1 or above the largest texture, a file shorter
//       than a frame, or no device; nothing is written then.
//
// Exit codes: 0 done; 1 the show is not usable (the reader's error text, or "no container",
// on the error stream), a name that is not in the show, a record that cannot be read, or a
// pack that failed; 2 a malformed command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// The program's start-up: the initialisations of the units the commands use, in unit order,
// the glyph cache and the font units last (tests start their own).
void InitKvPack();
int RunKvPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
