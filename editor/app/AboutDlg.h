#pragma once
// Help > About: the program's version and three texts of its version record.
#include "platform/ui/Dialog.h"

#include <string>

namespace velmar {

// The module whose version the About box shows: this program's file.
inline constexpr const char* kAboutModuleName = "Velmar3d";

class CDlgAPropos : public ui::Dialog {
public:
    std::string text = "version XXX";  // the field's resource text
    CDlgAPropos();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
};

}  // namespace velmar
