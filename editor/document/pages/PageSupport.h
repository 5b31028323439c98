#pragma once
// What the property pages and settings dialogs share: their texts (string table first,
// built-in French text otherwise), the lists of the attribute pages, locale-free number
// texts and the application's module flag.
#include <string>
#include <vector>

class CCaoDoc;
class IDocDialogs;

namespace pages {

// The string of an id, or the program's built-in text for it.
std::string Text(int id);

// The 15 colour names in palette order, the eight line widths as drawn, the three line types.
const std::vector<std::string>& ColourNames();
const std::vector<std::string>& ThicknessLabels();
const std::vector<std::string>& LineTypeLabels();
// The document's layer names, or the eight fixed names of the settings (no document).
std::vector<std::string> LayerNames(const CCaoDoc* doc);

// The leading decimal number of a text, the point as separator, independent of the user's
// locale; 0 when the text does not begin with a number.
double LeadingNumber(const std::string& text);

// 1 while the machining module runs.
bool MachiningModule();

// The dialogs of the document, or the application's when there is no document.
IDocDialogs* DialogsOf(const CCaoDoc* doc);

// Shows a message of the string table with an OK button (or the given buttons); the answer.
int Message(int id, unsigned buttons = 0);

}  // namespace pages
