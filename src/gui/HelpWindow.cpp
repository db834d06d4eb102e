/*
 * Reads a Markdown file whole, anew at each call, and shows it formatted in a browser window.
 */
#include "gui/HelpWindow.h"

#include "baselib/TraceGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

HelpWindow::HelpWindow(QWidget* parent) : QTextBrowser(parent)
{
    TraceGuard tg("HelpWindow::construct");
    setObjectName("HelpWindow");
    // Makes this a top-level window although it may have a parent.
    setWindowFlag(Qt::Window);
    setWindowTitle("Tolvane Help");
    setOpenExternalLinks(true);
    resize(760, 640);
}

QString HelpWindow::help_path()
{
    return QCoreApplication::applicationDirPath() + "/Tolvane6.md";
}

bool HelpWindow::show_file(const QString& path)
{
    TraceGuard tg("HelpWindow::show_file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Set before the text, so that relative links and pictures are looked for beside the file.
    setSearchPaths({QFileInfo(path).absolutePath()});
    setMarkdown(QString::fromUtf8(file.readAll()));
    show();
    raise();
    activateWindow();
    return true;
}
