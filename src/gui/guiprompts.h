// guiprompts: the file dialogs and the OK/Cancel questions of the windows in
// one place, so that a caller can answer them without a person (the tests of
// the windows). Without answers set, the toolkit's dialogs ask.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace guiprompts {
// A file name for save (true) or open (false); empty: cancelled. filter: the
// dialog's filters; chosen (may be null) gets the filter picked.
QString file_name(QWidget* parent, bool save, const QString& caption, const QString& start,
                  const QString& filter, QString* chosen);
// A warning with OK and Cancel; true for OK.
bool ok_cancel(QWidget* parent, const QString& title, const QString& text);
// A critical box with one OK button.
void critical(QWidget* parent, const QString& title, const QString& text);
// A line of text (Find); false when cancelled.
bool text_input(QWidget* parent, const QString& title, const QString& label, QString& text);
// A number between lo and hi shown with the given decimals, value its
// default; false when cancelled (value unchanged).
bool number_input(QWidget* parent, const QString& title, const QString& label, double& value,
                  double lo, double hi, int decimals);
// A whole number between lo and hi in steps of step, value its default;
// false when cancelled (value unchanged).
bool integer_input(QWidget* parent, const QString& title, const QString& label, int& value, int lo,
                   int hi, int step);

// Answers given in place of the dialogs (tests): each returns what the dialog would.
struct answers
{
    std::function<QString(bool save, const QString& caption)> file;
    std::function<bool(const QString& text)> ok;
    std::function<bool(const QString& title, QString& text)> input;
    std::function<bool(const QString& label, double& value, double lo, double hi)> number;
    std::function<bool(const QString& label, int& value, int lo, int hi)> integer;
    std::function<void(const QString& text)> critical; // told of a critical box
};
void set_answers(const answers* a); // borrowed; null: the dialogs ask
} // namespace guiprompts
