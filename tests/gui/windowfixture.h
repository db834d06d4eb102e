// The main window as start-up makes it, in a folder of its own, with the
// message boxes recorded (and answered as queued) and the file dialogs
// answered by the test.
#pragma once

#include "app/PDEPage.h"
#include "app/PDEPanel.h"
#include "app/TaskList.h"
#include "app/configfile.h"
#include "app/headless.h"
#include "gui/About.h"
#include "gui/EditPage.h"
#include "gui/MainWindow.h"
#include "gui/PageStackWidget.h"
#include "gui/ProblemPage.h"
#include "gui/QtShell.h"
#include "gui/guiprompts.h"
#include "problem/ccontrol.h"
#include "run/PDEThread.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTabBar>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace guitest {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class WindowFixture : public ::testing::Test
{
protected:
    std::string dir; // ends in "/"
    std::unique_ptr<MainWindow> window;
    guiprompts::answers answers;
    std::deque<QString> file_answers; // the next file dialogs' answers
    std::deque<bool> ok_answers;      // the next OK/Cancel questions' answers
    std::vector<QString> criticals;   // the critical boxes shown

    void SetUp() override
    {
        char templ[] = "/tmp/tolvguiXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = std::string(templ) + "/";
        ccontrol::reset();
        config::reset();
        config::settings() = config::record();
        config::default_fonts();
        QtShell::connect_queue();
        headless::install(); // boxes recorded in place of being shown
        answers.file = [this](bool, const QString&) {
            if (file_answers.empty()) return QString();
            QString a = file_answers.front();
            file_answers.pop_front();
            return a;
        };
        answers.ok = [this](const QString&) {
            if (ok_answers.empty()) return true;
            bool a = ok_answers.front();
            ok_answers.pop_front();
            return a;
        };
        answers.critical = [this](const QString& text) { criticals.push_back(text); };
        guiprompts::set_answers(&answers);
        window = std::make_unique<MainWindow>();
        auto* about = new About(window.get(), "About", 480, 200);
        about->hide();
        window->set_about(about);
        window->resize(900, 600);
        window->show();
        PageStack::gui_running.store(true);
    }

    void TearDown() override
    {
        stack().jobs().closealljobs();
        window.reset();
        guiprompts::set_answers(nullptr);
        headless::uninstall();
        TaskList::set_window_side(TaskList::window_side());
        std::filesystem::remove_all(dir);
        ccontrol::reset();
        config::reset();
    }

    PageStackWidget& stack() { return *window->stack(); }

    // Serves the task queue and the toolkit until done says so (at most a minute).
    bool serve_until(const std::function<bool()>& done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            TaskList::task_loop();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            TaskList::wait_for_tasks(10);
        }
        TaskList::task_loop();
        return true;
    }

    std::string script(const char* name, const std::string& text)
    {
        write_file(dir + name, text);
        return dir + name;
    }

    // Opens the file through the Open command as a user picks it.
    PageJob* open(const std::string& path)
    {
        int before = stack().jobs().jobcount();
        file_answers.push_back(QString::fromStdString(path));
        stack().openfile();
        EXPECT_EQ(stack().jobs().jobcount(), before + 1);
        return stack().current();
    }

    // Saves a picture of the main window in the build's test output folder.
    std::string keep_picture(const char* name)
    {
        QDir().mkpath(TOLV_TEST_OUTPUT);
        std::string path = std::string(TOLV_TEST_OUTPUT) + "/" +
                           QGuiApplication::platformName().toStdString() + "-" + name;
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QString::fromStdString(path)));
        return path;
    }
};

} // namespace guitest
