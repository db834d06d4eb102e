/*
 * Shows the choices of a picture export and stores each change at once in one process-wide record.
 * The constructor builds the widgets, fills them from that record and only then connects the
 * signals. From then on newsize, newfmt and newpen receive the slider's value or a button's number
 * and update record and display. ask runs the dialog, or hands it to the answer function when one
 * is set.
 */
#include "gui/ExportDialog.h"

#include "baselib/TraceGuard.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

namespace {

// A row's place in the table is the button's number, while type is the number stored as
// export_type: button 3 is PNG, with type 1.
struct format_row
{
    const char* object;
    const char* text;
    int type;
    const char* extension;
};
// By button id.
const format_row format_table[] = {{"ExBMP", "BMP", 0, ".bmp"}, {"ExEMF", "EMF", 4, ".emf"},
                                   {"ExEPS", "EPS", 5, ".eps"}, {"ExPNG", "PNG", 1, ".png"},
                                   {"ExPPM", "PPM", 2, ".ppm"}, {"ExXPM", "XPM", 3, ".xpm"}};
// Must stay the place of the PNG row in format_table.
constexpr int png_button = 3;

// An empty function means that no answer is set. Kept inside the function, the object exists at
// its first use, whatever the order in which static objects are built.
std::function<bool(ExDialog&)>& answer_hook()
{
    static std::function<bool(ExDialog&)> f;
    return f;
}

// Four digits are enough for the slider's largest width, 7232, and the height that goes with it,
// 5424.
QLCDNumber* digits(QWidget* parent, const char* name, QRect r)
{
    auto* d = new QLCDNumber(4, parent);
    d->setObjectName(name);
    d->setSegmentStyle(QLCDNumber::Flat);
    d->setFrameStyle(QFrame::NoFrame);
    d->setGeometry(r);
    return d;
}

} // namespace

ExDialog::choices& ExDialog::chosen()
{
    static choices c;
    return c;
}

void ExDialog::set_answer(std::function<bool(ExDialog&)> f)
{
    answer_hook() = std::move(f);
}

