/*
 * Turns the bytes of a PCB program into a French text listing. ListProgram drives the work: it
 * reads one record at a time through PcbReader, prints its position, and hands it to ListRecord,
 * which picks the wording by record type. All text goes through a ListingSink, which normalises
 * line ends and either keeps the bytes in memory (FormatPcbListing) or passes them on to an open
 * file (WritePcbListing). Both entry points share the same loop, so they differ only in where the
 * bytes end up and in the file errors that WritePcbListing adds.
 */
#include "control/core/PcbListing.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Text.h"

namespace control {

namespace {

constexpr char kIndent[] = "              ";  // 14 blanks before the lines of a definition
constexpr size_t kMaxShownName = 99;          // names of tools and stock are cut to this

// The listing's fixed texts, in the code page of the file.
struct ListingTexts {
    // Many of these texts are printf formats passed through c_str(), so the compiler cannot check
    // them against their arguments. When a text changes, keep the number, order and types of its
    // directives in step with the Printf calls in ListRecord.
    std::string toolDef = platform::Utf8ToCp1252("Déf. Outil N°%i\r\n");
    std::string label = platform::Utf8ToCp1252("%s Libellé  : %s\r\n");
    std::string colours = "%s Couleurs : Rouge=%i, Vert=%i, Bleu=%i\r\n";
    std::string profile = "%s Profil   : %s\r\n";
    // Indexed by the shape number of the tool definition; the last entry also serves for numbers
    // above 4.
    std::string shapes[5] = {
        "cylindrique", platform::Utf8ToCp1252("cônique"), platform::Utf8ToCp1252("hémisphérique"),
        "foret", platform::Utf8ToCp1252("(non identifié)")};
    std::string sizes = platform::Utf8ToCp1252(
        "%s Diamètre : %2.2f mm\r\n%s Hauteur coupant %2.2f mm, Hauteur maxi utilisable %3.2f mm\r\n");
    // This text and the radius text have no line end of their own: the line feed ListProgram puts
    // after each record completes them. For the other shapes the sizes text comes last and already
    // ends in CR LF, so that same line feed gives a blank line.
    std::string angle = platform::Utf8ToCp1252("%s Angle    : %2.2f degrés");
    std::string radius = "%s Rayon du coupant : %2.2f mm";
    std::string stockTitle = "Format du Brut :\r\n";
    std::string stockLabel = platform::Utf8ToCp1252("%s Libellé       : %s\r\n");
    std::string stockSize = "%s Dimensions    : X=%3.1f, Y=%3.1f, Z=%3.1f\r\n";
    std::string stockColours = "%s Couleurs      : Rouge=%i, Vert=%i, Bleu=%i\r\n";
    std::string stockOrigin = platform::Utf8ToCp1252(
        "%s Origine pièce : X=%3.1f, Y=%3.1f, Z=%3.1f (Z vaut 0 en surface)\r\n");
    std::string tool = platform::Utf8ToCp1252("T %u (N° outil)");
    std::string gFunction = platform::Utf8ToCp1252("G%u (fonction préparatoire)");
    std::string series = platform::Utf8ToCp1252("Série de %i points :\r\n");
    std::string seriesEnd = platform::Utf8ToCp1252("            Fin de la série.");
    std::string nonStopBegin = platform::Utf8ToCp1252("Début du mode Sans arrêt");
    std::string nonStopEnd = platform::Utf8ToCp1252("Fin du mode Sans arrêt");
    std::string optimised = platform::Utf8ToCp1252("Fichier PCB optimisé");
    std::string spindleStates[3] = {platform::Utf8ToCp1252("Arrêt"), "Marche", "Marche anti-horaire"};
    std::string partOrigin = platform::Utf8ToCp1252(
        "Prise d'Origine Pièce en position courante + les décalages suivants :\r\n");
    std::string homing = platform::Utf8ToCp1252(
        "Prise d'Origine Machine sur tous les axes.\n Alors qu'une POM était demandée sur les axes suivants  :\r\n");
    std::string unknown = platform::Utf8ToCp1252("\r\nERREUR : La commande PCB N° %i n'existe pas !\r\n");
};

// Built once, at the first call, so the code page conversions are not repeated for each record.
const ListingTexts& Texts() {
    static const ListingTexts texts;
    return texts;
}

// Collects the listing and hands it to the file in large pieces. Every line feed that is not
// already preceded by a carriage return gets one, so each line ends with exactly CR LF.
class ListingSink {
public:
    // A null file means memory only: nothing is flushed and buf_ grows to hold the whole listing.
    // The 4096 spare bytes let the piece that crosses kChunk usually fit without a reallocation.
    explicit ListingSink(std::FILE* file) : file_(file) { buf_.reserve(file ? kChunk + 4096 : 0); }

