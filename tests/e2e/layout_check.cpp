// Compares a screenshot of one of Vantor's windows with the layout it must have: every framed
// control is found within a few pixels of its place and size, every caption is read back by OCR
// inside its control, and the visible defaults (checked radio button, slider position) hold.
//
//   vantor_e2e_layout main SCREENSHOT.png [FIRST_DEVICE_NAME]
//   vantor_e2e_layout dialog SCREENSHOT.png
//   vantor_e2e_layout errorbox SCREENSHOT.png

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// How far a control or a caption may lie from its place, in pixels.
constexpr int kTolerance = 4;

struct Word {
    QRect box; // in screenshot pixels
    QString text;
};

// Reads the words of `picture` with tesseract as one block of text, enlarged three times in
// grey (small user-interface fonts read far better so); boxes come back in screenshot pixels.
std::vector<Word> Ocr(const QImage& picture, QPoint origin, const QString& layout, int margin) {
    constexpr int kScale = 3;
    std::vector<Word> words;
    QTemporaryDir dir;
    const QString crop = dir.filePath("crop.png");
    const QString path = dir.filePath("large.png");
    QImage plain = picture;
    plain.setColorSpace(QColorSpace());
    plain.save(crop);
    // ImageMagick's Lanczos enlargement keeps small glyphs far sharper than a bilinear one.
    QProcess enlarge;
    enlarge.start("convert",
                  {crop, "-colorspace", "Gray", "-bordercolor", picture.pixelColor(0, 0).name(),
                   "-border", QString::number(margin), "-filter", "Lanczos", "-resize",
                   QString("%1%").arg(kScale * 100), path});
    if (!enlarge.waitForFinished(60000) || enlarge.exitCode() != 0) {
        std::fprintf(stderr, "convert failed: %s\n", enlarge.readAllStandardError().constData());
        return words;
    }
    QProcess tesseract;
    tesseract.start("tesseract", {path, "stdout", "--psm", layout, "tsv"});
    if (!tesseract.waitForFinished(60000) || tesseract.exitCode() != 0) {
        std::fprintf(stderr, "tesseract failed: %s\n",
                     tesseract.readAllStandardError().constData());
        return words;
    }
    const QStringList lines = QString::fromUtf8(tesseract.readAllStandardOutput()).split('\n');
    for (const QString& line : lines.mid(1)) {
        const QStringList f = line.split('\t');
        if (f.size() < 12 || f[11].trimmed().isEmpty()) {
            continue;
        }
        const QRect box(origin.x() + f[6].toInt() / kScale - margin,
                        origin.y() + f[7].toInt() / kScale - margin,
                        (f[8].toInt() + kScale - 1) / kScale, (f[9].toInt() + kScale - 1) / kScale);
        words.push_back({box, f[11].trimmed()});
    }
    return words;
}

QString Normalized(const QString& text) {
    QString out;
    for (QChar c : text.toLower()) {
        if (c.isLetterOrNumber()) {
            out += c;
        }
    }
    return out;
}

// Smallest edit distance between `needle` and any substring of `hay`.
int SubstringDistance(const QString& needle, const QString& hay) {
    std::vector<int> previous(hay.size() + 1, 0);
    std::vector<int> current(hay.size() + 1, 0);
    for (int i = 1; i <= needle.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= hay.size(); ++j) {
            const int cost = needle[i - 1] == hay[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
        }
        std::swap(previous, current);
    }
    return *std::min_element(previous.begin(), previous.end());
}

