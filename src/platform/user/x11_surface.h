// A drawing surface that a window resize never resizes, for a display window on X11.
//
// A GL drawable whose size changes costs its first present at the new size dearly with
// software GL (the buffers are made again, 80-300 ms under load), and until that present the X
// server shows the window's old picture at its old size in the top-left corner. The fixed
// surface is a child X window as large as the screen at the display window's top-left, clipped
// by it: the context draws into it, a resize of the display window only changes how much of it
// shows, and the first present after a resize is an ordinary one.
//
// The child selects no input: pointer and key events pass on to the display window as if the
// child were not there (coordinates and cursor included). It selects exposures only, which SDL
// reports as the child's window events.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace win {

// The fixed surface of a display window (an SDL window over the child X window, GL-capable);
// null where the video driver is not X11 or no child can be made: the display window itself is
// drawn into then. Application thread.
SDL_Window* MakeFixedSurface(SDL_Window* display);

// Grows the surface to at least width x height (a display window made larger than the screen).
// Application thread.
void GrowFixedSurface(SDL_Window* surface, int32_t width, int32_t height);

// The size the X server gives a window now. A resize by the system (a window manager's drag) is
// there at once, before the window's event about it is read and SDL's size follows. False where
// the window is not an X11 one or the server does not answer. Any thread.
bool ServerWindowSize(SDL_Window* window, int32_t& width, int32_t& height);

// Holds every other client of the window's X server off until ReleaseServer (the server runs
// only this connection's requests meanwhile), or lets them go on. False where the window is not
// an X11 one. The thread that presents, for as long as a size check and a swap take.
bool HoldServer(SDL_Window* window);
void ReleaseServer(SDL_Window* window);

// Scales the picture in the surface's top-left fromWidth x fromHeight into toWidth x toHeight,
// all in the X server: whole, its shape kept, centred, filtered, the rest in rgb (0x00RRGGBB)
// (the layout a present draws into a window the layout has not followed yet). The part of the
// picture the display window shows must be all there is of it (none cut off by a smaller
// window). The requests go out before it returns; they land in order with the presents of the
// same connection. False where the server cannot scale (no RENDER). Any thread; the calls for
// one surface, and PrepareFixedSurfaceScale's, one at a time (they share the server's copy).
bool ScaleFixedSurface(SDL_Window* surface, int32_t fromWidth, int32_t fromHeight, int32_t toWidth,
                       int32_t toHeight, uint32_t rgb);

// The two halves of ScaleFixedSurface: the picture in the surface's top-left width x height kept
// in the server's copy (a window made smaller later cuts what shows of it, the copy keeps it
// whole), and the kept picture of fromWidth x fromHeight scaled into the surface's top-left
// toWidth x toHeight as ScaleFixedSurface does. The same threads as ScaleFixedSurface.
bool KeepFixedSurfacePicture(SDL_Window* surface, int32_t width, int32_t height);
bool ScaleKeptPicture(SDL_Window* surface, int32_t fromWidth, int32_t fromHeight, int32_t toWidth, int32_t toHeight,
                      uint32_t rgb);

// Readies the surface to scale a picture of width x height without delay (the server's copy
// that ScaleFixedSurface goes through made beforehand); true when the copy was made anew, the
// picture kept there gone. Not while ScaleFixedSurface runs for the surface.
bool PrepareFixedSurfaceScale(SDL_Window* surface, int32_t width, int32_t height);

// The colour (0x00RRGGBB) the X server shows in the parts of the surface that a resize uncovers
// before the next present. Any thread.
void SetFixedSurfaceBackground(SDL_Window* surface, uint32_t rgb);

// Destroys the surface (before its display window). Application thread.
void DestroyFixedSurface(SDL_Window* surface);

}  // namespace win