    // Copies s in runs, breaking only where a carriage return must be added. For "a\nb" it appends
    // "a" and a CR, sets start to 1, and the final append adds "\nb", giving "a\r\nb".
    void Put(std::string_view s) {
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\n') continue;
            // A line feed that opens s has no earlier byte in s, so the last byte held in buf_ is
            // looked at instead.
            const bool crBefore = i > 0 ? s[i - 1] == '\r' : (!buf_.empty() && buf_.back() == '\r');
            if (!crBefore) {
                buf_.append(s.data() + start, i - start);
                buf_.push_back('\r');
                // The run restarts on the line feed itself, which has not been copied yet.
                start = i;
            }
        }
        buf_.append(s.data() + start, s.size() - start);
        if (file_ && buf_.size() >= kChunk) Flush();
    }

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char local[512];
        va_list ap;
        va_start(ap, format);
        // vsnprintf returns the length the full text needs, even when it was cut to fit. 511
        // characters fit in local; 512 do not, because of the closing zero.
        int n = std::vsnprintf(local, sizeof local, format, ap);
        va_end(ap);
        if (n < 0) return;
        if (size_t(n) < sizeof local) { Put(std::string_view(local, size_t(n))); return; }
        // Only huge floats ("%9.3f" of 3e38) get here.
        std::string big(size_t(n) + 1, '\0');
        // The first pass used up the argument list, so it has to be started again before the
        // second.
        va_start(ap, format);
        std::vsnprintf(big.data(), big.size(), format, ap);
        va_end(ap);
        // Drops the closing zero that vsnprintf needed room for.
        big.resize(size_t(n));
        Put(big);
    }

    void Flush() {
        if (!file_ || buf_.empty()) return;
        // A failed write is only remembered here; the listing runs on, and WritePcbListing asks
        // for the result at the end.
        if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) writeFailed_ = true;
        buf_.clear();
    }

    bool WriteFailed() const { return writeFailed_; }
    std::string& Buffer() { return buf_; }

private:
    static constexpr size_t kChunk = 1 << 20;
    // Not owned: WritePcbListing opens and closes it.
    std::FILE* file_;
    std::string buf_;
    bool writeFailed_ = false;
};

// Lists the axes present in the record, in axis order. Homing passes withValues as false, since it
// shows only which axes were asked for.
void ListPoint(ListingSink& out, const PcbPointRecord& p, bool withValues) {
    for (int i = 0; i < PcbAxisCount; ++i) {
        if (!p.present[i]) continue;
        if (withValues)
            out.Printf("   %c %9.3f", kPcbAxisLetters[i], double(p.value[i]));
        else
            out.Printf("   %c", kPcbAxisLetters[i]);
    }
}

// A name as the listing shows it: up to its first zero byte, at most 99 bytes.
std::string ShownName(const std::string& raw) {
    size_t n = std::min(raw.size(), kMaxShownName);
    if (const void* z = std::memchr(raw.data(), 0, n)) n = size_t(static_cast<const char*>(z) - raw.data());
    return raw.substr(0, n);
}

// Feed in whole mm/s, fraction dropped; values beyond a 32-bit long are held at its bounds.
long FeedPerSecond(float mmPerMin) {
    // 3000 mm/min gives 50, and 100 mm/min gives 1.67, shown as 1. NaN and the bounds are dealt
    // with before the cast, because converting a double that does not fit a long is undefined.
    const double v = double(mmPerMin) / 60.0;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647L;
    if (v <= -2147483648.0) return -2147483647L - 1;
    return long(v);
}