ExDialog::ExDialog(QWidget* parent) : QDialog(parent)
{
    TraceGuard tg("ExDialog::construct");
    setObjectName("Export");
    setModal(true);
    setFixedSize(432, 240);
    setWindowTitle("Graphic Export");
    setSizeGripEnabled(false);

    auto* buttons = new QWidget(this);
    buttons->setObjectName("Layout1");
    // A QRect made from two points includes both corners: this one is 390 wide and 53 high.
    buttons->setGeometry(QRect(QPoint(20, 180), QPoint(409, 232)));
    auto* row = new QHBoxLayout(buttons);
    auto* ok = new QPushButton("OK", buttons);
    ok->setObjectName("buttonOk");
    ok->setAutoDefault(true);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", buttons);
    cancel->setObjectName("buttonCancel");
    cancel->setAutoDefault(false);
    row->addWidget(ok);
    row->addWidget(cancel);

    size_slider = new QSlider(Qt::Horizontal, this);
    size_slider->setObjectName("Slider1");
    size_slider->setGeometry(QRect(QPoint(120, 130), QPoint(300, 149)));
    size_slider->setRange(0, 7232);
    size_slider->setSingleStep(64);
    size_slider->setPageStep(64);

    sizes = new QGroupBox("Size", this);
    sizes->setObjectName("ExSize");
    sizes->setGeometry(QRect(QPoint(120, 20), QPoint(300, 110)));
    auto* wl = new QLabel("Wide", sizes);
    wl->setObjectName("WideLabel");
    wl->setGeometry(QRect(QPoint(100, 20), QPoint(160, 39)));
    auto* hl = new QLabel("High", sizes);
    hl->setObjectName("HighLabel");
    hl->setGeometry(QRect(QPoint(100, 50), QPoint(160, 70)));
    wide = digits(sizes, "ExWide", QRect(QPoint(10, 20), QPoint(70, 40)));
    high = digits(sizes, "ExHigh", QRect(QPoint(10, 50), QPoint(70, 70)));

    auto* fbox = new QGroupBox("Format", this);
    fbox->setObjectName("ExFormat");
    fbox->setGeometry(QRect(QPoint(20, 20), QPoint(99, 179)));
    format_group = new QButtonGroup(this);
    for (int k = 0; k < 6; ++k) {
        auto* b = new QRadioButton(format_table[k].text, fbox);
        b->setObjectName(format_table[k].object);
        b->setGeometry(QRect(QPoint(10, 20 + 20 * k), QPoint(69, 40 + 20 * k)));
        format_group->addButton(b, k);
    }
    auto* pbox = new QGroupBox("Pen", this);
    pbox->setObjectName("ExPen");
    pbox->setGeometry(QRect(QPoint(320, 20), QPoint(409, 139)));
    pen_group = new QButtonGroup(this);
    const char* const pen_names[] = {"Ex000", "Ex001", "Ex002", "Ex003"};
    const char* const pen_texts[] = {"thin", "0.001", "0.002", "0.003"};
    for (int k = 0; k < 4; ++k) {
        auto* b = new QRadioButton(pen_texts[k], pbox);
        b->setObjectName(pen_names[k]);
        b->setGeometry(QRect(QPoint(10, 20 + 20 * k), QPoint(79, 40 + 20 * k)));
        pen_group->addButton(b, k);
    }

    // The remembered choices.
    choices& c = chosen();
    if (c.format_button < 0) c.format_button = png_button;
    // Rounds up as newsize does, because chosen() hands out a reference through which any width
    // can be set.
    c.width = ((c.width - 1) / 64 + 1) * 64;
    c.height = c.width * 3 / 4;
    wide->display(c.width);
    high->display(c.height);
    if (QAbstractButton* b = pen_group->button(c.pen)) b->setChecked(true);
    size_slider->setValue(c.width);
    // No signal is connected yet, so newfmt is called directly. It checks the button, sets type
    // and extension and shows or hides the size controls, which must exist by now.
    newfmt(c.format_button);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(size_slider, &QSlider::valueChanged, this, &ExDialog::newsize);
    // idClicked comes from a click, not from setChecked, so newfmt and newpen can check their
    // button without being called again.
    connect(format_group, &QButtonGroup::idClicked, this, &ExDialog::newfmt);
    connect(pen_group, &QButtonGroup::idClicked, this, &ExDialog::newpen);
}

bool ExDialog::ask()
{
    TraceGuard tg("ExDialog::ask");
    if (answer_hook()) return answer_hook()(*this);
    return exec() == QDialog::Accepted;
}

void ExDialog::newsize(int value)
{
    choices& c = chosen();
    // Rounds up to a multiple of 64: 1000 gives 999 / 64 = 15, so 16 * 64 = 1024 with height 768,
    // and 1024 stays 1024. The slider's 0 gives -1 / 64 = 0 and so 64.
    c.width = ((value - 1) / 64 + 1) * 64;
    if (c.width < 64) c.width = 64;
    c.height = c.width * 3 / 4;
    wide->display(c.width);
    high->display(c.height);
}

void ExDialog::newfmt(int button)
{
    choices& c = chosen();
    // Keeps the number within the six rows of format_table.
    if (button < 0 || button > 5) return;
    c.format_button = button;
    if (QAbstractButton* b = format_group->button(button)) b->setChecked(true);
    c.export_type = format_table[button].type;
    c.extension = format_table[button].extension;
    // The EPS page has a size of its own.
    const bool sized = c.export_type != 5;
    // Only the controls are hidden: width and height stay stored and show again with the next
    // other format.
    size_slider->setVisible(sized);
    sizes->setVisible(sized);
}

// Stores the button's number, 0 to 3, not the line width written beside it; other numbers are
// ignored.
void ExDialog::newpen(int button)
{
    if (button < 0 || button > 3) return;
    chosen().pen = button;
    if (QAbstractButton* b = pen_group->button(button)) b->setChecked(true);
}
