/*
 * Keeps a row of tabs and a stack of page widgets in step with the list of open jobs, and carries
 * out the menu and tool commands on the current one. Each job's tab holds the job's pointer as its
 * data, and the windows map leads from that pointer to the job's editor, plot page or other
 * widget. The job list reports back through job_created, job_changed, tab_hidden and job_closing,
 * while a change of tab runs pickjob and then apply, which brings the right widget to the front
 * and sets title and controls. Commands start from current() and do nothing when it has no
 * suitable page. Dialogs serve events while they are open, so a job or viewer may be gone when
 * they return, and several commands check for that before going on.
 */
#include "gui/PageStackWidget.h"

#include "app/PDEPage.h"
#include "app/configfile.h"
#include "baselib/Dialog.h"
#include "baselib/Mutex.h"
#include "baselib/TraceGuard.h"
#include "baselib/safefile.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "gui/About.h"
#include "gui/DialogHandler.h"
#include "gui/EditPage.h"
#include "gui/ExportDialog.h"
#include "gui/MainWindow.h"
#include "gui/PlotPanel.h"
#include "gui/ProblemPage.h"
#include "gui/StoredPlotViewer.h"
#include "gui/guiicons.h"
#include "gui/guiprompts.h"
#include "problem/ccontrol.h"
#include "reader/rddxf.h"
#include "run/PDEThread.h"
#include "run/control.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// A job without a page or thread counts as idle. So when this returns false, job->page->thread is
// known to be set, and query_close uses it without a further test.
bool thread_idle(const PageJob* job)
{
    if (!job->page || !job->page->thread) return true;
    // The state is read once and the copy compared, since the solver thread may change it between
    // two comparisons.
    int s = job->page->thread->run_state.load();
    return s == PDEThread::st_start || s == PDEThread::st_idle || s == PDEThread::st_endrun ||
           s == PDEThread::st_close || s == PDEThread::st_end;
}

QIcon tab_icon(const PageJob* job)
{
    switch (job->kind) {
    case 1:
        return guiicons::icon(job->running ? "running" : "script");
    case 2:
        return guiicons::icon("plot");
    default:
        return guiicons::icon("text");
    }
}

std::string text_of(const QString& s)
{
    return s.toUtf8().toStdString();
}

// Whether two names name one file (through links when it exists).
bool same_file(const QString& a, const QString& b)
{
    // canonicalFilePath() is empty for a file that does not exist, so two missing files would
    // compare equal; that is why both must exist before it is used.
    QFileInfo x(a), y(b);
    if (x.exists() && y.exists()) return x.canonicalFilePath() == y.canonicalFilePath();
    return x.absoluteFilePath() == y.absoluteFilePath();
}

} // namespace

// The order matters: openfile(int) takes an index into this list, viewfile passes 1 for graphics
// and importdxf passes 2 for DXF, and last_filter stores such an index. A new entry in the middle
// shifts them all.
const QStringList& PageStackWidget::file_filters()
{
    static const QStringList filters = {"Scripts(*.pde)", "Graphics(*.pg6 *.pg5 *.pg4 *.pg3)",
                                        "DXF(*.dxf)", "All Files(*.*)"};
    return filters;
}

// The placeholder tab is added before currentChanged is connected, so pickjob does not run during
// construction; the frame already shows the empty widget as its first page. The job stack gets
// this view last, when the widgets it will call for exist.
PageStackWidget::PageStackWidget(QWidget* parent) : QWidget(parent)
{
    TraceGuard tg("PageStackWidget::construct");
    setObjectName("PageStack");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pagebar = new QTabBar(this);
    pagebar->setObjectName("PageBar");
    pagebar->setExpanding(false);
    pagebar->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(pagebar);
    pageframe = new QStackedWidget(this);
    pageframe->setObjectName("pageframe");
    empty = new QWidget(pageframe);
    pageframe->addWidget(empty);
    layout->addWidget(pageframe, 1);
    placeholder();
    connect(pagebar, &QTabBar::currentChanged, this, [this](int i) { pickjob(i); });
    connect(pagebar, &QTabBar::customContextMenuRequested, this,
            [this](const QPoint& p) { tabpopup(pagebar->tabAt(p)); });
    stack.set_view(this);
}

// The stack lets go of the view first, so that it does not report job changes to widgets that are
// being destroyed.
PageStackWidget::~PageStackWidget()
{
    TraceGuard tg("PageStackWidget::destruct");
    stack.set_view(nullptr);
}

// Adds and selects a tab whose data is 0, which job_at turns into a null job. When such a tab is
// already the sole one, nothing is added.
void PageStackWidget::placeholder()
{
    if (pagebar->count() > 0 && !job_at(0) && pagebar->count() == 1) return;
    int i = pagebar->addTab("");
    pagebar->setTabData(i, QVariant::fromValue<quintptr>(0));
    pagebar->setCurrentIndex(i);
}

// Any index may be passed: -1 from tabAt() or currentIndex(), or a neighbour past either end,
// gives null just as the placeholder does. The pointer is stored as an integer in the tab's data,
// so a job must lose its tab before it is freed.
PageJob* PageStackWidget::job_at(int index) const
{
    if (index < 0 || index >= pagebar->count()) return nullptr;
    return reinterpret_cast<PageJob*>(pagebar->tabData(index).value<quintptr>());
}

// Tab positions shift as tabs come and go, so the index is searched afresh and not kept with the
// job. A job without a tab gives -1; a null job would match a placeholder tab.
int PageStackWidget::tab_of(PageJob* job) const
{
    for (int i = 0; i < pagebar->count(); ++i)
        if (job_at(i) == job) return i;
    return -1;
}

