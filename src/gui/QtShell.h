// QtShell: the windows' side of start-up and of the main loop: the toolkit
// application, the main window with its about box, the message boxes, and
// the task queue's wake-up (a posted event that ends the GUI thread's wait),
// event pump and window tasks.
#pragma once

#include "app/shellui.h"

#include <memory>

class QApplication;
class MainWindow;

class QtShell : public shell_ui
{
public:
    QtShell();
    ~QtShell() override;
    bool create_gui(int& argc, char** argv) override;
    void process_events() override;
    void show_about(bool show) override;
    PageJob* open_drawing(const char* path, bool& converted) override;
    MainWindow* window() const { return main.get(); }
    // The task queue and the message boxes reach the windows (done by create_gui).
    static void connect_queue();

private:
    std::unique_ptr<QApplication> app;
    std::unique_ptr<MainWindow> main;
    int arg_count = 0;
};
