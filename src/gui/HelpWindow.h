// HelpWindow: the program's help, the Markdown file "Tolvane6.md" beside the
// program (made from the project's documentation when the program is built),
// shown in a window of its own; links out of it open in the desktop's viewer.
#pragma once

#include <QString>
#include <QTextBrowser>

class HelpWindow : public QTextBrowser
{
public:
    explicit HelpWindow(QWidget* parent);
    // Shows the help file; false (the window stays hidden) when it cannot be read.
    bool show_file(const QString& path);
    // Where the help file is looked for: beside the program.
    static QString help_path();
};
