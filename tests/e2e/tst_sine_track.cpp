// The sine tracker that judges resampled and remixed recordings must find every break that a
// listener hears (a silence, a lost or repeated stretch, a dip), report a level change where it
// happens, measure the tone's edges to a few frames, and stay quiet on a whole tone with a little
// noise on it.
#include "sine_track.h"
#include "tone_track.h"

#include <QStringList>
#include <QTest>

#include <cmath>
#include <numbers>
#include <random>
#include <set>

using namespace vantor::e2e;

namespace {

constexpr int32_t kRate = 48000;
constexpr double kFrequency = 250.0;

// Builds a recording at 48 kHz from pieces separated by blanks:
//   sN      N frames of silence inserted (the tone's clock stops, as in an underrun)
//   zN      N frames of silence in place of the tone (its clock runs on)
//   tN@A    N frames of the tone at amplitude A, continuing its phase
//   kN      the tone's clock jumps N frames ahead: a lost stretch
//   rN      the tone's clock goes N frames back: a stretch played twice
//   nN      N frames of loud noise
// and adds a little noise (±30) everywhere.
std::vector<float> Build(const QString& script) {
    std::vector<float> out;
    int64_t clock = 0;
    std::mt19937 random(11);
    for (const QString& piece : script.split(' ', Qt::SkipEmptyParts)) {
        const QChar kind = piece.at(0);
        const QStringList parts = piece.mid(1).split('@');
        const long long count = parts.at(0).toLongLong();
        if (kind == 's') {
            out.insert(out.end(), static_cast<std::size_t>(count), 0.0f);
        } else if (kind == 'z') {
            out.insert(out.end(), static_cast<std::size_t>(count), 0.0f);
            clock += count;
        } else if (kind == 'k') {
            clock += count;
        } else if (kind == 'r') {
            clock -= count;
        } else if (kind == 'n') {
            std::uniform_real_distribution<float> value(-20000, 20000);
            for (long long i = 0; i < count; ++i) {
                out.push_back(value(random));
            }
        } else if (kind == 't') {
            const double amplitude = parts.at(1).toDouble();
            for (long long i = 0; i < count; ++i, ++clock) {
                out.push_back(
                    static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * kFrequency *
                                                            static_cast<double>(clock) / kRate)));
            }
        }
    }
    std::uniform_real_distribution<float> hiss(-30, 30);
    for (float& sample : out) {
        sample += hiss(random);
    }
    return out;
}

SineTrackOptions Options() {
    SineTrackOptions options;
    options.rate = kRate;
    options.frequency = kFrequency;
    return options;
}

QString FaultKinds(const SineTone& tone) {
    std::set<QString> kinds;
    for (const SineFault& fault : tone.faults) {
        kinds.insert(QString::fromLatin1(SineFaultName(fault.kind)));
    }
    return QStringList(kinds.begin(), kinds.end()).join(',');
}

} // namespace

class TestSineTrack : public QObject {
    Q_OBJECT

private slots:
    void judgesRecording_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("tones");
        // Kinds that the first tone's faults must include ("": it has none); the kinds that
        // come along with them (a silence also damages its edge windows) are not listed.
        QTest::addColumn<QString>("faults");
        QTest::addColumn<int>("levels");      // levels of the first tone
        QTest::addColumn<qint64>("duration"); // frames of the first tone, -1: not checked