class Checker {
public:
    explicit Checker(const QImage& image) : image_(image.convertToFormat(QImage::Format_RGB32)) {
        // The window's background is its most common grey.
        std::vector<int> histogram(256, 0);
        for (int y = 0; y < image_.height(); ++y) {
            for (int x = 0; x < image_.width(); ++x) {
                ++histogram[luminance(x, y)];
            }
        }
        background_ = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) -
                                       histogram.begin());
    }

    int failures() const { return failures_; }

    void check(bool ok, const QString& what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
        if (!ok) {
            ++failures_;
        }
    }

    int luminance(int x, int y) const {
        if (!image_.rect().contains(x, y)) {
            return background_;
        }
        return qGray(image_.pixel(x, y));
    }
    bool ink(int x, int y) const { return std::abs(luminance(x, y) - background_) > 20; }

    // The share of a rectangle's outline (corners left out, they may be rounded) that is drawn.
    double outlineScore(const QRect& r) const {
        int drawn = 0;
        int total = 0;
        for (int x = r.left() + 3; x <= r.right() - 3; ++x) {
            drawn += ink(x, r.top()) + ink(x, r.bottom());
            total += 2;
        }
        for (int y = r.top() + 3; y <= r.bottom() - 3; ++y) {
            drawn += ink(r.left(), y) + ink(r.right(), y);
            total += 2;
        }
        return total ? static_cast<double>(drawn) / total : 0.0;
    }

    // A framed control (button, line edit, combo box, text box): its outline near `expected`.
    void framed(const QString& name, const QRect& expected) {
        double best = 0;
        QRect found;
        int bestDeviation = 1 << 20;
        for (int dx = -kTolerance; dx <= kTolerance; ++dx) {
            for (int dy = -kTolerance; dy <= kTolerance; ++dy) {
                for (int dw = -kTolerance; dw <= kTolerance; ++dw) {
                    for (int dh = -kTolerance; dh <= kTolerance; ++dh) {
                        const QRect r(expected.x() + dx, expected.y() + dy, expected.width() + dw,
                                      expected.height() + dh);
                        const double score = outlineScore(r);
                        const int deviation =
                            std::abs(dx) + std::abs(dy) + std::abs(dw) + std::abs(dh);
                        if (score > best + 1e-9 ||
                            (score > best - 1e-9 && deviation < bestDeviation)) {
                            best = score;
                            found = r;
                            bestDeviation = deviation;
                        }
                    }
                }
            }
        }
        check(best >= 0.85, QString("%1 outline at %2,%3 %4x%5 (expected %6,%7 %8x%9, drawn %10%)")
                                .arg(name)
                                .arg(found.x())
                                .arg(found.y())
                                .arg(found.width())
                                .arg(found.height())
                                .arg(expected.x())
                                .arg(expected.y())
                                .arg(expected.width())
                                .arg(expected.height())
                                .arg(qRound(best * 100)));
    }

    // A caption read back by OCR from the screenshot cut to `area` and a few pixels around it:
    // the words must spell the caption (one misread letter allowed in long captions). Text that
    // is cut off or covered, or that lies elsewhere, does not read back. Returns the caption's
    // extent in screenshot pixels. An exact caption must be read letter for letter, with its
    // punctuation.
    std::optional<QRect> caption(const QString& name, const QString& text, const QRect& area,
                                 bool exact = false) {
        const QRect crop = area.adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance)
                               .intersected(image_.rect());
        const QString wanted = Normalized(text);
        const int allowed = wanted.size() >= 6 ? 1 : 0;
        QString read;
        QRect extent;
        bool readable = false;
        // OCR of small interface text depends on the page layout it assumes and on the margin;
        // the caption is readable when one of these readings spells it.
        const std::pair<const char*, int> readings[] = {{"6", 8}, {"7", 8}, {"11", 0}, {"6", 0}};
        for (const auto& [layout, margin] : readings) {
            read.clear();
            extent = QRect();
            for (const Word& word : Ocr(image_.copy(crop), crop.topLeft(), layout, margin)) {
                read += word.text + ' ';
                if (!Normalized(word.text).isEmpty() &&
                    SubstringDistance(Normalized(word.text), wanted) == 0) {
                    extent = extent.united(word.box);
                }
            }
            readable = exact ? read.simplified().contains(text)
                             : SubstringDistance(wanted, Normalized(read)) <= allowed;
            if (readable) {
                break;
            }
        }
        check(readable, QString("%1 caption \"%2\" read as \"%3\" at %4,%5 %6x%7 in %8,%9 %10x%11")
                            .arg(name, text, read.trimmed())
                            .arg(extent.x())
                            .arg(extent.y())
                            .arg(extent.width())
                            .arg(extent.height())
                            .arg(area.x())
                            .arg(area.y())
                            .arg(area.width())
                            .arg(area.height()));
        if (!readable || extent.isNull()) {
            return std::nullopt;
        }
        return extent;
    }

    // A left-aligned caption starts where its control starts.
    void leftAligned(const QString& name, const QString& text, const QRect& area) {
        const std::optional<QRect> extent = caption(name, text, area);
        if (extent) {
            check(std::abs(extent->left() - area.left()) <= kTolerance,
                  QString("%1 text starts at x=%2 (expected %3)")
                      .arg(name)
                      .arg(extent->left())
                      .arg(area.left()));
        }
    }

    // A radio button's indicator: a dark dot in its middle when checked.
    void radio(const QString& name, const QRect& r, bool checked) {
        const int cx = r.x() + 7;
        const int cy = r.y() + r.height() / 2;
        int darkest = 255;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                darkest = std::min(darkest, luminance(cx + dx, cy + dy));
            }
        }
        const bool dot = darkest < 128;
        check(dot == checked, QString("%1 is %2checked").arg(name, checked ? "" : "not "));
    }

    bool highlighted(int x, int y) const {
        const QColor c = QColor::fromRgb(image_.pixel(x, y));
        return c.blue() > c.red() + 40;
    }

    // The slider: one tick under every position, and the highlighted groove ending at the
    // handle, which stands at `position`.
    void slider(const QRect& r, int positions, int position) {
        // Tick marks: columns in the lower third of the slider that carry ink.
        std::vector<int> ticks;
        bool inTick = false;
        for (int x = r.left(); x <= r.right(); ++x) {
            bool column = false;
            for (int y = r.top() + 2 * r.height() / 3; y <= r.bottom(); ++y) {
                column = column || ink(x, y);
            }
            if (column && !inTick) {
                ticks.push_back(x);
            }
            inTick = column;
        }
        check(static_cast<int>(ticks.size()) == positions,
              QString("slider shows %1 tick marks (expected %2)").arg(ticks.size()).arg(positions));
        // The handle is the one thing that rises well above the groove: the highlighted
        // groove's row, then the run of drawn columns some rows above it.
        int grooveRow = -1;
        int grooveCount = 0;
        for (int y = r.top(); y < r.top() + 2 * r.height() / 3; ++y) {
            int count = 0;
            for (int x = r.left(); x <= r.right(); ++x) {
                count += highlighted(x, y);
            }
            if (count > grooveCount) {
                grooveCount = count;
                grooveRow = y;
            }
        }
        int handleLeft = -1;
        int handleRight = -1;
        if (grooveRow >= 0) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (ink(x, grooveRow - 5)) {
                    handleLeft = handleLeft < 0 ? x : handleLeft;
                    handleRight = x;
                }
            }
        }
        if (ticks.size() < 2 || handleLeft < 0) {
            check(false, "slider handle position could not be measured");
            return;
        }
        const double step = static_cast<double>(ticks.back() - ticks.front()) / (positions - 1);
        const double centre = (handleLeft + handleRight) / 2.0;
        const int measured = static_cast<int>(std::lround((centre - ticks.front()) / step));
        check(measured == position, QString("slider handle at x=%1 y=%2 stands at %3 (expected %4)")
                                        .arg(centre)
                                        .arg(grooveRow)
                                        .arg(measured)
                                        .arg(position));
    }

    int redPixels() const {
        int count = 0;
        for (int y = 0; y < image_.height(); ++y) {
            for (int x = 0; x < image_.width(); ++x) {
                const QColor c = QColor::fromRgb(image_.pixel(x, y));
                count += c.red() > 170 && c.green() < 90 && c.blue() < 90;
            }
        }
        return count;
    }

    const QImage& image() const { return image_; }

