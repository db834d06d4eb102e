// About: the panel with the program's name, version and build that greets the
// user over the middle of the page area; a click hides it. BottomPanel: the
// empty strip below a page's plots.
#pragma once

#include <QFrame>

class QLabel;

class About : public QFrame
{
public:
    About(QWidget* parent, const char* name, int width, int height);
    void settexts();
    void centre();

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    QLabel* codelabel;
    QLabel* blurbstring;
    QLabel* codedate;
    QLabel* glogo;
    void place(QLabel* label, int width, int height, double fraction, int pixels, bool bold);
};

class BottomPanel : public QFrame
{
public:
    BottomPanel(QWidget* page, const char* name);
};
