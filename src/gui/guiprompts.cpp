/*
 * Asks the user through Qt's modal dialogs, or takes the reply from a callback set beforehand.
 * Each prompt looks at the shared pointer and then at its own callback, so a partly filled answers
 * struct replaces some dialogs and leaves the others. Replies come back as the return value, with
 * typed values written through references.
 */
#include "gui/guiprompts.h"

#include "baselib/TraceGuard.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
// Shared by all prompts and not owned: the struct must outlive its use, or be cleared with
// set_answers(nullptr).
const guiprompts::answers* given = nullptr;
}

void guiprompts::set_answers(const answers* a)
{
    given = a;
}

QString guiprompts::file_name(QWidget* parent, bool save, const QString& caption,
                              const QString& start, const QString& filter, QString* chosen)
{
    TraceGuard tg("guiprompts::file_name");
    // An empty std::function tests false and falls through to the dialog. The callback path does
    // not write chosen, so a caller that reads it must initialise it.
    if (given && given->file) return given->file(save, caption);
    if (save) return QFileDialog::getSaveFileName(parent, caption, start, filter, chosen);
    return QFileDialog::getOpenFileName(parent, caption, start, filter, chosen);
}

bool guiprompts::ok_cancel(QWidget* parent, const QString& title, const QString& text)
{
    TraceGuard tg("guiprompts::ok_cancel");
    if (given && given->ok) return given->ok(text);
    // The last argument makes OK the default button, so Enter accepts; Escape counts as Cancel and
    // gives false.
    return QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::Ok) == QMessageBox::Ok;
}

void guiprompts::critical(QWidget* parent, const QString& title, const QString& text)
{
    TraceGuard tg("guiprompts::critical");
    if (given && given->critical) {
        given->critical(text);
        return;
    }
    QMessageBox::critical(parent, title, text);
}

bool guiprompts::text_input(QWidget* parent, const QString& title, const QString& label,
                            QString& text)
{
    TraceGuard tg("guiprompts::text_input");
    if (given && given->input) return given->input(title, text);
    bool ok = false;
    // An accepted empty line and a cancelled dialog both return an empty string, so ok decides
    // whether text is replaced.
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (ok) text = answer;
    return ok;
}

bool guiprompts::number_input(QWidget* parent, const QString& title, const QString& label,
                              double& value, double lo, double hi, int decimals)
{
    TraceGuard tg("guiprompts::number_input");
    // The callback changes value itself through the reference. Its result is not clamped to lo and
    // hi here.
    if (given && given->number) return given->number(label, value, lo, hi);
    bool ok = false;
    double answer = QInputDialog::getDouble(parent, title, label, value, lo, hi, decimals, &ok);
    if (ok) value = answer;
    return ok;
}

bool guiprompts::integer_input(QWidget* parent, const QString& title, const QString& label,
                               int& value, int lo, int hi, int step)
{
    TraceGuard tg("guiprompts::integer_input");
    if (given && given->integer) return given->integer(label, value, lo, hi);
    bool ok = false;
    int answer = QInputDialog::getInt(parent, title, label, value, lo, hi, step, &ok);
    if (ok) value = answer;
    return ok;
}
