// Numbers a user types, through the one reader every window uses and through the field exchange
// of a dialog (an edit of a double, one of a whole number, each with its range, and an edit the
// dialog converts itself): the reader takes exactly the plain decimal texts, blanks around
// them, whose value a double holds (neither beyond its largest nor, unless 0, below its
// smallest), and gives their value; a field accepts only such a text whose value lies in its range,
// and stores that very value.
//
// Input: the first byte chooses the fields' ranges; the rest is up to three texts separated by
// line feeds, typed into the three edits in order.
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Numeric.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Testing.h"

namespace {

struct Interval {
    double min, max;
};
const Interval kDoubleRanges[] = {{0, 10000}, {-1, 90}, {0.001, 1}, {-1e6, 1e6}, {0, 0}, {-310, -1}};
const Interval kWholeRanges[] = {{1, 99999}, {-100, 100}, {0, 0}, {-2147483648.0, 2147483647.0}, {5, 7}};
constexpr unsigned kDialogId = 9000, kDoubleEdit = 9001, kWholeEdit = 9002, kOwnEdit = 9003;

// The text without the blanks (spaces, tabs) around it.
std::string_view Trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// The longest number text (blanks around it not counted) a field reads: longer than any number
// a field holds.
constexpr size_t kLongestNumber = 400;

// The grammar of a typed number, read independently of the reader: blanks (spaces, tabs)
// around, an optional sign, digits with at most one point or comma, at least one digit.
// `plain` gets the number with a point, sign included, for the C library to read.
bool PlainDecimal(std::string_view t, bool whole, std::string& plain) {
    t = Trimmed(t);
    plain.clear();
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain.push_back(t[i++]);
    bool digit = false, separator = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            digit = true;
            plain.push_back(c);
        } else if (!whole && !separator && (c == '.' || c == ',')) {
            separator = true;
            plain.push_back('.');
        } else {
            return false;
        }
    }
    return digit;
}

// The value of a plain decimal text as the C library reads it in the "C" locale (whatever
// locale the windowing library chose for the process).
double CValue(const std::string& plain) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(plain.c_str(), nullptr, c);
}

// What the reader must answer for `text`: whether it is a number, and which. A number too
// large for a double is none, and so is one too small: a text with a digit other than 0 whose
// value would be read as 0 ("0." then 330 zeros and a 5) would be stored as another number
// than the one typed, so its field refuses it.
bool Expected(std::string_view text, double& value) {
    std::string plain;
    if (Trimmed(text).size() > kLongestNumber || !PlainDecimal(text, false, plain)) return false;
    value = CValue(plain);
    if (value == 0 && plain.find_first_of("123456789") != std::string::npos) return false;
    return std::isfinite(value);
}
bool ExpectedWhole(std::string_view text, int32_t& value) {
    std::string plain;
    if (!PlainDecimal(text, true, plain)) return false;
    // Leading zeros may be any number: the value is bounded by stripping them first.
    std::string digits = plain;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.erase(0, 1);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 10) return false;
    const long long v = (negative ? -1 : 1) * std::strtoll(digits.c_str(), nullptr, 10);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

void CheckReaders(std::string_view text) {
    double expected = 0;
    const bool number = Expected(text, expected);
    double got = -12345.5;
    const bool read = platform::ReadTypedNumber(text, &got);
    if (read != number) std::abort();
    if (read && (!std::isfinite(got) || got != expected)) std::abort();
    if (!read && got != -12345.5) std::abort();   // left alone

    int32_t whole = 0;
    const bool isWhole = ExpectedWhole(text, whole);
    int32_t gotWhole = 777;
    const bool readWhole = platform::ReadTypedWholeNumber(text, &gotWhole);
    if (readWhole != isWhole) std::abort();
    if (readWhole && gotWhole != whole) std::abort();
    if (!readWhole && gotWhole != 777) std::abort();
}

class NumbersDialog : public ui::Dialog {
public:
    NumbersDialog() : ui::Dialog(kDialogId, "Nombres") {}
    double number = 0;
    int whole = 0;
    double own = 0;
    Interval numberRange{0, 1}, wholeRange{0, 1}, ownRange{0, 1};
    // The texts the dialog's own conversion checked, and the one it stored.
    std::vector<std::string> ownChecked;
    std::string ownStored;
    void Declare(ui::Form& form) override {
        form.Edit(kDoubleEdit, number).Range(numberRange.min, numberRange.max).Label("Cote");
        form.Edit(kWholeEdit, whole).Range(wholeRange.min, wholeRange.max).Label("Nombre");
        form.Edit(
                kOwnEdit, [this] { return std::to_string(own); },
                [this](const std::string& text, bool store) {
                    double v = 0;
                    if (!ui::ReadNumber(text, &v) || v < ownRange.min || v > ownRange.max) return false;
                    if (store) {
                        ownStored = text;
                        own = v;
                    } else {
                        ownChecked.push_back(text);
                    }
                    return true;
                })
            .Range(ownRange.min, ownRange.max)
            .Label("Rayon");
    }
};