PageJob* PageStackWidget::current() const
{
    return job_at(pagebar->currentIndex());
}

// A null or unknown job is not in the map and gives null, so callers pass current() without
// testing it first. The same holds for viewer() and problem().
EditPage* PageStackWidget::editor(PageJob* job) const
{
    auto it = windows.find(job);
    return it == windows.end() ? nullptr : it->second.editor;
}

// The blank slot holds either a stored-plot viewer or a bare label; the cast tells them apart and
// gives null for the label and for an empty slot.
StoredPlotViewer* PageStackWidget::viewer(PageJob* job) const
{
    auto it = windows.find(job);
    return it == windows.end() ? nullptr : dynamic_cast<StoredPlotViewer*>(it->second.blank);
}

void PageStackWidget::close_rotation(PageJob* job)
{
    if (ProblemPage* p = problem(job)) p->plot_panel()->close_rotation();
}

void PageStackWidget::nextbutton()
{
    if (StoredPlotViewer* v = viewer(current())) v->next();
}

void PageStackWidget::backbutton()
{
    if (StoredPlotViewer* v = viewer(current())) v->back();
}

void PageStackWidget::endbutton()
{
    if (StoredPlotViewer* v = viewer(current())) v->last();
}

void PageStackWidget::restartbutton()
{
    if (StoredPlotViewer* v = viewer(current())) v->restart();
}

// A group chosen by its time from the list of the file's groups.
void PageStackWidget::selectbutton()
{
    TraceGuard tg("PageStackWidget::selectbutton");
    // The list below runs its own event loop, in which this page can be closed. The QPointer then
    // turns null, and the test after exec() keeps the choice from reaching a deleted viewer.
    QPointer<StoredPlotViewer> v = viewer(current());
    if (!v) return;
    if (v->file().groups().empty()) {
        Dialog::infomsg(version::product_name, "Select 'Last Frame' to rebuild frame table");
        return;
    }
    SelectList list(this, v->times());
    list.exec();
    if (v && list.chosen() >= 0) v->select(list.chosen());
}

void PageStackWidget::moviebutton()
{
    StoredPlotViewer* v = viewer(current());
    if (v && v->movie_possible()) v->movie();
}

void PageStackWidget::stopmoviebutton()
{
    if (StoredPlotViewer* v = viewer(current())) v->stop_movie();
}

void PageStackWidget::framedelaybutton()
{
    TraceGuard tg("PageStackWidget::framedelaybutton");
    if (!viewer(current())) return;
    // The prompt works on a copy, so the delay changes only when the prompt is accepted. The
    // stored value belongs to the viewer class, so it holds for the movies of all stored-plot
    // pages.
    int delay = StoredPlotViewer::frame_delay();
    if (guiprompts::integer_input(this, "Movie Frame Delay", "Enter Delay in Milliseconds:", delay,
                                  0, 10000, 10))
        StoredPlotViewer::frame_delay() = delay;
}

// The enlarged pane's picture of every group, in the format, size and pen
// chosen in the export dialog.
void PageStackWidget::exmoviebutton()
{
    TraceGuard tg("PageStackWidget::exmoviebutton");
    QPointer<StoredPlotViewer> v = viewer(current());
    if (!v) return;
    // A negative index means that no pane is enlarged, and the export needs one to take its
    // pictures from.
    if (v->panel()->enlarged < 0) {
        Dialog::warningmsg(nullptr, "Explode a single plot pane\nbefore exporting a movie.");
        return;
    }
    ExDialog dialog(this);
    // The viewer is tested again after the dialog, since its page may have been closed meanwhile.
    if (!dialog.ask() || !v) return;
    const ExDialog::choices& c = ExDialog::chosen();
    v->export_movie(c.export_type, c.width, c.pen, c.extension);
}

ProblemPage* PageStackWidget::problem(PageJob* job) const
{
    auto it = windows.find(job);
    return it == windows.end() ? nullptr : it->second.problem;
}

QWidget* PageStackWidget::visible_page() const
{
    return pageframe->currentWidget();
}

// Compares the paths held by the editors, so it also finds a file open as plain text, and a job
// whose tab is hidden. findjob below differs: it goes by the job's own path, covers jobs without
// an editor and skips hidden ones.
PageJob* PageStackWidget::findeditjob(const QString& file) const
{
    for (const auto& [job, p] : windows)
        if (p.editor && same_file(p.editor->path(), file)) return job;
    return nullptr;
}

PageJob* PageStackWidget::findjob(const QString& file) const
{
    for (int i = 0; i < pagebar->count(); ++i)
        if (PageJob* job = job_at(i);
            job && !job->hidden && same_file(QString::fromUtf8(job->path.c_str()), file))
            return job;
    return nullptr;
}

// Does nothing when the file is not open in an editor or has no unsaved changes.
void PageStackWidget::save_modified(const QString& file)
{
    TraceGuard tg("PageStackWidget::save_modified");
    PageJob* job = findeditjob(file);
    EditPage* e = job ? editor(job) : nullptr;
    if (e && e->modified()) e->save();
}

void PageStackWidget::showjob(PageJob* job)
{
    int i = tab_of(job);
    if (i >= 0) pagebar->setCurrentIndex(i);
}

void PageStackWidget::hide_about()
{
    if (MainWindow::instance() && MainWindow::instance()->about())
        MainWindow::instance()->about()->hide();
}

