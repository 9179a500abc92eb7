// The capabilities report against scripted device tables: every line byte for byte, the exact
// queries in order, and what failed queries leave in the report.
#include "capabilities_report.h"
#include "simulated_services.h"

#include <QTest>

using namespace vantor::test;

namespace {

// The test holds its own copy of both opening paragraphs, so a changed word in the report fails
// the comparisons. The adjacent literals join into one report line each; the lengths 158 and 210
// checked in noDevicesGivesEightLines also catch a space lost at a join.
const QString Intro1 =
    "The following information reveals how Windows' audio API views the audio capabilities of "
    "your computer. Such information may be useful for debugging purposes.";
const QString Intro2 =
    "For a detailed explanation of what this stuff means, see the Windows Multimedia API "
    "documentation for functions waveInGetDevCaps(), mixerGetDevCaps(), mixerGetLineInfo() "
    "etc., or Google-search for them on MSDN.";
// Exactly one of these two lines follows each output, after its volume lines if it has them. A
// failed capabilities query also ends in NoPosition, because the support bits then read as zero.
const QString NoPosition = " - /!\\ Does NOT claim sample-accurate position information";
const QString Position = " - Claims sample-accurate position information";

// Report lines are 8-bit text; Latin-1 maps every byte to one character and back.
QStringList ToQt(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        // The size is passed explicitly so that a zero byte inside a line survives the conversion
        // and fails the comparison, instead of silently ending the text there.
        list << QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    }
    return list;
}

// Building the report also leaves its queries in sim, which is why sim is not const: the tests
// read them through callTexts() afterwards.
QStringList Report(SimulatedServices& sim) {
    return ToQt(BuildCapabilitiesReport(sim));
}

// The whole report around the given section bodies.
QStringList Expected(const QStringList& outputs, const QStringList& inputs,
                     const QStringList& mixers) {
    // The blank line before a heading belongs to the frame, while the blank line after each output
    // and each mixer belongs to the section body the caller passes. After the last output there
    // are therefore two blank lines; inputs bring none of their own.
    return QStringList{Intro1, Intro2, "", "*** waveOut devices ***"} + outputs +
           QStringList{"", "*** waveIn devices ***"} + inputs +
           QStringList{"", "*** 'Mixer' devices ***"} + mixers;
}

// Describes a destination. The number of sources becomes the 'connections' count in its line, and
// channels stays at its default because the report prints channels for sources only.
SimLine Line(const std::string& name, DWORD type, DWORD controls,
             std::vector<SimLine> sources = {}) {
    SimLine line;
    line.name = name;
    line.componentType = type;
    line.controls = controls;
    line.sources = std::move(sources);
    return line;
}

// Describes a source line. The report shows just its name and channels, so controls keeps its
// default.
SimLine Source(const std::string& name, DWORD channels) {
    SimLine line;
    line.name = name;
    line.componentType = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    line.channels = channels;
    return line;
}

// The volume packs both channels into one word, left in the low half and right in the high half.
// It reaches the report only if support contains WAVECAPS_VOLUME; otherwise the value is never
// asked for.
SimOutputDevice Output(const std::string& name, DWORD support, DWORD volume = 0xFFFFFFFF) {
    SimOutputDevice device;
    device.name = name;
    device.support = support;
    device.volume = volume;
    return device;
}

// WAVECAPS_LRVOLUME only changes how a volume is shown, so it has an effect here because
// WAVECAPS_VOLUME is set with it.
constexpr DWORD AllThree = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;

// A machine with something of every kind: two outputs, two inputs, a mixer with no
// destinations and one with a speaker, a capture and an unnamed-type destination.
void ScriptFullMachine(SimulatedServices& sim) {
    // The two halves of 0x8000ffff differ, so swapped channels would show: the report must give
    // L:0xffff R:0x8000. The second output lacks the L/R bit and covers the single-value form.
    sim.outputs = {Output("Speakers (HD Audio)", AllThree, 0x8000ffff),
                   Output("USB Headset", WAVECAPS_VOLUME, 0x00001234)};
    sim.inputs = {{"Microphone (HD Audio)"}, {"Line In"}};
    SimMixer empty;
    empty.name = "Empty Mixer";
    SimMixer card;
    card.name = "HD Audio Mixer";
    card.destinations = {
        Line("Master", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2,
             {Source("PCM", 2), Source("Mic Boost", 1)}),
        Line("Capture", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1, {Source("Mic", 1)}),
        Line("Monitor", MIXERLINE_COMPONENTTYPE_DST_MONITOR, 0),
    };
    // The order matters: fullMachineLinesAndQueries expects these positions in its queries, and
    // failedQuery breaks devices by index, for example mixers[1] for the card. Adding or moving a
    // device or line here also shifts the line numbers written in failedQuery_data.
    sim.mixers = {empty, card};
}

} // namespace

