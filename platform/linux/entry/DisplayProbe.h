#pragma once

// Whether a display server answers: a Wayland session is taken at its word, an X11 display is
// opened once and closed again. Without one the widget application could not start at all.
bool DisplayAvailable();