// Builds the job's widgets first and its tab last, because selecting the tab leads through pickjob
// to apply, which looks the widgets up. Kind 1 gets an editor and, if it has a page, a plot page;
// kind 2 gets a stored-plot viewer; kind 3 gets an editor alone.
void PageStackWidget::job_created(PageJob* job, const char* path)
{
    TraceGuard tg("PageStackWidget::job_created");
    pages& p = windows[job];
    QString file = QString::fromUtf8(path);
    if (job->kind == 1 || job->kind == 3) {
        p.editor = new EditPage(pageframe, file);
        pageframe->addWidget(p.editor);
        // Each change between modified and unmodified text redraws the tab's mark. Should the
        // signal come before the tab exists, name_tab finds no index and returns.
        connect(p.editor->text()->document(), &QTextDocument::modificationChanged, this,
                [this, job](bool) { name_tab(job); });
    }
    if (job->kind == 1 && job->page) {
        p.problem = new ProblemPage(pageframe, job->page);
        pageframe->addWidget(p.problem);
    }
    if (job->kind == 2) {
        auto* v = new StoredPlotViewer(pageframe, file);
        v->on_state = [this] { buildviewmenu(); };
        // The viewer offers the window's own actions, so their enabled state is shared with the
        // menus. The empty string puts a null entry between the frame commands and the movie
        // commands.
        if (MainWindow* w = MainWindow::instance())
            for (const char* a : {"&Next Frame", "&Back", "&Restart", "&Last Frame", "", "&Movie",
                                  "&Export Movie", "Frame &Delay", "&Stop Movie"})
                v->panel()->viewer_actions.push_back(*a ? w->action(a) : nullptr);
        p.blank = v;
        pageframe->addWidget(p.blank);
    }
    // A job of any other kind gets an empty label, so that apply has a widget to show for it.
    if (!p.editor && !p.problem && !p.blank) {
        p.blank = new QLabel(pageframe);
        pageframe->addWidget(p.blank);
    }
    // This must be read before addTab, which raises the count. The placeholder goes only after the
    // new tab is selected: the new tab sits at 1, is made current, and moves to 0 when tab 0 is
    // removed.
    bool had_placeholder = pagebar->count() == 1 && !job_at(0);
    int i = pagebar->addTab(tab_icon(job), QString::fromUtf8(job->name.c_str()));
    pagebar->setTabData(i, QVariant::fromValue(reinterpret_cast<quintptr>(job)));
    pagebar->setCurrentIndex(i);
    if (had_placeholder) pagebar->removeTab(0);
    // The tab signal alone is not enough. After the last job was closed the bar is empty, and
    // addTab makes the new tab current at once, before its data is set; pickjob then sees no job
    // and shows the empty page, and the later setCurrentIndex changes nothing. This call brings up
    // the job's page.
    apply(job);
}

// Deletes the job's widgets and its map entry before the tab goes, so that whatever pickjob runs
// after the tab's removal no longer finds them.
void PageStackWidget::job_closing(PageJob* job)
{
    TraceGuard tg("PageStackWidget::job_closing");
    int i = tab_of(job);
    auto it = windows.find(job);
    if (it != windows.end()) {
        for (QWidget* w : {static_cast<QWidget*>(it->second.editor),
                           static_cast<QWidget*>(it->second.problem), it->second.blank})
            if (w) {
                // removeWidget only takes the page out of the stack and does not free it, hence
                // the delete.
                pageframe->removeWidget(w);
                delete w;
            }
        windows.erase(it);
    }
    if (i >= 0) pagebar->removeTab(i);
    // A tab menu may still be open for this job; closetab then finds null and does nothing.
    if (popup_job == job) popup_job = nullptr;
    // Brings the frame in line with whichever tab is current now. With no tab left the index is
    // -1, which gives the empty page and a button word of 0.
    pickjob(pagebar->currentIndex());
}

// The icon is renewed on any tab, but title, controls and front page belong to the current job and
// are left alone when another one changes.
void PageStackWidget::job_changed(PageJob* job)
{
    int i = tab_of(job);
    if (i < 0) return;
    pagebar->setTabIcon(i, tab_icon(job));
    if (i == pagebar->currentIndex()) apply(job);
}

// Moves the selection away from a job that has just been hidden, and does nothing when another tab
// is current. The left neighbour is tried first, then the right one: with tab 1 of 0 to 2 hidden,
// tab 0 is chosen, or tab 2 if 0 is hidden or holds no job. If neither will do, a placeholder is
// selected.
void PageStackWidget::tab_hidden(PageJob* job)
{
    TraceGuard tg("PageStackWidget::tab_hidden");
    int i = tab_of(job);
    if (i < 0 || i != pagebar->currentIndex()) return;
    PageJob* prev = job_at(i - 1);
    PageJob* next = job_at(i + 1);
    if (prev && !prev->hidden)
        pagebar->setCurrentIndex(i - 1);
    else if (next && !next->hidden)
        pagebar->setCurrentIndex(i + 1);
    else
        placeholder();
}

// The tab names the job, with a mark while its text has unsaved changes;
// the window's title names the current job's file.
void PageStackWidget::name_tab(PageJob* job)
{
    const int i = tab_of(job);
    if (i < 0) return;
    const EditPage* e = editor(job);
    const QString name = QString::fromUtf8(job->name.c_str());
    pagebar->setTabText(i, e && e->modified() ? name + " *" : name);
    if (i == pagebar->currentIndex()) name_window(job);
}