// Writes the body of one entry without the line end that closes it, which ListProgram adds. A type
// without a case prints nothing, leaving just its position on the line.
void ListRecord(ListingSink& out, const PcbRecord& r) {
    const ListingTexts& t = Texts();
    switch (r.type) {
    case PcbRapid: case PcbLinear: case PcbArcCw: case PcbArcCcw:
        // The record type's own number is the digit after G0, so the values of these four
        // enumerators show in the output.
        out.Printf("G0%d", int(r.type));
        ListPoint(out, r.point, true);
        break;
    case PcbText: {
        out.Put("*** ");
        // The text goes through Put rather than Printf, so a percent sign in it is copied as it
        // stands.
        out.Put(r.bytes);
        out.Put(" ");
        // Pads text and stars to 50 together: 10 bytes get 40 stars. From 47 bytes on, 3 stars are
        // kept.
        const int stars = std::max(3, 50 - int(r.bytes.size()));
        out.Put(std::string(size_t(stars), '*'));
        break;
    }
    case PcbFeed: out.Printf("F %li mm/s", FeedPerSecond(r.feed)); break;
    case PcbSpindleSpeed: out.Printf("Vitesse broche : %u t/min", unsigned(r.number)); break;
    case PcbToolChange: out.Printf(t.tool.c_str(), unsigned(r.number)); break;
    case PcbEnd: out.Put("Fin du P.C.B. (OK)\r\n------------------"); break;
    case PcbGFunction:
        out.Printf(t.gFunction.c_str(), unsigned(r.number));
        ListPoint(out, r.point, true);
        break;
    case PcbMFunction: out.Printf("M%u (fonction auxiliaire)", unsigned(r.number)); break;
    case PcbPointSeries:
        out.Printf(t.series.c_str(), int(r.series.size()));
        for (size_t i = 0; i < r.series.size(); ++i)
            out.Printf("              Point %3i :  X %9.3f  Y %9.3f\r\n", int(i + 1),
                       double(r.series[i].first), double(r.series[i].second));
        out.Put(t.seriesEnd);
        break;
    case PcbLabel: out.Printf("Etiquette : Bloc %u, sous-bloc %u", unsigned(r.number), unsigned(r.subBlock)); break;
    case PcbBeginNonStop: out.Put(t.nonStopBegin); break;
    case PcbEndNonStop: out.Put(t.nonStopEnd); break;
    case PcbToolDefinition: {
        const PcbToolDef& d = r.tool;
        const std::string name = ShownName(d.name);
        out.Printf(t.toolDef.c_str(), int(d.number));
        out.Printf(t.label.c_str(), kIndent, name.c_str());
        out.Printf(t.colours.c_str(), kIndent, int(d.red), int(d.green), int(d.blue));
        out.Printf(t.profile.c_str(), kIndent, t.shapes[std::min<int>(d.shape, 4)].c_str());
        out.Printf(t.sizes.c_str(), kIndent, double(d.diameter), kIndent, double(d.cuttingHeight),
                    double(d.usableHeight));
        // The fourth value has a meaning only by shape: an angle for 1, a cutter radius for 2. For
        // other shapes it is not listed.
        if (d.shape == 1) out.Printf(t.angle.c_str(), kIndent, double(d.fourth));
        if (d.shape == 2) out.Printf(t.radius.c_str(), kIndent, double(d.fourth));
        break;
    }
    case PcbStockDefinition: {
        const PcbStockDef& s = r.stock;
        const std::string name = ShownName(s.name);
        out.Put(t.stockTitle);
        out.Printf(t.stockLabel.c_str(), kIndent, name.c_str());
        out.Printf(t.stockSize.c_str(), kIndent, double(s.sizeX), double(s.sizeY), double(s.sizeZ));
        out.Printf(t.stockColours.c_str(), kIndent, int(s.red), int(s.green), int(s.blue));
        out.Printf(t.stockOrigin.c_str(), kIndent, double(s.originX), double(s.originY), double(s.originZ));
        break;
    }
    case PcbOptimisedMarker: out.Put(t.optimised); break;
    case PcbDwellMs: out.Printf("Tempo %u millisec.", unsigned(r.number)); break;
    case PcbSpindleState:
        // State numbers above 2 are shown as 2, which keeps the index inside the table.
        out.Printf("%s broche", t.spindleStates[std::min<int>(r.byteValue, 2)].c_str());
        break;
    case PcbDwellSeconds: out.Printf("Tempo %u sec.", unsigned(r.byteValue)); break;
    case PcbPartOrigin:
        out.Put(t.partOrigin);
        ListPoint(out, r.point, true);
        break;
    case PcbHoming:
        out.Put(t.homing);
        ListPoint(out, r.point, false);
        break;
    case PcbInitCn: out.Put("Initialisation de la CN"); break;
    default: break;
    }
}

