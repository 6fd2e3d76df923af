// The record browser on hand-made record files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <wx/weakref.h>

#include "browser_probe.h"
#include "child_process.h"
#include "plot_window.h"
#include "settings.h"
#include "gui_test_support.h"
#include "rnr/idl_types.h"
#include "sqlite_data_source.h"
#include "test_support.h"

namespace rnr::test {
namespace {

// Builds small record files by hand, opens them in a browser window and checks what its topic
// list, sample table, detail text, filter, export and plot show. The fixtures write the file first
// and hand the browser a data source on it; the tests then select, check or filter through the
// probe and read the widgets back. Several tests append to the file or alter it with SQL, then
// open it again or pump the event loop until the browser has read it again. This description has
// two four-byte fields, so a sample of it takes 4 header bytes plus 8.
const char kPointIdl[] = "module demo {\n  @topic\n  struct Point {\n    long x;\n    long y;\n  };\n};\n";

class BrowserTest : public ::testing::Test {
 protected:
  // The order here fixes the numbers the tests use: topic ids 1 to 4 for p1, p2, none and bad, and
  // sample ids 1 to 5. List items and rows count from zero, so sample 2 stands in row 1. Adding a
  // topic or sample in between shifts the literals in nearly all the tests below.
  void SetUp() override {
    path = dir.File("browse.sqlite3");
    RecordFileBuilder file(path);
    std::uint32_t p1 = file.Topic("p1", "demo::Point", kPointIdl);
    std::uint32_t p2 = file.Topic("p2", "demo::Point", kPointIdl);
    // One topic comes without a description and the next with one that does not parse: two
    // different ways in which a sample cannot be decoded.
    std::uint32_t none = file.Topic("none", "N");
    std::uint32_t bad = file.Topic("bad", "B", "struct {{{");
    // XCDR1 little endian: x = 7, y = -2 (and x = 9 for the second topic).
    file.Sample(p1, 1000000001, {0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff});
    file.Sample(p2, 1000000002, {0x00, 0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff});
    file.Sample(p1, 1000000003, {0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff});
    file.Sample(none, 1000000004, {0x00, 0x01, 0x00, 0x00});
    file.Sample(bad, 1000000005, {0x00, 0x01, 0x00, 0x00});
    browser.SetDataSource(OpenSource(path));
  }