// Each test scripts a SimulatedServices, builds the report with Report() and compares it with
// Expected(). The tests for no devices, one output, the full machine and failed queries also
// compare the query log, so an extra, lost or reordered query fails them even if the text is
// right. Qt Test pairs a function with its rows by the _data suffix, so both must be renamed
// together.
class TestCapabilitiesReport : public QObject {
    Q_OBJECT

private slots:
    void noDevicesGivesEightLines();
    void outputDevice_data();
    void outputDevice();
    void fullMachineLinesAndQueries();
    void destinationLine_data();
    void destinationLine();
    void sourceLine_data();
    void sourceLine();
    void namesAreTakenWithinTheirField();
    void failedQuery_data();
    void failedQuery();
};

void TestCapabilitiesReport::noDevicesGivesEightLines() {
    SimulatedServices sim;
    const QStringList report = Report(sim);
    QCOMPARE(report, Expected({}, {}, {}));
    // Two paragraphs, three headings and the three blank lines before the headings make eight.
    QCOMPARE(report.size(), 8);
    QCOMPARE(report[0].size(), 158);
    QCOMPARE(report[1].size(), 210);
    QCOMPARE(ToQt(sim.callTexts()),
             (QStringList{"waveOutGetNumDevs()", "waveInGetNumDevs()", "mixerGetNumDevs()"}));
}

void TestCapabilitiesReport::outputDevice_data() {
    QTest::addColumn<uint>("support");
    QTest::addColumn<uint>("volume");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("volumeQueried");

    QTest::newRow("no bits") << 0u << 0xFFFFFFFFu << QStringList{"Dev", NoPosition, ""} << false;
    QTest::newRow("only bits the report ignores")
        << uint(WAVECAPS_PITCH | WAVECAPS_PLAYBACKRATE | WAVECAPS_SYNC | 0xFFFF0000u) << 0xFFFFFFFFu
        << QStringList{"Dev", NoPosition, ""} << false;
    // The low word of 0x1234ffff is the left level, so 0xffff is printed first and 0x1234 second.
    QTest::newRow("volume, L/R, sample-accurate: left first")
        << uint(AllThree) << 0x1234ffffu
        << QStringList{"Dev", " - Supports volume control (L/R independent)",
                       " - Present volume: L:0xffff R:0x1234", Position, ""}
        << true;
    // Zero is printed as a bare 0, without the 0x that other levels carry.
    QTest::newRow("L/R both zero")
        << uint(AllThree) << 0u
        << QStringList{"Dev", " - Supports volume control (L/R independent)",
                       " - Present volume: L:0 R:0", Position, ""}
        << true;
    QTest::newRow("L/R full scale, the longest number text")
        << uint(WAVECAPS_VOLUME | WAVECAPS_LRVOLUME) << 0xFFFFFFFFu
        << QStringList{"Dev", " - Supports volume control (L/R independent)",
                       " - Present volume: L:0xffff R:0xffff", NoPosition, ""}
        << true;
    // The high word is nonzero on purpose: a report that formatted the whole value would print
    // 0xabcd0000 instead of 0.
    QTest::newRow("volume alone, zero low word prints a single 0")
        << uint(WAVECAPS_VOLUME) << 0xabcd0000u
        << QStringList{"Dev", " - Supports volume control", " - Present volume: 0", NoPosition, ""}
        << true;
    // From 0xffff00a0 only 0x00a0 remains, printed without leading zeros as 0xa0.
    QTest::newRow("volume alone shows the low word only")
        << uint(WAVECAPS_VOLUME | WAVECAPS_SAMPLEACCURATE) << 0xffff00a0u
        << QStringList{"Dev", " - Supports volume control", " - Present volume: 0xa0", Position, ""}
        << true;
    // The L/R bit alone does not count as volume support, so the scripted level must appear
    // neither in the text nor as a query.
    QTest::newRow("L/R without volume: no volume line, no query")
        << uint(WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE) << 0x12345678u
        << QStringList{"Dev", Position, ""} << false;
}