// Lists records until the end record, the first fault or the end of the data, and returns 0 or the
// fault's code. Bytes after an end record are not read.
int ListProgram(ListingSink& out, const uint8_t* program, size_t size, std::string_view shownName,
                const WaitProgress& progress) {
    const ListingTexts& t = Texts();
    const std::string name = platform::Utf8ToCp1252(shownName);
    out.Put("Visualisation du fichier ");
    out.Put(name);
    out.Put("\r\n------------------------\r\n(pos. PCB)\r\n");

    PcbReader reader(program, size);
    PcbRecord rec;
    int lastPercent = -1;
    int error = 0;
    while (!reader.AtEnd()) {
        const size_t at = reader.Position();
        if (progress && size > 0) {
            // With 200 bytes, position 0 gives 0 and position 199 gives 100. The callback runs
            // only when the whole number changes; the starting value of -1 lets the first one
            // through.
            const int percent = int((at + 1) * 100 / size);
            if (percent != lastPercent) { progress(percent); lastPercent = percent; }
        }
        // Printed before the record is read, so that a faulty record still shows where it starts.
        // Positions count from 1.
        out.Printf("(%8lld)  ", static_cast<long long>(at) + 1);
        error = reader.Next(rec);
        if (error == 0 && rec.type == PcbDataBlock) error = NcErrPcbUnknownCommand;  // not listable
        if (error == NcErrPcbUnknownCommand) {
            // The record's first byte is its command number. It is taken from the program itself,
            // as rec may not describe a record that failed to read.
            out.Printf(t.unknown.c_str(), int(program[at]));
            out.Put("********\r\n");
        }
        if (error) break;
        ListRecord(out, rec);
        out.Put("\n");
        if (rec.type == PcbEnd) break;
    }
    if (error == 0 && !reader.Finished()) error = NcErrPcbInvalid;  // the data ended first
    if (error) {
        out.Printf("\r\nERREUR %i. Conversion interrompue.\r\n", error);
        out.Put("*************************************\r\n");
    }
    return error;
}

}  // namespace

// Without a file nothing is flushed, so the buffer holds the complete listing once ListProgram
// returns. On a fault, out still receives the entries so far and the error trailer.
int FormatPcbListing(const uint8_t* program, size_t size, std::string_view shownName,
                     std::string& out, const WaitProgress& progress) {
    ListingSink sink(nullptr);
    const int error = ListProgram(sink, program, size, shownName, progress);
    out = std::move(sink.Buffer());
    return error;
}

int WritePcbListing(const uint8_t* program, size_t size, std::string_view shownName,
                    const std::string& listingPath, const WaitProgress& progress) {
    // Binary mode keeps the CR LF pairs as the sink wrote them on platforms that translate line
    // ends in text mode.
    std::FILE* file = std::fopen(listingPath.c_str(), "wb");
    if (!file) return NcErrFileAccess;
    ListingSink sink(file);
    int error = ListProgram(sink, program, size, shownName, progress);
    // The last piece is usually smaller than kChunk and still in memory, so this must come before
    // the failure check and the close.
    sink.Flush();
    // A listing not written whole is told as such, whatever the program's own fault.
    if (sink.WriteFailed()) error = NcErrFileWrite;
    // fclose writes out what the C library still buffers, so an error may first appear here.
    if (std::fclose(file) != 0) error = NcErrFileWrite;
    // A disk that would not take the listing (the gate stands in for a full one in tests).
    if (!platform::WriteAllowed(listingPath)) error = NcErrFileWrite;
    return error;
}

}  // namespace control
