// The script editor: colouring, Find, Print, the HTML dump and an unreadable file.
#include "windowfixture.h"

#include <QPageSize>
#include <QPrinter>
#include <QTextBlock>
#include <QTextLayout>

namespace {

using guitest::read_file;
using guitest::WindowFixture;

// The colour the editor gives the character at column col of line line (from 0).
QColor colour_at(EditPage* e, int line, int col)
{
    QTextBlock b = e->text()->document()->findBlockByNumber(line);
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        if (col >= r.start && col < r.start + r.length) return r.format.foreground().color();
    return QColor();
}

TEST_F(WindowFixture, KeywordsStringsAndCommentsTakeTheirColours)
{
    PageJob* job =
        open(script("c.pde", "TITLE 'heat'  { a\n  comment }\nVARIABLES u ! note\nEND\n"));
    EditPage* e = stack().editor(job);
    ASSERT_NE(e, nullptr);
    QCoreApplication::processEvents();
    const QColor reserved(205, 0, 0), string(0, 0, 205), comment(0, 128, 0), plain(0, 0, 0);
    struct row
    {
        int line, col;
        QColor colour;
    };
    const row rows[] = {{0, 0, reserved}, {0, 6, string},   {0, 11, string},
                        {0, 14, comment}, {1, 3, comment},  {2, 0, reserved},
                        {2, 10, plain},   {2, 12, comment}, {3, 1, reserved}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.line) + ":" + std::to_string(r.col));
        EXPECT_EQ(colour_at(e, r.line, r.col), r.colour);
    }
    // Closing the comment early turns the next line back into script text.
    QTextCursor c(e->text()->document()->findBlockByNumber(0));
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertText(" }");
    QCoreApplication::processEvents();
    EXPECT_EQ(colour_at(e, 1, 2), plain);
}

TEST_F(WindowFixture, FindMovesPastTheMatchOrWarns)
{
    PageJob* job = open(script("f.pde", "TITLE 'x'\nBOUNDARIES\n  region 1\nEND\n"));
    EditPage* e = stack().editor(job);
    std::deque<QString> inputs = {"REGION", "nothing like it", ""};
    answers.input = [&inputs](const QString& title, QString& text) {
        EXPECT_TRUE(title.startsWith("Find from line "));
        text = inputs.front();
        inputs.pop_front();
        return true;
    };
    window->action("&Find")->trigger();
    EXPECT_EQ(e->text()->textCursor().blockNumber(), 2);
    EXPECT_EQ(e->text()->textCursor().positionInBlock(), 8);
    window->action("&Find")->trigger();
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Find");
    EXPECT_EQ(boxes[0].text, "Not found");
    window->action("&Find")->trigger(); // an empty text searches nothing
    EXPECT_EQ(headless::boxes().size(), 1u);
    answers.input = nullptr;
}

TEST_F(WindowFixture, PrintWritesEveryLineToAPdf)
{
    std::string text;
    for (int i = 1; i <= 120; ++i)
        text += "{ line " + std::to_string(i) + " }\n";
    PageJob* job = open(script("p.pde", text));
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFileName(QString::fromStdString(dir + "p.pdf"));
    stack().editor(job)->text()->printscript(&printer);
    std::string pdf = read_file(dir + "p.pdf");
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    std::size_t pages = 0;
    for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos;
         at = pdf.find("/Type /Page\n", at + 1))
        ++pages;
    EXPECT_GE(pages, 2u); // 120 lines do not fit one page
}

TEST_F(WindowFixture, TheFirstScriptIsDumpedAsEscapedHtml)
{
    ccontrol::html_dump = true;
    open(script("d.pde", "TITLE 'a<b & c'\n{ x > y }\nEND\n"));
    EXPECT_FALSE(ccontrol::html_dump); // only the first script
    std::string html = read_file(dir + "d.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE HTML PUBLIC", 0), 0u);
    EXPECT_NE(html.find("<TITLE>d</TITLE>"), std::string::npos);
    EXPECT_NE(html.find("<font class=\"T_reserved\">TITLE</font>&nbsp;"
                        "<font class=\"T_string\">'a&lt;b &amp; c'</font><br>\n"),
              std::string::npos);
    EXPECT_NE(html.find("<font class=\"T_comment\">{&nbsp;x&nbsp;&gt;&nbsp;y&nbsp;}</font>"),
              std::string::npos);
    open(script("e.pde", "END\n"));
    EXPECT_FALSE(std::filesystem::exists(dir + "e.html"));
}

TEST_F(WindowFixture, AnUnreadableFileShowsEmptyAndSaysWhy)
{
    std::string path = script("locked.txt", "secret\n");
    chmod(path.c_str(), 0);
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "the tests run with every right";
    PageJob* job = stack().jobs().GUIcreatejob(path.c_str(), 3, nullptr, false);
    EXPECT_EQ(stack().editor(job)->text()->toPlainText(), "(Empty)");
    ASSERT_EQ(criticals.size(), 1u);
    EXPECT_TRUE(criticals[0].startsWith("Could not open file for reading: "));
}

} // namespace
