// MainWindow: the program's one top-level window. It owns the actions of all
// commands, their menus (as drop-down buttons of the "Menu" tool bar; the
// menu bar exists but is hidden), the "Actions" tool bar, the about box and
// the page stack in its centre. Nearly every action goes to a slot of the page
// stack; the window itself handles Exit, Help and About, keeps its place in
// the settings, and enables its controls from the current job's button word.
#pragma once

#include <QMainWindow>
#include <map>
#include <string>

class About;
class HelpWindow;
class PageStackWidget;
class QAction;
class QCheckBox;
class QMenu;
class QToolButton;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;
    static MainWindow* instance();

    // Enables the controls by the bits of the word (see the button word of a job).
    void setbuttonstate(int word);
    int buttonstate() const { return last_word; }
    void set_title(const QString& text);
    PageStackWidget* stack() const { return pages; }
    About* about() const { return about_box; }
    HelpWindow* help() const { return help_window; } // null until Help was asked
    void set_about(About* a) { about_box = a; }
    // The action with this menu text ("&Run Script"); null when none.
    QAction* action(const char* text) const;
    QMenu* menu(const char* name) const; // "File", "Edit", "Stop", "Controls", "View", "Help"
    QToolButton* stop_tool() const { return stoptool; }
    QToolButton* stop_dropdown() const { return stopdrop; }
    QToolButton* edit_dropdown() const { return editdrop; }
    QAction* menubar_item(const char* name) const; // "Edit", "Stop", "View"
    QCheckBox* dump_for_restart() const { return dumpbox; }

public slots:
    void aboutbutton();
    void helpbutton();
    void exitbutton();

    QMenu* createPopupMenu() override;

protected:
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    PageStackWidget* pages = nullptr;
    About* about_box = nullptr;
    HelpWindow* help_window = nullptr;
    std::map<std::string, QAction*> actions;
    std::map<std::string, QMenu*> menus;
    std::map<std::string, QAction*> bar_items;
    QToolButton* stoptool = nullptr;
    QToolButton* stopdrop = nullptr;
    QToolButton* editdrop = nullptr;
    QCheckBox* dumpbox = nullptr;
    int last_word = -1;
    void place_window();
    void buildactions();
    void buildpopups();
    void buildbars();
    QToolButton* addmenupopup(QToolBar* bar, const char* text, QMenu* menu, const char* tip);
};

// Gives a widget the expanding size policy with the stretches (0: none).
void set_expanding(QWidget* w, int horizontal, int vertical, bool height_for_width);