// A null job leaves just the product name and version in the title.
void PageStackWidget::name_window(PageJob* job)
{
    MainWindow* w = MainWindow::instance();
    if (!w) return;
    QString title = QString("%1 %2").arg(version::product_name, version::version_number);
    if (job) {
        const EditPage* e = editor(job);
        title += " - " + QString::fromUtf8(job->path.c_str());
        if (e && e->modified()) title += " *";
    }
    w->set_title(title);
}

// The pages of the job: its editor or its plots, as its mode says.
void PageStackWidget::apply(PageJob* job)
{
    auto it = windows.find(job);
    if (it == windows.end()) return;
    const pages& p = it->second;
    QWidget* show = p.blank;
    // Bit 0 of the mode asks for the editor: modes 1 and 3 show it, mode 2 shows the plots. A job
    // of kind 1 that has no plot page shows its editor in any mode.
    if (job->kind == 1)
        show = (job->mode & 1) || !p.problem ? static_cast<QWidget*>(p.editor) : p.problem;
    else if (job->kind == 3)
        show = p.editor;
    if (show) pageframe->setCurrentWidget(show);
    name_window(job);
    if (MainWindow::instance())
        MainWindow::instance()->setbuttonstate(static_cast<int>(job->buttons));
    // This comes after setbuttonstate, so that the frame and movie commands end up as the current
    // page needs them, whatever the button word did.
    buildviewmenu();
}

// Runs when the current tab changes, and directly from job_closing. An index without a job, such
// as the placeholder or -1, shows the empty page and clears the button word.
void PageStackWidget::pickjob(int index)
{
    TraceGuard tg("PageStackWidget::pickjob");
    PageJob* job = job_at(index);
    if (!job) {
        pageframe->setCurrentWidget(empty);
        name_window(nullptr);
        if (MainWindow::instance()) MainWindow::instance()->setbuttonstate(0);
        return;
    }
    for (int i = 0; i < pagebar->count(); ++i)
        if (PageJob* j = job_at(i)) pagebar->setTabIcon(i, tab_icon(j));
    apply(job);
}

// A running problem asks whether to interrupt it (its open question is then
// answered, so that the thread can see the end); an idle one asks for its
// modified script.
bool PageStackWidget::query_close(PageJob* job)
{
    TraceGuard tg("PageStackWidget::query_close");
    // A running job is settled here by the one question; its unsaved text is not asked about,
    // since the method returns before it reaches the editor.
    if (job->kind == 1 && !thread_idle(job)) {
        // The state is read again only to word the question; if it has changed since the test
        // above, the answer is handled in the same way.
        bool batch = job->page->thread->run_state.load() == PDEThread::st_batch;
        std::string text = std::string(batch ? "Do you want to terminate BATCH run\n "
                                             : "Do you want to interrupt\n ") +
                           job->name.c_str() + "?";
        if (!Dialog::yesnomsg(version::product_name, text.c_str(), true)) return false;
        DialogHandler::dismiss_thread(job->page->thread->get_slot());
        return true;
    }
    EditPage* e = editor(job);
    // A job without an editor has nothing to save and may close. Only a script hands its name to
    // querysave; other jobs pass an empty string.
    return !e || e->querysave(job->kind == 1 ? QString::fromUtf8(job->name.c_str()) : QString());
}

// The error is shown in the editor of the file it is in: the job's script,
// an include file already open in a job, or an include file opened for it.
void PageStackWidget::parse_error(PageJob* job, const char* file, int line, int col,
                                  const char* message)
{
    TraceGuard tg("PageStackWidget::parse_error");
    // The page of a batch child opens no editor and no message box here; its thread is told to
    // quit instead.
    if (job->page && job->page->batch_child) {
        if (job->page->thread) job->page->thread->control_word->store(PDEThread::rc_quit);
        return;
    }
    job->running = 0; // the thread is idle again
    stack.GUIeditmode(job, 1);
    EditPage* e = editor(job);
    QString where = QString::fromUtf8(file ? file : "");
    // Both paths are made absolute, so that a relative name of the job's own script still matches
    // its editor. Without a file name the error is taken to be in the script itself.
    if (!where.isEmpty() &&
        (!e || QFileInfo(where).absoluteFilePath() != QFileInfo(e->path()).absoluteFilePath())) {
        QString path = QFileInfo(where).absoluteFilePath();
        PageJob* holder = findeditjob(path);
        // An include file is opened as kind 3, which gets a plain editor without a plot page,
        // since it is not a problem to run.
        if (!holder) holder = stack.GUIcreatejob(text_of(path).c_str(), 3, nullptr, false);
        e = editor(holder);
        showjob(holder);
    } else {
        showjob(job);
    }
    // The place is selected before the message box opens, so that it is already marked while the
    // message is read. Without an editor the message is still shown.
    if (e) e->select_error(line, col);
    Dialog::warningmsg("Error", message);
}

void PageStackWidget::tabpopup(int index)
{
    TraceGuard tg("PageStackWidget::tabpopup");
    // A click beside the tabs gives index -1 and the placeholder holds no job; neither opens a
    // menu.
    PageJob* job = job_at(index);
    if (!job) return;
    // The menu's action passes no argument, so the job is left here for closetab. It is the tab
    // under the mouse and need not be the current one.
    popup_job = job;
    QMenu menu(this);
    menu.addAction("&Close", this, &PageStackWidget::closetab);
    QRect r = pagebar->tabRect(index);
    menu.exec(pagebar->mapToGlobal(r.bottomLeft()));
}

void PageStackWidget::closetab()
{
    hide_about();
    if (popup_job) closefile(popup_job);
}