        QTest::newRow("a whole tone") << "s4800 t48000@20000 s4800" << 1 << "" << 1 << 48000LL;
        QTest::newRow("a level change keeps the phase")
            << "s4800 t24000@20000 t24000@18000 s4800" << 1 << "" << 2 << 48000LL;
        QTest::newRow("5 ms of silence inserted")
            << "s4800 t20000@20000 s240 t20000@20000 s4800" << 1 << "dip,jump" << 1 << 40240LL;
        QTest::newRow("1 ms of silence in place of the tone")
            << "s4800 t20000@20000 z48 t20000@20000 s4800" << 1 << "damaged" << 1 << 40048LL;
        QTest::newRow("1.5 ms lost")
            << "s4800 t20000@20000 k72 t20000@20000 s4800" << 1 << "jump" << 1 << 40000LL;
        QTest::newRow("a stretch played twice")
            << "s4800 t20000@20000 r100 t20000@20000 s4800" << 1 << "jump" << 1 << 40000LL;
        // One whole period lost leaves the envelope and the phase as they were: only the
        // duration shows it, which is why the tests check the duration too.
        QTest::newRow("one period lost shows in the duration alone")
            << "s4800 t20000@20000 k192 t20000@20000 s4800" << 1 << "" << 1 << 40000LL;
        QTest::newRow("100 ms of silence inside the tone")
            << "s4800 t20000@20000 z4800 t20000@20000 s4800" << 1 << "dip" << 1 << 44800LL;
        // (Long enough to count as two level changes as well.)
        QTest::newRow("a dip to half for 20 ms")
            << "s4800 t20000@20000 t960@10000 t20000@20000 s4800" << 1 << "dip" << 3 << 40960LL;
        QTest::newRow("two tones apart")
            << "s4800 t48000@20000 s24000 t9600@20000 s4800" << 2 << "" << 1 << 48000LL;
        QTest::newRow("noise is no clean tone")
            << "s4800 n4800 s4800" << 1 << "damaged" << 0 << -1LL;
        QTest::newRow("a tone still running at the end")
            << "s4800 t9600@5000" << 1 << "" << 1 << 9600LL;
    }

    void judgesRecording() {
        QFETCH(QString, script);
        QFETCH(int, tones);
        QFETCH(QString, faults);
        QFETCH(int, levels);
        QFETCH(qint64, duration);
        const std::vector<SineTone> tracked = TrackSine(Build(script), Options());
        QCOMPARE(static_cast<int>(tracked.size()), tones);
        const SineTone& first = tracked.front();
        const QString found = FaultKinds(first);
        if (faults.isEmpty()) {
            QCOMPARE(found, QString());
        }
        for (const QString& kind : faults.split(',', Qt::SkipEmptyParts)) {
            QVERIFY2(found.split(',').contains(kind), qPrintable(found));
        }
        QCOMPARE(static_cast<int>(first.levels.size()), levels);
        if (duration >= 0) {
            // The edges are found where the sine reaches a tenth of its level: a few frames in.
            QVERIFY(std::abs(first.onsetFrame - 4800) <= 8);
            QVERIFY2(
                std::abs(first.endFrame - first.onsetFrame - duration) <= 8,
                qPrintable(QStringLiteral("duration %1").arg(first.endFrame - first.onsetFrame)));
        }
    }

    void placesTheEdgesAndTheLevel() {
        const std::vector<SineTone> found =
            TrackSine(Build("s4800 t24000@20000 t24000@15000 s4800"), Options());
        QCOMPARE(found.size(), std::size_t{1});
        const SineTone& tone = found.front();
        QVERIFY(std::abs(tone.onsetFrame - 4800) <= 8);
        QVERIFY(std::abs(tone.endFrame - 52800) <= 8);
        QCOMPARE(tone.levels.size(), std::size_t{2});
        QVERIFY(std::abs(tone.levels[0].amplitude - 20000) < 100);
        QVERIFY(std::abs(tone.levels[1].amplitude - 15000) < 100);
        // The first window wholly at the new level.
        QVERIFY(tone.levels[1].frame >= 28800 && tone.levels[1].frame <= 28800 + 240);
    }

    // Vantor's own block at 44.1 kHz: its level is the played amplitude, and it loops
    // without a fault.
    void followsThePlayedBlock() {
        ToneSettings settings;
        const std::vector<int16_t> block = PlayedBlock(settings, 10);
        std::vector<float> left(4410, 0.0f);
        for (int loop = 0; loop < 3; ++loop) {
            for (std::size_t i = 0; i < block.size(); i += 2) {
                left.push_back(block[i]);
            }
        }
        left.insert(left.end(), 4410, 0.0f);
        SineTrackOptions options;
        options.rate = 44100;
        const std::vector<SineTone> found = TrackSine(left, options);
        QCOMPARE(found.size(), std::size_t{1});
        QCOMPARE(FaultKinds(found.front()), QString());
        QVERIFY(std::abs(found.front().endFrame - found.front().onsetFrame - 3 * 44100) <= 8);
        int peak = 0;
        for (int16_t sample : block) {
            peak = std::max(peak, std::abs(int{sample}));
        }
        QVERIFY(std::abs(found.front().levels.front().amplitude - peak) < 0.01 * peak);
    }
};

QTEST_APPLESS_MAIN(TestSineTrack)
#include "tst_sine_track.moc"
