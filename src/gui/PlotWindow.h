// PlotWindow: the paint surface of a plot pane. It replays the picture of the
// pane's view (list 0 over the whole window, lists 1 and 2 into the frame and
// legend windows while their update flags are set) into an off-screen pixmap
// and copies that in one step, so a picture redrawn several times a second
// does not flicker. Double-clicks and context menus go to its pane. The view
// is borrowed from the panel; the Blowup pane's window shows another pane's.
#pragma once

#include <QWidget>
#include <string>

class PaneView;

class PlotWindow : public QWidget
{
public:
    PlotWindow(QWidget* pane, PaneView* view);

    void set_view(PaneView* v);
    PaneView* view() const { return shown; }
    // Paints when the view changed since the last paint.
    bool poll(); // true when it repaints
    void set_palette_type(int t) { palette_type = t; }
    int palette() const { return palette_type; }

    // The picture of the view in a file (type 0 BMP, 1 PNG, 2 PPM, 3 XPM,
    // 4 EMF, 5 EPS) size x size * 3 / 4 pixels with the pen factor; the
    // type's extension is appended. The name written; "" without a view.
    static std::string exportplot(PaneView* view, const std::string& name, int type, int size,
                                  int pen);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    PaneView* shown = nullptr; // borrowed
    unsigned seen = ~0u;
    int seen_flags = -1;
    int palette_type = 6;
};