// A script with a thread starts the file dialogs at the thread's script path; otherwise they start
// in the folder kept in the settings, which openfile updates after each file picked.
QString PageStackWidget::start_folder() const
{
    PageJob* job = current();
    if (job && job->kind == 1 && job->page && job->page->thread)
        return QString::fromUtf8(job->page->thread->script_path.c_str());
    return QString::fromStdString(config::settings().dir);
}

void PageStackWidget::newfile()
{
    TraceGuard tg("PageStackWidget::newfile");
    hide_about();
    QString name = guiprompts::file_name(this, true, "--- CREATE what New File? ---",
                                         start_folder(), "*.pde", nullptr);
    if (name.isEmpty()) return;
    // The suffix is added before the test for an existing file, so that the overwrite question is
    // about the final name: "plate" is checked as "plate.pde".
    if (!name.contains(".pde")) name += ".pde";
    name = QDir::fromNativeSeparators(name);
    if (QFileInfo::exists(name) &&
        !guiprompts::ok_cancel(this, "Warning", "Selected File Exists.  Overwrite?"))
        return;
    safefile file;
    FILE* out = file.create(name.toUtf8().constData()) ? file.stream() : nullptr;
    if (!out) {
        guiprompts::critical(this, "Error", "File Creation Failed.");
        return;
    }
    control::build_newfile(out);
    // The file counts as created only once install() succeeds. The job is opened after that, and a
    // failure at either step opens none.
    if (!file.install()) {
        guiprompts::critical(this, "Error", "File Creation Failed.");
        return;
    }
    stack.GUIcreatejob(text_of(name).c_str(), 1, nullptr, false);
}

void PageStackWidget::openfile()
{
    openfile(last_filter);
}

void PageStackWidget::openfile(int filter)
{
    TraceGuard tg("PageStackWidget::openfile");
    hide_about();
    const QStringList& filters = file_filters();
    // An index outside the list falls back to the script filter.
    QString chosen = filters.value(filter, filters[0]);
    QString start = start_folder();
    QString name =
        guiprompts::file_name(nullptr, false, QString(), start, filters.join(";;"), &chosen);
    if (name.isEmpty()) return;
    // A folder is refused here as well as a missing file.
    if (!QFileInfo(name).isFile()) {
        guiprompts::ok_cancel(MainWindow::instance(), "Warning", "File Does Not Exist.");
        return;
    }
    name = QDir::fromNativeSeparators(name);
    config::settings().dir = text_of(QFileInfo(name).absolutePath());
    // The dialog was given the address of chosen, so the filter picked there can be read back: the
    // DXF entry gives 2, which the next plain openfile() starts with. An unknown text gives -1 and
    // leaves last_filter alone.
    int index = static_cast<int>(filters.indexOf(chosen));
    if (index >= 0) last_filter = index;
    open_path(name);
}

// Chooses the job's kind from the file name in upper case, so "Run.Pg6" opens as a stored plot,
// kind 2, and a name with none of the known suffixes as plain text, kind 3. A DXF file is first
// converted to a script. The converted flag is written only on that path, so the caller must set
// it beforehand.
PageJob* PageStackWidget::open_path(const QString& name, bool* converted)
{
    TraceGuard tg("PageStackWidget::open_path");
    // A file already open shows its tab: two pages of one file would save
    // over each other.
    if (PageJob* job = findjob(name)) {
        showjob(job);
        return job;
    }
    QString upper = name.toUpper();
    if (upper.contains(".PDE")) return stack.GUIcreatejob(text_of(name).c_str(), 1, nullptr, false);
    for (const char* ext : {".PG6", ".PG5", ".PG4", ".PG3"})
        if (upper.contains(ext))
            return stack.GUIcreatejob(text_of(name).c_str(), 2, nullptr, false);
    if (upper.contains(".DXF")) {
        // The next plain Open starts with the script filter, since the result of an import is a
        // script.
        last_filter = 0;
        QFileInfo info(name);
        // completeBaseName drops only the last suffix: "part.v2.dxf" becomes "part.v2.pde" in the
        // same folder.
        QString script = info.path() + "/" + info.completeBaseName() + ".pde";
        FILE* dbf = threadinfo::current()->dbf;
        if (dbf) {
            std::fprintf(dbf, "DXF File %s\n", name.toUtf8().constData());
            std::fprintf(dbf, "PATH=<%s> PDENAME=<%s> EXT=<%s>\n", info.path().toUtf8().constData(),
                         info.completeBaseName().toUtf8().constData(),
                         info.suffix().toUtf8().constData());
            // Flushed before the conversion starts, so that these lines are in the file even if it
            // does not come to an end.
            std::fflush(dbf);
        }
        dxfconv conv;
        conv.silent = ccontrol::dxf_mode; // /D: the default merge distance
        // The converter calls back for the merge distance. The lambda holds this widget as the
        // prompt's parent and lives no longer than conv, which is local to this block.
        conv.ask_merge_distance = [this](double& value, double lo, double hi) {
            return guiprompts::number_input(this, "Tolvane DXF Import",
                                            "Enter a minimum separation for merging points:", value,
                                            lo, hi, 4);
        };
        // A result above 0 counts as failure. The script is opened below in either case, so the
        // converted flag is what tells the caller how it went.
        const bool failed = conv.scan_dxf(text_of(name), text_of(script)) > 0;
        if (failed) Dialog::infomsg(nullptr, "DXF Conversion Failed!");
        if (converted) *converted = !failed;
        if (!conv.kept.empty())
            Dialog::infomsg(nullptr, threadinfo::format("The script as it was is kept as %s",
                                                        conv.kept.c_str()));
        return stack.GUIcreatejob(text_of(script).c_str(), 1, nullptr, false);
    }
    return stack.GUIcreatejob(text_of(name).c_str(), 3, nullptr, false);
}

