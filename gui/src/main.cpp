// Entry of the desktop program: toolkit assertions off, log level Info, then the toolkit runs
// RnrGuiApp (registered in rnr_gui_app.cpp).
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

int main(int argc, char **argv) {
  wxTheAssertHandler = nullptr;
  wxLog::SetLogLevel(wxLOG_Info);
  return wxEntry(argc, argv);
}
