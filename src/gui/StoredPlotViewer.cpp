/*
 * Shows one group of a stored plot file at a time and can step through the groups as a movie. The
 * constructor reads a first portion, and a timer fetches the rest in slices between events;
 * show_first puts up the first group as soon as one is indexed. Every frame command ends in
 * show_group, which loads the pictures into the model's views, moves current and rewrites the
 * status column. The movie is a single-shot timer that movie_step arms again after each frame.
 * Listeners learn of changes through on_state.
 */
#include "gui/StoredPlotViewer.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "gui/PlotPanel.h"
#include "gui/PlotWindow.h"
#include "gui/ProblemPage.h"
#include "gui/guiprompts.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

StoredPlotViewer::StoredPlotViewer(QWidget* parent, const QString& path)
    : QFrame(parent), model(std::make_unique<PDEPanel>())
{
    TraceGuard tg("ViewPage::construct");
    setObjectName("ViewPage");
    side = new QLabel(this);
    side->setObjectName("SidePanel");
    side->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    side->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    side->setMargin(4);
    plotpanel = new PlotPanel(this, model.get(), nullptr);
    movie_timer = new QTimer(this);
    movie_timer->setSingleShot(true);
    connect(movie_timer, &QTimer::timeout, this, [this] { movie_step(); });
    QFileInfo info(path);
    plotpanel->folder = (info.absolutePath() + "/").toStdString();
    plotpanel->name = info.completeBaseName().toStdString();
    read_timer = new QTimer(this);
    connect(read_timer, &QTimer::timeout, this, [this] { read_step(); });
    if (!plots.start(path.toStdString())) {
        // A file that can't be opened is told as a warning, other failures as errors; the
        // message's opening words decide which.
        if (plots.message().rfind("Can't open file ", 0) == 0)
            Dialog::warningmsg(nullptr, plots.message().c_str());
        else
            Dialog::errormsg("Error", plots.message().c_str());
        // The panel and both timers exist by now, so the frame commands and the destructor find
        // them even though no group was shown.
        return;
    }
    // After the first portion, reading goes on in the smallest requests only until one group is
    // indexed or the file ends, so the page opens with a picture where there is one.
    plots.step(read_at_once());
    while (!plots.done() && plots.groups().empty())
        plots.step(1);
    show_first();
    if (plots.done())
        end_reading();
    else
        read_timer->start(0);
}

// Returns a reference to one static value, so an assignment through it changes the limit for pages
// opened later. It starts at 4 << 20 = 4194304 bytes.
std::int64_t& StoredPlotViewer::read_at_once()
{
    static std::int64_t bytes = std::int64_t{4} << 20;
    return bytes;
}

// The panes and the first group, once the reading has reached it.
void StoredPlotViewer::show_first()
{
    // Does nothing once a group is shown, so each slice may call it. The panes must be created
    // before show_group, which looks up their views in the model.
    if (current >= 0 || plots.groups().empty()) return;
    model->GUIcreateplotpanel(plots.panes(), true);
    show_group(0);
}

// One slice more of a large file; the window serves its events in between.
void StoredPlotViewer::read_step()
{
    TraceGuard tg("ViewThread::read_step");
    plots.step(std::int64_t{8} << 20);
    show_first();
    if (plots.done())
        end_reading();
    else
        side->setText(status());
}

void StoredPlotViewer::stop_reading()
{
    TraceGuard tg("ViewThread::stop_reading");
    if (plots.done()) return;
    // The early return above keeps a finished reading from giving its message a second time.
    // end_reading is called here because the timer would otherwise go on asking for slices.
    plots.stop();
    end_reading();
}

// The damage found, or a file with nothing to show, is told once the reading ends.
void StoredPlotViewer::end_reading()
{
    // Stopped before any message goes up, so no further slice can run meanwhile.
    read_timer->stop();
    if (current >= 0) side->setText(status());
    if (!plots.message().empty()) Dialog::errormsg("Error", plots.message().c_str());
    if (on_state) on_state();
}

StoredPlotViewer::~StoredPlotViewer()
{
    // As a child widget the panel would be deleted by the QWidget base destructor, which runs only
    // after the members, model among them, are gone.
    delete plotpanel; // before the model it shows
    plotpanel = nullptr;
}

// Loads group g into the panes and returns false when g is out of range or a picture can't be
// read. current changes only after all the group's plots have loaded, so after a failure stepping
// still counts from the former group.
bool StoredPlotViewer::show_group(int g)
{
    TraceGuard tg("ViewThread::show_group");
    const std::vector<storedplots::group>& groups = plots.groups();
    if (g < 0 || g >= static_cast<int>(groups.size())) return false;
    const storedplots::group& grp = groups[static_cast<std::size_t>(g)];
    std::vector<int> numbers;
    try {
        for (std::size_t k = 0; k < grp.plots.size(); ++k) {
            const storedplots::plot& p = grp.plots[k];
            PaneView* v = model->view(p.number);
            // A plot whose pane number has no view in the model is left out, also from the panes
            // displayed.
            if (!v) continue;
            v->plot_number.store(p.record);
            v->mode_number.store(p.mode);
            v->counter.store(p.counter);
            v->load_picture(
                [&](drawlistset& set) { plots.read_views(g, static_cast<int>(k), set); });
            model->setcaption(p.number, p.title.c_str());
            numbers.push_back(p.number);
        }
    } catch (const rt_exception& e) {
        Dialog::errormsg("Error", e.errmsg.c_str());
        return false;
    }
    current = g;
    // With a pane enlarged, the group's panes are not laid out again; only number 9999 is redrawn,
    // the pane export_movie uses as the blowup.
    if (plotpanel->enlarged < 0)
        model->displayplotgroup(numbers);
    else
        plotpanel->redraw(9999);
    side->setText(status());
    return true;
}