private:
    QImage image_;
    int background_ = 0;
    int failures_ = 0;
};

// The main window: the client area is 320 x 256 below the menu bar; control places are given
// relative to the client area, those inside the group box relative to the group box.
void CheckMainWindow(Checker& c, const QString& firstDevice) {
    const int width = c.image().width();
    const int menu = c.image().height() - 256;
    c.check(width == 320, QString("window is %1 pixels wide (expected 320)").arg(width));
    c.check(menu >= 15 && menu <= 30, QString("menu bar is %1 pixels high").arg(menu));
    const QPoint client(0, menu);
    const QPoint group = client + QPoint(8, 8);
    auto at = [](QPoint origin, int x, int y, int w, int h) {
        return QRect(origin.x() + x, origin.y() + y, w, h);
    };

    const QRect bar(0, 0, width, menu);
    std::optional<QRect> capabilities = c.caption("menu", "Capabilities", bar);
    std::optional<QRect> settings = c.caption("menu", "Settings", bar);
    std::optional<QRect> about = c.caption("menu", "About...", bar);
    c.check(capabilities && settings && about && capabilities->x() < settings->x() &&
                settings->x() < about->x(),
            "menu reads Capabilities, Settings, About... from left to right");

    c.framed("PlayButton", at(client, 8, 184, 75, 25));
    c.framed("StartButton", at(client, 152, 184, 75, 25));
    c.framed("StopButton", at(client, 240, 184, 75, 25));
    c.framed("DeviceSelectCombo", at(client, 8, 224, 305, 21));
    c.framed("AmpEdit", at(group, 72, 56, 41, 21));
    c.framed("FreqCombo", at(group, 96, 24, 57, 21));

    c.caption("GroupBox1", "Audio settings", at(client, 8, 8, 305, 20));
    c.leftAligned("Label1", "Frequency (Hz):", at(group, 16, 24, 75, 13));
    c.leftAligned("Label2", "Amplitude:", at(group, 16, 56, 49, 13));
    c.leftAligned("Label3", "Volume (attenuation):", at(group, 16, 96, 100, 13));
    c.caption("LeftRadio", "Left", at(group, 136, 56, 41, 17));
    c.caption("BothRadio", "Both", at(group, 192, 56, 41, 17));
    c.caption("RightRadio", "Right", at(group, 248, 56, 49, 17));
    c.caption("PlayButton", "Play sound", at(client, 8, 184, 75, 25));
    c.caption("StartButton", "Start sound", at(client, 152, 184, 75, 25));
    c.caption("StopButton", "Stop sound", at(client, 240, 184, 75, 25));
    c.caption("FreqCombo", "250", at(group, 96, 24, 57, 21));
    c.caption("AmpEdit", "32000", at(group, 72, 56, 41, 21));
    if (!firstDevice.isEmpty()) {
        c.caption("DeviceSelectCombo", firstDevice, at(client, 8, 224, 305, 21));
    }

    c.radio("LeftRadio", at(group, 136, 56, 41, 17), false);
    c.radio("BothRadio", at(group, 192, 56, 41, 17), true);
    c.radio("RightRadio", at(group, 248, 56, 49, 17), false);
    c.slider(at(group, 120, 88, 150, 45), 16, 10);
}

