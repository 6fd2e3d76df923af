// A plot of one numeric field of the samples a browser lists, over their reception time, drawn by
// PLplot's wxWidgets binding in a window of its own.
#ifndef RNR_GUI_PLOT_WINDOW_H
#define RNR_GUI_PLOT_WINDOW_H

#include <vector>

#include <wx/frame.h>
// The binding's header uses the timer without including it.
#include <wx/timer.h>

#include <wxPLplotwindow.h>

class PlotWindow : public wxPLplotwindow<wxFrame> {
 public:
  struct Point {
    double seconds;  // since the file's first sample
    double value;
  };

  // Creates and shows the window; the plot is drawn once PLplot's stream exists (it is made
  // when the window is realized).
  PlotWindow(wxWindow *parent, const wxString &title, const wxString &field, std::vector<Point> points);

  const std::vector<Point> &GetPoints() const { return m_points; }
  // Whether the plot has been drawn.
  bool IsDrawn() const { return m_drawn; }

 private:
  void OnIdle(wxIdleEvent &event);
  void Draw();
  void OnCharHook(wxKeyEvent &event);

  wxString m_title;
  wxString m_field;
  std::vector<Point> m_points;
  bool m_drawn = false;
};

#endif
