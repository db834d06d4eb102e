// ExDialog: the modal dialog in which a picture export is chosen: format,
// size (a multiple of 64 pixels wide, 3:4 high) and line width. It writes
// nothing itself: its choices are process-wide and outlive it, so the next
// opening shows them again (also after Cancel, since every change is stored
// at once); the caller reads them once the dialog was accepted.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QButtonGroup;
class QGroupBox;
class QLCDNumber;
class QSlider;

class ExDialog : public QDialog
{
    Q_OBJECT
public:
    struct choices
    {
        int width = 1024;
        int height = 768;
        int format_button = -1; // negative: PNG
        int export_type = -1;   // 0 BMP, 1 PNG, 2 PPM, 3 XPM, 4 EMF, 5 EPS
        int pen = 1;
        std::string extension = ".png";
    };
    static choices& chosen(); // the process-wide choices

    explicit ExDialog(QWidget* parent);
    // Runs the dialog modally; true when accepted. With an answer set (the
    // tests of the windows), the answer acts on the dialog in place of a person.
    bool ask();
    static void set_answer(std::function<bool(ExDialog&)> f);

    QButtonGroup* formats() const { return format_group; }
    QButtonGroup* pens() const { return pen_group; }
    QSlider* slider() const { return size_slider; }
    QGroupBox* size_box() const { return sizes; }

protected slots:
    void newsize(int value);
    void newfmt(int button);
    void newpen(int button);

private:
    QButtonGroup* format_group;
    QButtonGroup* pen_group;
    QSlider* size_slider;
    QGroupBox* sizes;
    QLCDNumber* wide;
    QLCDNumber* high;
};