void PageStackWidget::viewfile()
{
    openfile(1);
    // openfile has stored the filter used here; it is set back to 0 so that the next plain Open
    // offers scripts. importdxf does the same.
    last_filter = 0;
}

void PageStackWidget::viewlog()
{
    TraceGuard tg("PageStackWidget::viewlog");
    hide_about();
    PageJob* job = current();
    if (!job || job->kind != 1 || !job->page || !job->page->thread) return;
    const QString log = QString::fromUtf8(job->page->thread->log_path.c_str());
    if (!QFileInfo(log).isFile()) {
        const std::string text = text_of("No run log yet: " + log);
        Dialog::infomsg(version::product_name, text.c_str());
        return;
    }
    // Going through open_path means that a log which is already open has its tab shown and gets no
    // second page.
    open_path(log);
}

void PageStackWidget::importdxf()
{
    openfile(2);
    last_filter = 0;
}

void PageStackWidget::savefile()
{
    TraceGuard tg("PageStackWidget::savefile");
    hide_about();
    if (EditPage* e = editor(current())) e->save();
}

void PageStackWidget::saveasfile()
{
    hide_about();
    if (PageJob* job = current()) saveasfile(job);
}

// The two kinds differ. A script saved under a new name becomes a new job, and the old one is
// ended if it is idle; a text file stays the same job and takes the new name.
void PageStackWidget::saveasfile(PageJob* job)
{
    TraceGuard tg("PageStackWidget::saveasfile");
    EditPage* e = editor(job);
    if (!e) return;
    if (job->kind == 1) {
        QString name =
            guiprompts::file_name(nullptr, true, QString(), e->path(), "Scripts(*.pde)", nullptr);
        if (!name.isEmpty() && !name.contains(".pde")) name += ".pde";
        if (name.isEmpty()) return;
        if (QFileInfo::exists(name) && !guiprompts::ok_cancel(MainWindow::instance(), "Warning",
                                                              "Selected File Exists.  Overwrite?"))
            return;
        name = QDir::fromNativeSeparators(name);
        if (!e->saveto(name)) {
            guiprompts::critical(nullptr, "Error",
                                 "Tolvane was unable to write the script file.\nPlease save the "
                                 "script to a different name or location.");
            return;
        }
        stack.GUIcreatejob(text_of(name).c_str(), 1, nullptr, false);
        // A running script keeps its old job open beside the new one. thread_idle is also true for
        // a job without a page, hence the second test.
        if (thread_idle(job) && job->page) job->page->terminate();
        return;
    }
    if (job->kind != 3) return;
    QString name =
        guiprompts::file_name(nullptr, true, QString(), e->path(), "All Files(*.*)", nullptr);
    if (name.isEmpty()) return;
    if (QFileInfo::exists(name) && !guiprompts::ok_cancel(MainWindow::instance(), "Warning",
                                                          "Selected File Exists.  Overwrite?"))
        return;
    QString old = e->path();
    // The editor takes the new path before writing; if the write fails, the old path is put back
    // so that a later save does not go to the refused name.
    e->set_path(QDir::fromNativeSeparators(name));
    if (!e->saveto(e->path())) {
        e->set_path(old);
        guiprompts::critical(nullptr, "Error",
                             "Tolvane was not able to write the script file.\nPlease save the "
                             "script to a different name or location.");
        return;
    }
    e->text()->document()->setModified(false);
    job->path = text_of(e->path()).c_str();
    job->name = text_of(QFileInfo(e->path()).completeBaseName()).c_str();
    // Clearing the modified mark above may already have redrawn the tab, but with the old name,
    // and for unmodified text it sends no signal at all. The tab is therefore named again once
    // path and name are set; "notes.inc" shows as "notes".
    name_tab(job);
}

void PageStackWidget::closefile()
{
    hide_about();
    if (PageJob* job = current()) closefile(job);
}

// A script is not removed here: after the user's consent and the page's own check its page is told
// to terminate. The tests run in order, and the first refusal leaves the job open. Other kinds
// have no thread to wait for and are closed at once, a text file after its editor has agreed.
void PageStackWidget::closefile(PageJob* job)
{
    TraceGuard tg("PageStackWidget::closefile");
    if (job->kind == 1) {
        close_rotation(job);
        if (query_close(job) && job->page && job->page->queryclose()) job->page->terminate();
        return;
    }
    if (job->kind == 3) {
        EditPage* e = editor(job);
        if (e && !e->querysave()) return;
        if (e) e->asksave();
    }
    stack.GUIclosejob(job, nullptr);
}

// A modified script is saved before it runs; when it cannot be, nothing runs.
bool PageStackWidget::autosave(PageJob* job)
{
    TraceGuard tg("PageStackWidget::autosave");
    EditPage* e = editor(job);
    // A job without an editor, or without changes, has nothing to write and may run.
    if (!e || !e->modified()) return true;
    if (!e->may_overwrite()) return false;
    if (!e->saveto(e->path())) {
        guiprompts::critical(MainWindow::instance(), "Error",
                             "Tolvane was not able to automatically save the script file.\n"
                             "Run aborted.Please save the script to a new name.");
        return false;
    }
    // Clearing the flag also takes the mark off the tab, through the signal connected in
    // job_created.
    e->text()->document()->setModified(false);
    return true;
}