QString StoredPlotViewer::status() const
{
    QString text;
    auto line = [&](const char* label, const QString& value) {
        text += QString("%1\n  %2\n").arg(label, value);
    };
    // The percentage is cut, not rounded: a fraction of 0.426 with two groups reads "42%, 2
    // groups".
    if (reading())
        line("READING", QString("%1%, %2 group%3")
                            .arg(static_cast<int>(100 * plots.fraction()))
                            .arg(plots.groups().size())
                            .arg(plots.groups().size() == 1 ? "" : "s"));
    // Before a group is shown there is at most the reading line, and -1 must not reach the index
    // below.
    if (current < 0) return text;
    const storedplots::group& g = plots.groups()[static_cast<std::size_t>(current)];
    if (g.stage > 0) line("STAGE", QString::number(g.stage));
    if (g.grid > 0) line("GRID", QString::number(g.grid));
    if (plots.modes() > 0) line("MODES", QString::number(plots.modes()));
    if (plots.time_dependent()) {
        line("STEP", QString::number(g.step));
        line("TIME", QString::number(g.time, 'g', 7));
    }
    line("NODES", QString::number(g.nodes));
    line("CELLS", QString::number(g.cells));
    line("RMS Error", QString::number(g.error, 'g', 7));
    return text;
}

// Looks from g, itself excluded, for the nearest group that holds the enlarged pane, or gives -1.
// With pane 3 enlarged and present only in groups 1 and 4, a step forward from 1 gives 4 and one
// from 4 gives -1. direction must be 1 or -1 to visit each group; 0 would never leave the loop.
int StoredPlotViewer::step_from(int g, int direction) const
{
    const int n = static_cast<int>(plots.groups().size());
    const int pane = plotpanel->enlarged;
    for (int k = g + direction; k >= 0 && k < n; k += direction) {
        // With nothing enlarged, any neighbouring group will do.
        if (pane <= 0) return k;
        for (const storedplots::plot& p : plots.groups()[static_cast<std::size_t>(k)].plots)
            if (p.number == pane) return k;
    }
    return -1;
}

void StoredPlotViewer::next()
{
    TraceGuard tg("ViewThread::next");
    const int g = step_from(current, 1);
    if (g < 0) {
        Dialog::infomsg(nullptr, "No More Plot Data");
        return;
    }
    show_group(g);
}

void StoredPlotViewer::back()
{
    TraceGuard tg("ViewThread::back");
    const int g = step_from(current, -1);
    if (g < 0) {
        Dialog::infomsg(nullptr, "No Earlier Plot Data");
        return;
    }
    show_group(g);
}

void StoredPlotViewer::restart()
{
    end_movie();
    // Group 0 need not hold the enlarged pane, so the enlargement is closed first; next and back
    // keep it, since step_from skips groups without that pane.
    if (plotpanel->enlarged >= 0) plotpanel->implode(plotpanel->enlarged);
    show_group(0);
}

void StoredPlotViewer::last()
{
    end_movie();
    if (plotpanel->enlarged >= 0) plotpanel->implode(plotpanel->enlarged);
    // With no groups this asks for -1, which show_group refuses.
    show_group(static_cast<int>(plots.groups().size()) - 1);
}

void StoredPlotViewer::select(int g)
{
    end_movie();
    if (plotpanel->enlarged >= 0) plotpanel->implode(plotpanel->enlarged);
    // A list closed without a choice gives -1, which becomes group 0 here; an index past the end
    // is refused by show_group.
    show_group(std::max(0, g));
}

// One entry per group in file order, equal times included, so a row of the list is also the
// group's index for select.
QStringList StoredPlotViewer::times() const
{
    QStringList out;
    for (const storedplots::group& g : plots.groups())
        out << QString::number(g.time);
    return out;
}

int& StoredPlotViewer::frame_delay()
{
    static int delay = 500;
    return delay;
}

void StoredPlotViewer::movie()
{
    TraceGuard tg("ViewThread::movie");
    if (current < 0) return;
    // The state is set before on_state is called, so a listener that asks for state() sees the
    // movie running.
    command = st_movie;
    frame_count = 0;
    if (on_state) on_state();
    movie_timer->start(0);
}

void StoredPlotViewer::stop_movie()
{
    TraceGuard tg("ViewThread::stop_movie");
    end_movie();
}

