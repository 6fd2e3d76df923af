// main() of the window tests: a plain application object under Xvfb, the loopback DDS
// configuration, toolkit assertions reported as failures.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>

#include "gui_test_support.h"
#include "test_support.h"

int main(int argc, char **argv) {
  rnr::test::UseLoopback();
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) return 1;
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();
  rnr::test::InstallAssertHandler();
  int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