bool InRange(double v, const Interval& r) { return v >= r.min && v <= r.max; }

NumbersDialog& TheDialog() {
    // One window for the whole run, as a dialog lives while its user types; the ranges are set
    // for each input.
    static NumbersDialog* dlg = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ui::testing::EnsureApplication();
        auto* d = new NumbersDialog;
        if (!d->Create()) std::abort();
        return d;
    }();
    return *dlg;
}

void CheckDialog(uint8_t choice, const std::string texts[3]) {
    NumbersDialog& dlg = TheDialog();
    dlg.numberRange = kDoubleRanges[choice % std::size(kDoubleRanges)];
    dlg.wholeRange = kWholeRanges[(choice / 8) % std::size(kWholeRanges)];
    dlg.ownRange = kDoubleRanges[(choice / 64) % std::size(kDoubleRanges)];
    dlg.SetRange(kDoubleEdit, dlg.numberRange.min, dlg.numberRange.max);
    dlg.SetRange(kWholeEdit, dlg.wholeRange.min, dlg.wholeRange.max);
    dlg.SetRange(kOwnEdit, dlg.ownRange.min, dlg.ownRange.max);
    dlg.number = dlg.numberRange.min;
    dlg.whole = static_cast<int>(dlg.wholeRange.min);
    dlg.own = dlg.ownRange.min;
    dlg.ownChecked.clear();
    dlg.ownStored.clear();
    ui::testing::Script script;   // answers the range and number messages
    // The fields show their members; a text left as shown keeps its member whatever its range.
    if (!dlg.UpdateData(false)) std::abort();
    const unsigned ids[3] = {kDoubleEdit, kWholeEdit, kOwnEdit};
    std::string shown[3], typed[3];
    for (int k = 0; k < 3; ++k) shown[k] = dlg.GetDlgItemText(ids[k]);
    // The texts as the edits hold them (the windowing library keeps valid characters only).
    for (int k = 0; k < 3; ++k) {
        dlg.SetDlgItemText(ids[k], texts[k]);
        typed[k] = dlg.GetDlgItemText(ids[k]);
    }
    const bool kept[3] = {typed[0] == shown[0], typed[1] == shown[1], typed[2] == shown[2]};
    // What each text is worth by the grammar, and whether its field may take it.
    double n = dlg.number, o = dlg.own;
    int32_t w = dlg.whole;
    const bool nOk = kept[0] || (Expected(typed[0], n) && InRange(n, dlg.numberRange));
    const bool wOk = kept[1] || (ExpectedWhole(typed[1], w) && InRange(w, dlg.wholeRange));
    const bool oOk = kept[2] || (Expected(typed[2], o) && InRange(o, dlg.ownRange));
    const double before[3] = {dlg.number, double(dlg.whole), dlg.own};

    const bool accepted = dlg.UpdateData(true);
    if (accepted != (nOk && wOk && oOk)) std::abort();
    if (accepted) {
        // Stored as the value the reader checked, finite and within the field's range.
        if (!std::isfinite(dlg.number) || dlg.number != n || !InRange(dlg.number, dlg.numberRange)) std::abort();
        if (dlg.whole != w || !InRange(dlg.whole, dlg.wholeRange)) std::abort();
        if (!std::isfinite(dlg.own) || dlg.own != o || !InRange(dlg.own, dlg.ownRange)) std::abort();
        if (!kept[2] && (dlg.ownChecked.empty() || dlg.ownStored != dlg.ownChecked.back() || dlg.ownStored != typed[2]))
            std::abort();
    } else {
        // A refused field keeps what it held; no field holds a value outside its range.
        if (!nOk && dlg.number != before[0]) std::abort();
        if (!wOk && dlg.whole != before[1]) std::abort();
        if (dlg.own != before[2]) std::abort();   // stored only once every field passed
        if (!InRange(dlg.number, dlg.numberRange) || !InRange(dlg.whole, dlg.wholeRange)) std::abort();
        if (script.Messages().empty()) std::abort();   // the user is told why
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string texts[3];
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t end = rest.find('\n', at);
        texts[k] = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        CheckReaders(texts[k]);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    CheckReaders(rest);
    CheckDialog(data[0], texts);
    return 0;
}
