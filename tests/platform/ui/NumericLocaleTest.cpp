// Dialog fields show and read numbers with a point even when the desktop's
// language writes them with a comma: the program is started as a user on a
// French desktop starts it (run by numeric_locale.sh with such a locale).
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/ui/Ui.h"

namespace {
using ui::testing::Script;

class CDlgPas : public ui::Dialog {
public:
    double step = 12.5;
    std::string shown;
    CDlgPas() : ui::Dialog(188, "Pas") {}
    void Declare(ui::Form& form) override { form.Edit(1095, step).Range(0.0, 1000.0).Label("Pas"); }
    bool OnInitDialog() override
    {
        shown = GetDlgItemText(1095);
        return true;
    }
};

// Starts as the program does (the framework makes the Qt application) and
// runs the dialog from its start-up.
class LocaleProbe : public ui::WinApp {
public:
    LocaleProbe() : ui::WinApp("ZephanLocale") {}
    std::string decimalPoint, shown;
    double read = 0;
    int answer = 0;
    bool InitInstance() override
    {
        decimalPoint = std::localeconv()->decimal_point;
        Script script;
        script.OnDialog(188).Set(1095, "2.75").Press(ui::IDOK);
        CDlgPas dlg;
        answer = dlg.DoModal();
        shown = dlg.shown;
        read = dlg.step;
        return false;  // nothing more to run
    }
};

TEST(NumericLocale, FieldsKeepTheirPointOnACommaDesktop)
{
    // The desktop's language as the C library sees it before the program starts.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(std::localeconv()->decimal_point, ",") != 0)
        GTEST_SKIP() << "no locale writing numbers with a comma here";
    std::setlocale(LC_ALL, "C");
    static char name[] = "zephan-locale";
    static char* argv[] = {name, nullptr};
    LocaleProbe app;
    app.Run(1, argv);
    EXPECT_EQ(app.decimalPoint, ".");
    EXPECT_EQ(app.answer, ui::IDOK);
    EXPECT_EQ(app.shown, "12.5");
    EXPECT_DOUBLE_EQ(app.read, 2.75);
}

}  // namespace