void PageStackWidget::runbutton()
{
    TraceGuard tg("PageStackWidget::runbutton");
    hide_about();
    PageJob* job = current();
    // autosave comes last in the test, so nothing is written for a job that could not run anyway.
    if (!job || job->kind != 1 || !autosave(job)) return;
    close_rotation(job);
    PageStack::runjob(job, 0);
}

void PageStackWidget::domainbutton()
{
    TraceGuard tg("PageStackWidget::domainbutton");
    PageJob* job = current();
    if (!job || job->kind != 1 || !autosave(job)) return;
    close_rotation(job);
    // The 1 marks the domain command; runbutton passes 0 for a full run.
    PageStack::runjob(job, 1);
}

namespace {

// The job's solver thread unless it is idle, finishing or closing.
PDEThread* busy_thread(const PageJob* job)
{
    if (!job || job->kind != 1 || !job->page || !job->page->thread) return nullptr;
    // One reading serves all three comparisons. A thread in st_start is returned here, although
    // thread_idle counts that state as idle.
    int s = job->page->thread->run_state.load();
    if (s == PDEThread::st_idle || s == PDEThread::st_endrun || s == PDEThread::st_close)
        return nullptr;
    return job->page->thread;
}

// Whether the job (with that thread) is still open.
bool job_alive(PageStack& stack, const PageJob* job, const PDEThread* thread)
{
    // The job pointer is only compared until it is found in the list, so a pointer to a closed job
    // may be passed. The thread must match too, so that the caller's thread pointer is known to be
    // the one the job still has.
    for (PageJob* j = stack.first(); j; j = j->next)
        if (j == job) return j->page && j->page->thread == thread;
    return false;
}

} // namespace

// The entries follow the kind of the running problem: a time-dependent one
// first, then a staged one, then an eigenvalue problem, else steady state.
void PageStackWidget::buildstopmenu()
{
    TraceGuard tg("PageStackWidget::buildstopmenu");
    MainWindow* w = MainWindow::instance();
    PageJob* job = current();
    if (w && viewer(job)) {
        // Stop Now! ends the reading of a large stored plot file.
        for (const char* n : {"Stop Now!", "Stop Step Cuts", "Stop Iteration", "Stop Grids"})
            if (QAction* a = w->action(n)) a->setEnabled(false);
        // Set after the loop above has switched it off with the others; it comes on only while the
        // viewer is still reading its file.
        if (QAction* a = w->action("Stop Now!")) a->setEnabled(viewer(job)->reading());
        if (QCheckBox* box = w->dump_for_restart()) {
            box->setChecked(false);
            box->setEnabled(false);
        }
        return;
    }
    if (!w || !job || job->kind != 1 || !job->page || !job->page->thread) return;
    PDEThread* thread = job->page->thread;
    // The problem cannot close while the menu is open. A thread that holds
    // its close lock is closing and may wait for this thread: the menu then
    // leaves its entries as they were rather than wait.
    if (!menu_lock) {
        if (!thread->close_lock.try_lock("Anon")) return;
        menu_lock = &thread->close_lock;
    }
    PDEPage::stop_menu entries;
    if (!job->page->stop_entries(entries)) return;
    static const char* const names[4] = {"Stop Now!", "Stop Step Cuts", "Stop Iteration",
                                         "Stop Grids"};
    for (const char* n : names)
        if (QAction* a = w->action(n)) a->setEnabled(true);
    // Entry i belongs to names[i + 1], as "Stop Now!" has no level. So "Stop Iteration", names[2],
    // takes text[1], and its level goes to stop_levels[1], which setstoplevel(2) reads.
    for (int i = 0; i < 3; ++i) {
        stop_levels[i] = entries.level[i];
        if (QAction* a = w->action(names[i + 1])) a->setText(entries.text[i]);
    }
    if (QCheckBox* box = w->dump_for_restart()) {
        box->setEnabled(entries.dump_allowed);
        // The box is cleared each time the menu is built, so a restart dump has to be asked for
        // anew with each stop.
        box->setChecked(false);
    }
}

// Must follow each buildstopmenu that took the lock, or the problem could not close. Without a
// held lock it does nothing.
void PageStackWidget::exitstopmenu()
{
    TraceGuard tg("PageStackWidget::exitstopmenu");
    if (!menu_lock) return;
    Mutex* m = menu_lock;
    // The member is cleared before unlocking: once the lock is free the thread may close, and the
    // pointer must not be used after that.
    menu_lock = nullptr;
    m->unlock();
}

// "Stop Now!": after the user confirms, the running script stops at its next
// safe point (a batch list's running script, not the list).
void PageStackWidget::stop0button()
{
    TraceGuard tg("PageStackWidget::stop0button");
    hide_about();
    PageJob* job = current();
    if (StoredPlotViewer* v = viewer(job)) {
        v->stop_reading();
        return;
    }
    PDEThread* thread = busy_thread(job);
    if (!thread) return;
    std::string text = std::string("Halt ") + job->name.c_str() + "?";
    if (!Dialog::yesnomsg("Interrupt", text.c_str(), true)) return;
    // The job may have closed while the question was open, so the thread pointer is checked before
    // it is used again.
    if (!job_alive(stack, job, thread)) return;
    MainWindow* w = MainWindow::instance();
    QCheckBox* box = w ? w->dump_for_restart() : nullptr;
    // Stored before the stop word, so that the thread finds the dump request already in place when
    // it sees the stop. A disabled box counts as unchecked.
    thread->restart_dump.store(box && box->isEnabled() && box->isChecked() ? 1 : 0);
    PDEThread* child = thread->batch_child.load();
    (child ? child : thread)->control_word->store(PDEThread::rc_stop);
}