void TestCapabilitiesReport::outputDevice() {
    QFETCH(uint, support);
    QFETCH(uint, volume);
    QFETCH(QStringList, lines);
    QFETCH(bool, volumeQueried);

    SimulatedServices sim;
    sim.outputs = {Output("Dev", support, volume)};
    QCOMPARE(Report(sim), Expected(lines, {}, {}));

    // The volume query, where there is one, comes directly after the capabilities of the same
    // device and before the inputs are counted. 52 is the byte size of WAVEOUTCAPSA.
    QStringList calls{"waveOutGetNumDevs()", "waveOutGetDevCapsA(0, 52)"};
    if (volumeQueried) {
        calls << "waveOutGetVolume(0)";
    }
    calls << "waveInGetNumDevs()"
          << "mixerGetNumDevs()";
    QCOMPARE(ToQt(sim.callTexts()), calls);
}

void TestCapabilitiesReport::fullMachineLinesAndQueries() {
    SimulatedServices sim;
    ScriptFullMachine(sim);

    const QStringList expected = Expected(
        {
            "Speakers (HD Audio)",
            " - Supports volume control (L/R independent)",
            " - Present volume: L:0xffff R:0x8000",
            Position,
            "",
            "USB Headset",
            " - Supports volume control",
            " - Present volume: 0x1234",
            NoPosition,
            "",
        },
        {"Microphone (HD Audio)", "Line In"},
        {
            "Empty Mixer  (0 'destinations')",
            "",
            "HD Audio Mixer  (3 'destinations')",
            " Master  *DST_SPEAKERS*:  (2 'connections')  2 Controls",
            "  i/p PCM  [2 channels]",
            "  i/p Mic Boost  [1 channels]",
            " Capture  *DST_WAVEIN*:  (1 'connections')  1 Controls",
            "  i/p Mic  [1 channels]",
            " Monitor  :  (0 'connections')  0 Controls",
            "",
        });
    QCOMPARE(Report(sim), expected);

    // The counts drive the loops: the empty mixer gets no line query, and Monitor, with no
    // connections, gets a DESTINATION query but no SOURCE query. Each destination's sources are
    // read before the next destination. The record size is 48 for inputs and mixers alike.
    const QStringList queries = {
        "waveOutGetNumDevs()",
        "waveOutGetDevCapsA(0, 52)",
        "waveOutGetVolume(0)",
        "waveOutGetDevCapsA(1, 52)",
        "waveOutGetVolume(1)",
        "waveInGetNumDevs()",
        "waveInGetDevCapsA(0, 48)",
        "waveInGetDevCapsA(1, 48)",
        "mixerGetNumDevs()",
        "mixerGetDevCapsA(0, 48)",
        "mixerGetDevCapsA(1, 48)",
        "mixerGetLineInfoA(1, dst 0, src 0, DESTINATION)",
        "mixerGetLineInfoA(1, dst 0, src 0, SOURCE)",
        "mixerGetLineInfoA(1, dst 0, src 1, SOURCE)",
        "mixerGetLineInfoA(1, dst 1, src 0, DESTINATION)",
        "mixerGetLineInfoA(1, dst 1, src 0, SOURCE)",
        "mixerGetLineInfoA(1, dst 2, src 0, DESTINATION)",
    };
    QCOMPARE(ToQt(sim.callTexts()), queries);
    // Every query succeeded: the records were passed with their right sizes.
    for (const SimCall& call : sim.calls()) {
        QCOMPARE(call.result, MMSYSERR_NOERROR);
    }

    // The report keeps nothing: a second report after a device went away lacks it.
    sim.outputs.pop_back();
    const QStringList second = Report(sim);
    QVERIFY(!second.contains("USB Headset"));
    // The removed headset took up five lines: name, volume support, present volume, position and
    // the closing blank line.
    QCOMPARE(second.size(), expected.size() - 5);
}

