/*
 * Draws a series of points once into its own PLplot window. The constructor creates and shows the
 * frame, idle events then wait for the stream to exist, and the first one that finds it draws the
 * plot and unhooks itself.
 */
#include "plot_window.h"

#include <algorithm>

namespace {

// PLplot's first colour map: 0 is the background, the others are the pens used here.
enum Pen { kBackground = 0, kAxes = 15, kLine = 9 };

}  // namespace

PlotWindow::PlotWindow(wxWindow *parent, const wxString &title, const wxString &field, std::vector<Point> points)
    : wxPLplotwindow<wxFrame>(true), m_title(title), m_field(field), m_points(std::move(points)) {
  Create(parent, wxID_ANY, title, wxDefaultPosition, wxSize(760, 480));
  setCanvasColour(*wxWHITE);
  Bind(wxEVT_IDLE, &PlotWindow::OnIdle, this);
  Bind(wxEVT_CHAR_HOOK, &PlotWindow::OnCharHook, this);
  Show();
}

// Skipped so that the toolkit's own idle work still runs.
void PlotWindow::OnIdle(wxIdleEvent &event) {
  event.Skip();
  if (m_drawn || !IsReady()) return;
  Draw();
}

void PlotWindow::Draw() {
  wxPLplotstream *stream = GetStream();
  if (stream == nullptr) return;
  m_drawn = true;
  Unbind(wxEVT_IDLE, &PlotWindow::OnIdle, this);
  std::vector<PLFLT> x, y;
  x.reserve(m_points.size());
  y.reserve(m_points.size());
  for (const Point &point : m_points) {
    x.push_back(point.seconds);
    y.push_back(point.value);
  }
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
  if (!m_points.empty()) {
    auto [xLow, xHigh] = std::minmax_element(x.begin(), x.end());
    auto [yLow, yHigh] = std::minmax_element(y.begin(), y.end());
    xMin = *xLow;
    xMax = *xHigh;
    yMin = *yLow;
    yMax = *yHigh;
  }
  // A flat line or a single point still gets axes of some extent.
  if (xMax - xMin < 1e-9) xMax = xMin + 1;
  // A flat line at 5 gets the range 4 to 6, and with the margin 3.9 to 6.1, so it runs through the
  // middle.
  if (yMax - yMin < 1e-12) {
    yMin -= 1;
    yMax += 1;
  }
  const double yMargin = (yMax - yMin) * 0.05;
  stream->scol0(kBackground, 255, 255, 255);
  stream->scol0(kAxes, 0, 0, 0);
  stream->scol0(kLine, 30, 90, 200);
  stream->adv(0);
  stream->col0(kAxes);
  stream->env(xMin, xMax, yMin - yMargin, yMax + yMargin, 0, 0);
  stream->lab("seconds since the first sample", m_field.utf8_str(), m_title.utf8_str());
  stream->col0(kLine);
  // A line needs two points, so a single one is drawn as a symbol; with none, only the axes
  // appear.
  if (m_points.size() == 1) {
    stream->poin(1, x.data(), y.data(), 17);
  } else if (!m_points.empty()) {
    stream->line(static_cast<PLINT>(x.size()), x.data(), y.data());
  }
  RenewPlot();
}

// The hook sees keys before the focused child does; those other than Escape are passed on.
void PlotWindow::OnCharHook(wxKeyEvent &event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    Close();
    return;
  }
  event.Skip();
}