  // Members are destroyed in reverse order, so the browser goes before the folder that holds its
  // file.
  TempDir dir;
  std::string path;
  Browser browser;
};

TEST_F(BrowserTest, ListsEveryTopicAndSampleThenFiltersByCheckedTopics) {
  ASSERT_EQ(browser.Topics()->GetCount(), 4u);
  EXPECT_EQ(browser.Topics()->GetString(0), wxString("p1(demo::Point)"));
  EXPECT_EQ(browser.Topics()->GetString(3), wxString("bad(B)"));
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 5"));
  ASSERT_EQ(browser.Rows(), 5u);
  // Row 1 is sample 2. The columns are id, time, topic and type, in that order.
  EXPECT_EQ(browser.Cell(1, 0), wxString("2"));
  EXPECT_EQ(browser.Cell(1, 1), wxString("1970-01-01 00:00:01.000000002"));
  EXPECT_EQ(browser.Cell(1, 2), wxString("p2"));
  EXPECT_EQ(browser.Cell(1, 3), wxString("demo::Point"));

  // Item 0 is p1 with samples 1 and 3, so row 1 now holds id 3 instead of 2.
  browser.Check(0, true);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 2"));
  EXPECT_EQ(browser.Cell(1, 0), wxString("3"));
  // Checked topics add up: the two samples of p1 and the one of "none" make 3.
  browser.Check(2, true);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 3"));
  // With no topic checked the list is unfiltered, not empty: the count goes back to 5.
  browser.Check(0, false);
  browser.Check(2, false);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 5"));
}

TEST_F(BrowserTest, DecodesASelectedSampleAndParsesASharedMetastringOnce) {
  // Nothing is selected yet, so there is nothing to copy.
  EXPECT_FALSE(browser.CanCopy());
  browser.Select(0);
  // The time field has several lines: the UTC date comes first and the raw nanoseconds last, which
  // is why the checks look at its start and its end.
  EXPECT_EQ(browser.Timestamp().BeforeFirst('\n'), wxString("1970-01-01 00:00:01.000000001 UTC"));
  EXPECT_TRUE(browser.Timestamp().Contains("+0.000000000 s after the first sample")) << browser.Timestamp();
  EXPECT_TRUE(browser.Timestamp().EndsWith("\n1000000001 ns since 1970-01-01 UTC")) << browser.Timestamp();
  EXPECT_TRUE(browser.CanCopy());
  EXPECT_TRUE(browser.SelectedSampleText().StartsWith("sample 1 of p1 (demo::Point) at 1970-01-01 00:00:01.000000001 UTC\n{"))
      << browser.SelectedSampleText();
  EXPECT_TRUE(browser.Text().Contains("\"x\"")) << browser.Text();
  EXPECT_TRUE(browser.Text().Contains("7"));
  EXPECT_TRUE(browser.Text().Contains("-2"));
  // Row 1 belongs to p2, a different topic whose metastring is the same text as p1's. The count of
  // parsed descriptions therefore stays at 1.
  browser.Select(1);
  EXPECT_TRUE(browser.Timestamp().EndsWith("\n1000000002 ns since 1970-01-01 UTC"));
  EXPECT_TRUE(browser.Text().Contains("9"));
  EXPECT_EQ(browser.GetParsedMetaCount(), 1u);

  // An unparsable one: the message each time, fields unchanged, nothing cached.
  for (int i = 0; i < 2; ++i) {
    // The failure is shown in a modal dialog, which the expectation answers; without it the test
    // would stand still there. The second round shows that the message is not given just once per
    // topic.
    wxTEST_DIALOG(browser.Select(4), ExpectMessage("Failed to deserialize data; cannot parse metastring", wxOK));
  }
  // The detail still belongs to row 1, the last sample that could be shown.
  EXPECT_TRUE(browser.Timestamp().EndsWith("\n1000000002 ns since 1970-01-01 UTC"));
  EXPECT_EQ(browser.GetParsedMetaCount(), 1u);
  // Bytes that do not fit the file's own description: said so for that sample.
  RecordFileBuilder(path).Sample(1, 1000000006, {0x00, 0x01, 0x00, 0x00, 0x07, 0x00});
  // The new sample has id 6 and so row 5. After its 4 header bytes it holds 2 of the 4 bytes that
  // x needs. This failure is written into the detail text, with no dialog, and the time is still
  // shown.
  browser.SetDataSource(OpenSource(path));
  browser.Select(5);
  EXPECT_TRUE(browser.Timestamp().EndsWith("\n1000000006 ns since 1970-01-01 UTC"));
  EXPECT_EQ(browser.Text(), wxString("Cannot decode this sample (6 bytes) as demo::Point with the type description "
                                     "of the file: the bytes do not fit the type."));
}

TEST_F(BrowserTest, TellsALossyRecordingFromACompleteOneByTopic) {
  struct Case {
    const char *name;
    const char *sql;  // run on the file before it is opened again
    std::vector<wxString> labels;
    const char *count;
    bool warned;
  };
  // The cases build on each other, as all run on one file: the second creates the table, the third
  // fills it and the fourth replaces it with one of another shape. They cannot be reordered or run
  // singly. In the lossy case 3 + 0 + 1 gives the 4 of the count, and the topic with 0 gets no
  // note.
  const Case cases[] = {
      {"made before losses were kept", "",
       {"p1(demo::Point)", "p2(demo::Point)", "none(N)", "bad(B)"}, "Total count: 5", false},
      {"saved without losses", "CREATE TABLE rnr_lost_samples (topic_id INTEGER PRIMARY KEY, lost INTEGER NOT NULL)",
       {"p1(demo::Point)", "p2(demo::Point)", "none(N)", "bad(B)"}, "Total count: 5", false},
      // A topic with no sample stored at all still shows what it lost.
      {"lossy", "INSERT INTO rnr_lost_samples VALUES (1, 3), (2, 0), (4, 1)",
       {"p1(demo::Point): 3 lost", "p2(demo::Point)", "none(N)", "bad(B): 1 lost"},
       "Total count: 5 (the recording lost 4 samples)", false},
      {"a table of losses that cannot be read",
       "DROP TABLE rnr_lost_samples; CREATE TABLE rnr_lost_samples (something_else INTEGER)",
       {"p1(demo::Point)", "p2(demo::Point)", "none(N)", "bad(B)"}, "Total count: 5", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The first case has no SQL and takes the file as SetUp left it, without a table of losses.
    if (*c.sql != '\0') RunSql(path, c.sql);
    // A new capture for each case keeps a warning of one from counting in another.
    WxLogCapture log;
    browser.SetDataSource(OpenSource(path));
    ASSERT_EQ(browser.Topics()->GetCount(), c.labels.size());
    for (unsigned i = 0; i < c.labels.size(); ++i) EXPECT_EQ(browser.Topics()->GetString(i), c.labels[i]);
    EXPECT_EQ(browser.CountLabel(), wxString(c.count));
    // Lost samples are a note beside the list: they add no rows.
    EXPECT_EQ(browser.Rows(), 5u);
    EXPECT_EQ(log.Contains("Cannot read which samples the recording lost"), c.warned);
  }
  // The count of the list follows the checked topics; the note stays about the whole recording.
  RunSql(path, "DROP TABLE rnr_lost_samples; CREATE TABLE rnr_lost_samples (topic_id INTEGER PRIMARY KEY, lost "
               "INTEGER NOT NULL); INSERT INTO rnr_lost_samples VALUES (1, 1)");
  browser.SetDataSource(OpenSource(path));
  // Item 1 is p2, with one sample and no loss. The lost sample belongs to p1, yet the note stays.
  browser.Check(1, true);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 1 (the recording lost 1 sample)"));
}

TEST_F(BrowserTest, TheTimeColumnShowsUtcLocalTimeOrTheTimeSinceTheFirstSample) {
  struct Case {
    DataViewDialog::TimeMode mode;
    wxString third;
  };
  // Row 2 is the sample at 1000000003 and the first is at 1000000001, hence 2 ns. The local time
  // depends on the zone of the machine, so its expected text is computed, not written out.
  const Case cases[] = {
      {DataViewDialog::kSinceFirst, "+0.000000002 s"},
      {DataViewDialog::kLocal, DataViewDialog::FormatTime(1000000003, DataViewDialog::kLocal, 0)},
      {DataViewDialog::kUtc, "1970-01-01 00:00:01.000000003"},
  };
  for (const Case &c : cases) {
    browser.ChooseTime(c.mode);
    EXPECT_EQ(browser.Cell(2, 1), c.third) << c.mode;
  }
  // A present-day time in nanoseconds needs 64 bits, and all nine decimals must survive the
  // formatting.
  EXPECT_EQ(DataViewDialog::FormatTime(1797376054650276350ULL, DataViewDialog::kUtc, 0),
            wxString("2026-12-15 23:07:34.650276350"));
  // Times count from the file's first sample, also when only later topics are listed.
  browser.ChooseTime(DataViewDialog::kSinceFirst);
  // The one row left is p2's sample at 1000000002. It shows 1 ns, not zero, because the base is
  // still p1's first sample.
  browser.Check(1, true);
  EXPECT_EQ(browser.Cell(0, 1), wxString("+0.000000001 s"));
}

TEST_F(BrowserTest, FiltersByTextOrByAFieldOfTheDecodedValueAndClearsAStaleDetail) {
  // Reads the id column from top to bottom, so the comparisons below check the order as well as
  // the set.
  auto ids = [&] {
    std::vector<wxString> shown;
    for (unsigned row = 0; row < browser.Rows(); ++row) shown.push_back(browser.Cell(row, 0));
    return shown;
  };
  // Row 1 is sample 2 with x = 9, which the filter x == 7 leaves out. Selecting it gives the check
  // after the loop a detail that has to disappear.
  browser.Select(1);
  ASSERT_TRUE(browser.CanCopy());
  struct Case {
    const char *filter;
    std::vector<wxString> ids;
  };
  // Samples 1 and 3 have x = 7, sample 2 has x = 9, and all three have y = -2. Samples 4 and 5
  // cannot be decoded and so meet no condition, not even x != 7, which lists just sample 2. One
  // equals sign means the same as two, and a limit such as 7.5 may lie between whole numbers.
  const Case cases[] = {
      {"x > 8", {"2"}},
      {"x == 7", {"1", "3"}},
      {"x=7", {"1", "3"}},
      {"y < 0", {"1", "2", "3"}},
      {"x >= 7.5", {"2"}},
      {"x != 7", {"2"}},
      {"z == 1", {}},                  // no such field
      {"x == seven", {}},              // a number never equals a text
      {"\"x\": 9", {"2"}},            // not a condition: text of the decoded value
      {"P2", {"2"}},                   // the topic's name, any case
      {"  ", {"1", "2", "3", "4", "5"}},  // blanks: no filter
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter);
    browser.Filter(c.filter);
    EXPECT_EQ(ids(), c.ids);
  }
  browser.Filter("x == 7");
  // The second number is the size of the list before the filter, here the whole file.
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 2 of 5 (filtered)"));
  // The sample shown before is not listed any more: the detail no longer shows it.
  EXPECT_TRUE(browser.Text().empty());
  EXPECT_TRUE(browser.Timestamp().empty());
  EXPECT_FALSE(browser.CanCopy());
  // A listed one stays shown through a change of the filter.
  browser.Select(1);
  // Under x == 7 the selected row 1 was sample 3. The new filter lists 1, 2 and 3, which moves it
  // to row 2, so the detail has to follow the sample and not the row number.
  browser.Filter("y == -2");
  EXPECT_TRUE(browser.Timestamp().EndsWith("\n1000000003 ns since 1970-01-01 UTC"));
  // With topics checked, the filter narrows their samples.
  browser.Check(1, true);
  EXPECT_EQ(ids(), (std::vector<wxString>{"2"}));
  // Checking p2 also changes the second number: it now counts the samples of the checked topics.
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 1 of 1 (filtered)"));
}

// Binary mode keeps line ends as they are, so two files are compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(BrowserTest, ExportsTheListedSamplesAsRnrDumpPrintsThem) {
  // A topic whose name needs quoting in both formats.
  RecordFileBuilder file(path);
  // This is the fifth topic, so it becomes item 4 of the list.
  const std::uint32_t odd = file.Topic("odd, \"quoted\"", "demo::Point", kPointIdl);
  file.Sample(odd, 1000000007, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
  browser.SetDataSource(OpenSource(path));
  // Checks p1, p2 and the new topic, giving 2 + 1 + 1 = 4 rows. The -t arguments below must name
  // the same three, or the two outputs differ.
  for (unsigned item : {0u, 1u, 4u}) browser.Check(item, true);
  ASSERT_EQ(browser.Rows(), 4u);
  const std::vector<std::string> dump = {"dump", path, "-t", "p1", "-t", "p2", "-t", "odd, \"quoted\""};
  struct Case {
    bool csv;
    std::vector<std::string> args;
  };
  std::vector<std::string> dump_csv = dump;
  dump_csv.insert(dump_csv.end(), {"--format", "csv"});
  for (const Case &c : {Case{false, dump}, Case{true, dump_csv}}) {
    SCOPED_TRACE(c.csv ? "CSV" : "JSON lines");
    const std::string exported = dir.File(c.csv ? "out.csv" : "out.jsonl");
    wxString error;
    ASSERT_TRUE(browser.ExportListed(wxString::FromUTF8(exported), c.csv, &error)) << error;
    // The expected text is what the command line program prints for the same file, so a change of
    // format on one side alone fails here.
    const std::string expected = RunProgram(RNR_CLI_PATH, c.args).out;
    // Without this, a dump that printed nothing would agree with an export that wrote nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadFile(exported), expected);
  }
  // Samples that cannot be decoded carry their bytes and the reason, as rnr dump's do.
  browser.Check(0, false);
  browser.Check(1, false);
  browser.Check(4, false);
  browser.Check(3, true);
  // A sample that cannot be decoded does not make the export fail, and the caller may pass no
  // place for an error. The four bytes 00 01 00 00 are AAEAAA== in base64.
  ASSERT_TRUE(browser.ExportListed(wxString::FromUTF8(dir.File("bad.jsonl")), false, nullptr));
  EXPECT_EQ(ReadFile(dir.File("bad.jsonl")),
            "{\"id\":5,\"topic\":\"bad\",\"type\":\"B\",\"timestamp\":1000000005,\"data_base64\":\"AAEAAA==\","
            "\"error\":\"Failed to deserialize data; cannot parse metastring\"}\n");
  // A file that cannot be written is said to be so.
  wxString error;
  // The folder "missing" does not exist, and the export does not create it.
  EXPECT_FALSE(browser.ExportListed(wxString::FromUTF8(dir.File("missing/out.jsonl")), false, &error));
  EXPECT_EQ(error, "Cannot write " + wxString::FromUTF8(dir.File("missing/out.jsonl")) + ".");
}

TEST_F(BrowserTest, ReadsAFileAgainWhileItGrowsKeepingTheSelection) {
  // Selects p2's sample, whose time must still be shown after the list has been read again.
  browser.Select(1);
  RecordFileBuilder file(path);
  // Written through a connection of its own while the browser has the file open. The data source
  // is not set again: the browser has to notice the new topic and sample by itself.
  const std::uint32_t late = file.Topic("late", "demo::Point", kPointIdl);
  file.Sample(late, 1000000009, {0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00});
  // Once a second, while the browser is open.
  for (int i = 0; i < 300 && browser.Rows() != 6; ++i) Pump(1);
  ASSERT_EQ(browser.Rows(), 6u);
  EXPECT_EQ(browser.Cell(5, 2), wxString("late"));
  EXPECT_EQ(browser.Topics()->GetCount(), 5u);
  EXPECT_TRUE(browser.Timestamp().EndsWith("\n1000000002 ns since 1970-01-01 UTC"));
}

TEST_F(BrowserTest, ReadsAGrowingFileAgainThroughTheFilterAndTheCheckedTopics) {
  browser.Check(0, true);
  browser.Filter("x == 3");
  // Both samples of p1 have x = 7, so the filter leaves none of the 2.
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 0 of 2 (filtered)"));
  RecordFileBuilder file(path);
  // p1 with x = 3 and x = 4, p2 with x = 3: one of them meets both.
  file.Sample(1, 1000000010, {0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  file.Sample(1, 1000000011, {0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  file.Sample(2, 1000000012, {0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  // Waits for the label because it carries both numbers: p1 now has 2 + 2 = 4 samples, of which
  // one has x = 3.
  for (int i = 0; i < 300 && browser.CountLabel() != wxString("Total count: 1 of 4 (filtered)"); ++i) Pump(1);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 1 of 4 (filtered)"));
  ASSERT_EQ(browser.Rows(), 1u);
  // The file held five samples, so the first one appended has id 6.
  EXPECT_EQ(browser.Cell(0, 0), wxString("6"));
}

TEST_F(BrowserTest, AFileWithGapsInItsIdsIsListedInTheBackground) {
  // Leaves the ids 1, 3, 4 and 5, so a row can no longer be found by counting from the first id.
  RunSql(path, "DELETE FROM data WHERE _id = 2");
  browser.SetDataSource(OpenSource(path));
  // Has to be asked before any events are pumped, while the listing is still under way.
  EXPECT_TRUE(browser.IsListing());
  // The rows and the count are complete after this wait, not before it.
  ASSERT_TRUE(browser.WaitForListing());
  ASSERT_EQ(browser.Rows(), 4u);
  EXPECT_EQ(browser.Cell(1, 0), wxString("3"));
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 4"));
  // Times count from the file's first sample.
  browser.ChooseTime(DataViewDialog::kSinceFirst);
  // Row 1 is sample 3 here: 1000000003 less 1000000001 is 2 ns.
  EXPECT_EQ(browser.Cell(1, 1), wxString("+0.000000002 s"));
}

TEST_F(BrowserTest, PlotsANumericFieldOfTheListedSamplesOverTime) {
  browser.Show();
  wxString error;
  // The plot window is deleted after it is closed. The weak reference then turns null, which the
  // end of this part checks.
  wxWeakRef<PlotWindow> plot = browser.PlotField("x", &error);
  ASSERT_TRUE(plot) << error;
  // This refers to data inside the plot, so it must not be used once the window is closed.
  const std::vector<PlotWindow::Point> &points = plot->GetPoints();
  ASSERT_EQ(points.size(), 3u);  // the two topics without a usable type have no x
  // The second point is p2's sample with x = 9: the plot covers all listed topics, not one of
  // them.
  EXPECT_EQ(points[1].value, 9);
  // Seconds count from the first sample, so the third point lies 2 ns, or 2e-9 s, after it.
  EXPECT_DOUBLE_EQ(points[2].seconds, 2e-9);
  EXPECT_EQ(plot->GetTitle(), wxString("x of 3 samples"));
  // PLplot draws once the window is realized.
  for (int i = 0; i < 200 && !plot->IsDrawn(); ++i) Pump(1);
  EXPECT_TRUE(plot->IsDrawn());
  plot->Close();
  // Closing a top-level window leaves its deletion to the event loop, so events are pumped until
  // the reference is null.
  for (int i = 0; i < 100 && plot; ++i) Pump(1);
  EXPECT_FALSE(plot);

  struct Case {
    const char *field;
    wxString error;
  };
  // A well-formed name that no sample has and a name that is no field path get different messages.
  // Both return no window.
  const Case cases[] = {
      {"z", "None of the 5 samples listed has a number in z."},
      {"2x", "\"2x\" is not a field: name one as position.x or payload[0]."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(browser.PlotField(c.field, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

TEST(BrowserWindows, SeveralOpenAtOnceAndEscClosesOne) {
  TempDir dir;
  { RecordFileBuilder(dir.File("a.sqlite3")).Topic("a", "A"); }
  // Created with new because these windows delete themselves when closed; the weak references show
  // when that has happened.
  wxWeakRef<Browser> first = new Browser(), second = new Browser();
  for (Browser *browser : {first.get(), second.get()}) {
    browser->SetDataSource(OpenSource(dir.File("a.sqlite3")));
    browser->Show();
  }
  Pump();
  EXPECT_TRUE(first->IsShown() && second->IsShown());
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  escape.SetEventObject(first.get());
  // The key event is handed straight to the first window, so the test does not depend on which one
  // has the focus.
  first->ProcessWindowEvent(escape);
  for (int i = 0; i < 100 && first; ++i) Pump(1);
  EXPECT_FALSE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->IsShown());
  // Destruction is deferred here too; the last Pump lets it happen before the folder goes.
  second->Destroy();
  Pump();
}

// A file recorded from writers that offered no type information: its topics rows hold no
// metastring, its samples real XCDR1 bytes of the test peers' rnrtest::Unkeyed.
class TypelessBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("typeless.sqlite3");
    RecordFileBuilder file(path);
    std::uint32_t plain = file.Topic("plain", "rnrtest::Unkeyed");
    std::uint32_t stranger = file.Topic("stranger", "elsewhere::Thing");
    // seq = 5, text = "hi", payload = {0x0a, 0x0b}.
    const std::vector<std::uint8_t> sample = {0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
                                              0x00, 'h',  'i',  0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0a, 0x0b};
    // The string length 3 counts the closing zero. The text then ends at offset 11 after the
    // header, so one zero byte pads it to 12, where the four-byte length of the payload starts.
    // The whole sample takes 22 bytes.
    file.Sample(plain, 2000000001, sample);
    // Cut inside the text.
    file.Sample(plain, 2000000002, std::vector<std::uint8_t>(sample.begin(), sample.begin() + 13));
    // The bytes are the same as those of the first sample; just the type name differs, and that
    // alone decides whether a description is found.
    file.Sample(stranger, 2000000003, sample);
  }
  std::shared_ptr<core::IdlTypes> PeerTypes() {
    auto types = std::make_shared<core::IdlTypes>();
    std::string error;
    // ASSERT macros return without a value and cannot be used in a function that returns one, so a
    // failed load is reported here and the test goes on.
    EXPECT_TRUE(types->Load({RNR_PEER_IDL}, &error)) << error;
    return types;
  }

  TempDir dir;
  std::string path;
};

TEST_F(TypelessBrowserTest, TopicsWithoutADescriptionAreDecodedWithTheIdlTypeOfTheirName) {
  struct Case {
    const char *name;
    bool withIdl;
    unsigned row;
    std::vector<wxString> fragments;
  };
  const wxString idl = wxString::FromUTF8(RNR_PEER_IDL);
  // Rows 0 and 1 belong to "plain", whole and cut. The cut one has 13 bytes: 4 of header, 4 of
  // seq, 4 of length and the letter h. Row 2 is the type that the IDL file does not define.
  const Case cases[] = {
      {"no IDL files", false, 0,
       {"The file holds no type description of rnrtest::Unkeyed",
        "add an IDL file that defines rnrtest::Unkeyed under Settings > IDL files"}},
      {"decoded", true, 0, {"\"seq\": 5", "\"text\": \"hi\"", "\"payload\""}},
      {"bytes that do not fit", true, 1,
       {"Cannot decode this sample (13 bytes) as rnrtest::Unkeyed with the type from " + idl}},
      {"a type no file defines", true, 2,
       {"no type description of elsewhere::Thing", "None of the IDL files (" + idl + ") defines elsewhere::Thing"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new browser for each case, so the IDL types given in one are not there in the next.
    Browser browser;
    // The types are set before the file is opened.
    if (c.withIdl) browser.SetIdlTypes(PeerTypes());
    browser.SetDataSource(OpenSource(path));
    ASSERT_EQ(browser.Rows(), 3u);
    browser.Select(c.row);
    // The three times are consecutive, so the row number gives the expected one.
    EXPECT_TRUE(browser.Timestamp().EndsWith(wxString::Format("\n%u ns since 1970-01-01 UTC", 2000000001u + c.row)));
    for (const wxString &fragment : c.fragments) EXPECT_TRUE(browser.Text().Contains(fragment)) << browser.Text();
  }
  // Browsing leaves the file as it was.
  sqlite::Connection db;
  ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
  sqlite::Statement statement;
  // Both topics must still have NULL here: a description found in an IDL file is used for showing
  // and not written back.
  statement.Prepare(db, "SELECT count(*) FROM topics WHERE metastring IS NULL", "the typeless topics");
  ASSERT_EQ(statement.Step(), sqlite::StepResult::kRow);
  EXPECT_EQ(statement.ColumnInt64(0), 2);
}

TEST(BrowserEmpty, AFileWithoutTopicsShowsEmptyListsAndACountOfZero) {
  TempDir dir;
  { RecordFileBuilder empty(dir.File("empty.sqlite3")); }
  Browser browser;
  // The file has its tables but no rows; opening it must work without a first sample to count
  // times from.
  browser.SetDataSource(OpenSource(dir.File("empty.sqlite3")));
  EXPECT_EQ(browser.Topics()->GetCount(), 0u);
  EXPECT_EQ(browser.Rows(), 0u);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 0"));
}

TEST(BrowserWindows, ColumnWidthsAreKeptForTheNextBrowser) {
  TempDir dir;
  // The settings live in the temporary folder, and are declared before the second browser so that
  // they outlive it.
  Settings settings(wxString::FromUTF8(dir.File("queltdds-rnr.conf")));
  wxWeakRef<Browser> first = new Browser();
  first->SetSettings(&settings);
  first->List()->SetColumnWidth(1, 321);
  first->Close();
  // The first browser must be gone before the widths are read back from the settings.
  for (int i = 0; i < 100 && first; ++i) Pump(1);
  ASSERT_FALSE(first);
  EXPECT_EQ(settings.GetBrowserColumnWidths().at(1), 321);
  Browser second;
  // The width of 321 can come from nowhere but the settings, as the two windows share nothing else
  // here.
  second.SetSettings(&settings);
  EXPECT_EQ(second.List()->GetColumnWidth(1), 321);
}

}  // namespace
}  // namespace rnr::test