void TestCapabilitiesReport::destinationLine_data() {
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<uint>("controls");
    QTest::addColumn<QStringList>("lines");

    // The types are the decimal MIXERLINE_COMPONENTTYPE_DST_ values. A tagged 4 comes before an
    // untagged 5, so a tag left over from the previous destination would show up on D1.
    QTest::newRow("speakers then other: the tag never carries over")
        << QStringList{"4", "5"} << 1u
        << QStringList{" D0  *DST_SPEAKERS*:  (0 'connections')  1 Controls",
                       " D1  :  (0 'connections')  1 Controls"};
    QTest::newRow("wave-in then undefined")
        << QStringList{"7", "0"} << 3u
        << QStringList{" D0  *DST_WAVEIN*:  (0 'connections')  3 Controls",
                       " D1  :  (0 'connections')  3 Controls"};
    // 3 and 8 lie just beside the tagged values 4 and 7, and 1024 is far outside them; none may
    // get a tag.
    QTest::newRow("types near the named ones")
        << QStringList{"3", "8", "1024"} << 0u
        << QStringList{" D0  :  (0 'connections')  0 Controls",
                       " D1  :  (0 'connections')  0 Controls",
                       " D2  :  (0 'connections')  0 Controls"};
    // The count is a DWORD but is printed as a signed number, so 0xFFFFFFFF reads -1.
    QTest::newRow("all 32 bits set prints as minus one")
        << QStringList{"4"} << 0xFFFFFFFFu
        << QStringList{" D0  *DST_SPEAKERS*:  (0 'connections')  -1 Controls"};
    QTest::newRow("2^31 prints negative")
        << QStringList{"7"} << 0x80000000u
        << QStringList{" D0  *DST_WAVEIN*:  (0 'connections')  -2147483648 Controls"};
}

void TestCapabilitiesReport::destinationLine() {
    QFETCH(QStringList, types);
    QFETCH(uint, controls);
    QFETCH(QStringList, lines);

    SimulatedServices sim;
    SimMixer mixer;
    mixer.name = "M";
    for (int i = 0; i < types.size(); ++i) {
        // The destinations are named D0, D1 and so on by position, which the expected lines rely
        // on. They have no sources, hence 0 'connections' in every row.
        mixer.destinations.push_back(Line("D" + std::to_string(i), types[i].toUInt(), controls));
    }
    sim.mixers = {mixer};
    const QString head = QString("M  (%1 'destinations')").arg(types.size());
    QCOMPARE(Report(sim), Expected({}, {}, QStringList{head} + lines + QStringList{""}));
}

void TestCapabilitiesReport::sourceLine_data() {
    QTest::addColumn<uint>("channels");
    QTest::addColumn<QString>("line");
    QTest::newRow("mono") << 1u << "  i/p Line  [1 channels]";
    QTest::newRow("none") << 0u << "  i/p Line  [0 channels]";
    // Channel counts are printed signed as well, like the control counts.
    QTest::newRow("all bits") << 0xFFFFFFFFu << "  i/p Line  [-1 channels]";
}

void TestCapabilitiesReport::sourceLine() {
    QFETCH(uint, channels);
    QFETCH(QString, line);
    SimulatedServices sim;
    SimMixer mixer;
    mixer.name = "M";
    mixer.destinations = {Line("Master", 4, 1, {Source("Line", channels)})};
    sim.mixers = {mixer};
    QCOMPARE(Report(sim),
             Expected({}, {},
                      {"M  (1 'destinations')",
                       " Master  *DST_SPEAKERS*:  (1 'connections')  1 Controls", line, ""}));
}

void TestCapabilitiesReport::namesAreTakenWithinTheirField() {
    // Names that fill their whole field carry no zero byte; the report must stop at the field's
    // end (the bytes after it in the record are other members). Longer names are cut by the
    // services to the field.
    const std::string p32(32, 'P');
    const std::string s64(64, 'S');
    SimulatedServices sim;
    // The second name is 40 characters long and is cut to 32, so both outputs must print the same
    // name. Support 0 keeps volume lines out of the way.
    sim.outputs = {Output(p32, 0), Output(p32 + "overflow", 0)};
    sim.inputs = {{p32}};
    SimMixer mixer;
    mixer.name = p32;
    // Line names have a field of 64 characters: the destination's 65 are cut by one, and the
    // source's fill the field exactly.
    mixer.destinations = {Line(s64 + "x", 4, 0xFFFFFFFF, {Source(s64, 0xFFFFFFFF)})};
    sim.mixers = {mixer};

    const QString P = QString::fromStdString(p32);
    const QString S = QString::fromStdString(s64);
    const QString longest = " " + S + "  *DST_SPEAKERS*:  (1 'connections')  -1 Controls";
    QCOMPARE(Report(sim),
             Expected({P, NoPosition, "", P, NoPosition, ""}, {P},
                      {P + "  (1 'destinations')", longest, "  i/p " + S + "  [-1 channels]", ""}));
}

