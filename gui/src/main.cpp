// Entry of the desktop program: toolkit assertions off, log level Info, then the toolkit runs
// RnrGuiApp, which rnr_gui_app.cpp registers with the toolkit at static initialisation.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "rnr_gui_app.h"

int main(int argc, char **argv) {
  // The application's registration lives in a static library: naming its accessor here keeps
  // that object, and with it the registration, in the program.
  static RnrGuiApp &(*volatile keepRegistration)() = &wxGetApp;
  (void)keepRegistration;
  wxTheAssertHandler = nullptr;
  wxLog::SetLogLevel(wxLOG_Info);
  return wxEntry(argc, argv);
}