void CheckDialog(Checker& c) {
    c.check(c.image().width() == 521 && c.image().height() == 309,
            QString("dialog is %1x%2 (expected 521x309)")
                .arg(c.image().width())
                .arg(c.image().height()));
    c.framed("Memo1", QRect(8, 8, 505, 249));
    c.framed("Button1", QRect(232, 272, 75, 25));
    c.caption("Button1", "OK", QRect(232, 272, 75, 25));
    c.caption("Memo1", "The following information reveals", QRect(8, 8, 505, 20));
    c.caption("Memo1", "waveOut devices", QRect(8, 8, 505, 249));
}

void CheckErrorBox(Checker& c) {
    c.caption("message", "Floating point division by zero.", QRect(QPoint(0, 0), c.image().size()),
              true);
    const int red = c.redPixels();
    c.check(red > 40, QString("the error icon shows (%1 red pixels)").arg(red));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vantor_e2e_layout main|dialog|errorbox PNG [DEVICE]\n");
        return 2;
    }
    const QString mode = argv[1];
    const QImage image(QString::fromLocal8Bit(argv[2]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    Checker checker(image);
    if (mode == "main") {
        CheckMainWindow(checker, argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    } else if (mode == "dialog") {
        CheckDialog(checker);
    } else if (mode == "errorbox") {
        CheckErrorBox(checker);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    std::printf("%d check(s) failed\n", checker.failures());
    return checker.failures() == 0 ? 0 : 1;
}