// Takes entry 1 to 3 and uses the level that buildstopmenu last stored for it, so the menu must
// have been built for the current job. If the page refuses the level, the dump request stays as it
// was.
void PageStackWidget::setstoplevel(int entry)
{
    TraceGuard tg("PageStackWidget::setstoplevel");
    hide_about();
    PageJob* job = current();
    if (!job || job->kind != 1 || !job->page || !job->page->thread) return;
    if (!job->page->set_stop_level(stop_levels[entry - 1])) return;
    MainWindow* w = MainWindow::instance();
    QCheckBox* box = w ? w->dump_for_restart() : nullptr;
    job->page->thread->restart_dump.store(box && box->isEnabled() && box->isChecked() ? 1 : 0);
}

void PageStackWidget::stop1button()
{
    setstoplevel(1);
}

void PageStackWidget::stop2button()
{
    setstoplevel(2);
}

void PageStackWidget::stop3button()
{
    setstoplevel(3);
}

// The run waits at its next poll while the question is open; the GUI goes
// on serving. "Edit" (or a question dismissed by closing the job) stops the
// run, "Continue" lets it go on. A word changed meanwhile (a close, a stop)
// is left as it is.
void PageStackWidget::pausebutton()
{
    TraceGuard tg("PageStackWidget::pausebutton");
    PageJob* job = current();
    PDEThread* thread = busy_thread(job);
    if (!thread) return;
    std::atomic<int>* word = thread->control_word;
    word->store(PDEThread::rc_pause);
    std::string text = std::string("Pause ") + thread->name.c_str() + "\nContinue?";
    int answer = DialogHandler::ask_for_thread(thread->get_slot(), "Pause", text.c_str(),
                                               "Continue", "Edit");
    // The control word is reached through the thread, so it may be touched again only if the job
    // still has that thread.
    if (!job_alive(stack, job, thread)) return;
    int expected = PDEThread::rc_pause;
    // The word is replaced only if it still says rc_pause. If a close has put rc_quit there
    // meanwhile, the exchange fails and the quit stands. An answer other than 1, which includes a
    // dismissed question, stops the run.
    word->compare_exchange_strong(expected, answer == 1 ? PDEThread::rc_run : PDEThread::rc_stop);
}

void PageStackWidget::modifybutton()
{
    hide_about();
    // Passes 1 for the editor, as parse_error does; showbutton passes 2 for the plots.
    if (PageJob* job = current()) stack.GUIeditmode(job, 1);
}

void PageStackWidget::showbutton()
{
    hide_about();
    if (PageJob* job = current()) stack.GUIeditmode(job, 2);
}

void PageStackWidget::undobutton()
{
    if (EditPage* e = editor(current())) e->text()->undo();
}

void PageStackWidget::cutbutton()
{
    if (EditPage* e = editor(current())) e->text()->cut();
}

void PageStackWidget::copybutton()
{
    if (EditPage* e = editor(current())) e->text()->copy();
}

void PageStackWidget::pastebutton()
{
    if (EditPage* e = editor(current())) e->text()->paste();
}

void PageStackWidget::deletebutton()
{
    if (EditPage* e = editor(current())) {
        // textCursor() returns a copy. Removing text through it changes the document, but the
        // editor's own cursor follows only when the copy is set back. Without a selection nothing
        // is removed.
        QTextCursor c = e->text()->textCursor();
        c.removeSelectedText();
        e->text()->setTextCursor(c);
    }
}

void PageStackWidget::findbutton()
{
    if (EditPage* e = editor(current())) e->text()->findtext();
}

void PageStackWidget::printbutton()
{
    if (EditPage* e = editor(current())) e->text()->printscript();
}

void PageStackWidget::fontbutton()
{
    if (EditPage* e = editor(current())) e->text()->choosefont();
}

void PageStackWidget::buildeditmenu()
{
    TraceGuard tg("PageStackWidget::buildeditmenu");
    EditPage* e = editor(current());
    MainWindow* w = MainWindow::instance();
    if (!e || !w) return;
    bool selected = e->text()->textCursor().hasSelection();
    // The four names, with the tab character after Undo, must match the window's actions exactly,
    // since the results are used without a null test.
    w->action("&Undo\t")->setEnabled(e->text()->undoable);
    w->action("Cu&t")->setEnabled(selected);
    w->action("&Copy")->setEnabled(selected);
    w->action("&Delete")->setEnabled(selected);
}

// Runs from apply when a page comes to the front, and from the viewer's on_state callback, so that
// the movie commands follow the viewer's state while it stays in front.
void PageStackWidget::buildviewmenu()
{
    TraceGuard tg("PageStackWidget::buildviewmenu");
    MainWindow* w = MainWindow::instance();
    if (!w) return;
    // The frame commands of a stored-plot page; the movie of a file with
    // times or stages, and its end while it runs.
    const StoredPlotViewer* v = viewer(current());
    // Names the window does not know are passed over.
    auto enable = [w](const char* a, bool on) {
        if (QAction* act = w->action(a)) act->setEnabled(on);
    };
    for (const char* a : {"&Next Frame", "&Back", "&Restart", "&Last Frame", "Select &Frame",
                          "&Export Movie", "Frame &Delay"})
        enable(a, v != nullptr);
    enable("&Movie", v && v->movie_possible());
    // Enabled only while a movie runs, which the viewer shows by its state.
    enable("&Stop Movie", v && v->state() == StoredPlotViewer::st_movie);
    enable("&View File", true);
}