// Each case breaks one query of the full machine; the report shows an empty name and zero
// counts for it, and nothing from another device or from an earlier query.
void TestCapabilitiesReport::failedQuery_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("changedLines"); // "index=text", in the full machine's report
    QTest::addColumn<QStringList>("droppedQueries");
    QTest::addColumn<int>("droppedLines"); // lines lost at the line of the first change

    // The full machine's report: 4 head lines; outputs at 4..13; inputs at 16, 17;
    // "Empty Mixer" at 20, "HD Audio Mixer" at 22 with its lines up to the last, 29.
    QTest::newRow("output capabilities")
        << "output1" << QStringList{"9=", "10=" + NoPosition, "11="}
        << QStringList{"waveOutGetVolume(1)"} << 2;
    // The volume query is still made and the volume lines stay; only the levels fall back to 0, so
    // no query and no line is dropped.
    QTest::newRow("output volume")
        << "volume0" << QStringList{"6= - Present volume: L:0 R:0"} << QStringList{} << 0;
    QTest::newRow("input capabilities") << "input0" << QStringList{"16="} << QStringList{} << 0;
    QTest::newRow("mixer capabilities: no destination loop")
        << "mixer1" << QStringList{"22=  (0 'destinations')", "23="}
        << QStringList{"mixerGetLineInfoA(1, dst 0, src 0, DESTINATION)",
                       "mixerGetLineInfoA(1, dst 0, src 0, SOURCE)",
                       "mixerGetLineInfoA(1, dst 0, src 1, SOURCE)",
                       "mixerGetLineInfoA(1, dst 1, src 0, DESTINATION)",
                       "mixerGetLineInfoA(1, dst 1, src 0, SOURCE)",
                       "mixerGetLineInfoA(1, dst 2, src 0, DESTINATION)"}
        << 6;
    QTest::newRow("destination after a speaker: no tag, no source loop")
        << "destination1" << QStringList{"26=   :  (0 'connections')  0 Controls"}
        << QStringList{"mixerGetLineInfoA(1, dst 1, src 0, SOURCE)"} << 1;
    QTest::newRow("first source: the rest still follow")
        << "source0" << QStringList{"24=  i/p   [0 channels]"} << QStringList{} << 0;
}

void TestCapabilitiesReport::failedQuery() {
    QFETCH(QString, failure);
    QFETCH(QStringList, changedLines);
    QFETCH(QStringList, droppedQueries);
    QFETCH(int, droppedLines);

    SimulatedServices sim;
    ScriptFullMachine(sim);
    // The intact report and its queries serve as the baseline; fullMachineLinesAndQueries checks
    // that baseline against literal text.
    const QStringList good = Report(sim);
    const QStringList goodQueries = ToQt(sim.callTexts());
    // Without this the log would still hold the baseline's queries when the second report is
    // compared.
    sim.clearCalls();

    if (failure == "output1") {
        sim.outputs[1].capsResult = MMSYSERR_NODRIVER;
    } else if (failure == "volume0") {
        sim.outputs[0].volumeResult = MMSYSERR_NOTSUPPORTED;
    } else if (failure == "input0") {
        sim.inputs[0].capsResult = MMSYSERR_BADDEVICEID;
    } else if (failure == "mixer1") {
        sim.mixers[1].capsResult = MMSYSERR_NODRIVER;
    } else if (failure == "destination1") {
        sim.mixers[1].destinations[1].result = MMSYSERR_INVALPARAM;
    } else {
        // Every name not matched above ends here, so a new row in failedQuery_data needs its own
        // branch or it will break the first source instead.
        sim.mixers[1].destinations[0].sources[0].result = MMSYSERR_ERROR;
    }

    QStringList expected = good;
    for (const QString& change : changedLines) {
        // Only the first '=' separates index and text, so the text itself may contain more of
        // them.
        const qsizetype at = change.indexOf('=');
        expected[change.left(at).toInt()] = change.mid(at + 1);
    }
    if (droppedLines > 0) {
        // Lines are removed after the last changed one, and only once all changes are in, so the
        // indexes still refer to the full report. For "output1" the last change is at 11, so 12
        // and 13 are removed.
        const int first = changedLines.last().left(changedLines.last().indexOf('=')).toInt();
        expected.remove(first + 1, droppedLines);
    }
    QCOMPARE(Report(sim), expected);

    QStringList expectedQueries = goodQueries;
    for (const QString& q : droppedQueries) {
        // removeOne gives false for a query that the baseline does not contain, so a mistyped
        // entry fails here by name.
        QVERIFY2(expectedQueries.removeOne(q), qPrintable(q));
    }
    QCOMPARE(ToQt(sim.callTexts()), expectedQueries);
}

// No application object is created; these tests need neither an event loop nor a window.
QTEST_APPLESS_MAIN(TestCapabilitiesReport)
#include "tst_capabilities_report.moc"