// Safe to call at any time: the timer and the export flag are cleared even when no movie runs, but
// on_state is called only when the state really changes.
void StoredPlotViewer::end_movie()
{
    movie_timer->stop();
    exporting = false;
    if (command == st_stepping) return;
    command = st_stepping;
    if (on_state) on_state();
}

// One frame: the next group (holding the enlarged pane, when one is), its
// picture written when the movie is exported; the movie ends after the last.
void StoredPlotViewer::movie_step()
{
    TraceGuard tg("ViewThread::movie_step");
    if (command != st_movie) return;
    const int g = step_from(current, 1);
    // Running out of groups and failing to load one both end the movie.
    if (g < 0 || !show_group(g)) {
        end_movie();
        return;
    }
    ++frame_count;
    PlotPane* pane = plotpanel->pane(plotpanel->enlarged);
    if (exporting && pane) {
        // movie_base stays fixed through the export; the pane derives each frame's name from it.
        movie_name = pane->set_exportseq(movie_base);
        try {
            PlotWindow::exportplot(pane->view(), movie_name, export_type, export_size, export_pen);
        } catch (const rt_exception& e) {
            // The movie ends before the message, so no frame can follow while it is up.
            end_movie();
            Dialog::errormsg("Error", e.errmsg.c_str());
            return;
        }
    }
    // Armed only after the frame is shown and written, so slow exports never overlap. The delay is
    // read anew each time, so a change takes effect from the next frame, and a negative one counts
    // as 0.
    movie_timer->start(std::max(0, frame_delay()));
}

// Writes the picture of the group now shown, then leaves the later ones to movie_step: from group
// 1 of 0 to 4, this method writes 1 and the movie writes 2, 3 and 4.
bool StoredPlotViewer::export_movie(int type, int size, int pen, const std::string& extension)
{
    TraceGuard tg("ViewThread::export_movie");
    PlotPane* blowup = plotpanel->pane(9999);
    if (plotpanel->enlarged < 0 || !blowup || current < 0) return false;
    // A running movie ends before the name is asked, so the group shown stays put; this also
    // clears exporting.
    end_movie();
    std::string base, file;
    if (!blowup->set_exportname(base, file, extension, true)) return false;
    // The first name was asked about; the later frames' files are not
    // overwritten silently either.
    if (later_frames_exist(base, extension, file) &&
        !guiprompts::ok_cancel(this, "Warning", "Selected File Exists.  Overwrite?"))
        return false;
    export_type = type;
    export_size = size;
    export_pen = pen;
    movie_base = base;
    movie_name = file;
    try {
        PlotWindow::exportplot(blowup->view(), file, type, size, pen);
    } catch (const rt_exception& e) {
        Dialog::errormsg("Error", e.errmsg.c_str());
        return false;
    }
    // Set only once the first picture is written, and after end_movie, which would clear it.
    // movie() leaves the flag alone.
    exporting = true;
    movie();
    return true;
}

// Whether a picture the movie would write after the first is there already:
// the names follow the mode or drawing counter of the enlarged pane's plot in
// each later group, as the pane's sequence suffix does.
bool StoredPlotViewer::later_frames_exist(const std::string& base, const std::string& extension,
                                          const std::string& first) const
{
    const int pane = plotpanel->enlarged;
    const std::vector<storedplots::group>& groups = plots.groups();
    for (std::size_t g = static_cast<std::size_t>(current) + 1; g < groups.size(); ++g)
        for (const storedplots::plot& p : groups[g].plots) {
            if (p.number != pane) continue;
            // Mode 3 gives "_03"; without a mode, counter 12 gives "_012"; with neither, the bare
            // base is used. Sixteen bytes hold the underscore, any positive int and the
            // terminator.
            char suffix[16] = "";
            if (p.mode > 0)
                std::snprintf(suffix, sizeof suffix, "_%02d", p.mode);
            else if (p.counter > 0)
                std::snprintf(suffix, sizeof suffix, "_%03d", p.counter);
            const std::string name = base + suffix;
            // The first picture's name is passed over because the user has already been asked
            // about it.
            if (name != first && QFileInfo::exists(QString::fromStdString(name + extension)))
                return true;
        }
    return false;
}

void StoredPlotViewer::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    const int S = ProblemPage::sidewidth;
    side->setGeometry(0, 0, S, height());
    // A page narrower than the side column gives the panel width 0 instead of a negative one.
    plotpanel->setGeometry(S, 0, std::max(0, width() - S), height());
}

SelectList::SelectList(QWidget* parent, const QStringList& times) : QDialog(parent)
{
    TraceGuard tg("SelectList::construct");
    setObjectName("SelectList");
    setModal(true);
    auto* label = new QLabel("Double-click\nto Select Time", this);
    label->setGeometry(10, 5, 180, 40);
    box = new QListWidget(this);
    box->setGeometry(10, 50, 100, 1000);
    box->addItems(times);
    setGeometry(100, 100, 200, 1000);
    connect(box, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { selectgroup(box->row(item)); });
}

void SelectList::selectgroup(int r)
{
    TraceGuard tg("SelectList::selectgroup");
    // The row is stored before accept closes the dialog, so chosen() is ready for the caller;
    // closing without a choice leaves -1.
    row = r;
    accept();
}
