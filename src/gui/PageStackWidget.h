// PageStackWidget: the centre of the main window: the tab bar with one tab
// per job and the pages of the jobs stacked below it, only those of the
// current job visible. It shows the program's page stack (the jobs) and
// carries out the commands of the main window's actions on the current job:
// the file commands, the run commands, switching between editor and plots,
// and the editor's commands.
#pragma once

#include "app/PageStack.h"

#include <QStringList>
#include <QWidget>
#include <map>

class EditPage;
class ProblemPage;
class StoredPlotViewer;
class QMenu;
class QStackedWidget;
class QTabBar;

class PageStackWidget : public QWidget, public stack_view
{
    Q_OBJECT
public:
    explicit PageStackWidget(QWidget* parent);
    ~PageStackWidget() override;
    PageStack& jobs() { return stack; }
    PageJob* current() const;
    EditPage* editor(PageJob* job) const;
    ProblemPage* problem(PageJob* job) const;
    StoredPlotViewer* viewer(PageJob* job) const; // stored-plot jobs
    QTabBar* tabs() const { return pagebar; }
    QWidget* visible_page() const;
    PageJob* findeditjob(const QString& file) const;
    PageJob* findjob(const QString& file) const; // the job with this file in a tab
    // Saves the file when an editor page holds it modified.
    void save_modified(const QString& file);
    void showjob(PageJob* job);
    // Opens the file as a job of its kind (by its name); the new job. A
    // drawing is converted first: `converted` says whether that went well.
    PageJob* open_path(const QString& path, bool* converted = nullptr);
    int last_filter = 0;
    static const QStringList& file_filters();

    // stack_view
    void job_created(PageJob* job, const char* path) override;
    void job_closing(PageJob* job) override;
    void job_changed(PageJob* job) override;
    void tab_hidden(PageJob* job) override;
    bool query_close(PageJob* job) override;
    void parse_error(PageJob* job, const char* file, int line, int col,
                     const char* message) override;

public slots:
    void tabpopup(int index);
    void pickjob(int index);
    void closetab();
    void newfile();
    void openfile();
    void openfile(int filter);
    void savefile();
    void saveasfile();
    void closefile();
    void runbutton();
    void domainbutton();
    void buildstopmenu();
    void exitstopmenu();
    void stop0button();
    void stop1button();
    void stop2button();
    void stop3button();
    void pausebutton();
    void modifybutton();
    void showbutton();
    void importdxf();
    void viewfile();
    void viewlog(); // the current problem's run log, in a tab of its own
    void undobutton();
    void cutbutton();
    void copybutton();
    void pastebutton();
    void deletebutton();
    void findbutton();
    void printbutton();
    void fontbutton();
    void buildeditmenu();
    void buildviewmenu();
    void nextbutton();
    void backbutton();
    void endbutton();
    void selectbutton();
    void restartbutton();
    void moviebutton();
    void exmoviebutton();
    void framedelaybutton();
    void stopmoviebutton();

private:
    struct pages
    {
        EditPage* editor = nullptr;
        ProblemPage* problem = nullptr;
        QWidget* blank = nullptr; // a job without pages of its own
    };
    PageStack stack;
    QTabBar* pagebar;
    QStackedWidget* pageframe;
    QWidget* empty;
    std::map<PageJob*, pages> windows;
    PageJob* popup_job = nullptr;
    int tab_of(PageJob* job) const;
    PageJob* job_at(int index) const;
    void placeholder();
    void hide_about();
    void apply(PageJob* job);
    void name_tab(PageJob* job);
    void name_window(PageJob* job); // null: no job
    void closefile(PageJob* job);
    void close_rotation(PageJob* job);
    void saveasfile(PageJob* job);
    void setstoplevel(int entry);
    bool autosave(PageJob* job);
    // The Stop menu's entries 1 to 3: their stop levels, set as it opens, and
    // the lock it holds while open (the close lock of the current problem's
    // thread), released as it closes.
    int stop_levels[3] = {0, 0, 0};
    class Mutex* menu_lock = nullptr;

public:
    int stop_level(int entry) const { return stop_levels[entry - 1]; }
    bool stop_menu_locked() const { return menu_lock != nullptr; }
    QString start_folder() const;
};
