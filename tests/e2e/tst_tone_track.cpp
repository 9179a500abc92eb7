// The tracker that judges recordings in the end-to-end test must see every kind of fault that
// it is there to catch: gaps, skips, repeats, wrong levels and single wrong samples.
#include "tone_track.h"

#include <QStringList>
#include <QTest>

#include <random>

using namespace vantor::e2e;

namespace {

// Builds a recording from a small script of pieces separated by blanks:
//   sN        N frames of silence
//   tP:N@V    N frames of the played tone from block phase P at slider position V
//   nN        N frames of noise
//   fK        adds 1 to the left sample of frame K of what has been built so far
std::vector<int16_t> Build(const QString& script, const ToneSettings& settings) {
    std::vector<int16_t> out;
    std::mt19937 noise(7);
    for (const QString& piece : script.split(' ', Qt::SkipEmptyParts)) {
        const QChar kind = piece.at(0);
        const QString rest = piece.mid(1);
        if (kind == 's') {
            out.insert(out.end(), 2 * static_cast<std::size_t>(rest.toLongLong()), 0);
        } else if (kind == 'n') {
            std::uniform_int_distribution<int> value(-20000, 20000);
            for (long long i = 0; i < 2 * rest.toLongLong(); ++i) {
                out.push_back(static_cast<int16_t>(value(noise)));
            }
        } else if (kind == 'f') {
            out[2 * static_cast<std::size_t>(rest.toLongLong())] += 1;
        } else if (kind == 't') {
            const QStringList phaseAndRest = rest.split(':');
            const QStringList countAndPosition = phaseAndRest.at(1).split('@');
            const long long phase = phaseAndRest.at(0).toLongLong();
            const long long count = countAndPosition.at(0).toLongLong();
            const std::vector<int16_t> block =
                PlayedBlock(settings, countAndPosition.at(1).toInt());
            for (long long i = 0; i < count; ++i) {
                const std::size_t at =
                    2 * static_cast<std::size_t>((phase + i) % settings.sampleRate);
                out.push_back(block[at]);
                out.push_back(block[at + 1]);
            }
        }
    }
    return out;
}

QString Describe(const TrackResult& result) {
    QStringList words;
    for (const ToneEvent& event : result.events) {
        QString word =
            QString::fromLatin1(KindName(event.kind).data()) + ':' + QString::number(event.frame);
        switch (event.kind) {
        case ToneEvent::Kind::Onset:
        case ToneEvent::Kind::Resync:
            word += '@' + QString::number(event.position);
            break;
        case ToneEvent::Kind::LevelChange:
            word +=
                '@' + QString::number(event.fromPosition) + '>' + QString::number(event.position);
            break;
        case ToneEvent::Kind::End:
            word += "/loops" + QString::number(event.loopBoundaries);
            break;
        case ToneEvent::Kind::Break:
            break;
        }
        words << word;
    }
    return words.join(' ');
}

} // namespace

class TestToneTrack : public QObject {
    Q_OBJECT

private slots:
    void tracksRecording_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QString>("events");

        // A fresh start plays block frame 0, which is silent, so the tone shows from frame 1.
        QTest::newRow("looped tone, three boundaries")
            << "s1000 t1:154300@10 s2000" << 0 << "onset:1000@10 end:155300/loops3";
        QTest::newRow("level change keeps the phase")
            << "s500 t1:50000@10 t50001:30000@7 s1000" << 0
            << "onset:500@10 level:50500@10>7 end:80500/loops1";
        QTest::newRow("gap of 5 ms inside the tone")
            << "s500 t1:60000@10 s220 t60001:20000@10 s1000" << 0
            << "onset:500@10 break:60500 resync:60720@10 end:80720/loops0";
        QTest::newRow("frames skipped at a loop boundary")
            << "s500 t1:44000@12 t44200:20000@12 s1000" << 0
            << "onset:500@12 break:44500 resync:44500@12 end:64500/loops0";
        QTest::newRow("a stretch played twice")
            << "s500 t1:30000@10 t29001:20000@10 s1000" << 0
            << "onset:500@10 break:30500 resync:30500@10 end:50500/loops1";
        QTest::newRow("one sample off by one")
            << "s500 t1:10000@15 f5000 s1000" << 0
            << "onset:500@15 break:5000 resync:5001@15 end:10500/loops0";
        QTest::newRow("one sample off by one, tolerated")
            << "s500 t1:10000@15 f5000 s1000" << 1 << "onset:500@15 end:10500/loops0";
        QTest::newRow("noise is no tone") << "s500 n3000 s1000" << 0 << "break:500 end:3500/loops0";
        QTest::newRow("tone still running at the end") << "t1:2000@3" << 0 << "onset:0@3";
    }

    void tracksRecording() {
        QFETCH(QString, script);
        QFETCH(int, tolerance);
        QFETCH(QString, events);
        const ToneSettings settings;
        TrackOptions options;
        options.tolerance = tolerance;
        const TrackResult result = TrackTone(Build(script, settings), settings, options);
        QCOMPARE(Describe(result), events);
    }

    // Other settings give other blocks: a left-only tone at 22050 is followed exactly, and the
    // default tone is not taken for it.
    void followsTheSettings() {
        ToneSettings left;
        left.sampleRate = 22050;
        left.frequencyText = "1000";
        left.amplitudeText = "20000";
        left.channels = ChannelChoice::LeftOnly;
        const std::vector<int16_t> recording = Build("s300 t1:30000@8 s500", left);
        QCOMPARE(Describe(TrackTone(recording, left)), QString("onset:300@8 end:30300/loops1"));
        QVERIFY(Describe(TrackTone(recording, ToneSettings{})).startsWith("break:300"));
    }

    void timelineTakesTheEarliestArrival() {
        // 4410 frames per chunk at 44100 Hz; the second chunk arrived late, the third on time.
        const Timeline timeline(
            {{4410, 1'100'100'000}, {8820, 1'250'000'000}, {13230, 1'300'050'000}}, 44100);
        QVERIFY(timeline.valid());
        QCOMPARE(qRound64(timeline.secondsAt(0) * 1e6), qint64(1'000'050));
        QCOMPARE(qRound64(timeline.secondsAt(44100) * 1e6), qint64(2'000'050));
        QVERIFY(!Timeline({}, 44100).valid());
    }
};

QTEST_GUILESS_MAIN(TestToneTrack)
#include "tst_tone_track.moc"
