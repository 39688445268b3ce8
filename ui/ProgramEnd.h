#pragma once

struct AppContext;

// What each platform does for the end of the resident program; its status window (or the
// window-less stand-in) implements it. User-interface thread.
class ProgramEndSteps {
 public:
  virtual ~ProgramEndSteps() = default;
  // Keys and buttons that are down go up; nothing is sent after this.
  virtual void ReleaseKeys() = 0;
  // No refresh step runs after this.
  virtual void StopRefresh() = 0;
  // The tray icon goes (nothing when there is none).
  virtual void RemoveTrayIcon() = 0;
};

// The one order in which the resident program ends, on both platforms: the keys go up first,
// whichever way the program ends; the refresh stops; a reader waiting on an error box is let
// go and the reader stops, so that it writes and prepares the block no more; the block is
// zeroed and released; the tray icon goes last. Call it once.
void EndResidentProgram(AppContext& ctx, ProgramEndSteps& steps);
