// main() of the application tests: the real RnrGuiApp starts as the program does (main window,
// View, controller defaults) and the tests run inside its main loop; its settings file lives in a
// temporary configuration folder, never the user's. Afterwards a recording is
// left running and the window is closed through the File menu's Close: the shutdown must save
// that recording completely.
#include <gtest/gtest.h>

#include <cstdlib>

#include <sqlite3.h>
#include <wx/app.h>

#include "app_test_support.h"
#include "gui_test_support.h"
#include "test_support.h"
#include "view.h"

#ifndef RNR_CLOSING_DOMAIN
#define RNR_CLOSING_DOMAIN 199
#endif

namespace {

int g_result = 1;  // the app object is gone when wxEntry returns

class TestApp : public rnr::test::TestableApp {
 public:
  bool OnInit() override {
    if (!RnrGuiApp::OnInit()) return false;
    rnr::test::InstallAssertHandler();
    CallAfter([this] {
      g_result = RUN_ALL_TESTS();
      CloseDuringARecording();
    });
    return true;
  }

  int OnExit() override {
    // The main loop has ended: a replayer's late notice is dropped at once.
    RnrGuiApp::OnFinishedReplaying(static_cast<void *>(this));
    // The frame is gone; late calls must not touch it.
    GetView()->UpdateStatusText();
    wxCommandEvent finished(wxEVT_REPLAY_FINISHED, 0);
    GetView()->ProcessEventLocally(finished);
    return RnrGuiApp::OnExit();
  }

  void CloseDuringARecording() {
    SetMethod(Record);
    SetRecordAll(true);
    SetDomainId(RNR_CLOSING_DOMAIN);
    SetFilePath(wxString::FromUTF8(closePath));
    Start();
    if (GetStatus() != Recording) {
      fprintf(stderr, "could not start the closing recording: %s\n", (const char *)GetErrorMessage().utf8_str());
      g_result = 1;
    }
    // Close asks first while a recording runs; Yes saves it and ends the program.
    wxCommandEvent close(wxEVT_MENU, wxID_CLOSE);
    wxTEST_DIALOG(GetView()->GetFrame()->ProcessWindowEvent(close),
                  rnr::test::ExpectMessage("A recording is running. Stop it, save its file and quit?", wxYES));
  }

  std::string closePath;
};

bool RecordFileIsComplete(const std::string &path) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "SELECT count(*) FROM topics; SELECT count(*) FROM data; PRAGMA integrity_check;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  rnr::test::UseLoopback();
  ::testing::InitGoogleTest(&argc, argv);
  rnr::test::TempDir dir;
  // The program's settings (and the toolkit's own files) go to this run's folder.
  setenv("HOME", dir.Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  // The file chooser keeps its own settings in memory, not in the user's settings store.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  auto *app = new TestApp();
  app->closePath = dir.File("closed.sqlite3");
  wxApp::SetInstance(app);
  int exitCode = wxEntry(argc, argv);
  int result = g_result;
  if (exitCode != 0) result = 1;
  if (!RecordFileIsComplete(dir.File("closed.sqlite3"))) {
    fprintf(stderr, "closing the window during a recording did not leave a complete record file\n");
    result = 1;
  }
  return result;
}
